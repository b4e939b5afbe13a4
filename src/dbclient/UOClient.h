#pragma once

// TOClient: the component through which the station talks to the central database server. It keeps up to
// MaxConnecion TCP links, each run by its own link thread, and one supervision thread; it logs on every link,
// keeps the links alive, queues outgoing packets and routes incoming packets to the registered commands.
//
// Threads: the owner thread (properties, events, commands), one thread per link, the supervision thread.
// Locks nest only in this order: a command's query lock, the client lock, a command's answer lock, a result table's
// answer lock. A link's send lock is taken alone around one packet write, or after the client lock where a link's
// connection is installed or freed. The client lock is held while DispatchPacket runs (so HandleAnswer runs under
// it) and during every supervision pass; it is never held while a connection is being made, nor while a logoff is
// written, so no peer and no unreachable host can stall the owner.
//
// Requests: a command stamps each request with a token of its own below its identity in the route stack (the
// server copies the stack into every answer packet). The client remembers which link carried each request; when
// that link is lost the command hears of it (HandleRequestLoss), even while other links live on.
//
// Notices (OnConnect, OnAccept, OnDisconnect, OnError) are handed as closures to the dispatcher the owner supplies;
// the dispatcher must run them, in the order received, on the owner thread (the station posts them to the Qt main
// thread, tests pump a TNoticeQueue). Nothing is thrown across a thread: the link layer reports every failure as one
// OnError text.

#include "dbclient/UOPacket.h"
#include "dbclient/UZentarAbstracts.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Sent as one byte in the logon.
enum class TClientType : uint8_t {
    Any = 0,
    Shells = 1,
    Monitors = 2,
    Reports = 3,
    WorkTimes = 4,
    PDepart = 5,
    DBEditors = 6,
    Videos = 7,
    Users = 8,
    Kolvexs = 9
};

// What a blocking activation waits for.
enum class TSyncWait { swConnect = 0, swAccept = 1 };

// Link kinds; link 0 exchanges, link i >= 1 receives when i is odd and sends when i is even.
enum class TLinkKind : uint8_t { lkExchange = 0, lkSendOnly = 1, lkReceiveOnly = 2 };
TLinkKind LinkKindAt(int index);

using TClientGuid = std::array<uint8_t, 16>;

// An auto-reset event: Set wakes one Wait (or the next one), then the event is clear again.
class TAutoEvent {
public:
    void Set();
    void Reset();
    void Wait();
    // False on time-out.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Polls for the signal for up to `spin` before giving up, without sleeping: an answer that follows within
    // microseconds is taken without the two context switches of a sleep. False when none came.
    bool SpinFor(std::chrono::microseconds spin);

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_signalled = false;
    std::atomic<bool> m_hint{false}; // m_signalled as last written, read without the lock while spinning
};

class TOClient;

// A command component: it sends requests through a client and receives the answers routed back to it. The
// request/answer commands and the query table build on this interface.
class TOAbstractCommand {
public:
    TOAbstractCommand();
    // Unregisters from the client. A derived class whose HandleAnswer touches its own members must call
    // SetOClient(nullptr) in its own destructor first.
    virtual ~TOAbstractCommand();
    TOAbstractCommand(const TOAbstractCommand&) = delete;
    TOAbstractCommand& operator=(const TOAbstractCommand&) = delete;

    // Owner thread. Leaves the previous client's Commands and registers with the new one.
    TOClient* OClient() const { return m_client; }
    virtual void SetOClient(TOClient* client);

    // Link thread, client lock held. Takes ownership of the packet; nullptr means no answer will come (the link was
    // lost or the client deactivated). Must not call back into the client.
    virtual void HandleAnswer(std::unique_ptr<TOPacket> packet) = 0;
    // Link thread, client lock held: the link that carried the request stamped with `token` was lost, so no answer
    // to it will come. Called only for commands that want link losses. The default takes it as HandleAnswer(nullptr).
    virtual void HandleRequestLoss(uint32_t token);
    // True for commands that wait for answers and must hear of a lost link (the request/answer command class).
    virtual bool WantsLinkLoss() const { return false; }

    // The route token of this command: unique in the process, fixed for the object's life.
    uint32_t Identity() const { return m_identity; }

private:
    friend class TOClient;
    TOClient* m_client = nullptr;
    const uint32_t m_identity;
};

// Time units of the client's waits. The defaults are the product's; tests shorten them.
struct TClientTiming {
    int stepMs = 100;         // one step of the link waits and of the reconnection pause
    int supervisionMs = 1000; // one supervision pass
    int logoffMs = 1000;      // how long deactivation offers the logoff to a peer before it closes the link anyway
};

struct TClientLink;
struct TClientLive;

