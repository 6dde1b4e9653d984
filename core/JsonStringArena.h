#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace Json {

// Makes the strings of one read in shared blocks: each QString points into a block that
// many strings share, counted by Qt's own reference count, instead of costing one heap
// allocation each. A list of ten thousand records holds over a hundred thousand strings;
// taking them from a few dozen blocks is what keeps decoding it within a frame or two.
//
// The strings are ordinary QStrings: a copy shares the block, a change detaches the one
// string, and the block is freed with the last string that points into it. A string kept
// long after the others keeps its whole block, so blocks are small (64 KiB) and a short
// text never gets a block larger than itself.
class StringArena {
public:
    // The string of the given well-formed UTF-8 bytes.
    QString fromUtf8(std::string_view utf8, std::size_t bytesLeftInText);

    // The common string, plain ASCII, made as it is checked. When the text from `from` is
    // printable ASCII without a backslash up to a quote, and fits in the current block: the
    // string up to that quote, with *quote set on it. Otherwise none, and nothing is taken:
    // the caller reads the string the general way.
    std::optional<QString> plainString(const char* from, const char* end, const char** quote);

private:
    static QString::DataPointer allocate(qsizetype units);
    // The string from start to end in the block, which gets one more reference.
    static QString share(QString::DataPointer& block, char16_t* start, char16_t* end);

    QString::DataPointer m_block;
    char16_t* m_free = nullptr;
    qsizetype m_left = 0;
};

} // namespace Json
