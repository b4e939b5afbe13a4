#include "dbclient/UOCommand.h"

#include "dbclient/UOTable.h"

#include <algorithm>
#include <chrono>

TOCommand::~TOCommand() {
    SetOClient(nullptr);
}

std::unique_ptr<TOPacket> TOCommand::ExecuteCommand(uint32_t command, int dataLen, const void* data) {
    TOClient* client = OClient();
    if (!client) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_answerLock);
        m_answer.reset();
        m_waiting = true;
    }
    m_answerEvent.Reset();
    auto packet = client->MakePacket(command, dataLen, data);
    TOClient::PushRoute(*packet, *this);
    client->Enqueue(std::move(packet));
    for (;;) {
        WaitForAnswer(m_waitHook);
        std::lock_guard<std::mutex> guard(m_answerLock);
        // A stale signal of an earlier request leaves Waiting set: wait on.
        if (!m_waiting) {
            return std::move(m_answer);
        }
    }
}

std::unique_ptr<TOPacket> TOCommand::TryExecuteCommand(uint32_t command, int dataLen, const void* data) {
    if (!OClient() || !OClient()->Connected()) {
        return nullptr;
    }
    return ExecuteCommand(command, dataLen, data);
}

void TOCommand::HandleAnswer(std::unique_ptr<TOPacket> packet) {
    std::lock_guard<std::mutex> guard(m_answerLock);
    m_answer = std::move(packet);
    if (m_waiting) {
        m_waiting = false;
        m_answerEvent.Set();
    }
}

void TOCommand::SetWaiting(bool value) {
    std::lock_guard<std::mutex> guard(m_answerLock);
    m_waiting = value;
}

void TOCommand::WakeIfWaiting() {
    std::lock_guard<std::mutex> guard(m_answerLock);
    if (m_waiting) {
        m_waiting = false;
        m_answerEvent.Set();
    }
}

void TOCommand::WaitForAnswer(const TWaitHook& hook) {
    // The packets of a long answer follow one another within microseconds: a short spin takes the next one
    // without putting the thread to sleep and waking it again for every packet.
    if (m_answerEvent.SpinFor(std::chrono::microseconds(AnswerSpinUs)))
        return;
    if (!hook) {
        m_answerEvent.Wait();
        return;
    }
    while (!m_answerEvent.WaitFor(std::chrono::milliseconds(WaitHookIntervalMs))) {
        hook();
    }
}

TODBCommand::~TODBCommand() {
    SetOClient(nullptr);
    const std::vector<TOTable*> users = m_users;
    for (TOTable* table : users)
        table->Notification(this);
}

void TODBCommand::AddUser(TOTable* table) {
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

void TODBCommand::HandleAnswer(std::unique_ptr<TOPacket> packet) {
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        if (m_table) {
            m_table->AcceptAnswer(std::move(packet));
            return;
        }
    }
    TOCommand::HandleAnswer(std::move(packet));
}
