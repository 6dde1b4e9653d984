/*
 * Builds a service page's address by appending one path component to a base URL, and opens it in
 * the desktop's handler.
 */
#include "app/ui/ServicePages.h"

#include <QDesktopServices>

QUrl servicePageURL(const QUrl& base, const QString& component)
{
    QUrl address = base;
    QString path = address.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    address.setPath(path + component);
    return address;
}

void openServicePage(const QUrl& address)
{
    QDesktopServices::openUrl(address);
}
