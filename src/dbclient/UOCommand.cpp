/*
 * Sends one request over a TOClient and blocks the owner thread until a link thread delivers its
 * answer, reports its loss, or the deadline passes. BeginRequest gives the request a fresh token
 * and resets the shared state. SendRequest pushes the token, then the command's identity, onto the
 * packet route. HandleAnswer and HandleRequestLoss check the token under m_answerLock and hand
 * matches to deliverLocked, which records the outcome and pulses the waiter. WaitForAnswer spins
 * briefly and then sleeps on the condition variable, and EndRequest drops the token. TODBCommand
 * reroutes delivered packets to the table whose query is running.
 */
#include "dbclient/UOCommand.h"

#include "dbclient/UOTable.h"

#include <algorithm>
#include <atomic>

namespace {
using Clock = std::chrono::steady_clock;

// Tokens come from one process-wide counter, so concurrent commands get different tokens until it
// wraps. Zero is skipped because m_token == 0 means that no request is running: after 4294967295
// the counter yields 0 and the loop takes 1.
uint32_t newToken() {
    static std::atomic<uint32_t> next{0};
    uint32_t token;
    do {
        token = ++next;
    } while (token == 0);
    return token;
}
} // namespace

TOCommand::TOCommand() : m_lastProgress(Clock::now()) {}

TOCommand::~TOCommand() {
    *m_alive = false;
    SetOClient(nullptr);
}

int TOCommand::AnswerTimeoutMs() const {
    std::lock_guard<std::mutex> guard(m_answerLock);
    return m_answerTimeoutMs;
}

void TOCommand::SetAnswerTimeoutMs(int ms) {
    std::lock_guard<std::mutex> guard(m_answerLock);
    // Negative values clamp to 0, which WaitForAnswer reads as no deadline.
    m_answerTimeoutMs = std::max(ms, 0);
}

bool TOCommand::TimedOut() const {
    std::lock_guard<std::mutex> guard(m_answerLock);
    return m_timedOut;
}

void TOCommand::SetTimedOut() {
    std::lock_guard<std::mutex> guard(m_answerLock);
    m_timedOut = true;
}

// From the moment the new token is stored, HandleAnswer drops packets carrying any earlier token.
// The reset m_done lets the first delivery for this request through.
uint32_t TOCommand::BeginRequest() {
    std::lock_guard<std::mutex> guard(m_answerLock);
    m_token = newToken();
    m_done = false;
    m_answer.reset();
    m_timedOut = false;
    m_pulse = false;
    m_pulseHint.store(false, std::memory_order_relaxed);
    m_lastProgress = Clock::now();
    return m_token;
}

bool TOCommand::SendRequest(uint32_t token, uint32_t command, int dataLen, const void* data) {
    TOClient* client = OClient();
    if (!client || !client->Active()) {
        return false;
    }
    // The token goes at index count, and PushRoute adds the identity above it. The check leaves
    // room for both entries: with count equal to MaxRouteCount - 1 the request fails.
    auto packet = client->MakePacket(command, dataLen, data);
    // The token sits right below the identity: the client takes the identity off to find this command, the
    // command takes the token off to find the request.
    const uint32_t count = packet->RouteCount();
    if (count + 2 > static_cast<uint32_t>(packet::MaxRouteCount)) {
        return false;
    }
    packet->SetRoute(static_cast<int>(count), token);
    packet->SetRouteCount(count + 1);
    TOClient::PushRoute(*packet, *this);
    // False here means the client stopped being active after the check above; ExecuteCommand then
    // ends the request.
    return client->EnqueueIfActive(std::move(packet));
}

void TOCommand::EndRequest(uint32_t token) {
    {
        std::lock_guard<std::mutex> guard(m_answerLock);
        // A zero or outdated token returns at once, so a second EndRequest for the same request
        // changes nothing.
        if (token == 0 || token != m_token) {
            return;
        }
        m_token = 0;
    }
    // Not under the answer lock: the client lock comes first in the lock order.
    if (TOClient* client = OClient()) {
        client->Withdraw(Identity());
    }
}

std::unique_ptr<TOPacket> TOCommand::ExecuteCommand(uint32_t command, int dataLen, const void* data) {
    TOClient* client = OClient();
    if (!client || !client->Active()) {
        return nullptr;
    }
    const uint32_t token = BeginRequest();
    if (!SendRequest(token, command, dataLen, data)) {
        // Clearing the token makes sure no later packet is taken as this request's answer.
        EndRequest(token);
        return nullptr;
    }
    // A copy: the hook may delete this command, and with it the member.
    const TWaitHook hook = m_waitHook;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_answerLock);
            // m_done is checked before every wait because delivery may happen before the wait
            // starts. A loss arrives as done with a null answer.
            if (m_done) {
                auto answer = std::move(m_answer);
                // The lock is released first because EndRequest takes m_answerLock itself and then
                // the client lock.
                lock.unlock();
                EndRequest(token);
                return answer;
            }
        }
        switch (WaitForAnswer(hook)) {
        case TWaitResult::Destroyed:
            // The command is gone, so no EndRequest and no member access happen here.
            return nullptr;
        case TWaitResult::TimedOut:
            SetTimedOut();
            EndRequest(token);
            return nullptr;
        case TWaitResult::Signalled:
            // A pulse can also come from WakeIfWaiting, or from a packet handed to a table without
            // setting m_done, so the loop checks again.
            break;
        }
    }
}

std::unique_ptr<TOPacket> TOCommand::TryExecuteCommand(uint32_t command, int dataLen, const void* data) {
    // Connected is required here in addition to the Active check that ExecuteCommand makes.
    if (!OClient() || !OClient()->Connected()) {
        return nullptr;
    }
    return ExecuteCommand(command, dataLen, data);
}

