#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "data/uDivision.h"
#include "data/uKeyedList.h"
#include "data/uMessageKolvex.h"
#include "data/uNamedRecord.h"
#include "data/uPerson.h"
#include "data/uSqliteStatement.h"
#include "platform/DateTime.h"

// Identity of the central database the cache was filled from (dbinfo row "GUIDDataBase"); empty at start.
extern QString DBGuid;
// Change time of the last person taken over from the central database (dbinfo row "person"); 0 at start.
extern TDateTime LastChangeTime;

// The client name the central server sees: "Nomik\\" and the computer's name (up to its first dot), at most 15
// characters of it.
QString StationClientName(const QString& hostName);

// What a long cache operation reports after every item: the step's caption and its position in per cent.
struct TProgressLoad {
    QString Text;
    double Position = 0;
};

// A cache operation that lets database errors pass raises this, carrying the database's own error text.
class EDataBaseError : public std::runtime_error {
public:
    explicit EDataBaseError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct TCacheTable;
class TCacheCheckpointer;
struct TDataBaseLink;
struct TStagedReload;
class TOClient;
class TOTable;
class TCentralQuery;

// The data module of the local cache: one SQLite connection to CacheDir + "Cache.db" (WAL journal), the seven
// cache tables and the row operations the rest of the station calls. Main thread only.
//
// Error contract, per operation:
// - Add*, Delete* and AddProtocolEntry swallow every error and return False.
// - Update*, the loaders, the dbinfo operations, CreateLocalDB and ReplayProtocol let database errors pass as
//   EDataBaseError. The loaders, the dbinfo writes and ReplayProtocol first check that their table can be opened
//   (the file exists, is a SQLite database and holds the table) and return False (or nothing) when it cannot;
//   the dbinfo reads report such a table as "not found".
// Every value reaches SQL as a bound parameter; table and column names come from this module only.
//
// Re-entry: the loaders fire OnProgressLoad after every row, and the owner's handler processes pending events, so
// an event's AddProtocolEntry may run in the middle of a loader's read. Writes therefore never wait for the read:
// each one outside a bulk scope runs in an explicit transaction, which SQLite commits at once even while a read
// statement of the same connection is still pending.
class TDataBase : public QObject {
    Q_OBJECT
public:
    using TMessageEvent = std::function<void(TDataBase* sender, TMessageKolvex& msg)>;
    using TProgressEvent = std::function<void(TDataBase* sender, const TProgressLoad& progress)>;

    explicit TDataBase(QObject* owner = nullptr);
    ~TDataBase() override;
    TDataBase(const TDataBase&) = delete;
    TDataBase& operator=(const TDataBase&) = delete;

    // Set and cleared by the owner. OnMessage gets every replayed protocol row; the routing may write its reader
    // text, computer name and colour into the message.
    TMessageEvent OnMessage;
    TProgressEvent OnProgressLoad;

    // CacheDir + "Cache.db".
    static QString CacheFileName();
    bool CacheFileExists() const;
    // The thread that moves the log into the file while the cache is open (null before), for its figures.
    const TCacheCheckpointer* Checkpointer() const { return m_checkpointer.get(); }

    // Creates the cache file when missing and every missing table of person, dbinfo, company, division, protocol,
    // post and groups. Existing tables stay as they are. Raises when the folder or the file cannot be created or
    // opened, and when the file exists but is not a SQLite database (the file is then left untouched).
    void CreateLocalDB();

    // The names of the cache's tables in lower case; empty when the file cannot be opened.
    QStringList TableNames();
    // Drops one of the seven cache tables (name compared without regard to case). Raises on a database error and
    // on a name that is not a cache table.
    void DropTable(const QString& table);

    bool AddPerson(const TPerson& p);
    bool AddCompany(const TCompany& c);
    bool AddDivision(const TDivision& d);
    bool AddPost(const TPost& p);
    bool AddGroup(const TGroup& g);

