#pragma once

#include "core/Session.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

// What the session-store tests share: sample sessions, a look at file modes, and the
// helper processes that use the store at the same time as the test.

// Each suffix gives a distinct session. The tokens are made up, and no test prints one.
inline Session sampleSession(const QString& suffix, std::optional<QString> plan = std::nullopt)
{
    return Session{
        .token = QStringLiteral("token-") + suffix,
        .user = UserInfo{.id = QStringLiteral("u-") + suffix,
                         .email = suffix + QStringLiteral("@example.test"),
                         .name = QStringLiteral("Élodie ") + suffix,
                         .plan = std::move(plan)},
    };
}

// The permission bits of a path, or -1 when nothing is there.
inline int modeOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// Starts one SessionStoreHelper "hammer" per suffix: each saves its own session and loads,
// rounds times, in the group folder under root, and checks what it finds.
inline std::vector<std::unique_ptr<QProcess>> startHammers(const QString& helper,
                                                           const QString& root,
                                                           const QString& group,
                                                           const QStringList& suffixes, int rounds)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QString& suffix : suffixes) {
        auto process = std::make_unique<QProcess>();
        process->start(helper, QStringList{QStringLiteral("hammer"), root, group, suffix,
                                           QString::number(rounds)}
                                   + suffixes);
        processes.push_back(std::move(process));
    }
    return processes;
}
