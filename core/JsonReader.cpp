/*
 * Carries out Reader's parsing outside the header: the constructors, the scan that finds a
 * string's closing quote, escape and UTF-8 checks, unescaping, and the number, literal, skip and
 * finish reads. Each read moves m_pos forward over the caller's bytes. scanString only checks a
 * string and reports whether it held escapes, so readKey and readOtherString decode into m_key or
 * m_text only when needed. Every failure throws MalformedText through fail or failAt, giving the
 * byte offset from m_begin. m_depth rises in open and falls in the header's readMembers and
 * readArray templates.
 */
#include "core/JsonReader.h"

#include "core/JsonTextScan.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace Json {

namespace {

// __builtin_ctzll counts from the least significant byte, which is the first byte in memory only
// on little-endian, so the index of the lowest flagged byte is the index of the first special
// byte.
static_assert(std::endian::native == std::endian::little, "the string scan reads bytes in words");

constexpr std::uint64_t everyByte(unsigned char value) {
    // Repeats value in all eight bytes, e.g. everyByte(0x22) is 0x2222222222222222.
    return 0x0101010101010101ULL * value;
}

// A mask with the high bit set in each of the eight bytes (in memory order, little-endian)
// that ends a plain run of string text: a quote, a backslash, a control character or a
// byte of a multi-byte UTF-8 sequence. Its lowest set bit is exact: the borrows that can
// set a higher one only come from a byte that is flagged itself.
std::uint64_t specialBytes(std::uint64_t word) {
    constexpr std::uint64_t high = everyByte(0x80);
    const auto zeroBytes = [](std::uint64_t x) {
        // For a zero byte, subtracting 1 borrows to 0xFF and ~x keeps its high bit, so 0x80 is
        // set; a byte such as 0x05 gives 0x04 & 0xFA & 0x80, which is 0.
        return (x - everyByte(1)) & ~x & high;
    };
    // A byte b below 0x20 wraps when 0x20 is taken away, e.g. '\n' (0x0A) gives 0xEA, high bit
    // set, while 'A' (0x41) gives 0x21. Bytes from 0x80 are flagged by word & high instead.
    const std::uint64_t below0x20 = (word - everyByte(0x20)) & ~word & high;
    // XOR with a repeated quote or backslash turns exactly those bytes to zero, which zeroBytes
    // then flags.
    return (word & high) | below0x20 | zeroBytes(word ^ everyByte('"')) |
           zeroBytes(word ^ everyByte('\\'));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encodes a code point as UTF-8, e.g. U+00E9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void appendUtf8(std::string& into, char32_t code) {
    if (code < 0x80) {
        into += char(code);
    } else if (code < 0x800) {
        into += char(0xC0 | (code >> 6));
        into += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        into += char(0xE0 | (code >> 12));
        into += char(0x80 | ((code >> 6) & 0x3F));
        into += char(0x80 | (code & 0x3F));
    } else {
        into += char(0xF0 | (code >> 18));
        into += char(0x80 | ((code >> 12) & 0x3F));
        into += char(0x80 | ((code >> 6) & 0x3F));
        into += char(0x80 | (code & 0x3F));
    }
}

// The four hex digits after "\u", already checked.
char32_t codeUnit(const char* digits) {
    // "00e9" gives 0xE9. The digits must already be checked, because a -1 from hexValue would
    // corrupt the value.
    char32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value * 16 + char32_t(hexValue(digits[i]));
    return value;
}

} // namespace

Reader::Reader(QByteArrayView text)
    : m_begin(text.data())
    , m_pos(text.data())
    , m_end(text.data() + text.size()) {
    // m_begin stays on text.data(), so error offsets count the three mark bytes too.
    if (text.size() >= 3 && std::memcmp(m_pos, "\xEF\xBB\xBF", 3) == 0)
        m_pos += 3;
}

Reader::Reader(const char* begin, const char* from, const char* to, int depth)
    : m_begin(begin)
    , m_pos(from)
    , m_end(to)
    , m_depth(depth) {}

Reader Reader::elements(QByteArrayView text, qsizetype from, qsizetype to) {
    // Depth starts at 1 because the elements lie inside the list's '['. Nesting is then counted as
    // in a full read, and offsets stay relative to the whole text.
    return Reader(text.data(), text.data() + from, text.data() + to, 1);
}

bool Reader::separates() {
    skipWhitespace();
    // In a run of elements, the end of the given bytes stands where ']' would, so reaching it ends
    // the run instead of failing.
    if (m_pos == m_end)
        return false;
    if (*m_pos != ',')
        fail("expected ','");
    ++m_pos;
    return true;
}

void Reader::failAt(const char* at, const char* what) {
    // Moves m_pos to the faulty byte, so the reported offset points there and not at the string's
    // opening quote.
    m_pos = at;
    fail(what);
}

void Reader::fail(const char* what) const {
    throw MalformedText{QStringLiteral("malformed JSON at byte %1: %2")
                            .arg(m_pos - m_begin)
                            .arg(QString::fromUtf8(what))};
}

void Reader::failNoValue() {
    if (m_pos == m_end)
        fail("unexpected end of text");
    fail("no value starts here");
}

void Reader::open(char bracket) {
    // peek throws when no value starts, so *m_pos is safe to read after it.
    peek();
    if (*m_pos != bracket)
        fail(bracket == '{' ? "expected an object" : "expected an array");
    ++m_pos;
    // Counted after the bracket is taken, so the 257th open level fails.
    if (++m_depth > maxNesting)
        fail("nesting deeper than 256 levels");
}

bool Reader::continuesAfterSpace(char bracket) {
    skipWhitespace();
    if (m_pos != m_end && *m_pos == ',') {
        ++m_pos;
        return true;
    }
    if (m_pos != m_end && *m_pos == bracket) {
        ++m_pos;
        return false;
    }
    // fail never returns, so this path needs no return value.
    fail(bracket == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
}

std::string_view Reader::readKey() {
    skipWhitespace();
    if (m_pos == m_end || *m_pos != '"')
        fail("expected a member name");
    const RawString key = scanString();
    skipWhitespace();
    if (m_pos == m_end || *m_pos != ':')
        fail("expected ':'");
    ++m_pos;
    // A key without escapes is a view into the text itself. An escaped key lives in m_key and
    // changes at the next escaped key.
    if (!key.escaped)
        return key.raw;
    m_key.clear();
    unescape(key.raw, m_key);
    return m_key;
}

Reader::RawString Reader::scanString() {
    // Starts just after the opening quote, which m_pos is on.
    const char* p = m_pos + 1;
    bool escaped = false;
    for (;;) {
#ifdef __SSE2__
        // Sixteen bytes at a time.
        while (m_end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // The lowest set bit of the mask is the offset of the first byte that ends the plain
            // run.
            if (const int mask = stringRunEnds(bytes)) {
                p += __builtin_ctz(unsigned(mask));
                goto runEnded;
            }
            p += 16;
        }
#endif
        // Also takes the 8 to 15 bytes the 16-byte loop leaves. Fewer than 8 bytes fall through to
        // the single-byte steps below, one per turn of the outer loop.
        while (m_end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (const std::uint64_t special = specialBytes(word)) {
                // A quote at byte 3 sets bit 31, and 31 / 8 is 3.
                p += __builtin_ctzll(special) / 8;
                break;
            }
            p += 8;
        }
#ifdef __SSE2__
    runEnded:
#endif
        if (p == m_end)
            failAt(p, "unterminated string");
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"')
            break;
        if (c == '\\') {
            escaped = true;
            // Only checked here. The escaped flag tells the readers to decode the string later
            // with unescape.
            p = checkEscape(p + 1);
        } else if (c < 0x20) {
            failAt(p, "control character in a string");
        } else if (c < 0x80) {
            ++p;
        } else {
            p = checkUtf8(p);
        }
    }
    // The view excludes both quotes, and m_pos moves past the closing one.
    const RawString string{std::string_view(m_pos + 1, std::size_t(p - m_pos - 1)), escaped};
    m_pos = p + 1;
    return string;
}

// p is just after a backslash; returns what follows the escape.
const char* Reader::checkEscape(const char* p) {
    const auto bad = [this](const char* at, const char* what) {
        failAt(at, what);
    };
    if (p == m_end)
        bad(p, "unterminated string");
    switch (*p) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return p + 1;
    case 'u':
        break;
    default:
        bad(p, "invalid escape");
    }
    const auto fourHexDigits = [&](const char* digits) {
        if (m_end - digits < 4)
            bad(digits, "unterminated string");
        for (int i = 0; i < 4; ++i) {
            if (hexValue(digits[i]) < 0)
                bad(digits + i, "invalid \\u escape");
        }
    };
    fourHexDigits(p + 1);
    const char32_t unit = codeUnit(p + 1);
    p += 5;
    // p is already past the four digits, so the error is reported just after the escape.
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        bad(p, "lone low surrogate");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (m_end - p < 2 || p[0] != '\\' || p[1] != 'u')
            bad(p, "high surrogate without its low half");
        fourHexDigits(p + 2);
        const char32_t low = codeUnit(p + 2);
        if (low < 0xDC00 || low > 0xDFFF)
            bad(p, "high surrogate without its low half");
        p += 6;
    }
    return p;
}

