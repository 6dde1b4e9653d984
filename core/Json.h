#pragma once

#include "core/Error.h"
#include "core/JsonListParts.h"
#include "core/JsonReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// JSON for the service client and the stored session.
//
// Reading: records are read straight from the text (Json::Reader), with no tree in
// between, by one set of strict rules. A required member that is missing, null or of
// another type fails the whole read with a DecodingError; an optional member that is
// missing or null is absent, and of another type fails too. An integer is an integral
// JSON number that fits in a signed 64-bit value, whatever its notation ("3.0", "1e3").
// Members not asked for are checked and passed over without being built. When a member
// comes twice, the last one counts. A text that is not well-formed fails even when a
// record in it failed earlier.
//
// Writing (request bodies, the stored session) uses nlohmann::json.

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

// Compact JSON text (no whitespace). Text that is not valid UTF-8 is an EncodingError.
QByteArray write(const Value& value);

// The value of a JSON number's text when it is an integer that fits in 64 bits exactly,
// whatever its notation; none otherwise.
std::optional<qint64> exactInteger(std::string_view text);

// Passes over the next value, of the type found, and throws a DecodingError.
[[noreturn]] void failType(Reader& reader, Reader::Type found, const char* name);

// Returns when the next value is of the expected type (name says it in a failure);
// otherwise passes over it and throws a DecodingError.
inline void requireType(Reader& reader, Reader::Type expected, const char* name) {
    if (const Reader::Type found = reader.peek(); found != expected)
        failType(reader, found, name);
}

// Read<T>::read(reader) reads the next value as a T, or throws a DecodingError once the
// whole value has been passed over, so that the reading can go on after it. A record
// type provides static T fromJson(Json::Reader&) with the same contract.
template <typename T> struct Read {
    static T read(Reader& reader) { return T::fromJson(reader); }
};

template <> struct Read<QString> {
    static QString read(Reader& reader) {
        requireType(reader, Reader::Type::string, "string");
        return reader.readString();
    }
};

template <> struct Read<qint64> {
    static qint64 read(Reader& reader) {
        requireType(reader, Reader::Type::number, "an integer that fits in 64 bits");
        if (const std::optional<qint64> plain = reader.readPlainInteger())
            return *plain;
        return readWritten(reader);
    }

private:
    // Any other notation: "-3", "3.0", "1e3", or too long for the reader's plain digits.
    static qint64 readWritten(Reader& reader);
};

template <> struct Read<bool> { static bool read(Reader& reader); };

// A list is read element by element; one element that fails makes the whole list fail,
// the first one in order giving the failure, once the whole list has been passed over.
// A list that has elements starts with room for two, so that the common short list (a
// document's links) takes one allocation.
template <typename T> struct Read<QList<T>> {
    static QList<T> read(Reader& reader) {
        requireType(reader, Reader::Type::array, "array");
        QList<T> list;
        std::optional<DecodingError> failure;
        qsizetype index = 0;
        reader.readArray([&] {
            if (failure) {
                reader.skip();
                return;
            }
            try {
                T element = Read<T>::read(reader);
                if (list.isEmpty())
                    list.reserve(2);
                list.append(std::move(element));
                ++index;
            } catch (const DecodingError& error) {
                failure = DecodingError(
                    QStringLiteral("element %1: %2").arg(QString::number(index), error.detail()));
                list = QList<T>();
            }
        });
        if (failure)
            throw *failure;
        return list;
    }
};

// A member's name, fixed when the program is built, so that the reader compares it as a
// constant. Also kept as written in the text when plain: between its quotes.
template <std::size_t size> struct MemberName {
    consteval MemberName(const char (&text)[size]) {
        quoted[0] = '"';
        for (std::size_t i = 0; i + 1 < size; ++i)
            quoted[i + 1] = text[i];
        quoted[size] = '"';
    }
    constexpr std::string_view name() const { return {quoted + 1, size - 1}; }

    char quoted[size + 1];
};

// One member of a record as read: the last occurrence counts, judged once the object has
// been read whole.
template <typename T, MemberName name> class Member {
public:
    static constexpr std::string_view key = name.name();
    static constexpr const auto& writtenKey = name.quoted;

    void read(Reader& reader) {
        m_value.reset();
        m_failure.reset();
        m_null = reader.peek() == Reader::Type::null;
        if (m_null) {
            reader.readNull();
            return;
        }
        try {
            m_value.emplace(Read<T>::read(reader));
        } catch (const DecodingError& error) {
            m_failure = error.detail();
        }
    }

    // The value, taken out of the member.
    T required() {
        if (m_value)
            return std::move(*m_value);
        if (m_failure)
            throw failure(*m_failure);
        throw failure(m_null ? QStringLiteral("is null") : QStringLiteral("is missing"));
    }

    std::optional<T> optional() {
        if (m_failure)
            throw failure(*m_failure);
        return std::move(m_value);
    }

private:
    static DecodingError failure(const QString& why) {
        return DecodingError(
            QStringLiteral("member '%1': %2")
                .arg(QLatin1StringView(key.data(), qsizetype(key.size())), why));
    }

    std::optional<T> m_value;
    std::optional<QString> m_failure;
    bool m_null = false;
};

