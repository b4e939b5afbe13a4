/*
 * Returns the host name from QHostInfo, and the first IPv4 address of an up, non-loopback
 * interface, taking interfaces and their addresses in the order Qt lists them.
 */
#include "platform/LocalHost.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

bool localHostInfo(QString* hostName, QString* address) {
    // Cleared first so every false return leaves the address empty; hostName is left as it was
    // when the name is empty.
    address->clear();
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty()) {
        return false;
    }
    *hostName = name;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback()) {
                *address = ip.toString();
                return true;
            }
        }
    }
    return false;
}
