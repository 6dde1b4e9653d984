#pragma once

#include "core/JsonStringArena.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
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

    // The type of the next value; MalformedText when no value starts there.
    Type peek() {
        skipWhitespace();
        if (m_pos != m_end) {
            switch (*m_pos) {
            case '"':
                return Type::string;
            case '{':
                return Type::object;
            case '[':
                return Type::array;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return Type::number;
            case 't':
            case 'f':
                return Type::boolean;
            case 'n':
                return Type::null;
            default:
                break;
            }
        }
        failNoValue();
    }

    // Reads an object: calls each(key) for every member, in order, with the reader on the
    // member's value, which each must read or skip. The key is valid until then.
    template <typename Each> void readObject(Each each) {
        open('{');
        if (!closes('}')) {
            do
                each(readKey());
            while (continues('}'));
        }
        --m_depth;
    }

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

    // The strings read share memory blocks (see StringArena).
    QString readString();
    // The number's text as written, checked against the JSON grammar.
    std::string_view readNumber();
    bool readBool();
    void readNull();

    // Passes over the next value, checking it, building nothing.
    void skip();

    // The text must end here, whitespace aside.
    void finish();

private:
    struct RawString {
        std::string_view raw; // between the quotes, escapes as written
        bool escaped;
    };

    [[noreturn]] void fail(const char* what) const;
    [[noreturn]] void failAt(const char* at, const char* what);
    void skipWhitespace() {
        while (m_pos != m_end && static_cast<unsigned char>(*m_pos) <= ' ' &&
               (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t'))
            ++m_pos;
    }
    // At the end of the text or on a byte that starts no value.
    [[noreturn]] void failNoValue();
    void open(char bracket);
    bool closes(char bracket);
    bool continues(char bracket);
    std::string_view readKey();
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
