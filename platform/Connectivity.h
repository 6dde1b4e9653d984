#pragma once

#include <QObject>

// Tells whether the device has a network connection, so that a transfer can wait for one
// instead of failing at once. Lives on the main thread.
class Connectivity : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True only when the platform knows that no connection is available; unknown counts
    // as online.
    virtual bool isOffline() const = 0;

Q_SIGNALS:
    void offlineChanged();
};

// Connectivity from QNetworkInformation, where a backend (NetworkManager) exists; without
// a backend the device always counts as online.
class NetworkInformationConnectivity final : public Connectivity {
    Q_OBJECT
public:
    explicit NetworkInformationConnectivity(QObject* parent = nullptr);
    bool isOffline() const override;
};
