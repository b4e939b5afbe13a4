/*
 * Implements the abort signal for connection attempts, a locked text holder, and how factories
 * join and are tried within a chain. A factory joins through SetEnumerator, which inserts it by
 * Priority under the chain's lock and removes it from any old chain. The chain's
 * CreateAbortableConnection walks a copy of that list, asking each member in turn and keeping each
 * member's error text. It stops when a member returns a connection or the signal is set.
 */
#include "dbclient/UZentarAbstracts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

std::string TSharedText::Get() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
}

void TSharedText::Set(std::string text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_text = std::move(text);
}

TConnectAbort::TConnectAbort() {
    // If the pipe cannot be made, both ends stay -1. Abort then only sets the flag, and WaitHandle
    // returns -1.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
    }
}

TConnectAbort::~TConnectAbort() {
    for (int fd : m_pipe) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void TConnectAbort::Abort() {
    // exchange lets only the first Abort write. The write end is non-blocking, so Abort never
    // waits on the pipe.
    if (m_aborted.exchange(true) || m_pipe[1] < 0) {
        return;
    }
    const char byte = 1;
    // The pipe is empty before the first Abort, so the one byte always fits; nothing else is ever written.
    [[maybe_unused]] const ssize_t written = ::write(m_pipe[1], &byte, 1);
}

std::unique_ptr<TZentarAbstractConnection>
TZentarClientConnectionFactory::CreateAbortableConnection(const TConnectAbort& abort) {
    // The signal is checked only before the call; CreateConnection itself cannot be interrupted.
    if (abort.Aborted()) {
        return nullptr;
    }
    return CreateConnection();
}

TZentarClientConnectionFactory::~TZentarClientConnectionFactory() {
    // Leaving the chain here keeps the chain from holding a pointer to a destroyed member.
    SetEnumerator(nullptr);
}

void TZentarClientConnectionFactory::SetEnumerator(TZentarClientFactoryEnumerator* enumerator) {
    // Joining the same chain again does nothing. A chain that listed itself would make its own
    // CreateAbortableConnection call itself without end.
    if (enumerator == m_enumerator || enumerator == this) {
        return;
    }
    if (m_enumerator) {
        m_enumerator->RemoveFactory(this);
    }
    m_enumerator = enumerator;
    if (m_enumerator) {
        m_enumerator->AddFactory(this);
    }
}

TZentarClientFactoryEnumerator::~TZentarClientFactoryEnumerator() {
    // Clearing the back pointers stops members destroyed later from calling RemoveFactory on this
    // destroyed chain.
    for (auto* factory : Factories()) {
        factory->m_enumerator = nullptr;
    }
}

std::vector<TZentarClientConnectionFactory*> TZentarClientFactoryEnumerator::Factories() const {
    std::lock_guard<std::mutex> guard(m_listLock);
    // Returns a copy, so callers iterate without holding the lock while members join or leave.
    return m_factories;
}

std::unique_ptr<TZentarAbstractConnection> TZentarClientFactoryEnumerator::CreateConnection() {
    const TConnectAbort never;
    return CreateAbortableConnection(never);
}

std::unique_ptr<TZentarAbstractConnection>
TZentarClientFactoryEnumerator::CreateAbortableConnection(const TConnectAbort& abort) {
    // With no members the error stays EmptyListError. Otherwise it ends as the error of the last
    // member tried.
    SetLastError(EmptyListError);
    for (auto* factory : Factories()) {
        if (abort.Aborted()) {
            return nullptr;
        }
        auto connection = factory->CreateAbortableConnection(abort);
        SetLastError(factory->LastError());
        if (connection) {
            return connection;
        }
    }
    return nullptr;
}

void TZentarClientFactoryEnumerator::AddFactory(TZentarClientConnectionFactory* factory) {
    std::lock_guard<std::mutex> guard(m_listLock);
    // Inserts before the first member with a strictly lower priority, so equal priorities keep
    // joining order. For example, adding 4 to [5, 3] gives [5, 4, 3].
    auto pos = std::find_if(m_factories.begin(), m_factories.end(), [factory](TZentarClientConnectionFactory* f) {
        return f->Priority() < factory->Priority();
    });
    m_factories.insert(pos, factory);
}

void TZentarClientFactoryEnumerator::RemoveFactory(TZentarClientConnectionFactory* factory) {
    std::lock_guard<std::mutex> guard(m_listLock);
    m_factories.erase(std::remove(m_factories.begin(), m_factories.end(), factory), m_factories.end());
}
