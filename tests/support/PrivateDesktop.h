#pragma once

#include "PrivateDisplay.h"
#include "ShortProgram.h"
#include "WaitUntil.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A desktop of the test's own: a private X server (PrivateDisplay) with a window manager on
// it (openbox, in its stock configuration), for tests that drive real executables the way a
// desktop treats them: a window manager activates windows as they are mapped, decides where
// the keyboard goes, minimises, hides every window to show the desktop and keeps workspaces.
// A bare X server does none of this, so faults of focus and activation only show here.
// Helpers read the windows' state with xdotool, xprop and wmctrl. Header-only. Stopped when
// the object goes.
class PrivateDesktop {
public:
    // What a program run on the desktop's display answers.
    using Outcome = ShortProgramOutcome;

    PrivateDesktop() {
        for (const QString& tool :
             {QStringLiteral("openbox"), QStringLiteral("xdotool"), QStringLiteral("xprop"),
              QStringLiteral("wmctrl"), QStringLiteral("xwininfo")}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                m_problem = tool + QStringLiteral(" is not installed (scripts/install-deps.sh)");
                return;
            }
        }
        m_display = std::make_unique<PrivateDisplay>();
        if (m_display->name().isEmpty()) {
            m_problem = m_display->problem();
            return;
        }
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), m_display->name());
        // The stock configuration, whatever the user running the tests has set up.
        QProcessEnvironment managerEnvironment = m_environment;
        managerEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                                  m_home.filePath(QStringLiteral("config")));
        managerEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"),
                                  m_home.filePath(QStringLiteral("cache")));
        m_manager.setProcessEnvironment(managerEnvironment);
        m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_manager.setStandardOutputFile(QProcess::nullDevice());
        m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_manager.waitForStarted(10'000)) {
            m_problem = QStringLiteral("openbox did not start");
            return;
        }
        // The window manager is in charge once it has announced itself on the root window.
        if (!waitUntil(
                [this] { return managerIsRunning() || m_manager.state() == QProcess::NotRunning; },
                20'000) ||
            !managerIsRunning()) {
            m_problem = QStringLiteral("openbox did not take charge of the display within 20 s");
            return;
        }
        m_ready = true;
    }

    ~PrivateDesktop() {
        stop(m_bus);
        stop(m_manager);
        // Ends the programs still on the display with it.
        m_display.reset();
    }

    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Whether the display and its window manager run; problem() says why not.
    bool isReady() const { return m_ready; }
    QString problem() const { return m_problem; }
    // The environment of the tests' own, with DISPLAY leading to this desktop (and
    // DBUS_SESSION_BUS_ADDRESS to its session bus once there is one).
    QProcessEnvironment environment() const { return m_environment; }

    // Gives the desktop a session bus of its own, on which programs find each other; it
    // starts no service on demand, so that nothing the machine would start for a session (a
    // keyring, a notification service) joins the test. False with a message in problem()
    // when dbus-daemon could not start.
    bool startSessionBus() {
        QFile configuration(m_home.filePath(QStringLiteral("session-bus.conf")));
        if (!configuration.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_problem = QStringLiteral("the session bus's configuration could not be written");
            return false;
        }
        configuration.write(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        configuration.close();
        // Its notes (such as a file limit it may not raise) are no concern of the test's.
        m_bus.setStandardErrorFile(QProcess::nullDevice());
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + configuration.fileName(),
                     QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                     QStringLiteral("--print-address=1")});
        QByteArray address;
        if (m_bus.waitForStarted(10'000)) {
            waitUntil(
                [&] {
                    address += m_bus.readAllStandardOutput();
                    return address.contains('\n') || m_bus.state() == QProcess::NotRunning;
                },
                20'000);
        }
        if (!address.contains('\n')) {
            m_problem = QStringLiteral("dbus-daemon gave no bus address within 20 s");
            return false;
        }
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QString::fromUtf8(address.trimmed()));
        return true;
    }

    // Runs a short program (xdotool, xprop, wmctrl, ...) on this desktop to its end, killing
    // it past the limit.
    Outcome tool(const QStringList& command, int limitMs = 10'000) const {
        return runShortProgram(command.first(), command.mid(1), m_environment, limitMs);
    }

    // The visible windows titled exactly title (a title without the characters that regular
    // expressions treat specially), in the order xdotool lists them.
    QStringList visibleWindows(const QString& title) const {
        const Outcome found = tool({QStringLiteral("xdotool"), QStringLiteral("search"),
                                    QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QStringLiteral("^") + title + QStringLiteral("$")});
        QStringList windows;
        for (const QByteArray& line : found.out.split('\n')) {
            if (!line.trimmed().isEmpty())
                windows.append(QString::fromLatin1(line.trimmed()));
        }
        return windows;
    }

    // The window that has the keyboard according to the window manager, or empty.
    QString activeWindow() const {
        const Outcome active = tool({QStringLiteral("xdotool"), QStringLiteral("getactivewindow")});
        return active.exitCode == 0 ? QString::fromLatin1(active.out.trimmed()) : QString();
    }

    // Waits for a visible window titled title that is the active one; its id, or empty when
    // none was within the limit.
    QString waitForActiveWindow(const QString& title, int limitMs = 30'000) const {
        QString window;
        waitUntil(
            [&] {
                const QString active = activeWindow();
                if (!active.isEmpty() && visibleWindows(title).contains(active))
                    window = active;
                return !window.isEmpty();
            },
            limitMs);
        return window;
    }

    // Waits until window's width and height (as "WxH") differ from size; false past the limit.
    bool waitForSizeOtherThan(const QString& window, const QString& size,
                              int limitMs = 30'000) const {
        return waitUntil(
            [&] {
                const QString current = windowSize(window);
                return !current.isEmpty() && current != size;
            },
            limitMs);
    }

    // The window's size as "WxH", or empty when it is gone.
    QString windowSize(const QString& window) const {
        const Outcome geometry =
            tool({QStringLiteral("xdotool"), QStringLiteral("getwindowgeometry"),
                  QStringLiteral("--shell"), window});
        QString width;
        QString height;
        for (const QByteArray& line : geometry.out.split('\n')) {
            if (line.startsWith("WIDTH="))
                width = QString::fromLatin1(line.mid(6));
            else if (line.startsWith("HEIGHT="))
                height = QString::fromLatin1(line.mid(7));
        }
        return width.isEmpty() || height.isEmpty() ? QString() : width + QLatin1Char('x') + height;
    }

    // One property of a window (or of the root window when window is empty) as xprop prints
    // it, e.g. "_NET_WM_STATE(ATOM) = _NET_WM_STATE_HIDDEN".
    QString property(const QString& window, const QString& name) const {
        QStringList command{QStringLiteral("xprop")};
        if (window.isEmpty())
            command << QStringLiteral("-root");
        else
            command << QStringLiteral("-id") << window;
        command << name;
        return QString::fromLatin1(tool(command).out).trimmed();
    }

    // Whether the window and its parents are mapped, so that it can be seen on the screen.
    bool isViewable(const QString& window) const {
        return tool({QStringLiteral("xwininfo"), QStringLiteral("-id"), window})
            .out.contains("Map State: IsViewable");
    }

    // Whether the window manager keeps window minimised or otherwise out of sight: its
    // ICCCM state is Iconic, or its EWMH state holds _NET_WM_STATE_HIDDEN.
    bool isHidden(const QString& window) const {
        return property(window, QStringLiteral("WM_STATE")).contains(QStringLiteral("Iconic")) ||
               property(window, QStringLiteral("_NET_WM_STATE"))
                   .contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
    }

    // The workspace shown, and the one window is on (0xFFFFFFFF: on all of them); -1 when
    // unknown.
    qint64 currentWorkspace() const {
        return cardinal(QString(), QStringLiteral("_NET_CURRENT_DESKTOP"));
    }
    qint64 workspaceOf(const QString& window) const {
        return cardinal(window, QStringLiteral("_NET_WM_DESKTOP"));
    }

private:
    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    bool managerIsRunning() const {
        return property(QString(), QStringLiteral("_NET_SUPPORTING_WM_CHECK"))
            .contains(QStringLiteral("window id"));
    }

    qint64 cardinal(const QString& window, const QString& name) const {
        const QString text = property(window, name);
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("= (\\d+)$")).match(text);
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }

    QTemporaryDir m_home;
    std::unique_ptr<PrivateDisplay> m_display;
    QProcess m_manager;
    QProcess m_bus;
    QProcessEnvironment m_environment;
    QString m_problem;
    bool m_ready = false;
};
