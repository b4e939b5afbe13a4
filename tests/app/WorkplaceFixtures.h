#pragma once

// Emulated workplaces on 127.0.0.2, 127.0.0.3, ... sharing one port, as real workplaces share iHostPort, and a
// routing state whose windows use the computers at given addresses.

#include <QHostAddress>
#include <QStringList>
#include <memory>
#include <ostream>
#include <vector>

#include "WorkplaceEmulator.h"
#include "settings/SettingsTestSupport.h"

// Readable failure messages for lists of addresses.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

class Workplaces {
public:
    // One emulator per policy, at workplaceAddress(0), (1), ...; they all listen on port().
    bool start(const std::vector<WorkplaceAnswering>& policies) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            servers.clear();
            m_port = 0;
            bool ok = true;
            for (size_t i = 0; i < policies.size() && ok; ++i) {
                auto server = std::make_unique<WorkplaceServer>();
                server->setAnswering(policies[i]);
                QString error;
                ok = server->start(QHostAddress(address(static_cast<int>(i))), m_port, &error);
                if (ok) {
                    m_port = server->port();
                    servers.push_back(std::move(server));
                }
            }
            if (ok) {
                iHostPort = m_port;
                return true;
            }
        }
        return false;
    }
    static QString address(int i) { return QStringLiteral("127.0.0.%1").arg(i + 2); }
    // An address in the same range where nothing listens.
    static QString unreachable(int i = 0) { return QStringLiteral("127.0.0.%1").arg(200 + i); }
    WorkplaceServer& operator[](int i) { return *servers.at(static_cast<size_t>(i)); }
    quint16 port() const { return m_port; }

    std::vector<std::unique_ptr<WorkplaceServer>> servers;

private:
    quint16 m_port = 0;
};

inline WorkplaceAnswering answering(WorkplaceAnswering::Answer answer, int delayMs = 0) {
    WorkplaceAnswering a;
    a.answer = answer;
    a.delayMs = delayMs;
    return a;
}

// One computer per address, each with one device and one reader; the protocol window's root is selected, so every
// computer is in use, in the order given. Needs ServerConnected (SettingsFixture sets it).
inline std::unique_ptr<TRoutingState> routingFor(const QStringList& addresses) {
    TFakeQuerySource source;
    QVector<TVariantRow> computers, devices, readers;
    for (int i = 0; i < addresses.size(); ++i) {
        computers << computerRow(10 + i, 100 + i, QStringLiteral("Comp%1").arg(i + 1), addresses[i]);
        devices << deviceRow(1000 + i, 2000 + i, QStringLiteral("Dev%1").arg(i + 1), 10 + i);
        readers << readerRow(3000 + i, 4000 + i, QStringLiteral("Reader%1").arg(i + 1), 1000 + i);
    }
    source.results.insert(QString::fromLatin1(TRoutingState::ComputersSql), computers);
    source.results.insert(QString::fromLatin1(TRoutingState::DevicesSql), devices);
    source.results.insert(QString::fromLatin1(TRoutingState::ReadersSql), readers);
    auto state = std::make_unique<TRoutingState>();
    state->BuildEquipmentTree(source);
    return state;
}
