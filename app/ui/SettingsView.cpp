/*
 * Builds the settings window as a tab bar over a column of pages, where only the current page is
 * visible and the window is fixed at a width of 520 and at that page's height. The integrations
 * page is built once; its print-menu checkbox calls PrintMenuLink's install or remove and shows an
 * install failure in red beneath it. The account page keeps one content widget that is deleted and
 * rebuilt on every sessionChanged, showing either a signed-out text or the user's rows, service
 * links derived from the model's base URL, and the delete and sign-out buttons. Every layout
 * request refits the window, so a shown error or a rebuilt account resizes it.
 */
#include "app/ui/SettingsView.h"

#include "model/AppModel.h"
#include "app/ui/BreakableLabel.h"
#include "app/ui/DeleteAccountView.h"
#include "app/ui/DesktopSettings.h"
#include "app/ui/LinkLabel.h"
#include "app/ui/ServicePages.h"
#include "core/Error.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QEvent>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// The tab view's width.
constexpr int windowWidth = 520;

// Swaps the widget's text colour for the secondary colour derived from its own palette, leaving
// the other roles as they are.
void makeSecondary(QWidget* widget) {
    widget->setPalette(
        SystemColors::withTextColor(widget->palette(), SystemColors::secondary(widget->palette())));
}

// Plain text, so a title containing "<b>" is shown as typed and never read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A row label of two lines: a title and a secondary description.
QWidget* twoLineLabel(const QString& title, const QString& description, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(plainLabel(title, box));
    auto* detail = plainLabel(description, box);
    detail->setObjectName(QStringLiteral("description"));
    detail->setFont(TextStyles::font(TextStyle::footnote));
    // Wrapping lets a long description grow the row's height within the width the row hands it.
    detail->setWordWrap(true);
    makeSecondary(detail);
    layout->addWidget(detail);
    return box;
}

// The label's stretch of 1 takes all the width left over, while the content keeps its size hint
// and is centred against a two-line label.
QHBoxLayout* labelledRow(QWidget* label, QWidget* content) {
    auto* row = new QHBoxLayout;
    row->addWidget(label, 1);
    row->addWidget(content, 0, Qt::AlignVCenter);
    return row;
}

// Fields grow and rows never wrap, so each label stays on the same line as its field.
QFormLayout* groupedForm(QGroupBox* group) {
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    return form;
}

// Both the address and the text are HTML-escaped, so a quote or "&" in either cannot break the
// anchor. The activated link is parsed strictly again before being opened.
QLabel* webLink(const QString& text, const QUrl& address, const QString& name, QWidget* parent) {
    auto* label = new LinkLabel(
        QStringLiteral("<a href=\"%1\">%2</a>")
            .arg(address.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped()),
        parent);
    label->setObjectName(name);
    // The label is the receiver, so the connection ends when the label is deleted.
    QObject::connect(label, &QLabel::linkActivated, label,
                     [](const QString& link) { openServicePage(QUrl(link, QUrl::StrictMode)); });
    return label;
}

} // namespace

