#pragma once

#include <QByteArrayView>
#include <QList>

#include <functional>
#include <utility>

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

// Where a top-level list of objects can be cut into about count parts of even length. A cut
// is made at the first comma, from an even share of the text on, that is written tight
// between a '}' and text that starts as the first element does up to its first colon (such
// as `},{"id":`), the form in which a server writes its lists. Such a comma may still lie
// inside a string or a nested value; reading the part that ends there then fails, which is
// how a cut in the wrong place is told. Fewer than two parts when the text is not a list of
// objects written that way.
QList<Bounds> find(QByteArrayView text, int count);

// Runs read(part) for each part from 0 to count - 1, part 0 on the calling thread and the
// others on the decoding helpers, and returns once all have run. read must not throw.
void run(int count, const std::function<void(int)>& read);

} // namespace Json::ListParts