bool TOCommand::acceptPacketLocked(TOPacket& packet) {
    const uint32_t count = packet.RouteCount();
    // The client has already taken the identity off, so the running token must be the top entry.
    // With a count of 3, index 2 must hold the token, and the count then drops to 2.
    if (m_token == 0 || count == 0 || count > static_cast<uint32_t>(packet::MaxRouteCount) ||
        packet.Route(static_cast<int>(count - 1)) != m_token) {
        return false;
    }
    packet.SetRouteCount(count - 1);
    m_lastProgress = Clock::now();
    return true;
}

void TOCommand::wakeLocked() {
    m_pulse = true;
    // The release store pairs with the acquire load in the spin loop of WaitForAnswer.
    m_pulseHint.store(true, std::memory_order_release);
    m_answerCv.notify_all();
}

void TOCommand::HandleAnswer(std::unique_ptr<TOPacket> packet) {
    std::lock_guard<std::mutex> guard(m_answerLock);
    // A packet of another request (abandoned, timed out) is dropped; a loss matters only while a request runs.
    if (packet ? !acceptPacketLocked(*packet) : m_token == 0) {
        return;
    }
    deliverLocked(std::move(packet));
}

// A loss names its token, and a loss for anything but the running request is ignored.
void TOCommand::HandleRequestLoss(uint32_t token) {
    std::lock_guard<std::mutex> guard(m_answerLock);
    if (token == 0 || token != m_token) {
        return;
    }
    deliverLocked(nullptr);
}

void TOCommand::deliverLocked(std::unique_ptr<TOPacket> packet) {
    // Only the first delivery counts. Later packets, or a loss after the answer, are dropped until
    // BeginRequest resets m_done.
    if (m_done) {
        return;
    }
    m_answer = std::move(packet);
    m_done = true;
    wakeLocked();
}

void TOCommand::WakeIfWaiting() {
    std::lock_guard<std::mutex> guard(m_answerLock);
    // The pulse is set even when nobody waits, so the next WaitForAnswer returns Signalled at
    // once.
    wakeLocked();
}

TOCommand::TWaitResult TOCommand::WaitForAnswer(const TWaitHook& hook) {
    // The local copy of the shared pointer keeps the flag readable after the destructor has run.
    const std::shared_ptr<bool> alive = m_alive;
    // The packets of a long answer follow one another within microseconds: a short spin takes the next one
    // without putting the thread to sleep and waking it again for every packet.
    const auto spinUntil = Clock::now() + std::chrono::microseconds(AnswerSpinUs);
    while (!m_pulseHint.load(std::memory_order_acquire) && Clock::now() < spinUntil) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock<std::mutex> lock(m_answerLock);
    for (;;) {
        // The pulse is consumed, so each event produces one Signalled return.
        if (m_pulse) {
            m_pulse = false;
            m_pulseHint.store(false, std::memory_order_relaxed);
            return TWaitResult::Signalled;
        }
        const auto now = Clock::now();
        // With a hook the thread wakes every 30 ms to call it. Without one it wakes only for the
        // deadline or after 60 s.
        auto wake = now + (hook ? std::chrono::milliseconds(WaitHookIntervalMs) : std::chrono::milliseconds(60000));
        if (m_token != 0 && m_answerTimeoutMs > 0) {
            // The deadline counts from the last accepted packet. With a 60000 ms timeout and 59990
            // ms already elapsed, wake becomes the deadline 10 ms ahead, and the next pass returns
            // TimedOut.
            const auto deadline = m_lastProgress + std::chrono::milliseconds(m_answerTimeoutMs);
            if (now >= deadline) {
                return TWaitResult::TimedOut;
            }
            wake = std::min(wake, deadline);
        }
        // wait_until returns the predicate: true means a pulse, which the next pass reports. False
        // without a hook just re-checks the deadline.
        if (m_answerCv.wait_until(lock, wake, [this] { return m_pulse; }) || !hook) {
            continue;
        }
        // The hook runs unlocked because it may delete the command and with it this mutex. The
        // lock is taken again only after the alive flag proves the object still exists.
        lock.unlock();
        hook();
        if (!*alive) {
            return TWaitResult::Destroyed;
        }
        lock.lock();
    }
}

TODBCommand::~TODBCommand() {
    SetOClient(nullptr);
    // The copy lets each table's Notification change m_users without disturbing this loop.
    const std::vector<TOTable*> users = m_users;
    for (TOTable* table : users)
        table->Notification(this);
}

void TODBCommand::AddUser(TOTable* table) {
    // Adding a table that is already listed does nothing.
    if (std::find(m_users.begin(), m_users.end(), table) == m_users.end())
        m_users.push_back(table);
}

void TODBCommand::RemoveUser(TOTable* table) {
    m_users.erase(std::remove(m_users.begin(), m_users.end(), table), m_users.end());
}

TOTable* TODBCommand::Table() const {
    std::lock_guard<std::mutex> guard(m_tableLock);
    return m_table;
}

void TODBCommand::SetTable(TOTable* table) {
    std::lock_guard<std::mutex> guard(m_tableLock);
    m_table = table;
}

// Runs under m_answerLock, so the table lock always comes after the answer lock. With a table,
// every packet and the null loss go to its queue and m_done stays unset, so the waiter is only
// pulsed.
void TODBCommand::deliverLocked(std::unique_ptr<TOPacket> packet) {
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        if (m_table) {
            m_table->queueAnswer(std::move(packet));
            wakeLocked();
            return;
        }
    }
    TOCommand::deliverLocked(std::move(packet));
}
