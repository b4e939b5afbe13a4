#include "data/uSqliteBusyWait.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sqlite3.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// count is 0 on the first retry of each wait; the limit travels in the handler's argument, so nothing has to
// outlive the connection. A connection is used by one thread at a time, and a thread waits for one lock at a time.
int fineBusyWait(void* limitMs, int count) {
    thread_local Clock::time_point since;
    const Clock::time_point now = Clock::now();
    if (count == 0) {
        since = now;
    }
    if (now - since >= std::chrono::milliseconds(reinterpret_cast<std::intptr_t>(limitMs))) {
        return 0;
    }
    // Locks are held for microseconds (a commit) or a few milliseconds (a checkpoint's last steps).
    std::this_thread::sleep_for(std::chrono::microseconds(count < 50 ? 100 : 500));
    return 1;
}

} // namespace

bool SetFineBusyWait(const QSqlDatabase& db, int timeoutMs) {
    if (!db.isOpen() || db.driver() == nullptr) {
        return false;
    }
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0) {
        return false;
    }
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.data());
    if (connection == nullptr) {
        return false;
    }
    return sqlite3_busy_handler(connection, &fineBusyWait,
                                reinterpret_cast<void*>(static_cast<std::intptr_t>(timeoutMs > 0 ? timeoutMs : 0))) ==
           SQLITE_OK;
}
