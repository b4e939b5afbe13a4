#include "dbclient/UOClient.h"

#include <algorithm>
#include <cstring>
#include <random>

// One link: its thread, its current connection and the flags the other threads use to steer it. Fields marked
// "client lock" are changed only under the client lock.
struct TClientLink {
    TClientLink(TOClient& owner, TLinkKind kind) : client(owner), Kind(kind) {}

    void Terminate() {
        {
            std::lock_guard<std::mutex> guard(pauseLock);
            Terminated = true;
        }
        pauseCv.notify_all();
        Abort.Abort(); // a connect attempt in progress ends now
    }

    TOClient& client;
    const TLinkKind Kind;
    // Installed and freed by the link thread under the client lock and SendLock; read under either.
    std::unique_ptr<TZentarAbstractConnection> Connection;
    std::unique_ptr<TOPacket> Outgoing;     // client lock
    std::vector<TOClient::Carried> Carried; // client lock: requests sent on this link, one per command
    std::atomic<bool> Idle{false};
    std::atomic<bool> StopRequested{false};
    std::atomic<bool> FreshCycle{false};
    std::atomic<bool> WaitForPeers{false};
    std::atomic<bool> Terminated{false};
    TAutoEvent WakeEvent;
    std::mutex SendLock;
    TConnectAbort Abort;
    std::mutex pauseLock;
    std::condition_variable pauseCv;
    bool LogoffOffered = false; // pauseLock: deactivation has offered its logoffs and is closing the links
    std::thread thread;
};

// The supervision thread: one pass per supervision interval until stopped.
struct TClientLive {
    explicit TClientLive(TOClient& owner) : client(owner) {
        thread = std::thread([this] { run(); });
    }
    ~TClientLive() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        cv.notify_all();
        thread.join();
    }
    void run() {
        for (;;) {
            try {
                client.supervise(*this);
            } catch (const std::exception& e) {
                client.PostError(e.what());
            }
            std::unique_lock<std::mutex> guard(lock);
            if (cv.wait_for(guard, std::chrono::milliseconds(client.m_timing.supervisionMs), [this] { return stop; })) {
                return;
            }
        }
    }

    TOClient& client;
    int notConnectedPasses = 0; // consecutive passes spent Active but not Connected
    std::mutex lock;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};

namespace {
std::atomic<uint32_t> g_nextIdentity{0};

uint32_t newIdentity() {
    uint32_t id;
    do {
        id = ++g_nextIdentity;
    } while (id == 0);
    return id;
}
} // namespace

TLinkKind LinkKindAt(int index) {
    if (index == 0) {
        return TLinkKind::lkExchange;
    }
    return index % 2 == 1 ? TLinkKind::lkReceiveOnly : TLinkKind::lkSendOnly;
}

// ---------------------------------------------------------------------------------------------------------------

void TAutoEvent::Set() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signalled = true;
        m_hint.store(true, std::memory_order_release);
    }
    m_cv.notify_one();
}

void TAutoEvent::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = false;
    m_hint.store(false, std::memory_order_relaxed);
}

void TAutoEvent::Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [this] { return m_signalled; });
    m_signalled = false;
    m_hint.store(false, std::memory_order_relaxed);
}

bool TAutoEvent::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_cv.wait_for(lock, timeout, [this] { return m_signalled; })) {
        return false;
    }
    m_signalled = false;
    m_hint.store(false, std::memory_order_relaxed);
    return true;
}

