#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>

// Strict reading of JSON records and Qt text in nlohmann::json. A required member that is
// missing, null or of another type fails the whole read with a DecodingError; an optional
// member that is missing or null is absent, and of another type fails too. An integer is
// an integral JSON number that fits in a signed 64-bit value.

namespace nlohmann {
template <> struct adl_serializer<QString> {
    static void to_json(json& j, const QString& text) { j = text.toStdString(); }
    static void from_json(const json& j, QString& text) {
        text = QString::fromStdString(j.get<std::string>());
    }
};
} // namespace nlohmann

namespace Json {

using Value = nlohmann::json;

// Parses bytes; a syntax error is a DecodingError with the library's description.
Value parse(const QByteArray& bytes);

// Compact JSON text (no whitespace). Text that is not valid UTF-8 is an EncodingError.
QByteArray write(const Value& value);

// The value must be a JSON object, else DecodingError.
void requireObject(const Value& value);
void requireArray(const Value& value);

QString requiredString(const Value& object, const char* key);
std::optional<QString> optionalString(const Value& object, const char* key);
qint64 requiredInteger(const Value& object, const char* key);
std::optional<qint64> optionalInteger(const Value& object, const char* key);
bool requiredBool(const Value& object, const char* key);
std::optional<bool> optionalBool(const Value& object, const char* key);
// The member under key, which must be present and an object.
const Value& requiredObject(const Value& object, const char* key);
// The member under key when it is present and not null; it must then be an array.
const Value* optionalArray(const Value& object, const char* key);

// Reads every element with read; one element that fails makes the whole list fail.
template <typename T, typename Reader> QList<T> readList(const Value& array, Reader read) {
    requireArray(array);
    QList<T> list;
    list.reserve(qsizetype(array.size()));
    for (const auto& element : array)
        list.append(read(element));
    return list;
}

// Parses bytes holding a JSON array and calls each with every element in order, as soon
// as it is read; only one element is held at a time. A syntax error, a nesting too deep
// or a top-level value that is not an array is a DecodingError, as with parse and
// requireArray.
void parseElements(const QByteArray& bytes, const std::function<void(const Value&)>& each);

// readList(parse(bytes), read) without holding the whole reply as one value, and with the
// same outcome: a failure of the reading (the first element's in order) is thrown once
// the whole text has been checked, so that a syntax error later in the text still wins.
template <typename T, typename Reader> QList<T> parseList(const QByteArray& bytes, Reader read) {
    QList<T> list;
    std::exception_ptr failure;
    parseElements(bytes, [&](const Value& element) {
        if (failure)
            return;
        try {
            list.append(read(element));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    return list;
}

} // namespace Json