namespace Detail {

template <std::size_t... index, typename... Members>
void readRecord(Reader& reader, std::index_sequence<index...>, Members&... members) {
    requireType(reader, Reader::Type::object, "object");
    // Names are nearly always written plainly and in the record's order: the member after
    // the last one found is looked for first, then each, as written, which spares reading
    // the name as a string. Any other name is read and compared.
    std::size_t next = 0;
    const auto found = [&](auto& member, std::size_t at) {
        member.read(reader);
        next = at + 1;
        return true;
    };
    reader.readMembers([&] {
        if (((index == next && reader.takeName(members.writtenKey) && found(members, index)) ||
             ...))
            return;
        if (((reader.takeName(members.writtenKey) && found(members, index)) || ...))
            return;
        const std::string_view key = reader.readKey();
        if (!((key == members.key && found(members, index)) || ...))
            reader.skip();
    });
}

} // namespace Detail

// Reads an object into the given members; members of other names are passed over.
// DecodingError (once passed over) when the value is not an object.
template <typename... Members> void readRecord(Reader& reader, Members&... members) {
    Detail::readRecord(reader, std::index_sequence_for<Members...>(), members...);
}

namespace Detail {

template <typename T> struct ListOf {};
template <typename T> struct ListOf<QList<T>> {
    using Element = T;
};

// A top-level list read in the parts ListParts finds, side by side, each as a run of
// elements by the same rules, then put together in order. None when the text is not cut, or
// when any part fails to read: a part fails whenever the text does, and also when a cut was
// made in the wrong place; the whole text is then read again in one pass, which alone says
// why it fails. When every part reads, every cut lay between two elements of the list, so
// the list is the one the whole text holds.
template <typename T> std::optional<QList<T>> readInParts(QByteArrayView text, int count) {
    // An element of the list reads as a T: an object nested in one rarely does.
    const auto startsElement = [text](qsizetype from, qsizetype to) {
        try {
            Reader reader = Reader::elements(text, from, to);
            Read<T>::read(reader);
            reader.separates();
            return true;
        } catch (...) {
            return false;
        }
    };
    const QList<ListParts::Bounds> bounds = ListParts::find(text, count, startsElement);
    if (bounds.size() < 2)
        return std::nullopt;
    std::vector<std::optional<QList<T>>> parts(std::size_t(bounds.size()));
    ListParts::run(int(bounds.size()), [&](int part) {
        try {
            Reader reader = Reader::elements(text, bounds.at(part).from, bounds.at(part).to);
            QList<T> list;
            reader.readElements([&] { list.append(Read<T>::read(reader)); });
            parts[std::size_t(part)] = std::move(list);
        } catch (...) {
            // Told apart below: the part stays empty.
        }
    });
    if (!std::all_of(parts.begin(), parts.end(),
                     [](const std::optional<QList<T>>& part) { return part.has_value(); }))
        return std::nullopt;
    QList<T> list = std::move(*parts.front());
    qsizetype size = 0;
    for (const std::optional<QList<T>>& part : parts)
        size += part->size();
    list.reserve(size);
    for (std::size_t part = 1; part < parts.size(); ++part)
        list.append(std::move(*parts[part]));
    return list;
}

} // namespace Detail

// Reads the whole text as one T. DecodingError when the text is not well-formed JSON or
// does not read as a T. A long list is read in parts on several threads (Detail::readInParts).
template <typename T> T decode(QByteArrayView text) {
    if constexpr (requires { typename Detail::ListOf<T>::Element; }) {
        if (const int count = ListParts::countFor(text); count > 1) {
            if (std::optional<T> list =
                    Detail::readInParts<typename Detail::ListOf<T>::Element>(text, count))
                return std::move(*list);
        }
    }
    try {
        Reader reader(text);
        std::optional<T> value;
        std::optional<DecodingError> failure;
        try {
            value.emplace(Read<T>::read(reader));
        } catch (const DecodingError& error) {
            failure = error;
        }
        reader.finish();
        if (failure)
            throw *failure;
        return std::move(*value);
    } catch (const MalformedText& malformed) {
        throw DecodingError(malformed.detail);
    }
}

} // namespace Json
