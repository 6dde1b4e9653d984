#include "library/DocumentDetailView.h"

#include "model/AppModel.h"
#include "core/ServerDate.h"
#include "library/AuditRow.h"
#include "library/ConfirmationDialog.h"
#include "library/DetailWidgets.h"
#include "library/DocumentPreviewView.h"
#include "library/NewLinkSheet.h"
#include "library/DateTexts.h"
#include "library/ShareLinkRow.h"
#include "library/StatusBadge.h"
#include "platform/BoottimeClock.h"
#include "platform/QtClipboard.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"

#include <QDateTime>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr qsizetype shownAuditEvents = 100;

Clipboard& desktopClipboard() {
    static QtClipboard clipboard;
    return clipboard;
}

ContinuousClock& processClock() {
    static BoottimeClock clock;
    return clock;
}

QGroupBox* section(const QString& title, const QString& name, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    return box;
}

QLabel* footer(const QString& text, QWidget* parent, const QString& name) {
    QLabel* label = DetailWidgets::textLabel(text, TextStyle::footnote, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    DetailWidgets::makeSecondary(label);
    return label;
}

// A labelled row of the information block: the label on the left, the value on the right.
QHBoxLayout* informationRow(const QString& label, QWidget* value, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->addWidget(DetailWidgets::textLabel(label, TextStyle::body, parent));
    // The value takes the rest of the line, right-aligned, and gives way when it is short.
    row->addWidget(value, 1);
    return row;
}

QLabel* valueLabel(const QString& text, const QString& name, QWidget* parent) {
    // A value too long for the line goes on to a second one before it is cut.
    QLabel* label = DetailWidgets::elidedLabel(text, TextStyle::body, parent, 2);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Puts the tab stops below parent, depth first in child order, one after the other
// behind previous, which ends as the last of them; with no previous, the first of them
// keeps its place and the others follow it.
void chainTabStops(QWidget* parent, QWidget*& previous) {
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow())
            continue; // dialogs and menus have focus chains of their own
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previous)
                QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
        chainTabStops(widget, previous);
    }
}

