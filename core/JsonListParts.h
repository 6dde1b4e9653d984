#pragma once

#include <QByteArrayView>
#include <QList>

#include <functional>

// A long list (a library of thousands of documents) is read in parts on several threads at
// once: reading it is bound by the memory its records take, which one thread fills at the
// speed the system gives it new pages, and several fill side by side. See Json::decode.
namespace Json::ListParts {

// The bytes of one part of a list's text: from just after the list's '[' or after a comma
// between two of its elements, to the next such comma or the closing ']'.
struct Bounds {
    qsizetype from = 0;
    qsizetype to = 0;
};

// How many parts a text is worth reading in: one (the whole) when it is short, or when the
// system runs one thread at a time.
int countFor(QByteArrayView text);

// Whether an element of the list starts at from and is followed by a comma or by to (the end
// of the text the caller may look at).
using StartsElement = std::function<bool(qsizetype from, qsizetype to)>;

// Where a top-level list of objects can be cut into about count parts of even length. A cut
// is made from an even share of the text on, at the first comma written tight between a '}'
// and text that starts as the first element does up to its first colon (such as
// `},{"id":`, the form in which a server writes its lists), where startsElement agrees. Such
// a comma may still lie inside a nested value; reading the part that ends there then fails,
// which is how a cut in the wrong place is told. Fewer than two parts when the text is not a
// list of objects written that way.
QList<Bounds> find(QByteArrayView text, int count, const StartsElement& startsElement);

// Runs read(part) for each part from 0 to count - 1, part 0 on the calling thread and the
// others on the decoding helpers, and returns once all have run. read must not throw.
void run(int count, const std::function<void(int)>& read);

} // namespace Json::ListParts
