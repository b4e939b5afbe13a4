#pragma once

class QSqlDatabase;

// SQLite's own busy wait sleeps in growing steps of up to 100 ms: a commit that finds the write lock held for 9 ms
// (a checkpoint finishing on another connection) waits 18 ms, one that finds it held for 55 ms waits 78 ms.
// This wait retries every fraction of a millisecond instead, so a waiting commit goes on within a moment of the
// lock's release, and gives up with SQLITE_BUSY after timeoutMs as before. Set it after every open (the driver
// sets its own wait on open). False when the connection is not an open SQLite connection.
bool SetFineBusyWait(const QSqlDatabase& db, int timeoutMs);
