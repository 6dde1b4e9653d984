/*
 * Builds the tray menu from the model's document list and keeps it current. A documentsChanged
 * signal only marks the items stale. The rebuild runs at once when no part of the menu is visible;
 * otherwise it waits until the menu or a submenu hides, then runs one event-loop turn later
 * through rebuildIfStale. Each rebuild clears the menu, deletes its submenus and adds every item
 * again, taking the link rows from recentDocuments and activeLinks.
 */
#include "library/MenuBarContent.h"

#include "model/AppModel.h"
#include "library/DocumentListView.h"
#include "platform/Clipboard.h"

#include <QCoreApplication>
#include <QMenu>

#include <algorithm>

// The menu is created without a parent, so this object owns it and deletes it in the destructor.
MenuBarContent::MenuBarContent(AppModel& model, Clipboard& clipboard, MenuBarHooks hooks,
                               QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_clipboard(clipboard)
    , m_hooks(std::move(hooks))
    , m_menu(new QMenu)
{
    connect(&m_model, &AppModel::documentsChanged, this, &MenuBarContent::documentsChanged);
    // A list that changed while the menu was open is shown from the next opening on.
    connect(m_menu, &QMenu::aboutToShow, this, &MenuBarContent::rebuildIfStale);
    connect(m_menu, &QMenu::aboutToHide, this, &MenuBarContent::rebuildOnceClosed);
    rebuild();
}

MenuBarContent::~MenuBarContent()
{
    // m_menu is a QPointer, so if whoever shows the menu has already deleted it, this deletes a
    // null pointer and does nothing.
    delete m_menu;
}

QList<DocumentItem> MenuBarContent::recentDocuments() const
{
    QList<DocumentItem> recent;
    for (const DocumentItem& document : m_model.documents()) {
        // The count is checked before each document, so with seven active documents the last two
        // are never kept.
        if (recent.size() == 5)
            break;
        if (document.status == QStringLiteral("active"))
            recent.append(document);
    }
    return recent;
}

QList<ShareLinkInfo> MenuBarContent::activeLinks(const DocumentItem& document, const QDateTime& now)
{
    QList<ShareLinkInfo> active;
    // A document with no shares list is treated as having no links.
    for (const ShareLinkInfo& link : document.shares.value_or(QList<ShareLinkInfo>())) {
        if (DocumentListView::isUsableLink(link, now))
            active.append(link);
    }
    // The kept links are returned in the reverse of their stored order: usable links A, B, C come
    // back as C, B, A.
    std::reverse(active.begin(), active.end());
    return active;
}

void MenuBarContent::copyLink(const ShareLinkInfo& link)
{
    m_clipboard.copyLink(m_model.shareURL(link));
}

void MenuBarContent::openMainWindow()
{
    if (m_hooks.openMainWindow)
        m_hooks.openMainWindow();
}

QString MenuBarContent::menuText(const QString& text)
{
    QString escaped = text;
    // Qt then shows each "&" literally instead of taking the next letter as a mnemonic: "R&D"
    // becomes "R&&D".
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool MenuBarContent::isOnScreen() const
{
    if (m_menu->isVisible())
        return true;
    // findChildren searches recursively, so any visible submenu counts, even one whose top menu
    // has already hidden.
    const QList<QMenu*> submenus = m_menu->findChildren<QMenu*>();
    return std::any_of(submenus.begin(), submenus.end(),
                       [](const QMenu* submenu) { return submenu->isVisible(); });
}

void MenuBarContent::documentsChanged()
{
    // A menu on screen keeps its items: its hover and opening timers still point at them.
    m_stale = true;
    if (!isOnScreen())
        rebuildIfStale();
}

void MenuBarContent::rebuildIfStale()
{
    if (m_stale && !isOnScreen())
        rebuild();
}

void MenuBarContent::rebuildOnceClosed()
{
    // The menu is still closing, and a picked item has yet to run: rebuild afterwards.
    QMetaObject::invokeMethod(this, &MenuBarContent::rebuildIfStale, Qt::QueuedConnection);
}

void MenuBarContent::rebuild()
{
    m_stale = false;
    // Only ever called while no part of the menu is on screen; the submenus are children
    // of the menu.
    m_menu->clear();
    // clear removes the actions but not the submenu objects, which stay children of the menu until
    // they are deleted here.
    for (QMenu* submenu : m_menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        delete submenu;

    QAction* protect = m_menu->addAction(QStringLiteral("Protéger un PDF…"));
    protect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(protect, &QAction::triggered, this, [this] {
        if (m_hooks.openChooser)
            m_hooks.openChooser();
    });

    const QList<DocumentItem> recent = recentDocuments();
    if (!recent.isEmpty()) {
        // The section's header carries its own separator line.
        m_menu->addSection(QStringLiteral("Récents"));
        // A single instant is taken for the whole rebuild, so every link is judged against the
        // same time.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const DocumentItem& document : recent) {
            QMenu* submenu = m_menu->addMenu(menuText(document.name));
            // While the top menu stays visible, hiding a submenu changes nothing, because
            // rebuildIfStale checks isOnScreen again.
            connect(submenu, &QMenu::aboutToHide, this, &MenuBarContent::rebuildOnceClosed);
            for (const ShareLinkInfo& link : activeLinks(document, now)) {
                QAction* copy = submenu->addAction(
                    menuText(QStringLiteral("Copier le lien · ") + link.watermarkText));
                // The lambda holds its own copy of the link, so the action copies the link it was
                // built from.
                connect(copy, &QAction::triggered, this, [this, link] { copyLink(link); });
            }
            if (!document.shares || document.shares->isEmpty())
                submenu->addAction(QStringLiteral("Aucun lien"))->setEnabled(false);
        }
    }

    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Ouvrir Quorvelle")), &QAction::triggered, this,
            &MenuBarContent::openMainWindow);
    QAction* settings = m_menu->addAction(QStringLiteral("Réglages…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this] {
        if (m_hooks.openSettings)
            m_hooks.openSettings();
    });
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QStringLiteral("Quitter Quorvelle"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_hooks.quit)
            m_hooks.quit();
        else
            QCoreApplication::quit();
    });
}
