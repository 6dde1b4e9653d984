#pragma once

#include "core/Json.h"

#include <QString>

#include <optional>

// The signed-in account, shown in the settings and the library footer. Plain value.
struct UserInfo {
    QString id;
    QString email;
    QString name;
    std::optional<QString> plan;

    static UserInfo fromJson(Json::Reader& reader);
    // The object form; "plan" only when present, never null.
    Json::Value toJson() const;

    bool operator==(const UserInfo&) const = default;
};