class TOClient {
public:
    using TNotifyEvent = std::function<void(TOClient&)>;
    using TNotifyError = std::function<void(TOClient&, const std::string&)>;
    using TDispatcher = std::function<void(std::function<void()>)>;

    // "Соединение закрыто по таймауту" in Windows-1251, as every text of this library.
    static constexpr const char* TimeoutError = "\xD1\xEE\xE5\xE4\xE8\xED\xE5\xED\xE8\xE5 \xE7\xE0\xEA\xF0\xFB\xF2\xEE "
                                                "\xEF\xEE \xF2\xE0\xE9\xEC\xE0\xF3\xF2\xF3";
    static constexpr int MaxLinks = 64;

    TOClient();
    // Drops undelivered notices, deactivates, detaches every registered command (their OClient becomes nullptr).
    ~TOClient();
    TOClient(const TOClient&) = delete;
    TOClient& operator=(const TOClient&) = delete;

    // --- Properties; owner thread. Setting ClientName, ClientType, PassWord, MaxConnecion or ConnectionFactory
    // while Active first deactivates (and does not reactivate).
    bool Active() const { return m_active.load(); }
    // True starts the links when ConnectionFactory is set; with AsyncConnect false it blocks until the connection
    // (SyncWait swConnect) or the logon (swAccept) is made or has failed, and Active then reads Connected.
    // False logs off exchange links, closes every link and joins every thread.
    void SetActive(bool active);
    // Not owned. The owner keeps the factory alive while it is set and clears it (or destroys the client) before
    // freeing the factory; link threads call it until deactivation has joined them.
    TZentarClientConnectionFactory* ConnectionFactory() const { return m_factory; }
    void SetConnectionFactory(TZentarClientConnectionFactory* factory);
    bool AsyncConnect() const { return m_asyncConnect.load(); }
    void SetAsyncConnect(bool value) { m_asyncConnect = value; }
    bool DisconnectOnError() const { return m_disconnectOnError.load(); }
    void SetDisconnectOnError(bool value) { m_disconnectOnError = value; }
    // At most 21 characters are stored. Readable from any thread (packets are built on any thread).
    std::string ClientName() const { return m_clientName.Get(); }
    void SetClientName(const std::string& name);
    TClientType ClientType() const { return m_clientType.load(); }
    void SetClientType(TClientType type);
    // The logon password as the owner sets it; the logon sends at most its first 9 characters.
    std::string PassWord() const { return m_password.Get(); }
    void SetPassWord(const std::string& password);
    // Number of links, 1 to 64.
    unsigned MaxConnecion() const { return m_maxConnecion.load(); }
    void SetMaxConnecion(unsigned count);
    TSyncWait SyncWait() const { return m_syncWait.load(); }
    void SetSyncWait(TSyncWait value) { m_syncWait = value; }
    // Seconds of send silence after which a keep-alive is queued; 0 = never.
    uint16_t TimeControlOut() const { return m_timeControlOut.load(); }
    void SetTimeControlOut(uint16_t seconds) { m_timeControlOut = seconds; }
    // Seconds of receive silence after which all links are closed; 0 = never.
    uint16_t TimeControlIn() const { return m_timeControlIn.load(); }
    void SetTimeControlIn(uint16_t seconds) { m_timeControlIn = seconds; }
    // Only while inactive.
    TClientTiming Timing() const { return m_timing; }
    void SetTiming(const TClientTiming& timing);

    TNotifyEvent OnAccept;
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    TNotifyError OnError;
    // Owner thread, before activation. Called from any thread of the client; must be thread-safe and must run the
    // closures in order on the owner thread. Without a dispatcher, notices are dropped.
    void SetDispatcher(TDispatcher dispatcher);

    // Any thread.
    bool Connected() const { return m_connected.load(); }
    bool Accepted() const { return m_accepted.load(); }
    TClientGuid ClientGuid() const;
    std::vector<TLinkKind> LinkKinds() const;
    int LinkCount() const { return m_linkCount.load(); }

    // --- Used by commands; any thread.
    // A packet ready to send: the stored client name, Sequence 1, LastFlag and SendPriority 0xFF, a random mask.
    std::unique_ptr<TOPacket> MakePacket(uint32_t command, int dataLen, const void* data) const;
    // Pushes the command's identity onto the packet's route stack; false when the stack is full.
    static bool PushRoute(TOPacket& packet, const TOAbstractCommand& command);
    // Hands the packet to an idle sending link, or queues it.
    void Enqueue(std::unique_ptr<TOPacket> packet);
    // Enqueue, but only while Active; otherwise the packet is dropped and the result is false. Requests go through
    // it, so that a request on an inactive client fails at once instead of waiting for a link that never comes.
    bool EnqueueIfActive(std::unique_ptr<TOPacket> packet);
    // Removes every packet routed to `identity` (top route entry) that has not started on its way: queued ones and
    // those handed to an idle link. A command that gives up a request calls it so that the request is not sent later.
    void Withdraw(uint32_t identity);
    void RegisterCommand(TOAbstractCommand* command);
    void UnregisterCommand(TOAbstractCommand* command);