bool TAutoEvent::SpinFor(std::chrono::microseconds spin) {
    const auto until = std::chrono::steady_clock::now() + spin;
    do {
        if (m_hint.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_signalled) {
                m_signalled = false;
                m_hint.store(false, std::memory_order_relaxed);
                return true;
            }
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// ---------------------------------------------------------------------------------------------------------------

TOAbstractCommand::TOAbstractCommand() : m_identity(newIdentity()) {}

TOAbstractCommand::~TOAbstractCommand() {
    TOAbstractCommand::SetOClient(nullptr);
}

void TOAbstractCommand::HandleRequestLoss(uint32_t /*token*/) {
    HandleAnswer(nullptr);
}

void TOAbstractCommand::SetOClient(TOClient* client) {
    if (client == m_client) {
        return;
    }
    if (m_client) {
        m_client->UnregisterCommand(this);
    }
    m_client = client;
    if (m_client) {
        m_client->RegisterCommand(this);
    }
}

// ---------------------------------------------------------------------------------------------------------------

TOClient::TOClient() = default;

TOClient::~TOClient() {
    m_alive->store(false);
    deactivate();
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto* command : m_commands) {
        command->m_client = nullptr;
    }
    m_commands.clear();
}

void TOClient::SetActive(bool active) {
    if (active) {
        activate();
    } else {
        deactivate();
    }
}

void TOClient::SetConnectionFactory(TZentarClientConnectionFactory* factory) {
    deactivate();
    m_factory = factory;
}

void TOClient::SetClientName(const std::string& name) {
    deactivate();
    m_clientName.Set(name.substr(0, packet::MaxSenderName));
}

void TOClient::SetClientType(TClientType type) {
    deactivate();
    m_clientType = type;
}

void TOClient::SetPassWord(const std::string& password) {
    deactivate();
    m_password.Set(password);
}

void TOClient::SetMaxConnecion(unsigned count) {
    deactivate();
    m_maxConnecion = std::clamp(count, 1u, static_cast<unsigned>(MaxLinks));
}

void TOClient::SetTiming(const TClientTiming& timing) {
    if (Active()) {
        return;
    }
    m_timing = timing;
    m_timing.stepMs = std::max(m_timing.stepMs, 1);
    m_timing.supervisionMs = std::max(m_timing.supervisionMs, 1);
}

void TOClient::SetDispatcher(TDispatcher dispatcher) {
    std::lock_guard<std::mutex> guard(m_noticeLock);
    m_dispatcher = std::move(dispatcher);
}

TClientGuid TOClient::ClientGuid() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_guid;
}

std::vector<TLinkKind> TOClient::LinkKinds() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<TLinkKind> kinds;
    for (const auto& link : m_links) {
        kinds.push_back(link->Kind);
    }
    return kinds;
}

int64_t TOClient::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------------------------------
// Packets, queue and routing.

std::unique_ptr<TOPacket> TOClient::MakePacket(uint32_t command, int dataLen, const void* data) const {
    return BuildPacket(command, data, dataLen, m_clientName.Get(), RandomPacketMask());
}

bool TOClient::PushRoute(TOPacket& packet, const TOAbstractCommand& command) {
    const uint32_t count = packet.RouteCount();
    if (count >= static_cast<uint32_t>(packet::MaxRouteCount)) {
        return false;
    }
    packet.SetRoute(static_cast<int>(count), command.Identity());
    packet.SetRouteCount(count + 1);
    return true;
}

void TOClient::Enqueue(std::unique_ptr<TOPacket> packet) {
    std::lock_guard<std::mutex> guard(m_lock);
    enqueueLocked(std::move(packet));
}

bool TOClient::EnqueueIfActive(std::unique_ptr<TOPacket> packet) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!packet || !m_active.load()) {
        return false;
    }
    enqueueLocked(std::move(packet));
    return true;
}

void TOClient::Withdraw(uint32_t identity) {
    std::lock_guard<std::mutex> guard(m_lock);
    withdrawLocked(identity);
}

void TOClient::withdrawLocked(uint32_t identity) {
    auto routedTo = [identity](const TOPacket& packet) {
        const uint32_t count = packet.RouteCount();
        return count > 0 && count <= static_cast<uint32_t>(packet::MaxRouteCount) &&
               packet.Route(static_cast<int>(count - 1)) == identity;
    };
    m_queue.erase(
        std::remove_if(m_queue.begin(), m_queue.end(), [&](const Queued& queued) { return routedTo(*queued.packet); }),
        m_queue.end());
    // A packet handed to an idle link waits in Outgoing until that link's thread takes it under this lock.
    for (auto& link : m_links) {
        if (link->Outgoing && routedTo(*link->Outgoing)) {
            link->Outgoing.reset();
        }
    }
}

void TOClient::enqueueLocked(std::unique_ptr<TOPacket> packet) {
    if (!packet) {
        return;
    }
    if (m_queue.empty()) {
        for (auto& link : m_links) {
            if (link->Kind != TLinkKind::lkReceiveOnly && link->Idle.load()) {
                link->Idle = false;
                link->Outgoing = std::move(packet);
                link->WakeEvent.Set();
                return;
            }
        }
    }
    m_queue.push_back(Queued{std::move(packet), m_queueOrder++});
}

