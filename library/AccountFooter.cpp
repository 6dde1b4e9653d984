/*
 * Builds the sidebar footer once from the user given at construction: a painted badge holding the
 * name's first grapheme, two one-line labels for name and e-mail, and a tool button whose menu
 * calls either the openSettings callback or the model's signOut. The user is copied in and nothing
 * here updates it later, so a changed name or e-mail needs a new footer. The menu belongs to the
 * button, and accountMenu reads it back from there.
 */
#include "library/AccountFooter.h"

#include "model/AppModel.h"
#include "library/ElidedLabel.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The initial on a circle of the accent colour.
class InitialBadge : public QWidget {
public:
    InitialBadge(QString text, QWidget* parent)
        : QWidget(parent)
        , m_text(std::move(text)) {
        // A fixed square keeps drawEllipse on rect() a true circle, whatever width the layout
        // would offer.
        setFixedSize(24, 24);
        setObjectName(QStringLiteral("initial"));
        setAccessibleName(m_text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The circle takes the palette's Highlight colour, so it follows the system's accent.
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawEllipse(rect());
        QFont font = TextStyles::font(TextStyle::caption);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

} // namespace

AccountFooter::AccountFooter(AppModel& model, UserInfo user, std::function<void()> openSettings,
                             QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_user(std::move(user)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    // An empty name gives an empty string here, and the badge then paints a bare circle.
    layout->addWidget(new InitialBadge(initial(m_user.name), this));

    auto* identity = new QVBoxLayout;
    identity->setSpacing(0);
    // Each on one line, cut with an ellipsis rather than widening the sidebar.
    auto* name = new ElidedLabel(m_user.name, 1, this);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(TextStyles::font(TextStyle::callout));
    identity->addWidget(name);
    auto* email = new ElidedLabel(m_user.email, 1, this);
    email->setObjectName(QStringLiteral("email"));
    email->setFont(TextStyles::font(TextStyle::caption));
    email->setPalette(
        SystemColors::withTextColor(email->palette(), SystemColors::secondary(palette())));
    identity->addWidget(email);
    layout->addLayout(identity, 1);

    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("accountMenuButton"));
    // Only a symbol on screen: readers get a name for it.
    m_menuButton->setAccessibleName(QStringLiteral("Compte"));
    m_menuButton->setIcon(SymbolIcons::icon(QStringLiteral("ellipsis.circle")));
    m_menuButton->setAutoRaise(true);
    // InstantPopup opens the menu on a plain click; the style sheet below hides the drop-down
    // arrow, so only the symbol shows.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(m_menuButton);
    // The callback is moved into the lambda, and an empty std::function is skipped, since calling
    // it would throw bad_function_call.
    connect(menu->addAction(QStringLiteral("Réglages…")), &QAction::triggered, this,
            [openSettings = std::move(openSettings)] {
                if (openSettings)
                    openSettings();
            });
    menu->addSeparator();
    // Signing out makes the main window drop the library, this footer with it: nothing of
    // the footer is touched after the call.
    connect(menu->addAction(QStringLiteral("Se déconnecter")), &QAction::triggered, this,
            [&model = m_model] { model.signOut(); });
    m_menuButton->setMenu(menu);
    layout->addWidget(m_menuButton);
}

// toNextBoundary, starting at position 0, returns the end of the first grapheme cluster, so a base
// letter and its combining accent stay together. For example, "été" gives end 1 and returns "É".
// An empty name has no boundary, end is not positive, and the result is empty.
QString AccountFooter::initial(const QString& name) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    if (end <= 0)
        return {};
    return name.left(end).toUpper();
}

QMenu* AccountFooter::accountMenu() const {
    return m_menuButton->menu();
}