// p is on a byte from 0x80; returns what follows its well-formed UTF-8 sequence.
const char* Reader::checkUtf8(const char* p) {
    const auto byte = [&](std::ptrdiff_t i) {
        // Past m_end it yields 0, which fails every continuation test, so a sequence cut off by
        // the end is rejected without reading beyond it.
        return p + i < m_end ? static_cast<unsigned char>(p[i]) : 0u;
    };
    const auto continuation = [&](std::ptrdiff_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        const unsigned c = byte(i);
        return c >= low && c <= high;
    };
    const unsigned lead = byte(0);
    int length = 0;
    // C0 and C1 leads are not accepted since they only write overlong forms. E0 needs A0 or more
    // (no overlong forms), ED at most 9F (no surrogates), F0 at least 90, and F4 at most 8F
    // (nothing above U+10FFFF). Leads from F5 get length 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = continuation(1) ? 2 : 0;
    else if (lead == 0xE0)
        length = continuation(1, 0xA0) && continuation(2) ? 3 : 0;
    else if (lead == 0xED)
        length = continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
    else if (lead >= 0xE1 && lead <= 0xEF)
        length = continuation(1) && continuation(2) ? 3 : 0;
    else if (lead == 0xF0)
        length = continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
    else if (lead >= 0xF1 && lead <= 0xF3)
        length = continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    else if (lead == 0xF4)
        length = continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
    if (length == 0)
        failAt(p, "ill-formed UTF-8");
    return p + length;
}

