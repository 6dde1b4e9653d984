/*
 * A list model of library documents that shows a chosen sequence of positions (m_rows) into a
 * source list (m_source). It announces changes as precise removals, insertions and dataChanged
 * runs where it can. setRows compares the shown rows with the requested ones. If the requested
 * rows are an ordered part of the shown rows, the missing runs are removed. If the shown rows are
 * an ordered part of the requested ones, the new runs are inserted. Otherwise, or beyond maxRuns
 * runs, the model resets. Within one list, rows are matched by position; across lists, by document
 * id. The per-position caches of views and detail text are rebuilt whenever a different list is
 * adopted.
 */
#include "library/DocumentListModel.h"

#include "core/ServerDate.h"
#include "library/DateTexts.h"

#include <QStringList>

#include <numeric>

namespace {

// Beyond this many separate runs of rows, one reset costs the view less than announcing
// each run.
constexpr int maxRuns = 32;

bool isActive(const DocumentItem& document)
{
    return document.status == QStringLiteral("active");
}

// Whether the elements of a part appear in a whole in the same order (the whole may hold
// more); same(partIndex, wholeIndex) tells whether two elements are one.
template <typename Same>
bool isOrderedPart(qsizetype partSize, qsizetype wholeSize, Same same)
{
    // found counts the part's elements matched so far. A greedy scan is enough, because matching
    // the earliest possible element of the whole never blocks a later match. For example, part
    // [A,C] in whole [A,B,C,D] matches at 0 and 2, giving found = 2, which is true.
    qsizetype found = 0;
    for (qsizetype index = 0; index < wholeSize && found < partSize; ++index) {
        if (same(found, index))
            ++found;
    }
    return found == partSize;
}

// The runs of elements of a whole that an ordered part of it does not hold: {first, count}
// each, first to last.
template <typename Same>
QList<std::pair<qsizetype, qsizetype>> missingRuns(qsizetype partSize, qsizetype wholeSize,
                                                   Same same)
{
    QList<std::pair<qsizetype, qsizetype>> runs;
    qsizetype found = 0;
    for (qsizetype index = 0; index < wholeSize; ++index) {
        if (found < partSize && same(found, index)) {
            ++found;
            continue;
        }
        // Once the part is used up, every remaining element is missing. A missing element right
        // after the previous run extends that run; otherwise it starts a new one. For example,
        // part [A,C] in whole [A,B,C,D] gives the runs {1,1} and {3,1}.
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

QList<qsizetype> DocumentListModel::allRows(qsizetype count)
{
    QList<qsizetype> rows(count);
    // Positions 0 to count - 1, which show every document of a list in its own order.
    std::iota(rows.begin(), rows.end(), qsizetype(0));
    return rows;
}

void DocumentListModel::setDocuments(const QList<DocumentItem>& documents)
{
    setRows(documents, allRows(documents.size()));
}

void DocumentListModel::setRows(const QList<DocumentItem>& source, const QList<qsizetype>& rows)
{
    bool announced = false;
    // Removal is tried first when no more rows are asked for than are shown. With equal sizes and
    // the same documents, this branch finds zero runs and only adopts the new list and reports
    // changed records.
    if (rows.size() <= m_rows.size() &&
        isOrderedPart(rows.size(), m_rows.size(), [&](qsizetype part, qsizetype whole) {
            return holdsSameDocument(whole, source, rows, part);
        }))
        announced = removeRowsNotIn(source, rows);
    else if (isOrderedPart(m_rows.size(), rows.size(), [&](qsizetype part, qsizetype whole) {
                 return holdsSameDocument(part, source, rows, whole);
             }))
        announced = insertRowsFrom(source, rows);
    // A reset happens when neither sequence is an ordered part of the other, or when the chosen
    // path found more than maxRuns runs.
    if (!announced)
        reset(source, rows);
}

bool DocumentListModel::holdsSameDocument(qsizetype shownRow, const QList<DocumentItem>& source,
                                          const QList<qsizetype>& rows, qsizetype newRow) const
{
    // Within one list a position is a document; across two lists the id is.
    if (source.isSharedWith(m_source))
        return m_rows.at(shownRow) == rows.at(newRow);
    return m_source.at(m_rows.at(shownRow)).id == source.at(rows.at(newRow)).id;
}

void DocumentListModel::reset(const QList<DocumentItem>& source, const QList<qsizetype>& rows)
{
    beginResetModel();
    adoptSource(source);
    m_rows = rows;
    endResetModel();
}

void DocumentListModel::adoptSource(const QList<DocumentItem>& source)
{
    // The same shared list keeps its generation and its caches, since its positions still mean the
    // same records.
    if (source.isSharedWith(m_source))
        return;
    m_source = source;
    // Counted over every model, so that no two lists ever share a number.
    static quint64 generations = 0;
    m_sourceGeneration = ++generations;
    // The caches are indexed by source position and sized to the new list. A value of -1 or a null
    // string means not computed yet.
    m_views = QList<qint64>(source.size(), -1);
    m_details = QList<QString>(source.size());
}

bool DocumentListModel::removeRowsNotIn(const QList<DocumentItem>& source,
                                        const QList<qsizetype>& rows)
{
    const auto runs = missingRuns(rows.size(), m_rows.size(), [&](qsizetype part, qsizetype whole) {
        return holdsSameDocument(whole, source, rows, part);
    });
    // Checked before any signal, so a fallback reset starts from an untouched model.
    if (runs.size() > maxRuns)
        return false;
    // From the last run backwards, so that the earlier rows keep their numbers.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        beginRemoveRows(QModelIndex(), int(run->first), int(run->first + run->second - 1));
        m_rows.remove(run->first, run->second);
        endRemoveRows();
    }
    // Same list: the remaining positions are still valid and no record changed.
    if (source.isSharedWith(m_source))
        return true;
    // The rows left are the new ones, each in its place: some may hold a newer record.
    const QList<DocumentItem> before = m_source;
    // After the removal, the remaining rows line up one-to-one with rows, so their places are
    // simply 0 to n - 1.
    const QList<qsizetype> rowsBefore = m_rows;
    adoptSource(source);
    m_rows = rows;
    updateChangedRows(before, rowsBefore, allRows(rows.size()));
    return true;
}

bool DocumentListModel::insertRowsFrom(const QList<DocumentItem>& source,
                                       const QList<qsizetype>& rows)
{
    const bool sameSource = source.isSharedWith(m_source);
    const auto runs = missingRuns(m_rows.size(), rows.size(), [&](qsizetype part, qsizetype whole) {
        return holdsSameDocument(part, source, rows, whole);
    });
    if (runs.size() > maxRuns)
        return false;
    const QList<DocumentItem> before = m_source;
    const QList<qsizetype> rowsBefore = m_rows;
    // Where each row shown so far goes among the new rows.
    QList<qsizetype> places;
    places.reserve(m_rows.size());
    // Walks the new rows and jumps over each run of inserted ones; every other index is where a
    // shown row lands. For example, shown [A,C] and new [A,B,C,D] with runs {1,1},{3,1} give
    // places [0,2].
    for (qsizetype index = 0, run = 0; index < rows.size(); ++index) {
        if (run < runs.size() && index >= runs.at(run).first) {
            index = runs.at(run).first + runs.at(run).second - 1;
            ++run;
            continue;
        }
        places.append(index);
    }
    if (!sameSource) {
        // The rows shown so far are taken from the new list from now on.
        adoptSource(source);
        // After adoptSource, the old positions would index the wrong list. So each kept row is
        // pointed into the new list before any insertion is announced.
        for (qsizetype index = 0; index < places.size(); ++index)
            m_rows[index] = rows.at(places.at(index));
    }
    // From the first run on: each run's rows are then at their final numbers.
    for (const auto& [first, count] : runs) {
        beginInsertRows(QModelIndex(), int(first), int(first + count - 1));
        // Zeros are placeholders, overwritten at once by the copy of the new positions.
        m_rows.insert(first, count, 0);
        std::copy(rows.begin() + first, rows.begin() + first + count, m_rows.begin() + first);
        endInsertRows();
    }
    // With the same list, no kept record can differ, so nothing is reported.
    if (!sameSource)
        updateChangedRows(before, rowsBefore, places);
    return true;
}

void DocumentListModel::updateChangedRows(const QList<DocumentItem>& before,
                                          const QList<qsizetype>& rowsBefore,
                                          const QList<qsizetype>& places)
{
    // There is one place for each row that was shown before.
    Q_ASSERT(rowsBefore.size() == places.size());
    qsizetype first = -1;
    qsizetype last = -1;
    // The extra pass at index == places.size() has changed false, which flushes a run still open
    // at the end.
    for (qsizetype index = 0; index <= places.size(); ++index) {
        const bool changed = index < places.size() &&
                             before.at(rowsBefore.at(index)) != document(int(places.at(index)));
        // A run of changed rows ends at an unchanged row or at a gap between places.
        if (first >= 0 && (!changed || places.at(index) != last + 1)) {
            Q_EMIT dataChanged(this->index(int(first)), this->index(int(last)));
            first = -1;
        }
        if (changed) {
            if (first < 0)
                first = places.at(index);
            last = places.at(index);
        }
    }
}

QList<DocumentItem> DocumentListModel::documents() const
{
    QList<DocumentItem> shown;
    shown.reserve(m_rows.size());
    for (const qsizetype position : m_rows)
        shown.append(m_source.at(position));
    return shown;
}

qint64 DocumentListModel::views(int row) const
{
    // Computed once per source position and kept until another list is adopted; -1 marks a value
    // not computed yet.
    qint64& views = m_views[m_rows.at(row)];
    if (views < 0)
        views = document(row).totalViews();
    return views;
}

const QString& DocumentListModel::detail(int row) const
{
    QString& detail = m_details[m_rows.at(row)];
    // A null string marks a value not computed yet.
    if (detail.isNull())
        detail = detailLine(document(row));
    return detail;
}

int DocumentListModel::row(const QString& id) const
{
    // Linear scan over the shown rows; returns -1 when the id is not among them.
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_source.at(m_rows.at(row)).id == id)
            return int(row);
    }
    return -1;
}

int DocumentListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DocumentListModel::data(const QModelIndex& index, int role) const
{
    // Rejects an invalid index and any index with a parent, since the list is flat.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const DocumentItem& document = this->document(index.row());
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
        return detail(index.row());
    case ViewsRole:
        return views(index.row());
    case ViewsTextRole:
        return viewsText(views(index.row()));
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> DocumentListModel::roleNames() const
{
    // Extends the base role names so the custom roles can be read under these names.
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
    // An active status gets the locked-document symbol; any other status gets the flame.
    return isActive(document) ? QStringLiteral("lock.doc.fill") : QStringLiteral("flame.fill");
}

QString DocumentListModel::detailLine(const DocumentItem& document)
{
    QStringList parts;
    // A destroyed document shows "Détruit" in place of its page count. The date is added only when
    // createdAt parses.
    parts.append(document.status == QStringLiteral("destroyed") ? QStringLiteral("Détruit")
                                                                : document.pagesLabel());
    parts.append(document.linksLabel());
    if (const auto created = parseServerDate(document.createdAt))
        parts.append(DateTexts::abbreviatedDate(*created));
    return parts.join(QStringLiteral(" · "));
}

QString DocumentListModel::viewsText(qint64 views)
{
    // Zero views give an empty text, so nothing is shown.
    return views > 0 ? QString::number(views) : QString();
}