QPushButton* actionButton(const QString& symbol, const QString& text, const QString& name,
                          QWidget* parent) {
    auto* button = new QPushButton(SymbolIcons::icon(symbol), text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

DocumentDetailView::DocumentDetailView(AppModel& model, DocumentItem document, QWidget* parent)
    : DocumentDetailView(model, desktopClipboard(), processClock(), std::move(document), parent) {}

DocumentDetailView::DocumentDetailView(AppModel& model, Clipboard& clipboard,
                                       ContinuousClock& clock, DocumentItem document,
                                       QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_clipboard(clipboard)
    , m_clock(clock)
    , m_document(std::move(document)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scrollArea = new QScrollArea(this);
    m_scrollArea = scrollArea;
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area shows no focus of its own: Tab goes straight to the controls in it
    // (and scrolls the one it reaches into view).
    scrollArea->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    m_sections = new QVBoxLayout(content);
    m_sections->setContentsMargins(20, 20, 20, 20);
    m_sections->setSpacing(16);
    m_sections->addStretch(1);
    scrollArea->setWidget(content);
    outer->addWidget(scrollArea);
    // The scroll area does not pass its content's size hints on: the screen does, so
    // that the column is as wide as its current rows need (see minimumSizeHint).
    content->installEventFilter(this);

    connect(&m_model, &AppModel::auditChanged, this, &DocumentDetailView::auditChanged);
    // Every document load ends here, also one that brings the same records again: the
    // links are judged anew at its end.
    connect(&m_model, &AppModel::isLoadingChanged, this, [this] {
        if (!m_model.isLoading())
            refreshLinks();
    });
    rebuild();
    scheduleTick();
}

DocumentDetailView::~DocumentDetailView() {
    m_auditLoad.request_stop();
}

QSize DocumentDetailView::minimumSizeHint() const {
    const QWidget* content = m_scrollArea->widget();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return {content->minimumSizeHint().width() + scrollBar, QWidget::minimumSizeHint().height()};
}

bool DocumentDetailView::eventFilter(QObject* watched, QEvent* event) {
    // A layout request reaches the content whenever a row or section below it changes
    // what it needs: another document, a link added, removed or redrawn.
    if (watched == m_scrollArea->widget() && event->type() == QEvent::LayoutRequest) {
        const int width = m_scrollArea->widget()->minimumSizeHint().width();
        if (width != m_contentMinimumWidth) {
            m_contentMinimumWidth = width;
            updateGeometry();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DocumentDetailView::setDocument(DocumentItem document) {
    const bool otherDocument = document.id != m_document.id;
    m_document = std::move(document);
    if (otherDocument) {
        m_shownAudit.reset();
        if (m_appeared)
            startAuditLoad();
    }
    rebuild();
}

int DocumentDetailView::alertCount() const {
    const QList<AuditEvent>* events = auditEvents();
    if (!events)
        return 0;
    return int(std::count_if(events->begin(), events->end(), &AuditRow::isAlert));
}

void DocumentDetailView::openPreview() {
    if (m_preview) {
        m_preview->raise();
        return;
    }
    m_preview = new DocumentPreviewView(m_model, m_document, this);
    m_preview->open();
}

void DocumentDetailView::openNewLink() {
    if (m_newLinkSheet) {
        m_newLinkSheet->raise();
        return;
    }
    m_newLinkSheet = new NewLinkSheet(m_model, m_clipboard, m_document, this);
    m_newLinkSheet->open();
}

void DocumentDetailView::confirmDestroy() {
    if (m_destroyConfirmation)
        return;
    m_destroyConfirmation = new ConfirmationDialog(
        QStringLiteral("Détruire « ") + m_document.name + QStringLiteral(" » ?"),
        QStringLiteral("Tous les liens cesseront de fonctionner. Cette action est irréversible."),
        QStringLiteral("Détruire"), this);
    m_destroyConfirmation->setObjectName(QStringLiteral("destroyConfirmation"));
    // The record shown when the owner confirmed, whatever the screen shows later.
    connect(m_destroyConfirmation, &ConfirmationDialog::confirmed, this,
            [this, document = m_document] {
                // Not kept: the destruction runs to its end even if the screen goes.
                (void)m_model.destroy(document);
            });
    m_destroyConfirmation->open();
}

void DocumentDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        startAuditLoad();
    }
}

bool DocumentDetailView::isActive() const {
    return m_document.status == u"active";
}

const QList<AuditEvent>* DocumentDetailView::auditEvents() const {
    const auto entry = m_model.audit().constFind(m_document.id);
    return entry == m_model.audit().constEnd() ? nullptr : &entry.value();
}

void DocumentDetailView::startAuditLoad() {
    m_auditLoad.request_stop();
    m_auditLoad = std::stop_source();
    // Not kept: the stop source is the task's binding to the screen; the model ignores
    // the cancellation it ends with.
    (void)m_model.loadAudit(m_document.id, m_auditLoad.get_token());
}

void DocumentDetailView::auditChanged() {
    const QList<AuditEvent>* events = auditEvents();
    const QList<AuditEvent> current = events ? *events : QList<AuditEvent>();
    refreshLinks();
    if (m_shownAudit == current)
        return;
    replaceSection(m_information, buildInformation());
    replaceSection(m_activity, buildActivity());
    followScreenOrder();
}

void DocumentDetailView::rebuild() {
    setWindowTitle(m_document.name);
    replaceSection(m_header, buildHeader());
    replaceSection(m_information, buildInformation());
    if (!m_links)
        replaceSection(m_links, buildLinks());
    refreshLinks();
    replaceSection(m_activity, buildActivity());
    replaceSection(m_destruction, isActive() ? buildDestruction() : nullptr);
    followScreenOrder();
}

void DocumentDetailView::followScreenOrder() {
    // raise() puts a widget last among its siblings; stacking does not show, as siblings
    // here never overlap.
    for (QPointer<QWidget>* section :
         {&m_header, &m_information, &m_links, &m_activity, &m_destruction}) {
        if (*section)
            (*section)->raise();
    }
    if (m_links) {
        m_noLinks->raise();
        for (ShareLinkRow* row : std::as_const(m_linkRows))
            row->raise();
        m_newLinkButton->raise();
    }

    // The tab stops, depth first in the child order just set.
    QWidget* previous = nullptr;
    chainTabStops(m_scrollArea->widget(), previous);
}

void DocumentDetailView::replaceSection(QPointer<QWidget>& section, QWidget* fresh) {
    if (section) {
        if (fresh)
            delete m_sections->replaceWidget(section, fresh); // the layout item of the old section
        delete section;
    } else if (fresh) {
        // Sections keep their order: header, information, links, activity, destruction.
        const QList<QPointer<QWidget>*> places{&m_header, &m_information, &m_links, &m_activity,
                                               &m_destruction};
        int index = 0;
        for (QPointer<QWidget>* slot : places) {
            if (slot == &section)
                break;
            if (*slot)
                ++index;
        }
        m_sections->insertWidget(index, fresh);
    }
    section = fresh;
}

QWidget* DocumentDetailView::buildHeader() {
    auto* box = section(QString(), QStringLiteral("headerSection"), nullptr);
    auto* layout = static_cast<QVBoxLayout*>(box->layout());

    auto* first = new QHBoxLayout;
    first->setSpacing(14);
    first->setContentsMargins(0, 4, 0, 4);
    const bool active = isActive();
    QLabel* icon = DetailWidgets::symbolLabel(
        active ? QStringLiteral("lock.doc.fill") : QStringLiteral("flame.fill"), 34,
        active ? DetailWidgets::accent(this) : SystemColors::secondary(palette()), box);
    icon->setObjectName(QStringLiteral("headerIcon"));
    icon->setFixedWidth(44);
    first->addWidget(icon);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    // At most two lines, cut at the end of the second; a name without spaces breaks anywhere.
    QLabel* name = DetailWidgets::elidedLabel(m_document.name, TextStyle::title3, box, 2);
    name->setObjectName(QStringLiteral("name"));
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    lines->addWidget(name);
    QLabel* summary = DetailWidgets::elidedLabel(m_document.pagesLabel() + QStringLiteral(" · ") +
                                                     m_document.linksLabel(),
                                                 TextStyle::body, box);
    summary->setObjectName(QStringLiteral("summary"));
    DetailWidgets::makeSecondary(summary);
    lines->addWidget(summary);
    first->addLayout(lines, 1);
    layout->addLayout(first);

    if (active) {
        QPushButton* preview =
            actionButton(QStringLiteral("doc.text.magnifyingglass"),
                         QStringLiteral("Voir le document"), QStringLiteral("previewButton"), box);
        connect(preview, &QPushButton::clicked, this, &DocumentDetailView::openPreview);
        layout->addWidget(preview, 0, Qt::AlignLeft);
        layout->addWidget(
            footer(QStringLiteral(
                       "Votre aperçu n'est pas filigrané et ne compte pas comme une ouverture."),
                   box, QStringLiteral("previewFooter")));
    }
    return box;
}

QWidget* DocumentDetailView::buildInformation() {
    auto* box =
        section(QStringLiteral("Informations"), QStringLiteral("informationSection"), nullptr);
    auto* layout = static_cast<QVBoxLayout*>(box->layout());

    auto* badge = new StatusBadge(m_document, box);
    badge->setObjectName(QStringLiteral("stateValue"));
    layout->addLayout(informationRow(QStringLiteral("État"), badge, box));
    layout->addLayout(informationRow(
        QStringLiteral("Pages"),
        valueLabel(QString::number(m_document.pageCount), QStringLiteral("pagesValue"), box), box));
    if (const std::optional<QDateTime> createdAt = parseServerDate(m_document.createdAt)) {
        layout->addLayout(informationRow(QStringLiteral("Protégé le"),
                                         valueLabel(DateTexts::longDateShortTime(*createdAt),
                                                    QStringLiteral("createdValue"), box),
                                         box));
    }
    layout->addLayout(informationRow(
        QStringLiteral("Ouvertures"),
        valueLabel(QString::number(m_document.totalViews()), QStringLiteral("viewsValue"), box),
        box));
    const int alerts = alertCount();
    QLabel* alertsValue = valueLabel(QString::number(alerts), QStringLiteral("alertsValue"), box);
    if (alerts > 0)
        DetailWidgets::setTextColor(alertsValue, SystemColors::orange());
    else
        DetailWidgets::makeSecondary(alertsValue);
    layout->addLayout(informationRow(QStringLiteral("Alertes"), alertsValue, box));
    return box;
}

QWidget* DocumentDetailView::buildLinks() {
    auto* box =
        section(QStringLiteral("Liens de partage"), QStringLiteral("linksSection"), nullptr);
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    m_noLinks = DetailWidgets::textLabel(QStringLiteral("Aucun lien pour l'instant."),
                                         TextStyle::body, box);
    m_noLinks->setObjectName(QStringLiteral("noLinks"));
    DetailWidgets::makeSecondary(m_noLinks);
    layout->addWidget(m_noLinks);
    m_linkRowsLayout = new QVBoxLayout;
    m_linkRowsLayout->setContentsMargins(0, 0, 0, 0);
    m_linkRowsLayout->setSpacing(8);
    layout->addLayout(m_linkRowsLayout);
    auto* footerRow = new QHBoxLayout;
    footerRow->addStretch(1);
    m_newLinkButton =
        actionButton(QStringLiteral("link.badge.plus"), QStringLiteral("Nouveau lien…"),
                     QStringLiteral("newLinkButton"), box);
    connect(m_newLinkButton, &QPushButton::clicked, this, &DocumentDetailView::openNewLink);
    footerRow->addWidget(m_newLinkButton);
    layout->addLayout(footerRow);
    return box;
}

void DocumentDetailView::refreshLinks() {
    if (!m_links)
        return;
    const QList<ShareLinkInfo> links = m_document.shares.value_or(QList<ShareLinkInfo>());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The rows on show, by token: a listed link keeps its row.
    QHash<QString, QList<ShareLinkRow*>> unused;
    for (ShareLinkRow* row : std::as_const(m_linkRows))
        unused[row->link().token].append(row);
    QList<ShareLinkRow*> rows;
    // The newest link, last in the server's list, first.
    for (auto link = links.crbegin(); link != links.crend(); ++link) {
        QList<ShareLinkRow*>& same = unused[link->token];
        ShareLinkRow* row = nullptr;
        if (!same.isEmpty()) {
            row = same.takeFirst();
            row->refresh(*link, m_document, now);
        } else {
            row = new ShareLinkRow(m_model, m_clipboard, m_clock, *link, m_document, now, m_links);
            row->setObjectName(QStringLiteral("link-") + link->token);
        }
        rows.append(row);
    }
    for (const QList<ShareLinkRow*>& gone : std::as_const(unused))
        qDeleteAll(gone);
    // Put the rows in the list's order (a layout holds each widget once).
    for (int index = 0; index < rows.size(); ++index) {
        m_linkRowsLayout->removeWidget(rows[index]);
        m_linkRowsLayout->insertWidget(index, rows[index]);
    }
    m_linkRows = rows;
    m_noLinks->setVisible(links.isEmpty());
    m_newLinkButton->setVisible(isActive());
    followScreenOrder();
}

void DocumentDetailView::scheduleTick() {
    // The link rows' state and phrases move with time: judged again every minute.
    m_tick = m_clock.start(std::chrono::minutes(1), [this] {
        refreshLinks();
        scheduleTick();
    });
}

QWidget* DocumentDetailView::buildActivity() {
    const QList<AuditEvent>* events = auditEvents();
    m_shownAudit = events ? *events : QList<AuditEvent>();
    auto* box = section(QStringLiteral("Activité"), QStringLiteral("activitySection"), nullptr);
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    if (m_shownAudit->isEmpty()) {
        QLabel* none = DetailWidgets::textLabel(QStringLiteral("Aucune activité pour l'instant."),
                                                TextStyle::body, box);
        none->setObjectName(QStringLiteral("noActivity"));
        DetailWidgets::makeSecondary(none);
        layout->addWidget(none);
        return box;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const AuditEvent& event :
         m_shownAudit->first(std::min(m_shownAudit->size(), shownAuditEvents))) {
        auto* row = new AuditRow(event, now, box);
        row->setObjectName(QStringLiteral("event-") + event.id.toString(QUuid::WithoutBraces));
        layout->addWidget(row);
    }
    return box;
}

QWidget* DocumentDetailView::buildDestruction() {
    auto* box = section(QString(), QStringLiteral("destructionSection"), nullptr);
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    QPushButton* destroy =
        actionButton(QStringLiteral("flame"), QStringLiteral("Détruire le document…"),
                     QStringLiteral("destroyButton"), box);
    destroy->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("flame"), 16, SystemColors::red())));
    DetailWidgets::setTextColor(destroy, SystemColors::red());
    connect(destroy, &QPushButton::clicked, this, &DocumentDetailView::confirmDestroy);
    layout->addWidget(destroy, 0, Qt::AlignLeft);
    layout->addWidget(
        footer(QStringLiteral("La clé de chiffrement est effacée : le document devient illisible "
                              "partout, immédiatement, y compris dans les liens déjà envoyés."),
               box, QStringLiteral("destructionFooter")));
    return box;
}
