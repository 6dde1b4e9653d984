#pragma once

#include "core/DocumentItem.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

// The documents of the library's list column as a list model: one row per document, in
// the order the library hands them, with the texts its row shows. The rows are positions in
// a list of documents (the library's whole list, held as it is and never copied), so that a
// search only moves positions. A new set of rows changes only what differs: rows whose
// document changed report new data, rows that a narrower search hides are removed and rows
// that a wider one shows are inserted, so that the view keeps its selection and scroll
// position; any other change resets the model. The row texts that cost time to make (views
// total, detail line) are made once per document of a list. Owned by the document list;
// main thread.
class DocumentListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles {
        // The document's id (QString).
        IdRole = Qt::UserRole,
        // The whole record (DocumentItem).
        DocumentRole,
        // "lock.doc.fill" for an active document, "flame.fill" otherwise (QString).
        StatusSymbolRole,
        // Whether the status is exactly "active" (bool).
        IsActiveRole,
        // "Détruit" or the pages text, the links text and the abbreviated creation date
        // when it reads, joined by " · " (QString).
        DetailRole,
        // The total of views of the document's links (qint64).
        ViewsRole,
        // The total of views in decimal digits; empty when there are none, and no views
        // label is shown (QString).
        ViewsTextRole,
    };
    Q_ENUM(Roles)

    explicit DocumentListModel(QObject* parent = nullptr);

    // The positions of every document of a list of count, in order.
    static QList<qsizetype> allRows(qsizetype count);
    // Shows every document of the list, in order.
    void setDocuments(const QList<DocumentItem>& documents);
    // Shows the documents at these positions of source, in this order.
    void setRows(const QList<DocumentItem>& source, const QList<qsizetype>& rows);
    // The documents shown, in order.
    QList<DocumentItem> documents() const;
    // The document of a row; the row must exist.
    const DocumentItem& document(int row) const { return m_source.at(m_rows.at(row)); }
    // The position in the source list of a row's document; the row must exist.
    qsizetype position(int row) const { return m_rows.at(row); }
    // The size of the list the rows are taken from, and a number that changes each time
    // another list is taken (no two lists of any model share one): what is kept by position
    // is valid while both stay.
    qsizetype sourceSize() const { return m_source.size(); }
    quint64 sourceGeneration() const { return m_sourceGeneration; }
    // The views total of a row's document; the row must exist.
    qint64 views(int row) const;
    // The row of the document with that id; -1 when none.
    int row(const QString& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The name is the display and accessible text (type-ahead and screen readers use it).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString statusSymbol(const DocumentItem& document);
    static QString detailLine(const DocumentItem& document);
    // A views total as the row shows it: its digits, or nothing for none.
    static QString viewsText(qint64 views);

private:
    // Whether a row shown now and a row of the new rows hold one document.
    bool holdsSameDocument(qsizetype shownRow, const QList<DocumentItem>& source,
                           const QList<qsizetype>& rows, qsizetype newRow) const;
    void reset(const QList<DocumentItem>& source, const QList<qsizetype>& rows);
    // Makes source the list the rows are taken from, its made texts not yet made.
    void adoptSource(const QList<DocumentItem>& source);
    // Each step keeps m_rows and the announced rows in step.
    bool removeRowsNotIn(const QList<DocumentItem>& source, const QList<qsizetype>& rows);
    bool insertRowsFrom(const QList<DocumentItem>& source, const QList<qsizetype>& rows);
    // Announces the rows whose document differs from the one they showed before: the rows
    // of before at rowsBefore now stand at places (ascending).
    void updateChangedRows(const QList<DocumentItem>& before, const QList<qsizetype>& rowsBefore,
                           const QList<qsizetype>& places);
    const QString& detail(int row) const;

    QList<DocumentItem> m_source;
    QList<qsizetype> m_rows;
    // Made on first use, by position in m_source: views totals (-1 before) and detail lines
    // (null before).
    mutable QList<qint64> m_views;
    mutable QList<QString> m_details;
    quint64 m_sourceGeneration = 0;
};
