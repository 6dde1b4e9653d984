/*
 * Holds the out-of-line JSON helpers: exact integer reading from a number's text, the type-failure
 * path, the boolean and non-plain integer readers, and compact writing. Read<qint64> first tries
 * the reader's plain digits and only falls back to exactInteger for other notations. Every failure
 * passes over the value before throwing, so a list or record can go on reading after it.
 */
#include "core/Json.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

namespace Json {

namespace {

const char* typeName(Reader::Type type) {
    switch (type) {
    case Reader::Type::null:
        return "null";
    case Reader::Type::boolean:
        return "boolean";
    case Reader::Type::number:
        return "number";
    case Reader::Type::string:
        return "string";
    case Reader::Type::array:
        return "array";
    case Reader::Type::object:
        return "object";
    }
    // Not reached for any listed enumerator.
    return "";
}

} // namespace

// Read from the text, never through a double, so that 1.0000000000000001 or
// 9007199254740993.0 are not rounded.
std::optional<qint64> exactInteger(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    // Integer and fraction digits are kept as one digit string, each fraction digit lowering the
    // exponent: "12.50" gives "1250" with exponent -2.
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
    // Any character left over makes the text unreadable as an integer.
    if (i != text.size())
        return std::nullopt;

    const auto first = digits.find_first_not_of('0');
    // All-zero digits, such as "-0" or "0.00e9", give 0 whatever the exponent.
    if (first == std::string::npos)
        return 0;
    digits.erase(0, first);
    // Trailing zeros move into the exponent. "3.0" becomes "3" with exponent 0, giving 3; "1.5"
    // keeps exponent -1 and fails.
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // A negative exponent means a fraction remains. More than 19 significant places exceeds any
    // 64-bit value.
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
    // The magnitude is unsigned so that 9223372036854775808 fits. For a negative sign it maps
    // straight to the minimum, where negating it as a qint64 would overflow.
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

void failType(Reader& reader, Reader::Type found, const char* name) {
    reader.skip();
    throw DecodingError(QStringLiteral("type must be %1, but is %2")
                            .arg(QLatin1StringView(name), QLatin1StringView(typeName(found))));
}

qint64 Read<qint64>::readWritten(Reader& reader) {
    const std::string_view text = reader.readNumber();
    if (const auto integer = exactInteger(text))
        return *integer;
    // The number's start is enough to tell which one it was; it may be megabytes long.
    const std::string_view start = text.substr(0, 40);
    throw DecodingError(QStringLiteral("%1 is not an integer that fits in 64 bits")
                            .arg(QLatin1StringView(start.data(), qsizetype(start.size()))));
}

bool Read<bool>::read(Reader& reader) {
    requireType(reader, Reader::Type::boolean, "boolean");
    return reader.readBool();
}

QByteArray write(const Value& value) {
    try {
        // The dump is compact (-1 indent), and the strict handler throws on text that is not valid
        // UTF-8; that failure becomes an EncodingError carrying the library's message.
        const std::string text = value.dump(-1, ' ', false, Value::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception& error) {
        throw EncodingError(QString::fromUtf8(error.what()));
    }
}

} // namespace Json
