#pragma once

#include "core/UserInfo.h"

#include <QString>
#include <QWidget>

#include <functional>

class AppModel;
class QMenu;
class QToolButton;

// The signed-in account at the foot of the library's sidebar: the name's initial in a
// circle, name and e-mail, and a small menu with "Réglages…" and "Se déconnecter". Exists
// while a session exists; main thread.
class AccountFooter : public QWidget {
    Q_OBJECT

public:
    // model must outlive the footer; openSettings opens the settings window.
    AccountFooter(AppModel& model, UserInfo user, std::function<void()> openSettings,
                  QWidget* parent = nullptr);

    // The first grapheme cluster of name, upper-cased by the Unicode default mapping; empty
    // for an empty name.
    static QString initial(const QString& name);

    const UserInfo& user() const { return m_user; }
    QMenu* accountMenu() const;

private:
    AppModel& m_model;
    UserInfo m_user;
    QToolButton* m_menuButton = nullptr;
};