SettingsView::SettingsView(AppModel& model, PrintMenuLink printMenuLink, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
    , m_printMenuLink(std::move(printMenuLink))
    , m_tabs(new QTabBar(this)) {
    // The tabs' bar over the shown tab only: the window is as high as that tab's content
    // at the window's width, and changes height with the tab.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(true);
    layout->addWidget(m_tabs);

    // Tab indexes and m_pages indexes must match (0 integrations, 1 account), because showTab
    // pairs them by position.
    m_tabs->addTab(SymbolIcons::icon(QStringLiteral("puzzlepiece.extension")),
                   QStringLiteral("Intégrations"));
    m_pages.append(buildIntegrations());
    // A lasting container for the account page; buildAccount only replaces the content widget
    // inside its layout.
    m_accountTab = new QWidget(this);
    m_accountTab->setObjectName(QStringLiteral("accountTab"));
    m_accountLayout = new QVBoxLayout(m_accountTab);
    m_tabs->addTab(SymbolIcons::icon(QStringLiteral("person.crop.circle")),
                   QStringLiteral("Compte"));
    m_pages.append(m_accountTab);
    // Every page sits under the tab bar, and showTab's visibility decides which one takes room.
    for (QWidget* page : std::as_const(m_pages))
        layout->addWidget(page);
    // Built before connecting, so the first content reflects the session already held.
    buildAccount();
    connect(&m_model, &AppModel::sessionChanged, this, &SettingsView::buildAccount);

    connect(m_tabs, &QTabBar::currentChanged, this, &SettingsView::showTab);
    // The tabs were added before this connection existed, so the starting index is applied by
    // hand; without it both pages would show and the window would have no title.
    showTab(m_tabs->currentIndex());
}

SettingsView::~SettingsView() = default;

int SettingsView::currentTab() const {
    return m_tabs->currentIndex();
}

void SettingsView::setCurrentTab(int index) {
    m_tabs->setCurrentIndex(index);
}

void SettingsView::showTab(int index) {
    // Hidden pages take no room in the box layout. For index 1, page 0 is hidden and page 1 shown,
    // and the title becomes "Compte".
    for (int each = 0; each < m_pages.size(); ++each)
        m_pages.at(each)->setVisible(each == index);
    // Like the platform's settings windows, the window is titled after its tab.
    setWindowTitle(m_tabs->tabText(index));
    fitToContent();
}

void SettingsView::fitToContent() {
    // The height that the wrapped texts need at this width, rather than the layout's
    // preferred size, which knows nothing of the width.
    const int height = layout()->totalHeightForWidth(windowWidth);
    // totalHeightForWidth gives no positive height when nothing in the layout depends on width;
    // the size hint's height is then used instead.
    const QSize size(windowWidth, height > 0 ? height : layout()->totalSizeHint().height());
    // Skipped when the window is already fixed at exactly this size, so a layout request that
    // changes nothing does not set the size again.
    if (minimumSize() != size || maximumSize() != size)
        setFixedSize(size);
}

bool SettingsView::event(QEvent* event) {
    // Base handling runs first for every event, and its result is returned unchanged.
    const bool handled = QWidget::event(event);
    // A text shown or hidden, or another account: the window follows its content.
    if (event->type() == QEvent::LayoutRequest)
        fitToContent();
    return handled;
}

// The comparison is exact: "free" gives "Gratuite", while "Free" and "pro" are shown as they are.
QString SettingsView::planText(const std::optional<QString>& plan) {
    if (!plan || *plan == QStringLiteral("free"))
        return QStringLiteral("Gratuite");
    return *plan;
}

QWidget* SettingsView::buildIntegrations() {
    auto* tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("integrationsTab"));
    auto* layout = new QVBoxLayout(tab);

    // The print menu's switch, with its error under it.
    auto* printGroup = new QGroupBox(tab);
    auto* printRows = new QVBoxLayout(printGroup);
    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(
        twoLineLabel(QStringLiteral("Menu PDF de la fenêtre d'impression"),
                     QStringLiteral("Dans n'importe quelle app : Imprimer, menu PDF, "
                                    "puis « Partager via Quorvelle »."),
                     printGroup),
        1);
    m_printMenu = new QCheckBox(printGroup);
    m_printMenu->setObjectName(QStringLiteral("printMenuSwitch"));
    m_printMenu->setAccessibleName(QStringLiteral("Menu PDF de la fenêtre d'impression"));
    // Read only here, so a link added or removed outside the window is not reflected while it
    // stays open.
    m_printMenu->setChecked(m_printMenuLink.isInstalled());
    switchRow->addWidget(m_printMenu, 0, Qt::AlignVCenter);
    printRows->addLayout(switchRow);
    m_printMenuError = plainLabel(QString(), printGroup);
    m_printMenuError->setObjectName(QStringLiteral("printMenuError"));
    m_printMenuError->setWordWrap(true);
    m_printMenuError->setPalette(
        SystemColors::withTextColor(m_printMenuError->palette(), SystemColors::red()));
    // Hidden until an install fails.
    m_printMenuError->hide();
    printRows->addWidget(m_printMenuError);
    // toggled comes only from changes after the tab is built, never for the initial value.
    connect(m_printMenu, &QCheckBox::toggled, this, &SettingsView::printMenuChanged);
    layout->addWidget(printGroup);

    // Finder. Rows of a label that takes the room left and its content: a form layout
    // would give a wrapped label the height of its preferred shape, not of its width.
    auto* finder = new QGroupBox(QStringLiteral("Finder"), tab);
    auto* finderRows = new QVBoxLayout(finder);
    auto* check = new QLabel(finder);
    check->setObjectName(QStringLiteral("servicesCheckMark"));
    // The mark is sized to the label font's line height so that it matches the text beside it.
    const int size = QFontMetrics(check->font()).height();
    check->setPixmap(SymbolIcons::pixmap(QStringLiteral("checkmark.circle.fill"), size,
                                         SystemColors::green(), check->devicePixelRatioF()));
    // The mark is only a pixmap, so screen readers get its meaning from this name.
    check->setAccessibleName(QStringLiteral("Services, puis « Protéger avec Quorvelle »."));
    finderRows->addLayout(labelledRow(
        twoLineLabel(QStringLiteral("Clic droit sur un PDF"),
                     QStringLiteral("Services, puis « Protéger avec Quorvelle »."), finder),
        check));
    auto* extensions = new QPushButton(QStringLiteral("Réglages des extensions…"), finder);
    extensions->setObjectName(QStringLiteral("extensionSettingsButton"));
    connect(extensions, &QPushButton::clicked, this, [] { openDesktopSettings(); });
    finderRows->addLayout(
        labelledRow(twoLineLabel(QStringLiteral("Menu Partager"),
                                 QStringLiteral("Partager, puis Quorvelle. Activez l'extension si "
                                                "elle n'apparaît pas."),
                                 finder),
                    extensions));
    layout->addWidget(finder);

    // Elsewhere.
    auto* elsewhere = new QGroupBox(QStringLiteral("Ailleurs"), tab);
    // Short single-line texts on both sides, so a form layout's row heights are enough here.
    QFormLayout* elsewhereForm = groupedForm(elsewhere);
    elsewhereForm->addRow(plainLabel(QStringLiteral("Dock"), elsewhere),
                          plainLabel(QStringLiteral("Déposez un PDF sur l'icône"), elsewhere));
    elsewhereForm->addRow(plainLabel(QStringLiteral("Barre des menus"), elsewhere),
                          plainLabel(QStringLiteral("Icône Quorvelle"), elsewhere));
    layout->addWidget(elsewhere);
    return tab;
}

