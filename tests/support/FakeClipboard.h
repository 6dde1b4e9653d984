#pragma once

#include "platform/Clipboard.h"

#include <QStringList>

#include <functional>

// An in-memory clipboard for tests. operations records every call in order ("clear",
// "setText:<text>"); onWrite, when set, runs after each setText.
class FakeClipboard : public Clipboard {
public:
    QString text;
    QStringList operations;
    std::function<void()> onWrite;

    void clear() override
    {
        text.clear();
        operations.append(QStringLiteral("clear"));
    }

    void setText(const QString& newText) override
    {
        text = newText;
        operations.append(QStringLiteral("setText:") + newText);
        if (onWrite)
            onWrite();
    }
};
