#pragma once

#include <QLabel>

// A plain-text label that never widens its column: the text takes the width the layout
// gives and is cut with an ellipsis at its end when it does not fit. With more than one
// line allowed it wraps (between words, or anywhere in a word too long for a line) and
// its height follows the width, so that the layout gives it every line on first display.
// text() stays the whole text, which is also what accessibility reads. Main thread.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, int maximumLines = 1, QWidget* parent = nullptr);

    int maximumLines() const { return m_maximumLines; }
    // The lines drawn at a width: at most maximumLines, the last one cut with "…" when
    // the text goes on.
    QStringList linesAt(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_maximumLines;
};
