#pragma once

// A scripted routing decision: each window accepts or refuses, writes its own reader text, computer and colour
// into the message as the real decisions do, and the order of the questions is recorded.

#include <QStringList>
#include <map>

#include "app/uEventRouting.h"

class FakeRouting : public IEventRouting {
public:
    // Window -1 is the protocol window.
    std::map<int, TColor> accepting;
    QStringList asked;

    bool ProtocolAcceptsEvent(TMessageKolvex& Msg) override { return decide(-1, Msg); }
    bool WindowAcceptsEvent(int Index, TMessageKolvex& Msg) override { return decide(Index, Msg); }

private:
    bool decide(int window, TMessageKolvex& msg) {
        asked << (window < 0 ? QStringLiteral("P") : QString::number(window));
        msg.ReaderName = QStringLiteral("reader of %1").arg(window);
        msg.ComputerName = QStringLiteral("comp %1").arg(window);
        const auto it = accepting.find(window);
        if (it == accepting.end()) {
            return false;
        }
        msg.Color = it->second;
        return true;
    }
};