void Reader::unescape(std::string_view raw, std::string& into) const {
    into.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t escape = raw.find('\\', i);
        // When no backslash is left, escape is npos and substr takes the rest of raw.
        into.append(raw.substr(i, escape - i));
        if (escape == std::string_view::npos)
            break;
        // scanString has checked every escape in full, so escape + 1 and the hex digits are within
        // raw.
        const char kind = raw[escape + 1];
        i = escape + 2;
        switch (kind) {
        case 'b':
            into += '\b';
            break;
        case 'f':
            into += '\f';
            break;
        case 'n':
            into += '\n';
            break;
        case 'r':
            into += '\r';
            break;
        case 't':
            into += '\t';
            break;
        case 'u': {
            char32_t code = codeUnit(raw.data() + i);
            i += 4;
            if (code >= 0xD800 && code <= 0xDBFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (codeUnit(raw.data() + i + 2) - 0xDC00);
                i += 6;
            }
            appendUtf8(into, code);
            break;
        }
        default: // '"', '\\' and '/' stand for themselves
            into += kind;
        }
    }
}

QString Reader::readOtherString() {
    const RawString string = scanString();
    const std::size_t left = std::size_t(m_end - m_pos);
    if (!string.escaped)
        return m_strings.fromUtf8(string.raw, left);
    m_text.clear();
    unescape(string.raw, m_text);
    const QString text = m_strings.fromUtf8(m_text, left);
    // A long escaped string once read does not keep its buffer's size for the rest.
    if (m_text.capacity() > 4096)
        std::string().swap(m_text);
    return text;
}

std::string_view Reader::readNumber() {
    if (peek() != Type::number)
        fail("expected a number");
    const char* const start = m_pos;
    const char* p = m_pos;
    // At least one digit is required, so "-", "1." and "1e" all fail.
    const auto digits = [&] {
        if (p == m_end || !isDigit(*p))
            failAt(p, "expected a digit");
        while (p != m_end && isDigit(*p))
            ++p;
    };
    if (*p == '-')
        ++p;
    // JSON allows no digits after a leading zero: "01" reads as "0" and leaves "1", which the next
    // separator or closing check rejects.
    if (p != m_end && *p == '0')
        ++p;
    else
        digits();
    if (p != m_end && *p == '.') {
        ++p;
        digits();
    }
    if (p != m_end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != m_end && (*p == '+' || *p == '-'))
            ++p;
        digits();
    }
    m_pos = p;
    return std::string_view(start, std::size_t(p - start));
}

bool Reader::readBool() {
    if (peek() != Type::boolean)
        fail("expected true or false");
    // peek only saw 't' or 'f'; the full literal is compared here. Bytes after it, as in "trueX",
    // are left for the next check.
    if (m_end - m_pos >= 4 && std::memcmp(m_pos, "true", 4) == 0) {
        m_pos += 4;
        return true;
    }
    if (m_end - m_pos >= 5 && std::memcmp(m_pos, "false", 5) == 0) {
        m_pos += 5;
        return false;
    }
    fail("invalid literal");
}

void Reader::readNull() {
    if (peek() != Type::null || m_end - m_pos < 4 || std::memcmp(m_pos, "null", 4) != 0)
        fail("invalid literal");
    m_pos += 4;
}

void Reader::skip() {
    switch (peek()) {
    case Type::object:
        // The key is ignored. Nesting stays bounded by maxNesting, because each level goes through
        // open.
        readObject([this](std::string_view) { skip(); });
        break;
    case Type::array:
        readArray([this] { skip(); });
        break;
    case Type::string:
        scanString();
        break;
    case Type::number:
        readNumber();
        break;
    case Type::boolean:
        readBool();
        break;
    case Type::null:
        readNull();
        break;
    }
}

void Reader::finish() {
    skipWhitespace();
    // Trailing whitespace is allowed; any other byte fails.
    if (m_pos != m_end)
        fail("text after the value");
}

} // namespace Json