std::unique_ptr<TOPacket> TOClient::TakeNext() {
    std::lock_guard<std::mutex> guard(m_lock);
    return takeNextLocked();
}

std::unique_ptr<TOPacket> TOClient::takeNextLocked() {
    if (m_queue.empty()) {
        return nullptr;
    }
    // The queue is kept in arrival order, so the first of the highest priority is the oldest of them.
    auto best = m_queue.begin();
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->packet->SendPriority() > best->packet->SendPriority()) {
            best = it;
        }
    }
    auto packet = std::move(best->packet);
    m_queue.erase(best);
    return packet;
}

void TOClient::ClearQueue() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.clear();
}

size_t TOClient::QueueLength() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

int TOClient::IdleSendingLinks() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(std::count_if(m_links.begin(), m_links.end(), [](const auto& link) {
        return link->Kind != TLinkKind::lkReceiveOnly && link->Idle.load();
    }));
}

void TOClient::RegisterCommand(TOAbstractCommand* command) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::find(m_commands.begin(), m_commands.end(), command) == m_commands.end()) {
        m_commands.push_back(command);
    }
}

void TOClient::UnregisterCommand(TOAbstractCommand* command) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commands.erase(std::remove(m_commands.begin(), m_commands.end(), command), m_commands.end());
}

void TOClient::DispatchPacket(std::unique_ptr<TOPacket> packet) {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t count = packet ? packet->RouteCount() : 0;
    if (count == 0 || count > static_cast<uint32_t>(packet::MaxRouteCount)) {
        return;
    }
    const uint32_t target = packet->Route(static_cast<int>(count - 1));
    for (auto* command : m_commands) {
        if (command->Identity() == target) {
            packet->SetRouteCount(count - 1);
            command->HandleAnswer(std::move(packet));
            return;
        }
    }
}

void TOClient::failCommandsLocked() {
    // Under one lock: a command told that no answer will come has no packet left to send, so a request reported as
    // failed is never run by the server later (after a reconnection, say).
    for (auto* command : m_commands) {
        if (command->WantsLinkLoss()) {
            withdrawLocked(command->Identity());
            command->HandleAnswer(nullptr);
        }
    }
}

void TOClient::noteCarried(TClientLink& link, const TOPacket& packet) {
    // Requests carry the command's token below its identity; link traffic (keep-alive, Next) carries no route.
    const uint32_t count = packet.RouteCount();
    if (count < 2 || count > static_cast<uint32_t>(packet::MaxRouteCount)) {
        return;
    }
    const Carried entry{packet.Route(static_cast<int>(count - 1)), packet.Route(static_cast<int>(count - 2))};
    std::lock_guard<std::mutex> guard(m_lock);
    auto& list = link.Kind == TLinkKind::lkSendOnly ? m_carriedElsewhere : link.Carried;
    // A command runs one request at a time: its newer request replaces the older entry.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Carried& c) { return c.identity == entry.identity; }),
               list.end());
    list.push_back(entry);
}

void TOClient::failCarriedLocked(TClientLink& lost) {
    std::vector<Carried> failed;
    failed.swap(lost.Carried);
    if (lost.Kind != TLinkKind::lkSendOnly) {
        failed.insert(failed.end(), m_carriedElsewhere.begin(), m_carriedElsewhere.end());
        m_carriedElsewhere.clear();
    }
    for (const Carried& request : failed) {
        for (auto* command : m_commands) {
            if (command->Identity() == request.identity && command->WantsLinkLoss()) {
                command->HandleRequestLoss(request.token);
                break;
            }
        }
    }
}

void TOClient::newGuidLocked() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    for (size_t i = 0; i < m_guid.size(); i += 8) {
        uint64_t v = engine();
        std::memcpy(m_guid.data() + i, &v, 8);
    }
    m_guid[7] = static_cast<uint8_t>((m_guid[7] & 0x0F) | 0x40); // version 4 in the little-endian third part
    m_guid[8] = static_cast<uint8_t>((m_guid[8] & 0x3F) | 0x80);
}

// ---------------------------------------------------------------------------------------------------------------
// Notices.

void TOClient::PostError(const std::string& text) {
    postNotice(Notice::Error, text);
}

