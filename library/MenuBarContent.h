#pragma once

#include "core/DocumentItem.h"
#include "core/ShareLinkInfo.h"

#include <QDateTime>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>

class AppModel;
class Clipboard;

// What the tray menu hands to the rest of the application.
struct MenuBarHooks {
    // The PDF chooser of the protect panels.
    std::function<void()> openChooser;
    // Opens the main window (or brings it forward) and activates the application.
    std::function<void()> openMainWindow;
    std::function<void()> openSettings;
    // Ends the application; QCoreApplication::quit when not given.
    std::function<void()> quit;
};

// The tray icon's menu: "Protéger un PDF…", the first five protected documents with their
// active links to copy, the main window, the settings, and quitting. It reads the model's
// document list, loads nothing, and builds its items anew after each change of the list
// (the expiry of each link is judged at that moment); a change that comes while the menu is
// open is built once the menu has closed, so that no item of an open menu is deleted. Names
// and recipients are shown as they are: an "&" in them is no keyboard mnemonic. The model
// and clipboard must outlive it. Main thread.
class MenuBarContent : public QObject {
    Q_OBJECT

public:
    MenuBarContent(AppModel& model, Clipboard& clipboard, MenuBarHooks hooks,
                   QObject* parent = nullptr);
    ~MenuBarContent() override;

    // The menu to give the tray icon; owned by this object.
    QMenu* menu() const { return m_menu; }

    // The model's documents with status "active", in order, at most five.
    QList<DocumentItem> recentDocuments() const;
    // The document's links that are neither revoked nor expired at now, newest first.
    static QList<ShareLinkInfo> activeLinks(const DocumentItem& document,
                                            const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Copies the link's address to the clipboard; no toast.
    void copyLink(const ShareLinkInfo& link);
    // Opens the main window through the hook.
    void openMainWindow();

    // The text of a menu item that shows text as it is ("&" doubled).
    static QString menuText(const QString& text);

private:
    bool isOnScreen() const;
    void documentsChanged();
    void rebuildIfStale();
    void rebuildOnceClosed();
    void rebuild();

    AppModel& m_model;
    Clipboard& m_clipboard;
    MenuBarHooks m_hooks;
    // Whoever shows the menu may delete it first, on the way out.
    QPointer<QMenu> m_menu;
    // The items no longer show the model's list.
    bool m_stale = false;
};