    // Rewrites every column but sFoto of the first row with the person's ID; appends the person when there is
    // none. True only when an existing row was rewritten; raises when neither the rewrite nor the append succeeds.
    bool UpdatePerson(const TPerson& p);
    // Rewrite ID and Name (a division also GroupID) of the first row with the ID; False when there is none.
    bool UpdateCompany(const TCompany& c);
    bool UpdateDivision(const TDivision& d);
    bool UpdatePost(const TPost& p);
    bool UpdateGroup(const TGroup& g);

    // Delete the first row whose ID equals the decimal text; True also when no row matched.
    bool DeletePerson(const QString& idText);
    bool DeleteCompany(const QString& idText);
    bool DeleteDivision(const QString& idText);
    bool DeletePost(const QString& idText);
    bool DeleteGroup(const QString& idText);

    // Appends the event's protocol row; the row is committed when this returns True.
    bool AddProtocolEntry(const TMessageKolvex& msg);
    // The rows of several events in one transaction: all committed when this returns True, none when False (also
    // while a bulk scope is open: AddProtocolEntry then stores each as it always does).
    bool AddProtocolEntries(const std::vector<TMessageKolvex>& msgs);
    // Fires OnMessage for every protocol row stored when the replay starts, in EventTime order (rows of the same
    // time in the order stored), its person copied from PersonList (an empty person when the row's is not listed).
    // When OnReplayProtocol is set, the whole replay is handed to it instead.
    void ReplayProtocol();
    // The rows ReplayProtocol delivers, in its order, each handed to visit as a fresh message. With a caption,
    // OnProgressLoad reports the share of the rows read whenever its whole per cent changes (not after every row:
    // the owner's handler processes pending events, which would cost more than the row itself).
    using TProtocolRowVisitor = std::function<void(TMessageKolvex& msg)>;
    void ReadProtocol(const TProtocolRowVisitor& visit, const QString& progressCaption = QString());
    // Set by the owner to take the replay in one pass (reading the rows with ReadProtocol) instead of an OnMessage
    // for every row.
    std::function<void(TDataBase* sender)> OnReplayProtocol;
    // Deletes every file of dir but "nophoto.bmp" (any letter case); sub-folders and undeletable files stay.
    void ClearPhotos(const QString& dir);

    // Read a whole cache table into its reference list, firing OnProgressLoad after every row.
    bool LoadPersons();
    bool LoadCompanies();
    bool LoadDivisions();
    bool LoadPosts();
    bool LoadGroups();

    // dbinfo: the reads find their row by an exact comparison of its Table text, the writes without regard to
    // case (a row spelled "guiddatabase" is rewritten by WriteDBGuid but not found by ReadDBGuid).
    bool ReadDBGuid();
    bool WriteDBGuid(const QString& guid);
    bool ReadLastChangeTime();
    bool WriteLastChangeTime(TDateTime t);

    // One transaction around many writes (a whole-list save, a reload): begun by the first write inside the
    // outermost scope, committed when it ends with commit(), rolled back otherwise. Scopes nest; inner ones join,
    // and one that ends without commit() rolls back everything written since the transaction began.
    // A protocol row written inside a scope is still committed before AddProtocolEntry returns, and with it the
    // scope's writes so far; the scope then goes on in a new transaction.
    // ---- The link to the central database and the cache's synchronisation with it (uDateBaseSync.cpp) ----

    // Creates the central client once: factory address IPAdress (read now; a later change takes effect at the
    // next start), client name StationClientName(this computer's name), the logon password of zentar.ini, the
    // link notices posted to this object's thread; then activates it (connecting goes on in the background).
    void DataModuleCreate();
    // Deactivates the client (a query waiting for its answer returns unanswered); the objects live on until the
    // module is destroyed, so no waiting frame loses them.
    void DataModuleDestroy();
    // The port the central server listens on; the factory's default unless set before DataModuleCreate.
    void SetCentralPort(quint16 port) { m_centralPort = port; }
    // nullptr before DataModuleCreate.
    TOClient* OClient() const;
    bool Connected() const;

