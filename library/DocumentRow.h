#pragma once

#include "core/DocumentItem.h"

#include <QString>
#include <QWidget>

class MiddleElidedLabel;
class QLabel;

// One document of the library list on one line: status symbol, name (two lines at most,
// cut in the middle), the detail line (status or pages, links, creation date) and the total
// number of views when there are any. Built anew for each redraw of the list; main thread.
class DocumentRow : public QWidget {
    Q_OBJECT

public:
    explicit DocumentRow(DocumentItem document, QWidget* parent = nullptr);

    const DocumentItem& document() const { return m_document; }

    // "lock.doc.fill" for an active document, "flame.fill" otherwise.
    static QString statusSymbol(const DocumentItem& document);
    // "Détruit" or the pages text, the links text, and the abbreviated creation date when it
    // reads, joined by " · ".
    static QString detailLine(const DocumentItem& document);

    QString nameText() const;
    QString detailText() const;
    // The views total as shown; empty when the label is hidden (no views).
    QString viewsText() const;

private:
    DocumentItem m_document;
    MiddleElidedLabel* m_name = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_views = nullptr;
};