// Turning the box on installs the link and turning it off removes it. Only install is guarded;
// either success clears an earlier error.
void SettingsView::printMenuChanged(bool on) {
    if (on) {
        try {
            m_printMenuLink.install();
        } catch (const std::exception& failure) {
            setPrintMenuError(describeError(failure));
            // Showing whether the link is in place after all is not a change of the
            // switch: the error stays shown and nothing is removed.
            const QSignalBlocker quiet(m_printMenu);
            // The box is reset from the link's real state: if install throws after placing the
            // link, the box stays checked, and if it throws before, the box is unchecked. The
            // blocker keeps this reset from calling printMenuChanged again.
            m_printMenu->setChecked(m_printMenuLink.isInstalled());
            return;
        }
    } else {
        m_printMenuLink.remove();
    }
    setPrintMenuError(std::nullopt);
}

// nullopt empties and hides the label; any value, even an empty text, shows it.
void SettingsView::setPrintMenuError(std::optional<QString> error) {
    m_printMenuError->setText(error.value_or(QString()));
    m_printMenuError->setVisible(error.has_value());
}

void SettingsView::buildAccount() {
    // The first call deletes a null pointer, which does nothing; later calls delete the previous
    // rows, links and buttons together with their content widget.
    delete m_accountContent;
    m_accountContent = new QWidget(m_accountTab);
    auto* layout = new QVBoxLayout(m_accountContent);
    layout->setContentsMargins(0, 0, 0, 0);
    // The old content is gone, so the account layout only ever holds this one widget.
    m_accountLayout->addWidget(m_accountContent);

    // Without a session the page holds only the signed-out text, with no links or buttons.
    if (!m_model.session()) {
        auto* signedOut = plainLabel(QStringLiteral("Vous n'êtes pas connecté."), m_accountContent);
        signedOut->setObjectName(QStringLiteral("signedOutText"));
        makeSecondary(signedOut);
        layout->addWidget(signedOut);
        return;
    }

    const UserInfo user = m_model.session()->user;
    auto* group = new QGroupBox(m_accountContent);
    // Rows of a label and its content in a grid: a long name or address wraps in the
    // content's column (at the height its lines need at that width) and never narrows the
    // labels.
    auto* form = new QGridLayout(group);
    // The value column takes the width left after the labels, so a long value wraps there rather
    // than pushing the labels.
    form->setColumnStretch(1, 1);
    const auto addRow = [group, form](const QString& label, QWidget* content) {
        // Each call places its row below the grid's last used row, and the label is top-aligned to
        // the first line of a wrapped value.
        const int row = form->rowCount();
        form->addWidget(plainLabel(label, group), row, 0, Qt::AlignLeft | Qt::AlignTop);
        form->addWidget(content, row, 1);
    };
    // Values are BreakableLabel widgets, named so that each one can be found by its object name.
    auto value = [group](const QString& text, const QString& name) {
        auto* label = new BreakableLabel(text, group);
        label->setObjectName(name);
        return label;
    };
    addRow(QStringLiteral("Nom"), value(user.name, QStringLiteral("nameValue")));
    addRow(QStringLiteral("E-mail"), value(user.email, QStringLiteral("emailValue")));
    addRow(QStringLiteral("Offre"), value(planText(user.plan), QStringLiteral("planValue")));

    auto* links = new QWidget(group);
    auto* linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(14);
    // The base URL is read when the page is built, so the links keep that base until the next
    // rebuild.
    const QUrl base = m_model.baseURL();
    linkRow->addWidget(webLink(QStringLiteral("Assistance"),
                               servicePageURL(base, QStringLiteral("assistance")),
                               QStringLiteral("helpLink"), links));
    linkRow->addWidget(webLink(QStringLiteral("Confidentialité"),
                               servicePageURL(base, QStringLiteral("confidentialite")),
                               QStringLiteral("privacyLink"), links));
    linkRow->addWidget(webLink(QStringLiteral("Conditions"),
                               servicePageURL(base, QStringLiteral("conditions")),
                               QStringLiteral("termsLink"), links));
    linkRow->addStretch(1);
    addRow(QStringLiteral("Aide"), links);

    auto* actions = new QWidget(group);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    auto* deleteButton = new QPushButton(QStringLiteral("Supprimer le compte…"), actions);
    deleteButton->setObjectName(QStringLiteral("deleteAccountButton"));
    deleteButton->setPalette(
        SystemColors::withTextColor(deleteButton->palette(), SystemColors::red()));
    connect(deleteButton, &QPushButton::clicked, this, &SettingsView::openDeletionSheet);
    auto* signOut = new QPushButton(QStringLiteral("Se déconnecter"), actions);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    connect(signOut, &QPushButton::clicked, this, [this] { m_model.signOut(); });
    actionRow->addWidget(deleteButton);
    actionRow->addStretch(1);
    actionRow->addWidget(signOut);
    // The action row spans both columns under the last row, with the delete button on the left and
    // sign-out on the right.
    form->addWidget(actions, form->rowCount(), 0, 1, 2);
    layout->addWidget(group);
}

void SettingsView::openDeletionSheet() {
    // Only one sheet exists at a time; the guarded pointer turns null once the sheet is deleted,
    // which then allows a new one.
    if (m_deletionSheet)
        return;
    // A child of the window, not of the account tab's content: the tab is rebuilt by the
    // sign-out of a successful deletion while the sheet is still finishing.
    m_deletionSheet = new DeleteAccountView(m_model, this);
    // Deleted once it is closed, which also clears m_deletionSheet.
    m_deletionSheet->setAttribute(Qt::WA_DeleteOnClose);
    m_deletionSheet->open();
}
