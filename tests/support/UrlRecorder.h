#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Receives the addresses that the code under test hands to the desktop, once set as a
// scheme's handler with QDesktopServices::setUrlHandler(scheme, &recorder, "open").
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};
