/*
 * Resolves the server base URL once per process from QUORVELLE_API, falling back to the built-in
 * host. Also reads the application-group identifier from the bundle's Info values on every call.
 */
#include "core/Configuration.h"

#include "platform/BundleInfo.h"

#include <QMetaType>

#include <optional>

QUrl apiBaseURLFrom(const std::optional<QString>& environmentValue)
{
    // An empty value, or one that QUrl rejects in strict mode, falls back to the built-in host.
    if (environmentValue && !environmentValue->isEmpty()) {
        const QUrl url(*environmentValue, QUrl::StrictMode);
        if (url.isValid())
            return url;
    }
    return QUrl(QString::fromUtf16(builtInAPIBaseURL));
}

QUrl defaultAPIBaseURL()
{
    // The function-local static is initialised once, even when several threads call at once; later
    // changes to the environment are not seen.
    static const QUrl base = [] {
        if (!qEnvironmentVariableIsSet("QUORVELLE_API"))
            return apiBaseURLFrom(std::nullopt);
        return apiBaseURLFrom(qEnvironmentVariable("QUORVELLE_API"));
    }();
    return base;
}

QString appGroupIdentifier()
{
    return appGroupIdentifier(BundleInfo::main());
}

QString appGroupIdentifier(const BundleInfo& info)
{
    const QVariant value = info.value(QStringLiteral("QUAppGroup"));
    // Only a value that is already a QString is accepted; a number or other type is not converted
    // and gives empty.
    if (value.typeId() != QMetaType::QString)
        return {};
    return value.toString();
}
