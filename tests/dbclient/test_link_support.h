#pragma once

#include "MdsServer.h"
#include "dbclient/UOClient.h"
#include "dbclient/UZentarTCPConnection.h"

#include <gtest/gtest.h>

#include <string>

// Starts the emulated server on a free loopback port with the tests' password and points a client at it: the same
// client name and password, short timings (reconnection pause 1 s, supervision pass 100 ms) and notices delivered
// through the test's queue. Activation is left to the test.
inline void StartServerForClient(MdsServer& server, TZentarTCPClientConnectionFactory& factory, TOClient& client,
                                 TNoticeQueue& notices) {
    server.SetPassword("7");
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    factory.SetPort(server.Port());
    client.SetConnectionFactory(&factory);
    client.SetClientName("Nomik\\TESTHOST");
    client.SetPassWord("7");
    client.SetTiming(TClientTiming{10, 100});
    client.SetDispatcher(notices.Dispatcher());
}
