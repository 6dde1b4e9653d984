#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>

// Bounds a test's wait on a modal loop (a dialog's or a menu's exec(), or the event loop
// that a test runs itself): if the loop is still running when the limit passes, the
// watchdog rejects the modal dialogs and closes the popups that are open, or, when there
// are none, ends the running event loops. The test then fails with what the watchdog had
// to do, within seconds, instead of waiting for the test runner's time-out.
//
//     ModalWatchdog watchdog;
//     const auto answer = runSomethingModal();
//     QVERIFY2(!watchdog.fired(), qPrintable(watchdog.report()));
//
// Lives on the main thread, for the time of one wait; disarmed when destroyed.
class ModalWatchdog {
public:
    // The loop's exit code when the watchdog ends an event loop.
    static constexpr int exitCode = -77;

    explicit ModalWatchdog(std::chrono::milliseconds limit = std::chrono::seconds(10))
        : m_limit(limit) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { fire(); });
        m_timer.start(limit);
    }

    bool fired() const { return !m_closed.isEmpty(); }

    // What the watchdog closed or ended, for the test's failure message.
    QString report() const {
        return QStringLiteral("still waiting after %1 s; the watchdog closed: %2")
            .arg(double(m_limit.count()) / 1000)
            .arg(m_closed.join(QStringLiteral(", ")));
    }

private:
    void fire() {
        // A modal loop can open another above it: close from the top down.
        for (int round = 0; round < 10; ++round) {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                m_closed << describe(QStringLiteral("popup"), popup);
                popup->close();
            } else if (QWidget* modal = QApplication::activeModalWidget()) {
                m_closed << describe(QStringLiteral("modal window"), modal);
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
            } else {
                break;
            }
        }
        if (m_closed.isEmpty()) {
            m_closed << QStringLiteral("the running event loops (exit code %1)").arg(exitCode);
            // Ends every event loop of the main thread, the nested ones included.
            QCoreApplication::exit(exitCode);
        }
    }

    static QString describe(const QString& kind, const QWidget* widget) {
        return QStringLiteral("%1 %2 \"%3\"")
            .arg(kind, QString::fromLatin1(widget->metaObject()->className()),
                 widget->windowTitle());
    }

    std::chrono::milliseconds m_limit;
    QTimer m_timer;
    QStringList m_closed;
};
