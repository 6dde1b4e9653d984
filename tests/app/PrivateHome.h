#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// A home folder and application settings of the test's own. The settings live in one
// temporary folder for the whole run; each test gets a fresh, empty home in HOME and no
// settings, and HOME goes back to what it was after the test.
class PrivateHome {
public:
    // For initTestCase: names the application as the real one does and sends its
    // settings to the folder of their own.
    void keepSettingsApart()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Quorvelle"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvelle"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    }

    // For init: a new home folder in HOME, and the settings emptied.
    void enter()
    {
        m_home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", QFile::encodeName(m_home->path()));
        QSettings().clear();
    }

    // For cleanup: HOME as it was, and the home folder removed.
    void leave()
    {
        qputenv("HOME", m_savedHome);
        m_home.reset();
    }

    QString path() const { return m_home->path(); }
    QString filePath(const QString& name) const { return m_home->filePath(name); }

private:
    QTemporaryDir m_settings;
    std::unique_ptr<QTemporaryDir> m_home;
    QByteArray m_savedHome = qgetenv("HOME");
};
