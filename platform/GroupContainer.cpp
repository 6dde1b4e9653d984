/*
 * Builds group container paths as strings only. Neither function creates the folder or checks that
 * it exists.
 */
#include "platform/GroupContainer.h"

#include <QDir>

namespace GroupContainer {

QString defaultRoot()
{
    // The XDG base directory rules ignore a relative value.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome))
        return dataHome;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

std::optional<QString> path(const QString& root, const QString& groupIdentifier)
{
    if (root.isEmpty() || groupIdentifier.isEmpty() || groupIdentifier == u"."
        || groupIdentifier == u".." || groupIdentifier.contains(u'/')
        || groupIdentifier.contains(QChar(0)))
        return std::nullopt;
    // For root "/home/u/.local/share" and identifier "g", this gives "/home/u/.local/share/g".
    return root + u'/' + groupIdentifier;
}

} // namespace GroupContainer
