#pragma once

#include <QClipboard>
#include <QLabel>
#include <QString>

// A word-wrapped, selectable plain-text label whose text may also break inside a long
// word, such as an e-mail address: after "@", ".", "-", "_", "+" and "/", and, in a stretch
// that still has no place to break, between any two characters. Words short enough for
// any line are left whole. The breaks are zero-width spaces in the shown text only:
// plainText() and the label's accessible name give the text as set, and what is copied
// from the label (clipboard or selection) is that text too. Main thread.
class BreakableLabel : public QLabel {
    Q_OBJECT

public:
    explicit BreakableLabel(const QString& text = QString(), QWidget* parent = nullptr);

    QString plainText() const { return m_plainText; }
    void setPlainText(const QString& text);

    // The text with its break opportunities, as shown.
    static QString withBreakOpportunities(const QString& text);

private:
    void cleanCopy(QClipboard::Mode mode);

    QString m_plainText;
};
