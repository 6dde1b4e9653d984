#pragma once

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>

// Paints one document of the library list from the roles of DocumentListModel, as one
// row: the status symbol in a frame 28 wide, the name on at most two lines (cut in the
// middle when it needs more), the detail line under it, and the views total with the eye
// symbol at the trailing edge when there are views. Every text is drawn as plain text.
// The row's height follows the width the list gives it: a name that does not fit on one
// line takes two. On the selection highlight, texts and symbols take the highlighted-text
// colour, so that they stay visible. Owned by the document list; main thread.
class DocumentRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit DocumentRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The name's lines as drawn within width: one when it fits on a line, else two, the
    // text cut in its middle with "…" when two lines do not hold it all.
    static QStringList nameLines(const QString& name, const QFont& font, int width);

private:
    struct Geometry {
        QFont nameFont;
        QFont captionFont;
        int symbolSize = 0;
        int nameWidth = 0;
        int nameLineCount = 1;
        int height = 0;
    };
    Geometry geometry(const QStyleOptionViewItem& option, const QModelIndex& index,
                      int rowWidth) const;
    QPixmap symbol(const QString& name, int size, const QColor& color, qreal ratio) const;

    // Symbols drawn in a colour, by name, size, colour and pixel ratio.
    mutable QHash<QString, QPixmap> m_symbols;
};
