/*
 * Lays out one audit event as a row: a symbol column, a stretching column with the label and an
 * optional page line, and a trailing time label. The time label, and its tooltip, appear only when
 * the server's createdAt parses; otherwise the row has no time at all. now comes from the caller,
 * so rows built together all measure from the same moment.
 */
#include "library/AuditRow.h"

#include "core/ServerDate.h"
#include "library/DetailWidgets.h"
#include "library/DateTexts.h"
#include "platform/SystemColors.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

AuditRow::AuditRow(const AuditEvent& event, const QDateTime& now, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    const QColor symbolColor =
        isAlert(event) ? SystemColors::orange() : SystemColors::secondary(palette());
    // The symbol is as tall as one line of body text, so it matches the label beside it.
    const int symbolSize = QFontMetrics(TextStyles::font(TextStyle::body)).height();
    QLabel* symbol = DetailWidgets::symbolLabel(event.symbolName(), symbolSize, symbolColor, this);
    symbol->setObjectName(QStringLiteral("symbol"));
    // A fixed 20 px column keeps the labels aligned from row to row, whatever each symbol's own
    // width.
    symbol->setFixedWidth(20);
    layout->addWidget(symbol);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    // An event type that has no French text shows as the server sent it: cut on its line.
    QLabel* label = DetailWidgets::elidedLabel(event.label(), TextStyle::body, this);
    label->setObjectName(QStringLiteral("label"));
    lines->addWidget(label);
    if (event.pageNumber) {
        QLabel* page = DetailWidgets::textLabel(
            QStringLiteral("Page ") + QString::number(*event.pageNumber), TextStyle::caption, this);
        page->setObjectName(QStringLiteral("page"));
        DetailWidgets::makeSecondary(page);
        lines->addWidget(page);
    }
    // The texts take the free width (the flexible space) and give way when it is short.
    layout->addLayout(lines, 1);

    if (const std::optional<QDateTime> createdAt = parseServerDate(event.createdAt)) {
        QLabel* time = DetailWidgets::textLabel(DateTexts::relativePhrase(*createdAt, now),
                                                TextStyle::caption, this);
        time->setObjectName(QStringLiteral("time"));
        time->setToolTip(DateTexts::longDateStandardTime(*createdAt));
        DetailWidgets::makeSecondary(time);
        layout->addWidget(time);
    }
}

bool AuditRow::isAlert(const AuditEvent& event) {
    // Any type other than these two, including an empty or unknown one such as "download", counts
    // as an alert and is drawn orange.
    return event.eventType != u"view" && event.eventType != u"link_revoked";
}
