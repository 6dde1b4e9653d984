#include "app/ui/ApplicationShortcuts.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

#include <algorithm>

namespace {

bool applicationModalDialogOpen() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return window->isVisible() && window->windowModality() == Qt::ApplicationModal;
    });
}

// A command picked from the keyboard closes an open menu, as picking its item would.
void closeMenus() {
    QWidget* previous = nullptr;
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (popup == previous)
            break; // it refused to close
        previous = popup;
        popup->close();
    }
}

} // namespace

ApplicationShortcuts::ApplicationShortcuts(QObject* parent)
    : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

void ApplicationShortcuts::add(QAction* action) {
    m_actions.append(action);
}

bool ApplicationShortcuts::eventFilter(QObject* watched, QEvent* event) {
    // A key press reaches the window first, then the widget that has the keyboard (or the
    // open menu); it is taken there, once. Presses that the application makes itself and
    // a held key's repeats are left alone.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || !event->spontaneous())
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->isAutoRepeat())
        return false;
    const QKeySequence pressed(
        QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    const auto command =
        std::find_if(m_actions.begin(), m_actions.end(), [&](const QAction* action) {
            return action && action->isEnabled() && action->shortcut() == pressed;
        });
    if (command == m_actions.end() || applicationModalDialogOpen())
        return false;
    QPointer<QAction> action = *command;
    closeMenus();
    if (action)
        action->trigger();
    return true;
}
