#pragma once

#include "platform/Connectivity.h"

// Connectivity that a test switches by hand.
class FakeConnectivity : public Connectivity {
    Q_OBJECT
public:
    bool offline = false;

    bool isOffline() const override { return offline; }

    void setOffline(bool value)
    {
        offline = value;
        Q_EMIT offlineChanged();
    }
};