void TOClient::postNotice(Notice kind, const std::string& text) {
    std::lock_guard<std::mutex> guard(m_noticeLock);
    if (!m_dispatcher) {
        return;
    }
    auto alive = m_alive;
    m_dispatcher([this, alive, kind, text] {
        // The client may have been destroyed after posting; its flag is cleared first thing in the destructor,
        // on the same owner thread that runs this closure.
        if (alive->load()) {
            deliver(kind, text);
        }
    });
}

void TOClient::deliver(Notice kind, const std::string& text) {
    switch (kind) {
    case Notice::Connect:
        if (OnConnect) {
            OnConnect(*this);
        }
        break;
    case Notice::Disconnect:
        if (OnDisconnect) {
            OnDisconnect(*this);
        }
        break;
    case Notice::Accept:
        if (OnAccept) {
            OnAccept(*this);
        }
        break;
    case Notice::Error:
        if (OnError) {
            OnError(*this, text);
        }
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Activation.

void TOClient::activate() {
    if (!m_factory || m_active.load()) {
        return;
    }
    m_connectEvent.Reset();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        newGuidLocked();
        m_accepted = false;
        m_connected = false;
        m_lastSendMs = nowMs();
        m_lastReceiveMs = nowMs();
        m_active = true;
        m_links.clear();
        m_carriedElsewhere.clear();
        const unsigned count = m_maxConnecion.load();
        for (unsigned i = 0; i < count; ++i) {
            m_links.push_back(std::make_unique<TClientLink>(*this, LinkKindAt(static_cast<int>(i))));
        }
        // The threads start at once and wait for the lock we hold.
        for (auto& link : m_links) {
            TClientLink* l = link.get();
            l->thread = std::thread([this, l] { linkMain(*l); });
        }
    }
    m_live = std::make_unique<TClientLive>(*this);
    if (!m_asyncConnect.load()) {
        m_connectEvent.Wait();
        if (!m_connected.load()) {
            deactivate();
        }
    }
}

void TOClient::deactivate() {
    if (!m_active.load() && m_links.empty() && !m_live) {
        return;
    }
    m_live.reset(); // stops and joins the supervision thread
    std::vector<TClientLink*> exchange;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_active = false;
        for (auto& link : m_links) {
            link->Terminate(); // also aborts a connect attempt in progress
            link->StopRequested = true;
            if (link->Kind == TLinkKind::lkExchange && link->Connection) {
                exchange.push_back(link.get());
            }
        }
    }
    // Outside the client lock and bounded in time: a peer that stopped reading cannot hold up the shutdown.
    sendLogoffs(exchange);
    for (auto& link : m_links) {
        {
            std::lock_guard<std::mutex> guard(link->pauseLock);
            link->LogoffOffered = true;
        }
        link->pauseCv.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& link : m_links) {
            if (link->Connection) {
                link->Connection->Close();
            }
            link->WakeEvent.Set();
        }
    }
    // Every link thread is joined: the threads use this object until their last step.
    for (auto& link : m_links) {
        if (link->thread.joinable()) {
            link->thread.join();
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    failCommandsLocked();
    m_queue.clear();
    m_carriedElsewhere.clear();
    m_links.clear();
}

void TOClient::sendLogoffs(const std::vector<TClientLink*>& links) {
    if (links.empty()) {
        return;
    }
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(m_timing.logoffMs, 0));
    std::mutex watchLock;
    std::condition_variable watchCv;
    bool finished = false;
    bool expired = false;
    TZentarAbstractConnection* writing = nullptr; // the connection a logoff is being written to, under watchLock
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchLock);
        if (!watchCv.wait_until(lock, until, [&] { return finished; })) {
            expired = true;
            // Closing makes the blocked write fail; the link is being closed anyway.
            if (writing) {
                writing->Close();
            }
        }
    });
    for (TClientLink* link : links) {
        // The logoff must not be written into the middle of another packet: it waits for the link's send lock,
        // which also keeps the connection from being freed while it is written.
        std::unique_lock<std::mutex> sending(link->SendLock, std::try_to_lock);
        // Polled, not a timed lock: the wait is short and bounded, and a plain mutex is what the tools understand.
        while (!sending.owns_lock() && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sending.try_lock();
        }
        if (!sending.owns_lock()) {
            continue;
        }
        TZentarAbstractConnection* connection = link->Connection.get();
        if (!connection) {
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(watchLock);
            if (expired) {
                break;
            }
            writing = connection;
        }
        auto logoff = MakePacket(packet::CmdLogoff, 0, nullptr);
        connection->Write(logoff->Data(), logoff->Length());
        std::lock_guard<std::mutex> guard(watchLock);
        writing = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(watchLock);
        finished = true;
    }
    watchCv.notify_all();
    watchdog.join();
}

