/*
 * Reports offline only when a loaded QNetworkInformation backend says Disconnected. When no
 * backend can be loaded, isOffline stays false and offlineChanged never fires.
 */
#include "platform/Connectivity.h"

#include <QNetworkInformation>

NetworkInformationConnectivity::NetworkInformationConnectivity(QObject* parent)
    : Connectivity(parent)
{
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (auto* information = QNetworkInformation::instance()) {
        // Forwards each reachability change without its value; listeners call isOffline again to
        // read the new state.
        connect(information, &QNetworkInformation::reachabilityChanged, this,
                &Connectivity::offlineChanged);
    }
}

bool NetworkInformationConnectivity::isOffline() const
{
    const auto* information = QNetworkInformation::instance();
    return information
        && information->reachability() == QNetworkInformation::Reachability::Disconnected;
}
