#include "app/ui/BreakableLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextBoundaryFinder>

namespace {

constexpr QChar zeroWidthSpace(0x200B);
// A word of at most this many characters fits on any line of our windows.
constexpr qsizetype longWord = 20;

bool breaksAfter(QChar character) {
    return character == u'@' || character == u'.' || character == u'-' || character == u'_' ||
           character == u'+' || character == u'/';
}

// Between every two characters (grapheme clusters, never inside one) of a stretch.
QString breakAnywhere(const QString& stretch) {
    QString shown;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, stretch);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        if (start > 0)
            shown += zeroWidthSpace;
        shown += QStringView(stretch).sliced(start, end - start);
        start = end;
    }
    return shown;
}

// A word without spaces: after its punctuation, and anywhere in a stretch between two such
// places that is still too long.
QString breakWord(const QString& word) {
    if (word.size() <= longWord)
        return word;
    QString shown;
    qsizetype start = 0;
    for (qsizetype index = 0; index <= word.size(); ++index) {
        if (index < word.size() && !breaksAfter(word.at(index)))
            continue;
        const qsizetype end = std::min(index + 1, word.size());
        const QString stretch = word.sliced(start, end - start);
        shown += stretch.size() > longWord ? breakAnywhere(stretch) : stretch;
        if (end < word.size())
            shown += zeroWidthSpace;
        start = end;
    }
    return shown;
}

} // namespace

BreakableLabel::BreakableLabel(const QString& text, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setPlainText(text);
    // The label's own copy takes the shown text; it is put back without the breaks.
    QClipboard* clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::changed, this, &BreakableLabel::cleanCopy);
}

void BreakableLabel::setPlainText(const QString& text) {
    m_plainText = text;
    setText(withBreakOpportunities(text));
    setAccessibleName(text);
}

QString BreakableLabel::withBreakOpportunities(const QString& text) {
    QString shown;
    qsizetype start = 0;
    for (qsizetype index = 0; index <= text.size(); ++index) {
        if (index < text.size() && !text.at(index).isSpace())
            continue;
        shown += breakWord(text.sliced(start, index - start));
        if (index < text.size())
            shown += text.at(index);
        start = index + 1;
    }
    return shown;
}

void BreakableLabel::cleanCopy(QClipboard::Mode mode) {
    if (!hasSelectedText())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString copied = clipboard->text(mode);
    if (copied.contains(zeroWidthSpace) && copied == selectedText())
        clipboard->setText(QString(copied).remove(zeroWidthSpace), mode);
}