    // Runs one central query on a table of its own (so a query started while another waits, from the windows or
    // a handler, never takes the other's answers) and returns it open on its first row. While it waits, pending
    // events are processed. A query that does not open reports "EE: " + the table's name + " query failed" and
    // gives False; an error raised while opening passes to the caller.
    // prepare, when given, sees the table before it opens (to follow its rows as they arrive).
    bool OpenQuery(std::unique_ptr<TCentralQuery>& query, const QString& sql,
                   const std::function<void(TOTable&)>& prepare = {});

    // The server loaders: every row of an open table becomes a record of list under its "Id" text; the progress
    // is reported as the rows go (after the first and the last, at every whole per cent and every few
    // milliseconds). False when the table is missing or closed. The person loader gives the
    // "ChangeTime" of the last row (0 when there was none) through lastChangeTime. With photoDir empty (or
    // PhotoDir()) it writes missing photo files into the photo folder; otherwise every photo goes into photoDir
    // under its final name, except those whose file in the photo folder already holds the same bytes: their
    // names go into unchangedPhotos.
    bool LoadPersonsFromServer(TOTable* table, TKeyedList<TPerson>& list, TDateTime* lastChangeTime,
                               const QString& photoDir = QString(), QSet<QString>* unchangedPhotos = nullptr);
    bool LoadCompaniesFromServer(TOTable* table, TKeyedList<TCompany>& list);
    bool LoadDivisionsFromServer(TOTable* table, TKeyedList<TDivision>& list);
    bool LoadPostsFromServer(TOTable* table, TKeyedList<TPost>& list);
    bool LoadGroupsFromServer(TOTable* table, TKeyedList<TGroup>& list);

    // Start-up synchronisation, ending with ReplayProtocol. With an unchanged central database only the changed
    // persons travel; without a link the cache is kept and the lists come from it. A query that fails ends it
    // without the replay. False when it ended early.
    bool LoadCache();
    // Reload from the central database (not while disconnected, not nested in a running load). Either every list,
    // cache table and photo it replaces is replaced, or (a failed query, a lost link, a cache error) none is.
    // False when nothing was applied.
    bool RefreshCache(bool fullReload);
    // True while LoadCache or RefreshCache runs.
    bool Reloading() const { return m_reloading; }
    // True while what a reload replaced is still being cleared away after it returned: its old tables emptied and
    // dropped, its old person list freed. That runs from the event loop in slices of a few
    // milliseconds, never inside a transaction, a bulk scope or a reload; the next LoadCache or RefreshCache
    // finishes it first. Tables a closed module left behind are cleared by the next LoadCache or RefreshCache.
    bool HousekeepingPending() const;

signals:
    // The client connected (ServerConnected is now True) or disconnected (False); on this object's thread.
    void MdsConnected();
    void MdsDisconnected();
    // The running LoadCache or RefreshCache has ended, applied or not.
    void ReloadFinished();

public:
    class TBulkScope {
    public:
        explicit TBulkScope(TDataBase& db);
        ~TBulkScope();
        TBulkScope(const TBulkScope&) = delete;
        TBulkScope& operator=(const TBulkScope&) = delete;
        // Raises when the transaction cannot be committed.
        void commit();

    private:
        TDataBase& m_db;
        bool m_done = false;
    };

private:
    void fireProgress(const TProgressLoad& progress);
    // Opens the connection to an existing cache file; an empty text on success, else why it failed.
    QString openConnection(bool create);
    bool ensureOpen();
    bool tableAvailable(const TCacheTable& table);
    // A prepared statement kept for reuse, bound and executed; raises EDataBaseError on failure.
    QSqlQuery& run(const QString& sql, const QVariantList& values);
    // A statement run once (DDL, whole-table reads); raises EDataBaseError on failure.
    void exec(const QString& sql);
    QStringList tableNames();
    // Runs write inside the bulk transaction, or in a transaction of its own outside a scope.
    template <class F> auto inWriteTransaction(F&& write) -> decltype(write());
    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    void endBulk(bool commit);