// ---------------------------------------------------------------------------------------------------------------
// Link thread.

bool TOClient::pauseSteps(TClientLink& link, long steps, const std::function<bool()>& keepWaiting) {
    const auto step = std::chrono::milliseconds(m_timing.stepMs);
    for (long i = 0; i < steps && keepWaiting(); ++i) {
        std::unique_lock<std::mutex> lock(link.pauseLock);
        if (link.pauseCv.wait_for(lock, step, [&link] { return link.Terminated.load(); })) {
            return false;
        }
    }
    return !link.Terminated.load();
}

void TOClient::linkMain(TClientLink& link) {
    constexpr long Unbounded = 1L << 40;
    while (!link.Terminated.load()) {
        TZentarClientConnectionFactory* factory = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_active.load() && !link.Terminated.load()) {
                factory = m_factory;
            }
        }
        // The attempt runs without the client lock: an unreachable host stalls this link only, never the owner,
        // the other links or the supervision; deactivation aborts it. A failed attempt is not reported: the
        // supervision's three-pass rule tells a waiting owner.
        std::unique_ptr<TZentarAbstractConnection> connection;
        if (factory) {
            connection = factory->CreateAbortableConnection(link.Abort);
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (connection && (!m_active.load() || link.Terminated.load())) {
                connection->Close(); // deactivated while connecting
                connection.reset();
            }
            link.FreshCycle = true;
            link.WaitForPeers = m_disconnectOnError.load();
            link.StopRequested = false;
            if (connection) {
                {
                    std::lock_guard<std::mutex> sending(link.SendLock);
                    link.Connection = std::move(connection);
                }
                m_lastReceiveMs = nowMs();
                ++m_linkCount;
                if (!m_connected.load()) {
                    m_connected = true;
                    // Posted before the blocked owner is woken, so the notice is queued when SetActive returns.
                    postNotice(Notice::Connect);
                    if (m_syncWait.load() == TSyncWait::swConnect && !m_asyncConnect.load()) {
                        m_connectEvent.Set();
                    }
                }
            }
        }
        if (!link.Connection) {
            pauseSteps(link, Unbounded, [&] { return link.WaitForPeers.load() && m_linkCount.load() > 0; });
        } else {
            serveConnection(link);
            if (link.Terminated.load()) {
                // Deactivation ended the link's service, possibly before the link got to wait for work. Its logoff
                // goes out over this connection, so the connection is kept until the logoff has been offered;
                // the offer is bounded in time.
                std::unique_lock<std::mutex> lock(link.pauseLock);
                link.pauseCv.wait(lock, [&link] { return link.LogoffOffered; });
            }
            disconnectLink(link);
            pauseSteps(link, Unbounded, [&] { return link.WaitForPeers.load(); });
        }
        const long pause = std::max<long>(100, static_cast<long>(m_timeControlOut.load()) * 20);
        pauseSteps(link, pause, [] { return true; });
    }
}

void TOClient::serveConnection(TClientLink& link) {
    // Nothing thrown here (an owner's handler under DispatchPacket, a failed allocation) leaves the link thread:
    // it becomes one error text and the connection ends as after any failure.
    try {
        if (!logon(link)) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_accepted.load()) {
                m_accepted = true;
                postNotice(Notice::Accept);
                if (m_syncWait.load() == TSyncWait::swAccept && !m_asyncConnect.load()) {
                    m_connectEvent.Set();
                }
            }
        }
        while (!link.StopRequested.load()) {
            workTurns(link);
            link.Idle = false;
        }
    } catch (const std::exception& e) {
        link.Idle = false;
        PostError(e.what());
    }
}

