#include "core/Json.h"

#include "core/Error.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace Json {

namespace {

// Deeper than any reply of the service (a document list nests four levels); a reply of
// millions of nested arrays would otherwise take gigabytes.
constexpr std::size_t maxNesting = 256;

// The value of a JSON number text when it is an integer that fits in 64 bits exactly,
// whatever its notation ("3.0", "1e3", "-0"); none otherwise. Read from the text, never
// through a double, so that 1.0000000000000001 or 9007199254740993.0 are not rounded.
std::optional<qint64> exactInteger(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    std::string digits;
    std::int64_t exponent = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        digits += text[i];
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            digits += text[i];
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        std::int64_t written = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            written = std::min<std::int64_t>(written * 10 + (text[i] - '0'), 1'000'000);
        exponent += negativeExponent ? -written : written;
    }
    if (i != text.size())
        return std::nullopt;

    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return 0;
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (exponent < 0 || std::int64_t(digits.size()) + exponent > 19)
        return std::nullopt;

    // At most 19 digits: the magnitude fits in an unsigned 64-bit value.
    std::uint64_t magnitude = 0;
    for (const char digit : digits)
        magnitude = magnitude * 10 + std::uint64_t(digit - '0');
    for (std::int64_t n = 0; n < exponent; ++n) {
        if (__builtin_mul_overflow(magnitude, std::uint64_t(10), &magnitude))
            return std::nullopt;
    }
    constexpr std::uint64_t maxMagnitude = std::uint64_t(std::numeric_limits<qint64>::max());
    if (negative) {
        if (magnitude > maxMagnitude + 1)
            return std::nullopt;
        return magnitude == maxMagnitude + 1 ? std::numeric_limits<qint64>::min()
                                             : -qint64(magnitude);
    }
    if (magnitude > maxMagnitude)
        return std::nullopt;
    return qint64(magnitude);
}

// Builds the value as nlohmann's own reader does, except that a number written with a
// fraction or an exponent becomes an integer when it is one exactly, and stays a floating
// number (which no integer field accepts) otherwise; and that nesting is bounded.
class ExactReader : public nlohmann::detail::json_sax_dom_parser<Value> {
    using Base = nlohmann::detail::json_sax_dom_parser<Value>;

public:
    // depth: the nesting level of the value read, 1 for an element of a top-level array.
    explicit ExactReader(Value& root, std::size_t depth = 0)
        : Base(root)
        , m_depth(depth) {}

    bool number_float(Value::number_float_t value, const std::string& text) {
        if (const auto integer = exactInteger(text))
            return Base::number_integer(*integer);
        return Base::number_float(value, text);
    }

    bool start_object(std::size_t length) {
        enter();
        return Base::start_object(length);
    }

    bool end_object() {
        --m_depth;
        return Base::end_object();
    }

    bool start_array(std::size_t length) {
        enter();
        return Base::start_array(length);
    }

    bool end_array() {
        --m_depth;
        return Base::end_array();
    }

private:
    void enter() {
        if (++m_depth > maxNesting)
            throw DecodingError(QStringLiteral("[json.exception.parse_error.101] nesting "
                                               "deeper than %1 levels")
                                    .arg(maxNesting));
    }

    std::size_t m_depth;
};

// Reads a top-level array one element at a time: each element is built as its own value,
// handed to each and dropped, so that the whole reply is never held as one value. Any
// other top-level value is built whole into root.
class ElementReader {
public:
    ElementReader(Value& root, const std::function<void(const Value&)>& each)
        : m_root(root)
        , m_each(each) {}

    // Whether the top-level value was an array (else it is in root).
    bool readList() const { return m_inList; }

    bool null() {
        return scalar([](ExactReader& r) { return r.null(); });
    }
    bool boolean(bool value) {
        return scalar([&](ExactReader& r) { return r.boolean(value); });
    }
    bool number_integer(Value::number_integer_t value) {
        return scalar([&](ExactReader& r) { return r.number_integer(value); });
    }
    bool number_unsigned(Value::number_unsigned_t value) {
        return scalar([&](ExactReader& r) { return r.number_unsigned(value); });
    }
    bool number_float(Value::number_float_t value, const std::string& text) {
        return scalar([&](ExactReader& r) { return r.number_float(value, text); });
    }
    bool string(Value::string_t& value) {
        return scalar([&](ExactReader& r) { return r.string(value); });
    }
    bool binary(Value::binary_t& value) {
        return scalar([&](ExactReader& r) { return r.binary(value); });
    }
    bool key(Value::string_t& value) { return m_reader->key(value); }

    bool start_object(std::size_t length) {
        begin();
        ++m_depth;
        return m_reader->start_object(length);
    }

    bool end_object() {
        const bool more = m_reader->end_object();
        --m_depth;
        return more && finish();
    }

    bool start_array(std::size_t length) {
        if (m_depth == 0 && !m_reader) {
            // The list itself: only its elements are built.
            m_inList = true;
            ++m_depth;
            return true;
        }
        begin();
        ++m_depth;
        return m_reader->start_array(length);
    }

