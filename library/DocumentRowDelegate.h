#pragma once

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QStaticText>
#include <QStringList>
#include <QStyledItemDelegate>

#include <array>
#include <optional>

class QAbstractItemView;

// Paints one document of the library list from the roles of DocumentListModel, as one
// row: the status symbol in a frame 28 wide, the name on at most two lines (cut in the
// middle when it needs more), the detail line under it, and the views total (digits of
// equal width) with the eye symbol at the trailing edge when there are views. Every text is
// drawn as plain text. The row's height follows the width the list gives it: a name that
// does not fit on one line takes two. On the selection highlight, texts and symbols take
// the highlighted-text colour, so that they stay visible. Measures are kept per font, so
// that laying out ten thousand rows stays cheap. Owned by the document list; main thread.
class DocumentRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit DocumentRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Measures the font of the rows ahead of the first list (a few milliseconds that the
    // first reply would otherwise wait for).
    void prepareFor(const QFont& font) const { metrics(font); }

    // The name's lines as drawn within width: one when it fits on a line, else two, the
    // text cut in its middle with "…" when two lines do not hold it all.
    static QStringList nameLines(const QString& name, const QFont& font, int width);

    // The width the rows of view are laid out at: its viewport's width, less the room of
    // the vertical scroll bar while that is hidden, so that the bar coming or going changes
    // no row's height.
    static int layoutWidth(const QAbstractItemView& view);

private:
    // The fonts and sizes of a row drawn with one base font.
    struct Metrics {
        QFont font;
        QFont captionFont;
        int symbolSize = 0;
        int nameLineSpacing = 0;
        int captionHeight = 0;
        int digitWidth = 0;
        // The advance of each character below U+0250 (Latin scripts, no combining marks).
        std::array<float, 0x250> latinAdvances{};
        // Each digit laid out in the caption font.
        std::array<QStaticText, 10> digits;
    };
    // A row's texts laid out for drawing, kept by name: a list drawn again (after a search,
    // a scroll or a change of selection) then shapes no text anew.
    struct DrawnTexts {
        // What they were made from, besides the name.
        QString detail;
        int nameWidth = -1;
        QList<QStaticText> nameLines;
        QStaticText detailLine;
    };
    const DrawnTexts& drawnTexts(const QString& name, const QString& detail, int nameWidth) const;
    const Metrics& metrics(const QFont& font) const;
    // The width of the name's single line, measured once per name and font.
    int nameAdvance(const QString& name) const;
    // The width of a name in Latin script from the advances of its characters; none for
    // other scripts.
    std::optional<qreal> estimatedAdvance(const QString& name) const;
    int viewsWidth(qint64 views) const;
    int nameWidth(int rowWidth, qint64 views) const;
    int nameLineCount(const QString& name, int nameWidth) const;
    int rowHeight(int nameLines) const;
    QPixmap symbol(const QString& name, int size, const QColor& color, qreal ratio) const;

    // The heights of the rows of one list at one width and font, by position in the list
    // (0 before it is measured): laying ten thousand rows out again after a search then
    // measures no name.
    struct Heights {
        quint64 sourceGeneration = 0;
        int width = -1;
        QList<qint16> byPosition;
    };

    mutable std::optional<Metrics> m_metrics;
    mutable Heights m_heights;
    mutable QHash<QString, int> m_nameAdvances;
    mutable QHash<QString, DrawnTexts> m_drawnTexts;
    // Symbols drawn in a colour, by name, size, colour and pixel ratio.
    mutable QHash<QString, QPixmap> m_symbols;
};