bool TOClient::logon(TClientLink& link) {
    uint8_t body[packet::LogonBodySize] = {};
    body[0] = static_cast<uint8_t>(link.Kind);
    body[1] = static_cast<uint8_t>(m_clientType.load());
    const TClientGuid guid = ClientGuid();
    std::memcpy(body + 2, guid.data(), guid.size());
    const std::string password = m_password.Get();
    const size_t passLen = std::min<size_t>(password.size(), packet::MaxLogonPassword);
    body[18] = static_cast<uint8_t>(passLen);
    std::memcpy(body + 19, password.data(), passLen);
    auto request = MakePacket(packet::CmdLogon, sizeof body, body);
    if (!SendPacket(link, *request)) {
        return false;
    }
    std::unique_ptr<TOPacket> answer;
    if (!ReceivePacket(link, answer)) {
        return false;
    }
    // A refusal is any other answer; it posts no error of its own.
    const uint32_t command = answer->Command();
    return (command == packet::CmdLogonAccepted || command == packet::CmdLogonAccepted2) &&
           answer->LastFlag() == packet::LastFlagFinal;
}

namespace {
// Packets an exchange link keeps on the way beyond the answer it is reading.
constexpr int ExchangeAhead = 1;
// The most one receive call asks for.
constexpr size_t ReceivePiece = 256 * 1024;
} // namespace

void TOClient::workTurns(TClientLink& link) {
    if (link.Kind == TLinkKind::lkReceiveOnly) {
        std::unique_ptr<TOPacket> incoming;
        if (!ReceivePacket(link, incoming)) {
            link.StopRequested = true;
            return;
        }
        DispatchPacket(std::move(incoming));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        link.Outgoing = takeNextLocked();
        if (!link.Outgoing) {
            link.Idle = true;
        } else {
            link.WakeEvent.Set();
        }
    }
    link.WakeEvent.Wait();
    std::unique_ptr<TOPacket> outgoing;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        outgoing = std::move(link.Outgoing);
        link.Idle = false;
    }
    // Sends the packet; one that fails goes back to the queue and ends the link's turn.
    auto sendOrRequeue = [&](std::unique_ptr<TOPacket>& packet) {
        if (SendPacket(link, *packet)) {
            packet.reset();
            return true;
        }
        Enqueue(std::move(packet));
        link.StopRequested = true;
        return false;
    };
    if (link.Kind != TLinkKind::lkExchange) {
        while (outgoing) {
            if (!sendOrRequeue(outgoing)) {
                return;
            }
            outgoing = TakeNext();
        }
        return;
    }
    if (!outgoing || !sendOrRequeue(outgoing)) {
        return;
    }
    // An exchange link gets one answer for every packet it sends. What follows an answer is chosen as soon as the
    // answer's command is known: queued packets first, else, unless the server said it has nothing more, Next. Up
    // to ExchangeAhead packets go out before the answers to the earlier ones have been read, so the server's next
    // answers are on their way while this one is read, checked and handed over.
    int outstanding = 1; // packets sent whose answers have not been read
    bool nothingMore = false;
    while (outstanding > 0) {
        std::unique_ptr<TOPacket> failed;
        auto sendAhead = [&](uint32_t command) {
            nothingMore = command == packet::CmdNothingMore;
            while (outstanding <= ExchangeAhead) {
                std::unique_ptr<TOPacket> next = TakeNext();
                if (next) {
                    nothingMore = false;
                } else if (nothingMore) {
                    break;
                } else {
                    next = MakePacket(packet::CmdNext, 0, nullptr);
                }
                if (!SendPacket(link, *next)) {
                    if (next->Command() != packet::CmdNext) {
                        failed = std::move(next);
                    }
                    return false;
                }
                ++outstanding;
            }
            return true;
        };
        std::unique_ptr<TOPacket> incoming;
        const bool received = ReceivePacket(link, incoming, sendAhead);
        if (failed) {
            Enqueue(std::move(failed));
        }
        if (!received) {
            link.StopRequested = true;
            return;
        }
        --outstanding;
        DispatchPacket(std::move(incoming));
        if (outstanding == 0) {
            // Whatever was queued while the last answer was handed over.
            outgoing = TakeNext();
            if (outgoing) {
                if (!sendOrRequeue(outgoing)) {
                    return;
                }
                outstanding = 1;
                nothingMore = false;
            }
        }
    }
}

