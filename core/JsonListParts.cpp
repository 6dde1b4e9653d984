#include "core/JsonListParts.h"

#include "core/DecodingThread.h"

#include <QFuture>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace Json::ListParts {

namespace {

// Shorter texts are read whole: a list of a thousand documents (half a megabyte) takes a
// few milliseconds on one thread.
constexpr qsizetype minimumText = 1024 * 1024;
// Each part at least this long.
constexpr qsizetype minimumPart = 512 * 1024;
// The first part on the thread that asked, the others on the helpers. More threads gain
// nothing here: they wait on each other for new pages.
constexpr int maximumParts = DecodingThread::helperCount + 1;

// At a cut, the places tried where an element seems to start, and how far an element is read
// to tell: enough for a long document, few enough that a text made to mislead costs no more
// than reading it once more.
constexpr int triesPerCut = 16;
constexpr std::size_t elementWindow = 64 * 1024;

bool isWhitespace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

int countFor(QByteArrayView text) {
    if (text.size() < minimumText)
        return 1;
    return int(std::clamp<qsizetype>(
        std::min<qsizetype>(text.size() / minimumPart, QThread::idealThreadCount()), 1,
        maximumParts));
}

QList<Bounds> find(QByteArrayView text, int count, const StartsElement& startsElement) {
    const std::string_view whole(text.data(), std::size_t(text.size()));
    std::size_t at = whole.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < whole.size() && isWhitespace(whole[at]))
        ++at;
    if (at == whole.size() || whole[at] != '[')
        return {};
    const std::size_t first = at + 1;
    std::size_t end = whole.size();
    while (end > first && isWhitespace(whole[end - 1]))
        --end;
    if (end == first || whole[end - 1] != ']')
        return {};
    --end;

    // What comes between two elements written tight: "}," and the first element's start up
    // to its first colon, such as `},{"id":`. Kept short, and without a '}' of its own.
    std::size_t element = first;
    while (element < end && isWhitespace(whole[element]))
        ++element;
    if (element == end || whole[element] != '{')
        return {};
    const std::size_t colon = whole.find_first_of(":}", element);
    if (colon == std::string_view::npos || colon >= end || whole[colon] != ':' ||
        colon - element > 64)
        return {};
    std::string separator = "},";
    separator.append(whole.substr(element, colon + 1 - element));

    QList<Bounds> parts;
    std::size_t from = first;
    for (int part = 1; part < count; ++part) {
        const std::size_t share = first + (end - first) * std::size_t(part) / std::size_t(count);
        std::size_t found = std::max(share, from);
        std::optional<std::size_t> comma;
        for (int tried = 0; !comma && tried < triesPerCut; ++tried, ++found) {
            found = whole.find(separator, found);
            if (found == std::string_view::npos || found + separator.size() > end)
                break;
            if (startsElement(qsizetype(found + 2),
                              qsizetype(std::min(end, found + 2 + elementWindow))))
                comma = found + 1;
        }
        if (!comma)
            continue;
        parts.append(Bounds{.from = qsizetype(from), .to = qsizetype(*comma)});
        from = *comma + 1;
    }
    parts.append(Bounds{.from = qsizetype(from), .to = qsizetype(end)});
    return parts;
}

void run(int count, const std::function<void(int)>& read) {
    QList<QFuture<void>> others;
    // The parts started use read: they are waited for whatever happens here.
    const auto waitForOthers = qScopeGuard([&others] {
        for (QFuture<void>& other : others)
            other.waitForFinished();
    });
    others.reserve(count - 1);
    for (int part = 1; part < count; ++part)
        others.append(QtConcurrent::run(&DecodingThread::helpers(), [&read, part] { read(part); }));
    read(0);
}

} // namespace Json::ListParts
