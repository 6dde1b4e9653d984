#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;

// Answers the keyboard shortcuts of the application's menu commands in every one of its
// windows, whichever has the keyboard: the main window, the settings, the protect panels,
// the sheets and alerts over them, and the tray menu while it is open, so a command also
// works with no main window or while a window-modal sheet stands over its window. As
// a desktop's menu bar does, the commands wait while an application-modal dialog (the PDF
// chooser) is open. The actions it is given carry the shortcuts; it watches the key
// presses of the whole application. Main thread.
class ApplicationShortcuts : public QObject {
    Q_OBJECT

public:
    // Watches the application's key presses as long as this object lives.
    explicit ApplicationShortcuts(QObject* parent = nullptr);

    // Triggers action on its shortcut, while action is enabled.
    void add(QAction* action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QPointer<QAction>> m_actions;
};
