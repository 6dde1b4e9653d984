#include "library/DocumentListModel.h"

#include "core/ServerDate.h"
#include "library/DateTexts.h"

#include <QStringList>

namespace {

// Beyond this many separate runs of rows, one reset costs the view less than announcing
// each run.
constexpr int maxRuns = 32;

bool isActive(const DocumentItem& document)
{
    return document.status == QStringLiteral("active");
}

// Whether the ids of part appear in whole in the same order (whole may hold more).
bool isOrderedPart(const QList<DocumentItem>& part, const QList<DocumentItem>& whole)
{
    qsizetype found = 0;
    for (qsizetype index = 0; index < whole.size() && found < part.size(); ++index) {
        if (whole.at(index).id == part.at(found).id)
            ++found;
    }
    return found == part.size();
}

// The runs of rows of whole whose ids part does not hold, part being an ordered part of
// whole: {first, count} each, first to last.
QList<std::pair<qsizetype, qsizetype>> missingRuns(const QList<DocumentItem>& part,
                                                   const QList<DocumentItem>& whole)
{
    QList<std::pair<qsizetype, qsizetype>> runs;
    qsizetype found = 0;
    for (qsizetype index = 0; index < whole.size(); ++index) {
        if (found < part.size() && whole.at(index).id == part.at(found).id) {
            ++found;
            continue;
        }
        if (!runs.isEmpty() && runs.last().first + runs.last().second == index)
            ++runs.last().second;
        else
            runs.append({index, 1});
    }
    return runs;
}

} // namespace

DocumentListModel::DocumentListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void DocumentListModel::setDocuments(const QList<DocumentItem>& documents)
{
    if (documents.size() <= m_documents.size() && isOrderedPart(documents, m_documents)) {
        if (!removeRowsNotIn(documents)) {
            beginResetModel();
            m_documents = documents;
            endResetModel();
            return;
        }
    } else if (isOrderedPart(m_documents, documents)) {
        if (!insertRowsFrom(documents)) {
            beginResetModel();
            m_documents = documents;
            endResetModel();
            return;
        }
    } else {
        beginResetModel();
        m_documents = documents;
        endResetModel();
        return;
    }
    updateChangedRows(documents);
}

bool DocumentListModel::removeRowsNotIn(const QList<DocumentItem>& documents)
{
    const auto runs = missingRuns(documents, m_documents);
    if (runs.size() > maxRuns)
        return false;
    // From the last run backwards, so that the earlier rows keep their numbers.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        beginRemoveRows(QModelIndex(), int(run->first), int(run->first + run->second - 1));
        m_documents.remove(run->first, run->second);
        endRemoveRows();
    }
    return true;
}

bool DocumentListModel::insertRowsFrom(const QList<DocumentItem>& documents)
{
    const auto runs = missingRuns(m_documents, documents);
    if (runs.size() > maxRuns)
        return false;
    // From the first run on: each run's rows are then at their final numbers.
    for (const auto& [first, count] : runs) {
        beginInsertRows(QModelIndex(), int(first), int(first + count - 1));
        m_documents.insert(first, count, DocumentItem());
        std::copy(documents.begin() + first, documents.begin() + first + count,
                  m_documents.begin() + first);
        endInsertRows();
    }
    return true;
}

void DocumentListModel::updateChangedRows(const QList<DocumentItem>& documents)
{
    Q_ASSERT(documents.size() == m_documents.size());
    qsizetype first = -1;
    for (qsizetype index = 0; index <= documents.size(); ++index) {
        const bool changed =
            index < documents.size() && documents.at(index) != m_documents.at(index);
        if (changed) {
            m_documents[index] = documents.at(index);
            if (first < 0)
                first = index;
        } else if (first >= 0) {
            Q_EMIT dataChanged(this->index(int(first)), this->index(int(index - 1)));
            first = -1;
        }
    }
}

int DocumentListModel::row(const QString& id) const
{
    for (qsizetype index = 0; index < m_documents.size(); ++index) {
        if (m_documents.at(index).id == id)
            return int(index);
    }
    return -1;
}

int DocumentListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_documents.size());
}

QVariant DocumentListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const DocumentItem& document = m_documents.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return document.name;
    case IdRole:
        return document.id;
    case DocumentRole:
        return QVariant::fromValue(document);
    case StatusSymbolRole:
        return statusSymbol(document);
    case IsActiveRole:
        return isActive(document);
    case DetailRole:
        return detailLine(document);
    case ViewsRole:
        return document.totalViews();
    case ViewsTextRole:
        return viewsText(document);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> DocumentListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(DocumentRole, "document");
    names.insert(StatusSymbolRole, "statusSymbol");
    names.insert(IsActiveRole, "isActive");
    names.insert(DetailRole, "detail");
    names.insert(ViewsRole, "views");
    names.insert(ViewsTextRole, "viewsText");
    return names;
}

QString DocumentListModel::statusSymbol(const DocumentItem& document)
{
    return isActive(document) ? QStringLiteral("lock.doc.fill") : QStringLiteral("flame.fill");
}

QString DocumentListModel::detailLine(const DocumentItem& document)
{
    QStringList parts;
    parts.append(document.status == QStringLiteral("destroyed") ? QStringLiteral("Détruit")
                                                                : document.pagesLabel());
    parts.append(document.linksLabel());
    if (const auto created = parseServerDate(document.createdAt))
        parts.append(DateTexts::abbreviatedDate(*created));
    return parts.join(QStringLiteral(" · "));
}

QString DocumentListModel::viewsText(const DocumentItem& document)
{
    const qint64 views = document.totalViews();
    return views > 0 ? QString::number(views) : QString();
}
