// Reading and writing the model records as JSON, by the strict rules of core/Json.h.

#include "core/AuditEvent.h"
#include "core/DocumentItem.h"
#include "core/ServiceReplies.h"
#include "core/Session.h"
#include "core/ShareLinkInfo.h"
#include "core/UserInfo.h"

#include <QHash>

UserInfo UserInfo::fromJson(const Json::Value& object)
{
    return UserInfo{
        .id = Json::requiredString(object, "id"),
        .email = Json::requiredString(object, "email"),
        .name = Json::requiredString(object, "name"),
        .plan = Json::optionalString(object, "plan"),
    };
}

Json::Value UserInfo::toJson() const
{
    Json::Value object = {{"id", id}, {"email", email}, {"name", name}};
    if (plan)
        object["plan"] = *plan;
    return object;
}

Session Session::fromJson(const Json::Value& object)
{
    return Session{
        .token = Json::requiredString(object, "token"),
        .user = UserInfo::fromJson(Json::requiredObject(object, "user")),
    };
}

Session Session::fromJsonBytes(const QByteArray& bytes)
{
    return fromJson(Json::parse(bytes));
}

QByteArray Session::toJsonBytes() const
{
    return Json::write(Json::Value{{"token", token}, {"user", user.toJson()}});
}

ShareLinkInfo ShareLinkInfo::fromJson(const Json::Value& object)
{
    return ShareLinkInfo{
        .token = Json::requiredString(object, "token"),
        .watermarkText = Json::requiredString(object, "watermarkText"),
        .viewCount = Json::requiredInteger(object, "viewCount"),
        .maxViews = Json::optionalInteger(object, "maxViews"),
        .isRevoked = Json::requiredBool(object, "isRevoked"),
        .appOnly = Json::optionalBool(object, "appOnly"),
        .expiresAt = Json::optionalString(object, "expiresAt"),
        .createdAt = Json::requiredString(object, "createdAt"),
    };
}

DocumentItem DocumentItem::fromJson(const Json::Value& object)
{
    DocumentItem document{
        .id = Json::requiredString(object, "id"),
        .name = Json::requiredString(object, "name"),
        .pageCount = Json::requiredInteger(object, "pageCount"),
        .status = Json::requiredString(object, "status"),
        .createdAt = Json::requiredString(object, "createdAt"),
        .shares = std::nullopt,
    };
    if (const Json::Value* shares = Json::optionalArray(object, "shares"))
        document.shares = Json::readList<ShareLinkInfo>(*shares, &ShareLinkInfo::fromJson);
    return document;
}

AuditEvent AuditEvent::fromJson(const Json::Value& object)
{
    // The id is made before the members are read and is never taken from the JSON.
    AuditEvent event;
    event.id = QUuid::createUuid();
    event.eventType = Json::requiredString(object, "eventType");
    event.shareId = Json::optionalString(object, "shareId");
    event.pageNumber = Json::optionalInteger(object, "pageNumber");
    event.createdAt = Json::requiredString(object, "createdAt");
    return event;
}

UploadSlot UploadSlot::fromJson(const Json::Value& object)
{
    return UploadSlot{
        .id = Json::requiredString(object, "id"),
        .uploadUrl = Json::requiredString(object, "uploadUrl"),
    };
}

FinalizedDocument FinalizedDocument::fromJson(const Json::Value& object)
{
    return FinalizedDocument{
        .id = Json::requiredString(object, "id"),
        .name = Json::requiredString(object, "name"),
        .pageCount = Json::requiredInteger(object, "pageCount"),
    };
}

CreatedShare CreatedShare::fromJson(const Json::Value& object)
{
    return CreatedShare{
        .shareId = Json::requiredString(object, "shareId"),
        .token = Json::requiredString(object, "token"),
        .url = Json::requiredString(object, "url"),
    };
}

namespace {
template <typename T>
size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}
} // namespace

size_t qHash(const ShareLinkInfo& link, size_t seed)
{
    seed = qHashMulti(seed, link.token, link.watermarkText, link.viewCount, link.isRevoked,
                      link.createdAt);
    seed = hashOptional(link.maxViews, seed);
    seed = hashOptional(link.appOnly, seed);
    return hashOptional(link.expiresAt, seed);
}

size_t qHash(const DocumentItem& document, size_t seed)
{
    seed = qHashMulti(seed, document.id, document.name, document.pageCount, document.status,
                      document.createdAt);
    if (!document.shares)
        return qHash(false, seed);
    return qHashRange(document.shares->begin(), document.shares->end(), qHash(true, seed));
}

size_t qHash(const AuditEvent& event, size_t seed)
{
    seed = qHashMulti(seed, event.id, event.eventType, event.createdAt);
    seed = hashOptional(event.shareId, seed);
    return hashOptional(event.pageNumber, seed);
}
