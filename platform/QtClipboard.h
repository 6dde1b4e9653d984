#pragma once

#include "platform/Clipboard.h"

// The clipboard of the running QGuiApplication (QClipboard::Clipboard mode). The
// application owns the data it copies, so a copied link still pastes after the window
// that copied it has closed. Main thread only.
class QtClipboard final : public Clipboard {
public:
    void clear() override;
    void setText(const QString& text) override;
};
