#include "core/Json.h"

#include "core/Error.h"

#include <cmath>
#include <limits>

namespace Json {

namespace {

[[noreturn]] void failType(const char* key, const char* expected, const Value& member)
{
    throw DecodingError(QStringLiteral("[json.exception.type_error.302] member '%1': type must be %2, but is %3")
                            .arg(QString::fromUtf8(key), QString::fromUtf8(expected),
                                 QString::fromUtf8(member.type_name())));
}

const Value& requiredMember(const Value& object, const char* key)
{
    requireObject(object);
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodingError(QStringLiteral("[json.exception.out_of_range.403] key '%1' not found")
                                .arg(QString::fromUtf8(key)));
    return *it;
}

const Value* optionalMember(const Value& object, const char* key)
{
    requireObject(object);
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString toString(const char* key, const Value& member)
{
    if (!member.is_string())
        failType(key, "string", member);
    return QString::fromStdString(member.get_ref<const std::string&>());
}

qint64 toInteger(const char* key, const Value& member)
{
    if (member.is_number_integer() && !member.is_number_unsigned())
        return member.get<qint64>();
    if (member.is_number_unsigned()) {
        const auto value = member.get<std::uint64_t>();
        if (value <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(value);
    } else if (member.is_number_float()) {
        // An integral number written with a fraction or an exponent (3.0, 1e3) still counts.
        const double value = member.get<double>();
        if (std::trunc(value) == value && value >= -9223372036854775808.0
            && value < 9223372036854775808.0)
            return qint64(value);
    }
    failType(key, "an integer that fits in 64 bits", member);
}

bool toBool(const char* key, const Value& member)
{
    if (!member.is_boolean())
        failType(key, "boolean", member);
    return member.get<bool>();
}

} // namespace

Value parse(const QByteArray& bytes)
{
    try {
        return Value::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(QString::fromUtf8(error.what()));
    }
}

QByteArray write(const Value& value)
{
    try {
        const std::string text = value.dump(-1, ' ', false, Value::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception& error) {
        throw EncodingError(QString::fromUtf8(error.what()));
    }
}

void requireObject(const Value& value)
{
    if (!value.is_object())
        throw DecodingError(QStringLiteral("[json.exception.type_error.302] type must be object, but is %1")
                                .arg(QString::fromUtf8(value.type_name())));
}

void requireArray(const Value& value)
{
    if (!value.is_array())
        throw DecodingError(QStringLiteral("[json.exception.type_error.302] type must be array, but is %1")
                                .arg(QString::fromUtf8(value.type_name())));
}

QString requiredString(const Value& object, const char* key)
{
    return toString(key, requiredMember(object, key));
}

std::optional<QString> optionalString(const Value& object, const char* key)
{
    if (const Value* member = optionalMember(object, key))
        return toString(key, *member);
    return std::nullopt;
}

qint64 requiredInteger(const Value& object, const char* key)
{
    return toInteger(key, requiredMember(object, key));
}

std::optional<qint64> optionalInteger(const Value& object, const char* key)
{
    if (const Value* member = optionalMember(object, key))
        return toInteger(key, *member);
    return std::nullopt;
}

bool requiredBool(const Value& object, const char* key)
{
    return toBool(key, requiredMember(object, key));
}

std::optional<bool> optionalBool(const Value& object, const char* key)
{
    if (const Value* member = optionalMember(object, key))
        return toBool(key, *member);
    return std::nullopt;
}

const Value& requiredObject(const Value& object, const char* key)
{
    const Value& member = requiredMember(object, key);
    if (!member.is_object())
        failType(key, "object", member);
    return member;
}

const Value* optionalArray(const Value& object, const char* key)
{
    const Value* member = optionalMember(object, key);
    if (member && !member->is_array())
        failType(key, "array", *member);
    return member;
}

} // namespace Json
