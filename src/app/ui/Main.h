#pragma once

#include <QObject>
#include <array>
#include <deque>
#include <memory>

#include "app/uEventRouting.h"
#include "display/uDataXml.h"
#include "display/ui/uFormWindow.h"
#include "display/ui/uProtocol.h"

namespace ads {
class CDockManager;
}
class TDataBase;

// The station's main object. It is never shown; it owns the card template module, the docking manager, the
// protocol window and the card windows for the whole run, and routes every event to them.
class TMainForm : public QObject {
    Q_OBJECT
public:
    explicit TMainForm(QObject* parent = nullptr);
    ~TMainForm() override;

    // Creates the template module, then the protocol window "Протокол" and the card windows "Окно #1" .. "Окно #12",
    // each floating and hidden. Runs once; later calls do nothing.
    void CreateDisplay();

    // The routing decisions; not owned. Without them no window accepts an event.
    void setRouting(IEventRouting* routing) { m_routing = routing; }
    IEventRouting* routing() const { return m_routing; }

    // Routes one event: the protocol window's decision first, then card windows 0..11; each accepting window keeps
    // its own copy. The message stays the caller's; the decisions write reader, computer and colour into it.
    void OnMessage(QObject* Sender, TMessageKolvex& Message);
    void OnMessage(TMessageKolvex& Message) { OnMessage(nullptr, Message); }

    // The start-up replay of the stored protocol in one pass, leaving the windows as an OnMessage for every stored
    // row would: each row is read and decided, each window then takes what it accepted in one step. Progress goes
    // to the cache's OnProgressLoad. An event routed while the replay runs (the progress handler processes pending
    // events) is held and routed after the replayed ones. Install it as the cache's OnReplayProtocol.
    void ReplayProtocol(TDataBase& db);

    // Shows a window: the floating container around it is shown explicitly, since the docking manager never is.
    void showDisplayWindow(TDisplayWindow* window);

    ads::CDockManager* DockManager() const { return m_dockManager.get(); }
    TProtocolForm* ProtocolForm = nullptr;
    std::array<TFormWindow*, WindowCount> CardWindows{};

    // Name index 0 is the protocol window, k + 1 card window k.
    static QString defaultWindowName(int nameIndex);

private:
    std::unique_ptr<TDataModuleXml> m_dataModuleXml;
    std::unique_ptr<ads::CDockManager> m_dockManager;
    IEventRouting* m_routing = nullptr;
    // Events routed during a replay, in arrival order; null outside one.
    std::unique_ptr<std::deque<TMessageKolvex>> m_heldEvents;
};