    bool end_array() {
        if (m_inList && m_depth == 1) {
            --m_depth;
            return true;
        }
        const bool more = m_reader->end_array();
        --m_depth;
        return more && finish();
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    // A new element (or the top-level value) starts: a reader for it.
    void begin() {
        if (m_reader)
            return;
        m_element = Value();
        m_reader.emplace(m_inList ? m_element : m_root, m_depth);
    }

    template <typename Event> bool scalar(Event event) {
        begin();
        return event(*m_reader) && finish();
    }

    // After an event: when the element is complete, hand it on.
    bool finish() {
        if (m_depth > 1 || !m_inList)
            return true;
        m_reader.reset();
        m_each(m_element);
        m_element = Value();
        return true;
    }

    Value& m_root;
    const std::function<void(const Value&)>& m_each;
    Value m_element;
    std::optional<ExactReader> m_reader;
    std::size_t m_depth = 0;
    bool m_inList = false;
};

[[noreturn]] void failType(const char* key, const char* expected, const Value& member) {
    throw DecodingError(
        QStringLiteral("[json.exception.type_error.302] member '%1': type must be %2, but is %3")
            .arg(QString::fromUtf8(key), QString::fromUtf8(expected),
                 QString::fromUtf8(member.type_name())));
}

const Value& requiredMember(const Value& object, const char* key) {
    requireObject(object);
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodingError(QStringLiteral("[json.exception.out_of_range.403] key '%1' not found")
                                .arg(QString::fromUtf8(key)));
    return *it;
}

const Value* optionalMember(const Value& object, const char* key) {
    requireObject(object);
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString toString(const char* key, const Value& member) {
    if (!member.is_string())
        failType(key, "string", member);
    return QString::fromStdString(member.get_ref<const std::string&>());
}

qint64 toInteger(const char* key, const Value& member) {
    // An integral number written with a fraction or an exponent (3.0, 1e3) was made an
    // integer when read, exactly; a floating number here is not an integer.
    if (member.is_number_integer() && !member.is_number_unsigned())
        return member.get<qint64>();
    if (member.is_number_unsigned()) {
        const auto value = member.get<std::uint64_t>();
        if (value <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(value);
    }
    failType(key, "an integer that fits in 64 bits", member);
}

bool toBool(const char* key, const Value& member) {
    if (!member.is_boolean())
        failType(key, "boolean", member);
    return member.get<bool>();
}

} // namespace

Value parse(const QByteArray& bytes) {
    try {
        Value value;
        ExactReader reader(value);
        Value::sax_parse(bytes.begin(), bytes.end(), &reader);
        return value;
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(QString::fromUtf8(error.what()));
    }
}

void parseElements(const QByteArray& bytes, const std::function<void(const Value&)>& each) {
    Value root;
    ElementReader reader(root, each);
    try {
        Value::sax_parse(bytes.begin(), bytes.end(), &reader);
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(QString::fromUtf8(error.what()));
    }
    if (!reader.readList())
        requireArray(root);
}

QByteArray write(const Value& value) {
    try {
        const std::string text = value.dump(-1, ' ', false, Value::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception& error) {
        throw EncodingError(QString::fromUtf8(error.what()));
    }
}

void requireObject(const Value& value) {
    if (!value.is_object())
        throw DecodingError(
            QStringLiteral("[json.exception.type_error.302] type must be object, but is %1")
                .arg(QString::fromUtf8(value.type_name())));
}

void requireArray(const Value& value) {
    if (!value.is_array())
        throw DecodingError(
            QStringLiteral("[json.exception.type_error.302] type must be array, but is %1")
                .arg(QString::fromUtf8(value.type_name())));
}

QString requiredString(const Value& object, const char* key) {
    return toString(key, requiredMember(object, key));
}

std::optional<QString> optionalString(const Value& object, const char* key) {
    if (const Value* member = optionalMember(object, key))
        return toString(key, *member);
    return std::nullopt;
}

qint64 requiredInteger(const Value& object, const char* key) {
    return toInteger(key, requiredMember(object, key));
}

std::optional<qint64> optionalInteger(const Value& object, const char* key) {
    if (const Value* member = optionalMember(object, key))
        return toInteger(key, *member);
    return std::nullopt;
}

bool requiredBool(const Value& object, const char* key) {
    return toBool(key, requiredMember(object, key));
}

std::optional<bool> optionalBool(const Value& object, const char* key) {
    if (const Value* member = optionalMember(object, key))
        return toBool(key, *member);
    return std::nullopt;
}

const Value& requiredObject(const Value& object, const char* key) {
    const Value& member = requiredMember(object, key);
    if (!member.is_object())
        failType(key, "object", member);
    return member;
}

const Value* optionalArray(const Value& object, const char* key) {
    const Value* member = optionalMember(object, key);
    if (member && !member->is_array())
        failType(key, "array", *member);
    return member;
}

} // namespace Json
