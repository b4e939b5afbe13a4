#pragma once

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <memory>
#include <stdexcept>

#include "data/uDivision.h"
#include "data/uKeyedList.h"
#include "data/uMessageKolvex.h"
#include "data/uNamedRecord.h"
#include "data/uPerson.h"
#include "platform/DateTime.h"

// Identity of the central database the cache was filled from (dbinfo row "GUIDDataBase"); empty at start.
extern QString DBGuid;
// Change time of the last person taken over from the central database (dbinfo row "person"); 0 at start.
extern TDateTime LastChangeTime;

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
    // none. True only when an existing row was rewritten.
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

    QString m_connectionName;
    QSqlDatabase m_db;
    QTimer m_checkpointTimer;
    std::unique_ptr<TCacheCheckpointer> m_checkpointer; // moves the log off the main thread once open
    QHash<QString, QSqlQuery> m_statements;
    int m_bulkDepth = 0;
    bool m_inTransaction = false;
};
