#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

// An X server of the test's own (Xvfb on a free display, 1280 x 1024), so that a test that
// drives real executables needs no display from whoever runs it and meets no other test's
// windows or clipboard. Header-only. Stopped when the object goes.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            m_problem = QStringLiteral("Xvfb is not installed (apt-get install xvfb)");
            return;
        }
        // Xvfb picks a free display and writes its number on the descriptor it is given.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10'000)) {
            m_problem = QStringLiteral("Xvfb did not start");
            return;
        }
        QByteArray number;
        const QDeadlineTimer deadline(20'000);
        while (!number.endsWith('\n') && m_server.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            m_server.waitForReadyRead(100);
            number += m_server.readAllStandardOutput();
        }
        if (number.trimmed().isEmpty()) {
            m_problem = QStringLiteral("Xvfb gave no display number");
            return;
        }
        m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }

    ~PrivateDisplay()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(10'000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // The DISPLAY value (":N"); empty when no server could be started (see problem()).
    QString name() const { return m_name; }
    QString problem() const { return m_problem; }

private:
    QProcess m_server;
    QString m_name;
    QString m_problem;
};
