#pragma once

// Request/answer commands over a TOClient: TOCommand sends one request and blocks until the answer routed back to
// it has arrived (or the link is lost); TODBCommand additionally hands the answers of a running query to the
// result table (TOTable) that sent it.
//
// Threads: ExecuteCommand blocks the calling (owner) thread; HandleAnswer runs on a link thread under the client
// lock. Waiting and Answer are guarded by the command's answer lock.
// Wait hook: an opener may install a hook that is called on the waiting thread every WaitHookIntervalMs while it
// waits (the station keeps its windows painted with it). Without a hook the wait is a plain block. The hook must not
// start another request on the same command.

#include "dbclient/UOClient.h"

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

    TOCommand() = default;
    ~TOCommand() override;

    // Sends a request and waits without a time limit for its answer. Returns the answer packet (owned by the
    // caller; its body starts at offset 66), or nullptr when the link was lost or the client was deactivated.
    std::unique_ptr<TOPacket> ExecuteCommand(uint32_t command, int dataLen, const void* data);
    // ExecuteCommand when OClient is set and connected, otherwise nullptr at once.
    virtual std::unique_ptr<TOPacket> TryExecuteCommand(uint32_t command, int dataLen, const void* data);

    void HandleAnswer(std::unique_ptr<TOPacket> packet) override;
    bool WantsLinkLoss() const override { return true; }

    // Owner thread, while no request is under way.
    void SetWaitHook(TWaitHook hook) { m_waitHook = std::move(hook); }
    const TWaitHook& WaitHook() const { return m_waitHook; }

    // Used by the result table. Sets or clears Waiting; AcceptAnswer clears it when it signals.
    void SetWaiting(bool value);
    // Waits for AnswerEvent, calling hook (if any) every WaitHookIntervalMs.
    void WaitForAnswer(const TWaitHook& hook);
    // Signals AnswerEvent when Waiting, and clears Waiting.
    void WakeIfWaiting();

protected:
    std::mutex m_answerLock;
    bool m_waiting = false;
    std::unique_ptr<TOPacket> m_answer;
    TAutoEvent m_answerEvent;
    TWaitHook m_waitHook;
};

class TODBCommand : public TOCommand {
public:
    TODBCommand() = default;
    ~TODBCommand() override;

    // Link thread: the running query's table takes the packet; without one it is an ordinary answer.
    void HandleAnswer(std::unique_ptr<TOPacket> packet) override;

    // The table whose query is running, or nullptr. Set and cleared by the table under QueryLock; read on link
    // threads under the client lock.
    TOTable* Table() const;
    void SetTable(TOTable* table);
    // Serialises the tables sharing this command; re-entrant on one thread.
    std::recursive_mutex& QueryLock() { return m_queryLock; }

    // Owner thread: the tables whose ODBCommand is this command; each is told when the command goes away.
    void AddUser(TOTable* table);
    void RemoveUser(TOTable* table);

private:
    std::vector<TOTable*> m_users;
    std::recursive_mutex m_queryLock;
    mutable std::mutex m_tableLock;
    TOTable* m_table = nullptr;
};