    bool appendRow(const TCacheTable& table, const QVariantList& values);
    bool updateRow(const TCacheTable& table, const QVariantList& values, qint32 id);
    bool deleteRow(const TCacheTable& table, const QString& idText);
    template <class T> bool loadTable(const TCacheTable& table, const QString& caption, TKeyedList<T>& list);
    bool readInfo(const QString& name, const QString& column, QVariant* value);
    bool writeInfo(const QString& name, const QString& column, const QVariant& value);

    // Moves the write-ahead log into the cache file when the writes pause (see openConnection).
    void checkpoint();

    // A reload's new contents go into staging tables ("<table>_staging") that nothing reads, and replace the live
    // tables in one short transaction at the end. kind is one of person, company, division, post, groups.
    void beginStaging(const QString& kind);
    // Appends to the staging table of kind; raises EDataBaseError.
    void stagePerson(const TPerson& p);
    // Appends the person's whole row through insert (prepared for table's insert when it is not yet); raises
    // EDataBaseError. Inside a bulk scope it joins the scope's transaction, outside it commits on its own.
    void insertPerson(std::unique_ptr<TSqliteStatement>& insert, const TCacheTable& table, const TPerson& p);
    void stageRecord(const QString& kind, const QVariantList& values);
    // Replaces the live tables of kinds by their staging tables and runs alsoInside in the same transaction. Gives
    // the names of the replaced tables, which are kept until the housekeeping has emptied and dropped them.
    QStringList swapStaged(const QStringList& kinds, const std::function<void()>& alsoInside);

    // The housekeeping after a reload. handOverReplaced takes what the reload replaced (persons, when given, is left
    // empty) and starts the slices from the event loop.
    void handOverReplaced(const QStringList& retired, TKeyedList<TPerson>* persons);
    enum class TSlice { Done, More, Failed };
    // One slice: a short transaction emptying (or dropping) the first replaced table, and records freed for a few
    // milliseconds. Failed: the table could not be touched now (a read statement holds the connection, say).
    TSlice housekeepingSlice();
    // The first replaced table: a thousand rows deleted in one transaction, or the table dropped once empty.
    // False on an error (the table stays listed).
    bool dropRetiredSlice();
    void onHousekeepingTimer();
    // Runs every slice left now, with between (if any) called after each, after adding the replaced tables found
    // in the file (left by a module closed before it was done). Errors are swallowed: a table that cannot go
    // stays in the file for the next time.
    void finishHousekeeping(const std::function<void()>& between);
    // Drops every staging table; errors are swallowed (a leftover table is dropped by the next reload).
    void dropStaging();

    // Link and reload state (uDateBaseSync.cpp).
    struct TLinkDeleter {
        void operator()(TDataBaseLink* link) const;
    };
    void onLinkConnect();
    void onLinkDisconnect();
    bool runStagedReload(TStagedReload& plan);
    // No checkpoint runs while held (see TCacheCheckpointer::SetHeld); kept across a reopened connection.
    void holdCheckpoints(bool held);
    bool m_checkpointsHeld = false;
    std::unique_ptr<TDataBaseLink, TLinkDeleter> m_link;
    quint16 m_centralPort = 0;
    bool m_reloading = false;

    QString m_connectionName;
    QSqlDatabase m_db;
    QTimer m_checkpointTimer;
    std::unique_ptr<TCacheCheckpointer> m_checkpointer; // moves the log off the main thread once open
    QHash<QString, QSqlQuery> m_statements;
    std::unique_ptr<TSqliteStatement> m_stagingInsert; // the insert into the staging table being filled
    std::unique_ptr<TSqliteStatement> m_personInsert;  // AddPerson's
    int m_bulkDepth = 0;
    bool m_inTransaction = false;

    // What the last reload replaced and the housekeeping has not cleared yet.
    QStringList m_retired;
    TKeyedList<TPerson> m_replacedPersons;
    QTimer m_housekeepingTimer;
    int m_housekeepingFailures = 0; // in a row
};
