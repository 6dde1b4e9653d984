#pragma once

#include "core/Session.h"

#include <optional>

// Sessions for the session-store tests; each suffix gives a distinct session. The tokens
// are made up, and no test prints one.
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
