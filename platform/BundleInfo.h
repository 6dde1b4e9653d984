#pragma once

#include <QString>
#include <QVariant>

// The Info values that each deliverable carries: a JSON object compiled into the
// executable as the resource ":/Info.json". Values are read from the file on every call,
// so nothing is cached between calls. Used from any thread.
class BundleInfo {
public:
    // Info values of the running deliverable.
    static BundleInfo main();

    explicit BundleInfo(QString path);

    // The value under key, or an invalid QVariant when the file, the key or a JSON object
    // is missing.
    QVariant value(const QString& key) const;

private:
    QString m_path;
};
