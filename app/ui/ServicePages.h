#pragma once

#include <QString>
#include <QUrl>

// The service's web pages ("assistance", "confidentialite", "conditions"): the base URL with
// one path component appended, one "/" between the base path and the component whether
// or not the base path ends with one.
QUrl servicePageURL(const QUrl& base, const QString& component);

// Opens a web page with the desktop's default handler (the web browser); the result is
// not looked at.
void openServicePage(const QUrl& address);
