#pragma once

#include "core/JsonStringArena.h"

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace Json {

// A text that is not well-formed JSON, or that nests deeper than Reader::maxNesting.
// Thrown by Reader; Json::decode turns it into a DecodingError. It is kept apart from
// DecodingError so that a record can put off its own failures to the end of the object
// while a malformed text still ends the whole read at once.
struct MalformedText {
    QString detail;
};

// Reads JSON text in one pass, value by value, straight from the caller's bytes: nothing
// is built but what the caller asks for (a string's text, a number's digits), so the
// memory it takes does not grow with the text's width, only with its nesting, which is
// bounded. Everything it passes over is checked as strictly as what it reads: grammar,
// escapes, UTF-8, control characters.
//
// Used on one thread at a time; the bytes must outlive the reader.
class Reader {
public:
    // Deeper than any reply of the service (a document list nests four levels).
    static constexpr int maxNesting = 256;

    enum class Type { null, boolean, number, string, array, object };

    // A UTF-8 byte order mark at the start is passed over.
    explicit Reader(QByteArrayView text);

    // A reader of the bytes of text from `from` to `to` as a run of elements of an array
    // that text opens: as deep as those elements, and with nothing passed over at the start.
    static Reader elements(QByteArrayView text, qsizetype from, qsizetype to);

    // The type of the next value; MalformedText when no value starts there.
    Q_ALWAYS_INLINE Type peek() {
        skipWhitespace();
        if (m_pos != m_end) {
            if (const Starts starts = startsOf[static_cast<unsigned char>(*m_pos)];
                starts != Starts::noValue)
                return Type(starts);
        }
        failNoValue();
    }

    // Reads an object: calls each(key) for every member, in order, with the reader on the
    // member's value, which each must read or skip. The key is valid until then.
    template <typename Each> void readObject(Each each) {
        readMembers([&] { each(readKey()); });
    }

    // Reads an object: calls each() for every member, in order, with the reader on the
    // member's name (whitespace passed), which each must take (takeName or readKey), then
    // read or skip the value.
    template <typename Each> void readMembers(Each each) {
        open('{');
        if (!closes('}')) {
            do {
                skipWhitespace();
                each();
            } while (continues('}'));
        }
        --m_depth;
    }

    // When the member's name here is written exactly as `written` (with its quotes, so
    // with no escape) and a colon follows it at once, passes over both and returns true;
    // otherwise takes nothing. Within readMembers.
    template <std::size_t size> Q_ALWAYS_INLINE bool takeName(const char (&written)[size]) {
        if (m_end - m_pos <= qsizetype(size) || std::memcmp(m_pos, written, size) != 0 ||
            m_pos[size] != ':')
            return false;
        m_pos += size + 1;
        return true;
    }

    // The next member's name, and passes over its colon. Valid until the next read.
    std::string_view readKey();

    // Reads an array: calls each() for every element, in order, with the reader on it.
    template <typename Each> void readArray(Each each) {
        open('[');
        if (!closes(']')) {
            do
                each();
            while (continues(']'));
        }
        --m_depth;
    }

    // After an element of a run: true past a comma, false at the end of the text;
    // MalformedText otherwise.
    bool separates();

    // Reads a run of elements separated by commas up to the end of the text, at least one:
    // calls each() for every element, in order, with the reader on it.
    template <typename Each> void readElements(Each each) {
        do
            each();
        while (separates());
    }

    // The strings read share memory blocks (see StringArena).
    QString readString() {
        if (peek() != Type::string)
            fail("expected a string");
        const char* quote = nullptr;
        if (std::optional<QString> plain = m_strings.plainString(m_pos + 1, m_end, &quote)) {
            m_pos = quote + 1;
            return std::move(*plain);
        }
        return readOtherString();
    }
    // The number's text as written, checked against the JSON grammar.
    std::string_view readNumber();
    // The common integer, read at once: when the number is written as plain digits (at
    // most 18, no sign, fraction or exponent), its value; otherwise none, and nothing taken.
    std::optional<qint64> readPlainInteger() {
        if (peek() != Type::number)
            return std::nullopt;
        const char* p = m_pos;
        qint64 value = 0;
        while (p != m_end && *p >= '0' && *p <= '9' && p - m_pos < 18)
            value = value * 10 + (*p++ - '0');
        if (p == m_pos || (*m_pos == '0' && p - m_pos > 1))
            return std::nullopt;
        if (p != m_end && (*p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9')))
            return std::nullopt;
        m_pos = p;
        return value;
    }
    bool readBool();
    void readNull();

    // Passes over the next value, checking it, building nothing.
    void skip();

    // The text must end here, whitespace aside.
    void finish();

private:
    // What a value's first byte starts: one of Type, or no value.
    enum class Starts : unsigned char {
        null = int(Type::null),
        boolean = int(Type::boolean),
        number = int(Type::number),
        string = int(Type::string),
        array = int(Type::array),
        object = int(Type::object),
        noValue,
    };
    static constexpr auto startsOf = [] {
        std::array<Starts, 256> starts{};
        starts.fill(Starts::noValue);
        starts['"'] = Starts::string;
        starts['{'] = Starts::object;
        starts['['] = Starts::array;
        starts['-'] = Starts::number;
        for (char digit = '0'; digit <= '9'; ++digit)
            starts[static_cast<unsigned char>(digit)] = Starts::number;
        starts['t'] = Starts::boolean;
        starts['f'] = Starts::boolean;
        starts['n'] = Starts::null;
        return starts;
    }();

    struct RawString {
        std::string_view raw; // between the quotes, escapes as written
        bool escaped;
    };

    [[noreturn]] void fail(const char* what) const;
    [[noreturn]] void failAt(const char* at, const char* what);
    Q_ALWAYS_INLINE void skipWhitespace() {
        while (m_pos != m_end && static_cast<unsigned char>(*m_pos) <= ' ' &&
               (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t'))
            ++m_pos;
    }
    // At the end of the text or on a byte that starts no value.
    [[noreturn]] void failNoValue();
    void open(char bracket);
    bool closes(char bracket) {
        skipWhitespace();
        if (m_pos != m_end && *m_pos == bracket) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool continues(char bracket) {
        if (m_pos != m_end) {
            if (*m_pos == ',') {
                ++m_pos;
                return true;
            }
            if (*m_pos == bracket) {
                ++m_pos;
                return false;
            }
        }
        return continuesAfterSpace(bracket);
    }
    bool continuesAfterSpace(char bracket);
    Reader(const char* begin, const char* from, const char* to, int depth);
    // A string that is not plain ASCII, or that does not fit in the current block.
    QString readOtherString();
    RawString scanString();
    const char* checkEscape(const char* p);
    const char* checkUtf8(const char* p);
    void unescape(std::string_view raw, std::string& into) const;

    const char* const m_begin;
    const char* m_pos;
    const char* const m_end;
    int m_depth = 0;
    std::string m_key;  // a key that held escapes, decoded
    std::string m_text; // a string that held escapes, decoded
    StringArena m_strings;
};

} // namespace Json
