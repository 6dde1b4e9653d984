/*
 * Launches a desktop settings program, detached and with no arguments: candidates whose desktop
 * matches a name in XDG_CURRENT_DESKTOP come first, then the whole table, and the first one found
 * on PATH is started.
 */
#include "app/ui/DesktopSettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <vector>

namespace {

struct SettingsProgram {
    QString desktop; // a name of XDG_CURRENT_DESKTOP
    QString program;
};

const std::vector<SettingsProgram>& settingsPrograms()
{
    // Built once, on the first call.
    static const std::vector<SettingsProgram> programs{
        {QStringLiteral("GNOME"), QStringLiteral("gnome-control-center")},
        {QStringLiteral("KDE"), QStringLiteral("systemsettings")},
        {QStringLiteral("XFCE"), QStringLiteral("xfce4-settings-manager")},
        {QStringLiteral("X-Cinnamon"), QStringLiteral("cinnamon-settings")},
        {QStringLiteral("MATE"), QStringLiteral("mate-control-center")},
        {QStringLiteral("LXQt"), QStringLiteral("lxqt-config")},
    };
    return programs;
}

} // namespace

void openDesktopSettings()
{
    const QStringList desktops
        = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    QStringList candidates;
    // The running desktop's own program first, then any other that is installed.
    for (const QString& desktop : desktops) {
        for (const SettingsProgram& entry : settingsPrograms()) {
            if (entry.desktop.compare(desktop, Qt::CaseInsensitive) == 0)
                candidates.append(entry.program);
        }
    }
    // A program can appear twice in the list; that does no harm, since the first one found ends
    // the search.
    for (const SettingsProgram& entry : settingsPrograms())
        candidates.append(entry.program);
    for (const QString& program : candidates) {
        const QString path = QStandardPaths::findExecutable(program);
        if (!path.isEmpty()) {
            // The return value of startDetached is ignored, so a failed start still ends the
            // search.
            QProcess::startDetached(path, {});
            return;
        }
    }
}