    // --- Internal operations, public for their tests; any thread (each takes the client lock).
    // Removes the queued packet of highest SendPriority, the oldest among equals; nullptr when empty.
    std::unique_ptr<TOPacket> TakeNext();
    void ClearQueue();
    size_t QueueLength() const;
    // Sending links (exchange and send-only) waiting for a packet: Enqueue hands the next one to the first of them.
    int IdleSendingLinks() const;
    // Routes a received packet to the command named by its top route entry; otherwise discards it.
    void DispatchPacket(std::unique_ptr<TOPacket> packet);

private:
    friend struct TClientLink;
    friend struct TClientLive;
    enum class Notice { Connect = 0, Disconnect = 1, Error = 2, Accept = 3 };
    using Clock = std::chrono::steady_clock;

    void activate();
    void deactivate();
    void linkMain(TClientLink& link);
    // One supervision pass, under the client lock.
    void supervise(TClientLive& live);
    void serveConnection(TClientLink& link);
    // Offers the logoff on each exchange link for at most Timing().logoffMs; a write still blocked then is ended by
    // closing its connection. Called without the client lock.
    void sendLogoffs(const std::vector<TClientLink*>& links);
    bool logon(TClientLink& link);
    void workTurns(TClientLink& link);
    void disconnectLink(TClientLink& link);
    bool SendPacket(TClientLink& link, const TOPacket& packet);
    // onHeader, when given, runs once the packet's header words passed their checks, with its Command, before the
    // body is read; returning false fails the receive without an error of its own.
    bool ReceivePacket(TClientLink& link, std::unique_ptr<TOPacket>& packet,
                       const std::function<bool(uint32_t)>& onHeader = nullptr);
    void PostError(const std::string& text);
    void postNotice(Notice kind, const std::string& text = std::string());
    void deliver(Notice kind, const std::string& text);

    // Under the client lock.
    std::unique_ptr<TOPacket> takeNextLocked();
    void enqueueLocked(std::unique_ptr<TOPacket> packet);
    void withdrawLocked(uint32_t identity);
    void failCommandsLocked();
    // The requests a lost link carried hear that no answer will come.
    void failCarriedLocked(TClientLink& lost);
    void noteCarried(TClientLink& link, const TOPacket& packet);
    void newGuidLocked();

    static int64_t nowMs();
    bool pauseSteps(TClientLink& link, long steps, const std::function<bool()>& keepWaiting);

    // Properties.
    std::atomic<bool> m_active{false};
    TZentarClientConnectionFactory* m_factory = nullptr;
    std::atomic<bool> m_asyncConnect{true};
    std::atomic<bool> m_disconnectOnError{true};
    TSharedText m_clientName;
    std::atomic<TClientType> m_clientType{TClientType::Any};
    TSharedText m_password;
    std::atomic<unsigned> m_maxConnecion{2};
    std::atomic<TSyncWait> m_syncWait{TSyncWait::swConnect};
    std::atomic<uint16_t> m_timeControlOut{5};
    std::atomic<uint16_t> m_timeControlIn{20};
    TClientTiming m_timing;

    // Guarded by the client lock (flags are atomic so that they can be read without it).
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<TClientLink>> m_links;
    struct Queued {
        std::unique_ptr<TOPacket> packet;
        uint64_t order;
    };
    std::vector<Queued> m_queue;
    uint64_t m_queueOrder = 0;
    std::vector<TOAbstractCommand*> m_commands;
    // A request and the command it came from, as a link carried it.
    struct Carried {
        uint32_t identity;
        uint32_t token;
    };
    // Requests sent on send-only links: their answers come back over receive-only links (or wait at the exchange
    // link), so the loss of any of those fails them.
    std::vector<Carried> m_carriedElsewhere;
    std::atomic<int> m_linkCount{0};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_accepted{false};
    TClientGuid m_guid{};
    std::atomic<int64_t> m_lastSendMs{0};
    std::atomic<int64_t> m_lastReceiveMs{0};
    TAutoEvent m_connectEvent;

    // Supervision thread.
    std::unique_ptr<TClientLive> m_live;

    // Notices.
    std::mutex m_noticeLock;
    TDispatcher m_dispatcher;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// A notice queue for owners without an event loop of their own (tests, tools): Dispatcher() posts into it from
// any thread, Pump() runs what is queued on the calling thread.
class TNoticeQueue {
public:
    TOClient::TDispatcher Dispatcher();
    void Post(std::function<void()> notice);
    // Runs every queued notice; returns how many ran.
    size_t Pump();
    // Pumps until done() holds or the time-out passes; returns done().
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
};