void TOClient::disconnectLink(TClientLink& link) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (link.Connection) {
        link.Connection->Close();
        {
            // A logoff being written by deactivation holds the send lock; the close above has ended it.
            std::lock_guard<std::mutex> sending(link.SendLock);
            link.Connection.reset();
        }
        --m_linkCount;
    }
    failCarriedLocked(link);
    if (m_connected.load() && (m_disconnectOnError.load() || m_linkCount.load() == 0)) {
        if (link.FreshCycle.load()) {
            newGuidLocked();
        }
        for (auto& other : m_links) {
            if (other.get() == &link) {
                continue;
            }
            other->FreshCycle = false;
            other->StopRequested = true;
            if (other->Connection) {
                other->Connection->Close();
            }
            other->WakeEvent.Set();
        }
    }
    if (m_linkCount.load() == 0 && m_connected.load()) {
        m_accepted = false;
        m_connected = false;
        m_queue.clear();
        failCommandsLocked();
        postNotice(Notice::Disconnect);
        for (auto& other : m_links) {
            other->WaitForPeers = false;
        }
    }
}

bool TOClient::SendPacket(TClientLink& link, const TOPacket& packet) {
    m_lastSendMs = nowMs();
    TZentarAbstractConnection* connection = link.Connection.get();
    int written;
    {
        std::lock_guard<std::mutex> guard(link.SendLock);
        written = connection->Write(packet.Data(), packet.Length());
    }
    std::string error = connection->LastError();
    if (written == packet.Length() && error.empty()) {
        noteCarried(link, packet);
        return true;
    }
    PostError(error);
    return false;
}

bool TOClient::ReceivePacket(TClientLink& link, std::unique_ptr<TOPacket>& packet,
                             const std::function<bool(uint32_t)>& onHeader) {
    TZentarAbstractConnection* connection = link.Connection.get();
    TPacketReader reader;
    bool headerTold = false;
    for (;;) {
        if ((packet = reader.Take())) {
            return true;
        }
        if (reader.Failed()) {
            PostError(reader.Error());
            return false;
        }
        if (onHeader && !headerTold && reader.InBody()) {
            headerTold = true;
            if (!onHeader(reader.PendingCommand())) {
                return false;
            }
        }
        // The bytes go straight into the packet being assembled: no staging buffer, no second copy. They are taken
        // as they come, in bounded pieces, and every piece counts as progress: receive silence is time without a
        // byte, not time without a whole packet (a large packet over a slow link takes long but is not silent).
        const size_t wanted = std::min(reader.Wanted(), ReceivePiece);
        const int got = connection->ReadSome(reader.Space(), static_cast<int>(wanted));
        if (got <= 0 || static_cast<size_t>(got) > wanted) {
            PostError(connection->LastError());
            return false;
        }
        m_lastReceiveMs = nowMs();
        reader.Received(static_cast<size_t>(got));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Supervision thread.

void TOClient::supervise(TClientLive& live) {
    std::lock_guard<std::mutex> guard(m_lock);
    const bool connected = m_connected.load();
    live.notConnectedPasses = (m_active.load() && !connected) ? live.notConnectedPasses + 1 : 0;
    const int64_t now = nowMs();
    const int64_t out = m_timeControlOut.load();
    const int64_t in = m_timeControlIn.load();
    if (connected && out > 0 && now - m_lastSendMs.load() > out * 1000) {
        enqueueLocked(MakePacket(packet::CmdKeepAlive, 0, nullptr));
    }
    if (connected && in > 0 && now - m_lastReceiveMs.load() > in * 1000) {
        for (auto& link : m_links) {
            link->StopRequested = true;
            if (link->Connection) {
                link->Connection->Close();
            }
            link->WakeEvent.Set();
        }
        PostError(TimeoutError);
    }
    if (live.notConnectedPasses > 2) {
        m_queue.clear();
        failCommandsLocked();
        if (!m_asyncConnect.load()) {
            m_connectEvent.Set();
        }
        live.notConnectedPasses = 0;
    }
}

// ---------------------------------------------------------------------------------------------------------------

TOClient::TDispatcher TNoticeQueue::Dispatcher() {
    return [this](std::function<void()> notice) { Post(std::move(notice)); };
}

void TNoticeQueue::Post(std::function<void()> notice) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(std::move(notice));
    }
    m_cv.notify_all();
}

size_t TNoticeQueue::Pump() {
    size_t ran = 0;
    for (;;) {
        std::function<void()> notice;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_queue.empty()) {
                return ran;
            }
            notice = std::move(m_queue.front());
            m_queue.pop_front();
        }
        notice();
        ++ran;
    }
}

bool TNoticeQueue::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Pump();
        if (done()) {
            return true;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_cv.wait_until(lock, deadline, [this] { return !m_queue.empty(); })) {
            lock.unlock();
            Pump();
            return done();
        }
    }
}
