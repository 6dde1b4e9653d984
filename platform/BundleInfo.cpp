/*
 * Looks up one key of a JSON object held in a file, opening and parsing the file again on every
 * lookup.
 */
#include "platform/BundleInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

BundleInfo BundleInfo::main()
{
    return BundleInfo(QStringLiteral(":/Info.json"));
}

BundleInfo::BundleInfo(QString path)
    : m_path(std::move(path))
{
}

QVariant BundleInfo::value(const QString& key) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Unparsable JSON and a top-level array both give an invalid QVariant.
    if (!document.isObject())
        return {};
    const QJsonValue value = document.object().value(key);
    if (value.isUndefined())
        return {};
    return value.toVariant();
}
