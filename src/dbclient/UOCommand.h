#pragma once

// Request/answer commands over a TOClient: TOCommand sends one request and blocks until the answer routed back to
// it has arrived, the link that carried it is lost, or its deadline passes; TODBCommand additionally hands the
// answers of a running query to the result table (TOTable) that sent it.
//
// Requests: every request gets a token of its own, pushed below the command's identity on the route stack; the
// server copies the stack into every answer packet. A packet whose token is not that of the running request (the
// rest of an abandoned query, the late answer of a request that timed out) is dropped, never taken by the next
// request. Giving up a request also withdraws its packets that have not been sent.
//
// Threads: ExecuteCommand blocks the calling (owner) thread; HandleAnswer runs on a link thread under the client
// lock. The request state (token, answer, outcome) and the wake-up are one state under the command's answer lock,
// waited for with one predicate, so no wake-up is lost.
// Wait hook: an opener may install a hook that is called on the waiting thread every WaitHookIntervalMs while it
// waits (the station keeps its windows painted with it). Without a hook the wait is a plain block. The hook must not
// start another request on the same command. It may delete the command (or the table waiting on it): the waiting
// frame notices and returns without touching the deleted object (see TOTable).

#include "dbclient/UOClient.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using TWaitHook = std::function<void()>;

class TOTable;

class TOCommand : public TOAbstractCommand {
public:
    static constexpr int WaitHookIntervalMs = 30;
    static constexpr int AnswerSpinUs = 50; // polling before a wait for an answer sleeps
    static constexpr int DefaultAnswerTimeoutMs = 60000;

    // How a wait for an answer ended.
    enum class TWaitResult { Signalled, TimedOut, Destroyed };

    TOCommand();
    ~TOCommand() override;

    // Sends a request and waits for its answer. Returns the answer packet (owned by the caller; its body starts at
    // offset 66), or nullptr at once when there is no client or it is not active, and nullptr when the link that
    // carried the request was lost, the client was deactivated, the deadline passed (TimedOut() then reads true) or
    // the command was deleted by the wait hook (the caller must then not touch it).
    std::unique_ptr<TOPacket> ExecuteCommand(uint32_t command, int dataLen, const void* data);
    // ExecuteCommand when OClient is set and connected, otherwise nullptr at once.
    virtual std::unique_ptr<TOPacket> TryExecuteCommand(uint32_t command, int dataLen, const void* data);

    void HandleAnswer(std::unique_ptr<TOPacket> packet) override;
    void HandleRequestLoss(uint32_t token) override;
    bool WantsLinkLoss() const override { return true; }

    // Owner thread, while no request is under way.
    void SetWaitHook(TWaitHook hook) { m_waitHook = std::move(hook); }
    const TWaitHook& WaitHook() const { return m_waitHook; }
    // The deadline of a request: it is given up after this many milliseconds without a packet for it (counted
    // from the request, then from its last answer packet, so a long answer keeps its request alive). 0 = none.
    int AnswerTimeoutMs() const;
    void SetAnswerTimeoutMs(int ms);
    // Whether the last request ended because its deadline passed.
    bool TimedOut() const;

    // --- Used by the result table; owner thread unless said otherwise.
    // Starts a request: a fresh token, nothing answered yet; from now on packets of earlier requests are dropped.
    uint32_t BeginRequest();
    // Builds the request packet (token, then identity on the route) and queues it; false when the client is missing
    // or not active (the request then failed at once).
    bool SendRequest(uint32_t token, uint32_t command, int dataLen, const void* data);
    // Ends the request with `token` (when it is still the running one): later packets for it are dropped and its
    // packets not yet sent are withdrawn.
    void EndRequest(uint32_t token);
    // Marks the running request as timed out (the caller gives it up).
    void SetTimedOut();
    // Waits until something happened for the running request (a packet, its loss) or its deadline passed, calling
    // hook (if any) every WaitHookIntervalMs. Returns Destroyed, touching nothing, when the hook deleted the command.
    TWaitResult WaitForAnswer(const TWaitHook& hook);
    // Any thread: wakes the waiting thread.
    void WakeIfWaiting();

protected:
    // Under m_answerLock: whether the packet belongs to the running request; if so its token entry is taken off
    // and the deadline restarts.
    bool acceptPacketLocked(TOPacket& packet);
    void wakeLocked();
    // Under m_answerLock: a packet of the running request, or nullptr for its loss. The plain command keeps the
    // first as its answer; the query command hands everything to the running table.
    virtual void deliverLocked(std::unique_ptr<TOPacket> packet);

    mutable std::mutex m_answerLock;
    std::condition_variable m_answerCv;
    uint32_t m_token = 0;                 // the running request's token; 0 when none runs
    bool m_done = false;                  // the running request has its answer or was lost
    bool m_pulse = false;                 // something happened since the waiter last looked
    std::atomic<bool> m_pulseHint{false}; // m_pulse as last written, read without the lock while spinning
    bool m_timedOut = false;
    int m_answerTimeoutMs = DefaultAnswerTimeoutMs;
    std::chrono::steady_clock::time_point m_lastProgress;
    std::unique_ptr<TOPacket> m_answer;
    TWaitHook m_waitHook;
    // Cleared by the destructor; a waiting frame keeps a copy to learn that the hook deleted the command.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class TODBCommand : public TOCommand {
public:
    TODBCommand() = default;
    ~TODBCommand() override;

    // The table whose query is running, or nullptr. Set and cleared by the table under QueryLock; read on link
    // threads under the client lock.
    TOTable* Table() const;
    void SetTable(TOTable* table);
    // Serialises the tables sharing this command; re-entrant on one thread. A running query holds it through
    // QueryLockHandle, so that the lock outlives a command deleted while the query waits.
    std::recursive_mutex& QueryLock() { return *m_queryLock; }
    std::shared_ptr<std::recursive_mutex> QueryLockHandle() const { return m_queryLock; }

    // Owner thread: the tables whose ODBCommand is this command; each is told when the command goes away.
    void AddUser(TOTable* table);
    void RemoveUser(TOTable* table);

protected:
    // Link thread: the running query's table takes the packet (or the loss); without one it is an ordinary answer.
    void deliverLocked(std::unique_ptr<TOPacket> packet) override;

private:
    std::vector<TOTable*> m_users;
    std::shared_ptr<std::recursive_mutex> m_queryLock = std::make_shared<std::recursive_mutex>();
    mutable std::mutex m_tableLock;
    TOTable* m_table = nullptr;
};
