// The error texts the client hands to its owner (OnError, a factory's LastError) are Windows-1251, like every other
// text of the library: decoded from Windows-1251 as the station decodes them, each reads as the intended Russian
// text, prefixes included (the socket texts themselves: WinSockErrorText.TableAndFallback).
#include "dbclient/UOClient.h"
#include "dbclient/UOPacket.h"
#include "dbclient/UZentarTCPConnection.h"
#include "test_fault_support.h"

#include <gtest/gtest.h>

TEST(ErrorTexts, FactoryPrefixesDecodeWithTheirTexts) {
    TZentarTCPClientConnectionFactory factory;
    factory.SetPort(faults::ClosedLoopbackPort());
    EXPECT_EQ(factory.CreateConnection(), nullptr);
    EXPECT_EQ(faults::Decode1251(factory.LastError()), "Соединение: Соединение отвергнуто");

    factory.SetIPAddress(""); // fails in the resolver itself, without asking any name server
    EXPECT_EQ(factory.CreateConnection(), nullptr);
    const std::string resolve = faults::Decode1251(factory.LastError());
    EXPECT_EQ(resolve.rfind("Не найден хост", 0), 0u) << resolve;
}

TEST(ErrorTexts, LinkTextsDecodeAsWindows1251) {
    EXPECT_EQ(faults::Decode1251(packet::ErrorLength), "Ошибка длины принятого пакета");
    EXPECT_EQ(faults::Decode1251(packet::ErrorName), "Ошибка длины имени клиента");
    EXPECT_EQ(faults::Decode1251(packet::ErrorChecksum), "Ошибка контрольной суммы в принятом пакете");
    EXPECT_EQ(faults::Decode1251(packet::ErrorRoute), "Ошибка маршрута в принятом пакете");
    EXPECT_EQ(faults::Decode1251(TOClient::TimeoutError), "Соединение закрыто по таймауту");
}
