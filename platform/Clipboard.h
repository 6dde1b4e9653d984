#pragma once

#include <QString>
#include <QUrl>

// The desktop's general clipboard, plain text only. Used on the main thread by whoever
// copies a link; the real one is QtClipboard, tests use FakeClipboard.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Removes everything the clipboard holds.
    virtual void clear() = 0;
    // Writes text as the clipboard's plain-text content.
    virtual void setText(const QString& text) = 0;

    // The link copy every screen follows: clear the clipboard, then write the link's
    // absolute address as plain text, and nothing else.
    void copyLink(const QUrl& link)
    {
        clear();
        setText(link.toString(QUrl::FullyEncoded));
    }
};
