#pragma once

#include "core/DocumentItem.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

// The documents of the library's list column as a list model: one row per document, in
// the order the library hands them, with the texts its row shows. A new list changes only
// what differs: rows whose document changed report new data, rows that a narrower search
// hides are removed and rows that a wider one shows are inserted, so that the view keeps
// its selection and scroll position; any other change resets the model. Owned by the
// document list; main thread.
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

    void setDocuments(const QList<DocumentItem>& documents);
    const QList<DocumentItem>& documents() const { return m_documents; }
    // The row of the document with that id; -1 when none.
    int row(const QString& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The name is the display and accessible text (type-ahead and screen readers use it).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString statusSymbol(const DocumentItem& document);
    static QString detailLine(const DocumentItem& document);
    static QString viewsText(const DocumentItem& document);

private:
    // Each step keeps m_documents and the announced rows in step.
    bool removeRowsNotIn(const QList<DocumentItem>& documents);
    bool insertRowsFrom(const QList<DocumentItem>& documents);
    void updateChangedRows(const QList<DocumentItem>& documents);

    QList<DocumentItem> m_documents;
};
