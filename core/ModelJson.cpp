// Reading and writing the model records as JSON, by the strict rules of core/Json.h.

#include "core/AuditEvent.h"
#include "core/DocumentItem.h"
#include "core/ServiceReplies.h"
#include "core/Session.h"
#include "core/ShareLinkInfo.h"
#include "core/UserInfo.h"

#include <QHash>

UserInfo UserInfo::fromJson(Json::Reader& reader)
{
    Json::Member<QString, "id"> id;
    Json::Member<QString, "email"> email;
    Json::Member<QString, "name"> name;
    Json::Member<QString, "plan"> plan;
    // Each Member collects one key's value during readRecord, and required() or optional() then
    // hands it out; only plan goes through optional() here, matching its std::optional field.
    Json::readRecord(reader, id, email, name, plan);
    return UserInfo{
        .id = id.required(),
        .email = email.required(),
        .name = name.required(),
        .plan = plan.optional(),
    };
}

Json::Value UserInfo::toJson() const
{
    Json::Value object = {{"id", id}, {"email", email}, {"name", name}};
    // plan is written only when set, so an unset plan leaves no key at all rather than a null.
    if (plan)
        object["plan"] = *plan;
    return object;
}

Session Session::fromJson(Json::Reader& reader)
{
    Json::Member<QString, "token"> token;
    Json::Member<UserInfo, "user"> user;
    Json::readRecord(reader, token, user);
    return Session{.token = token.required(), .user = user.required()};
}

Session Session::fromJsonBytes(const QByteArray& bytes)
{
    // The DecodingError this can raise is what SessionStore's sessionFrom catches, so that
    // unreadable stored bytes count as no session.
    return Json::decode<Session>(bytes);
}

QByteArray Session::toJsonBytes() const
{
    // user is written with UserInfo::toJson as a nested value under the key that fromJson reads
    // back, so toJsonBytes and fromJsonBytes make a round trip.
    return Json::write(Json::Value{{"token", token}, {"user", user.toJson()}});
}

ShareLinkInfo ShareLinkInfo::fromJson(Json::Reader& reader)
{
    Json::Member<QString, "token"> token;
    Json::Member<QString, "watermarkText"> watermarkText;
    Json::Member<QString, "expiresAt"> expiresAt;
    Json::Member<QString, "createdAt"> createdAt;
    Json::Member<qint64, "viewCount"> viewCount;
    Json::Member<qint64, "maxViews"> maxViews;
    Json::Member<bool, "isRevoked"> isRevoked;
    Json::Member<bool, "appOnly"> appOnly;
    // The date texts stay QStrings here; they are not parsed while the record is read.
    Json::readRecord(reader, token, watermarkText, viewCount, maxViews, isRevoked, appOnly,
                     expiresAt, createdAt);
    return ShareLinkInfo{
        .token = token.required(),
        .watermarkText = watermarkText.required(),
        .viewCount = viewCount.required(),
        .maxViews = maxViews.optional(),
        .isRevoked = isRevoked.required(),
        .appOnly = appOnly.optional(),
        .expiresAt = expiresAt.optional(),
        .createdAt = createdAt.required(),
    };
}

DocumentItem DocumentItem::fromJson(Json::Reader& reader)
{
    Json::Member<QString, "id"> id;
    Json::Member<QString, "name"> name;
    Json::Member<QString, "status"> status;
    Json::Member<QString, "createdAt"> createdAt;
    Json::Member<qint64, "pageCount"> pageCount;
    // shares goes through optional(), so a DocumentItem can hold no list at all, which qHash below
    // keeps apart from an empty list.
    Json::Member<QList<ShareLinkInfo>, "shares"> shares;
    Json::readRecord(reader, id, name, pageCount, status, createdAt, shares);
    return DocumentItem{
        .id = id.required(),
        .name = name.required(),
        .pageCount = pageCount.required(),
        .status = status.required(),
        .createdAt = createdAt.required(),
        .shares = shares.optional(),
    };
}

AuditEvent AuditEvent::fromJson(Json::Reader& reader)
{
    // The id is made before the members are read and is never taken from the JSON.
    AuditEvent event;
    event.id = QUuid::createUuid();
    Json::Member<QString, "eventType"> eventType;
    Json::Member<QString, "shareId"> shareId;
    Json::Member<QString, "createdAt"> createdAt;
    Json::Member<qint64, "pageNumber"> pageNumber;
    Json::readRecord(reader, eventType, shareId, pageNumber, createdAt);
    event.eventType = eventType.required();
    event.shareId = shareId.optional();
    event.pageNumber = pageNumber.optional();
    event.createdAt = createdAt.required();
    return event;
}

UploadSlot UploadSlot::fromJson(Json::Reader& reader)
{
    Json::Member<QString, "id"> id;
    Json::Member<QString, "uploadUrl"> uploadUrl;
    Json::readRecord(reader, id, uploadUrl);
    // Both members go through required(); uploadUrl is kept as written, with no joining to a base
    // URL here.
    return UploadSlot{.id = id.required(), .uploadUrl = uploadUrl.required()};
}

FinalizedDocument FinalizedDocument::fromJson(Json::Reader& reader)
{
    Json::Member<QString, "id"> id;
    Json::Member<QString, "name"> name;
    Json::Member<qint64, "pageCount"> pageCount;
    Json::readRecord(reader, id, name, pageCount);
    return FinalizedDocument{
        .id = id.required(),
        .name = name.required(),
        .pageCount = pageCount.required(),
    };
}

CreatedShare CreatedShare::fromJson(Json::Reader& reader)
{
    Json::Member<QString, "shareId"> shareId;
    Json::Member<QString, "token"> token;
    Json::Member<QString, "url"> url;
    Json::readRecord(reader, shareId, token, url);
    return CreatedShare{
        .shareId = shareId.required(),
        .token = token.required(),
        .url = url.required(),
    };
}

namespace {
// A present value folds true and then the value into the seed, while an absent one folds only
// false; this keeps an absent value apart from a present one such as 0 or an empty string.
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
    // Each step seeds the next, so the order of these calls is part of every hash value.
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
    // true marks that a list is there before its links are folded in, each through
    // qHash(ShareLinkInfo) above; an empty list hashes as qHash(true, seed) alone.
    return qHashRange(document.shares->begin(), document.shares->end(), qHash(true, seed));
}

size_t qHash(const AuditEvent& event, size_t seed)
{
    // The id is made at read time by fromJson, so two reads of the same JSON fold different ids
    // into the hash.
    seed = qHashMulti(seed, event.id, event.eventType, event.createdAt);
    seed = hashOptional(event.shareId, seed);
    return hashOptional(event.pageNumber, seed);
}
