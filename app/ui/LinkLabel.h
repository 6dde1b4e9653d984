#pragma once

#include <QLabel>

// A text with inline links that opens them from the mouse and from the keyboard. Tab
// enters it on its first link (Shift+Tab on its last) and moves from link to link before
// leaving it: each link is one stop, marked while it has the focus, and Return opens it.
// Main thread.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    // html: rich text whose <a href> elements are the links.
    explicit LinkLabel(const QString& html, QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
};
