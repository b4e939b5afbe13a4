// The data module's link to the central database and the synchronisation of the cache with it.
//
// A reload never changes what the station shows until it has all of its new contents: the rows go into staging
// tables (short transactions, so events keep being stored and answered in between) and staging lists, photos of a
// full person load into a staging folder; one short transaction then swaps the tables in, the lists are swapped,
// and only then are the photos moved over the old ones and the old ones removed. A reload that fails at any point
// drops what it staged and leaves the cache, the lists and the photos as they were.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "data/uCentralQuery.h"
#include "data/uClientBridge.h"
#include "data/uDataSetRow.h"
#include "data/uDateBase.h"
#include "data/uPhotoStager.h"
#include "data/uReferenceLists.h"
#include "data/uStoredRow.h"
#include "dbclient/UZentarTCPConnection.h"
#include "platform/ErrorReporter.h"
#include "platform/Win1251.h"
#include "settings/uGlobal.h"
#include "settings/uZentarIni.h"

struct TDataBaseLink {
    TZentarTCPClientConnectionFactory factory;
    TOClient client; // after the factory: freed (and its threads joined) before it
    TClientBridge bridge;
};

void TDataBase::TLinkDeleter::operator()(TDataBaseLink* link) const {
    delete link;
}

QString StationClientName(const QString& hostName) {
    return QStringLiteral("Nomik\\") + hostName.section(QLatin1Char('.'), 0, 0).left(15);
}

namespace {

const QString kPerson = QStringLiteral("person");
const QString kCompany = QStringLiteral("company");
const QString kDivision = QStringLiteral("division");
const QString kPost = QStringLiteral("post");
const QString kGroups = QStringLiteral("groups");
const QString kPhotoCaption = QStringLiteral("Очистка списка фотографий");

// The folder a full person load writes its photos into until the reload is applied.
QString stagingPhotoDir() {
    return CacheDir + QStringLiteral("img-staging/");
}

// Clears the reload flag however the reload ends, and tells the waiting callers.
class TReloadFlag {
public:
    TReloadFlag(bool& flag, TDataBase& db) : m_flag(flag), m_db(db) { m_flag = true; }
    ~TReloadFlag() {
        m_flag = false;
        QMetaObject::invokeMethod(&m_db, "ReloadFinished", Qt::DirectConnection);
    }

private:
    bool& m_flag;
    TDataBase& m_db;
};

} // namespace

// What one reload replaces: which lists come from the server (staged), the persons changed in place, the dbinfo
// values to write, and the photo folder of a full person load.
struct TStagedReload {
    bool persons = false;
    bool companies = false;
    bool divisions = false;
    bool posts = false;
    bool groups = false;
    const char* companySave = "Сохрание таблицы Компаний";
    const char* groupSave = "Сохрание таблицы Графиков Работы";
    bool writeGuid = false;
    QString guid;

    TKeyedList<TPerson> personList;
    TKeyedList<TCompany> companyList;
    TKeyedList<TDivision> divisionList;
    TKeyedList<TPost> postList;
    TKeyedList<TGroup> groupList;
    TDateTime lastChangeTime = 0;
    // Persons changed since the last take-over, applied in place at the swap.
    std::vector<TPerson> changed;
    bool photosStaged = false;
    std::vector<std::string> notBrought; // files of the photo folder the reload did not bring
    QStringList stagedKinds;
};

// ---- link ----

void TDataBase::DataModuleCreate() {
    if (m_link) {
        return;
    }
    m_link.reset(new TDataBaseLink);
    TZentarTCPClientConnectionFactory& factory = m_link->factory;
    factory.SetIPAddress(IPAdress.trimmed().toStdString());
    if (m_centralPort != 0) {
        factory.SetPort(m_centralPort);
    }
    TOClient& client = m_link->client;
    client.SetConnectionFactory(&factory);
    client.SetClientName(win1251::fromUnicodeStd(StationClientName(QSysInfo::machineHostName())));
    client.SetPassWord(win1251::fromUnicodeStd(MdsLogonPassword()));
    client.SetDispatcher(m_link->bridge.Dispatcher());
    // Run on this object's thread through the bridge.
    client.OnConnect = [this](TOClient&) { onLinkConnect(); };
    client.OnDisconnect = [this](TOClient&) { onLinkDisconnect(); };
    client.SetActive(true);
}

void TDataBase::DataModuleDestroy() {
    if (m_link) {
        m_link->client.SetActive(false);
    }
}

TOClient* TDataBase::OClient() const {
    return m_link ? &m_link->client : nullptr;
}

bool TDataBase::Connected() const {
    return m_link && m_link->client.Connected();
}

void TDataBase::onLinkConnect() {
    // A notice that arrives after the link went down again is stale: the disconnect notice follows it.
    if (!Connected()) {
        return;
    }
    ServerConnected = true;
    emit MdsConnected();
}

void TDataBase::onLinkDisconnect() {
    ServerConnected = false;
    emit MdsDisconnected();
}

// ---- queries ----

bool TDataBase::OpenQuery(std::unique_ptr<TCentralQuery>& query, const QString& sql,
                          const std::function<void(TOTable&)>& prepare) {
    query = std::make_unique<TCentralQuery>(OClient());
    TOTable& table = query->Table();
    if (prepare) {
        prepare(table);
    }
    // The windows keep painting and calls keep being served while the answer comes in.
    table.WaitHook = [] { QCoreApplication::processEvents(); };
    table.Close();
    table.SetSQLText(win1251::fromUnicodeStd(sql));
    table.Open();
    if (table.Active()) {
        table.First();
        return true;
    }
    ReportError(QStringLiteral("EE: ") + win1251::toUnicode(table.Name) + QStringLiteral(" query failed"));
    return false;
}

// ---- server loaders ----

namespace {

// The progress of a step over count items, reported after an item when its whole per cent changes, after the
// first and the last item, and at least every few milliseconds in between: the owner's handler processes pending
// events, which costs more than an item, so a report per item would make a long step several times slower.
class TStepProgress {
public:
    TStepProgress(TDataBase& db, const QString& caption, int count)
        : m_db(db), m_progress{caption, 0}, m_step(count > 0 ? 100.0 / count : 0), m_count(count) {
        m_clock.start();
    }
    // Counts done items that were not reported, and reports where that leaves the step.
    void skip(int done) {
        if (done <= 0) {
            return;
        }
        m_done += done;
        m_progress.Position += m_step * done;
        m_reported = static_cast<int>(m_progress.Position);
        m_clock.restart();
        if (m_db.OnProgressLoad) {
            m_db.OnProgressLoad(&m_db, m_progress);
        }
    }
    void advance() {
        ++m_done;
        m_progress.Position += m_step;
        const int percent = static_cast<int>(m_progress.Position);
        if (m_done == 1 || m_done >= m_count || percent != m_reported || m_clock.elapsed() >= kIntervalMs) {
            m_reported = percent;
            m_clock.restart();
            if (m_db.OnProgressLoad) {
                m_db.OnProgressLoad(&m_db, m_progress);
            }
        }
    }

private:
    static constexpr qint64 kIntervalMs = 5;
    TDataBase& m_db;
    TProgressLoad m_progress;
    const double m_step;
    const int m_count;
    int m_done = 0;
    int m_reported = -1;
    QElapsedTimer m_clock;
};

// The key a loaded record is listed under: the row's "Id" text (the column at position), or the number the record
// took.
QString listKey(const IColumnReader& row, int position, qint32 id) {
    static const QString idColumn = QStringLiteral("Id");
    try {
        return row.textAt(position, idColumn);
    } catch (const EDataError&) {
        return QString::number(id);
    }
}

QString listKey(const IDataRow& row, qint32 id) {
    return listKey(datarow::TByName(row), 0, id);
}

// Every row of the open table into list, under its "Id" text.
template <class T> bool loadRows(TOTable* table, TKeyedList<T>& list, const QString& caption, TDataBase& db) {
    if (table == nullptr || !table->Active()) {
        return false;
    }
    table->First();
    TStepProgress progress(db, caption, table->RecordCount());
    list.Reserve(table->RecordCount()); // no rehash of the whole index in the middle of the step
    const TDataSetRow row(*table);
    while (!table->Eof()) {
        auto record = std::make_unique<T>();
        record->LoadFromServer(row); // result ignored
        const QString key = listKey(row, record->ID);
        list.Add(key, record.release());
        table->Next();
        progress.advance();
    }
    return true;
}

} // namespace

namespace {

// Turns the rows of a person answer into records of a list, with their photos handed to a TPhotoStager when they go
// into a staging folder. Fed either while the answer still comes in (attach: the rows are read in place from the
// table's store, their photos handed over without a copy) or from an open table's cursor (loadAll).
class TPersonLoader {
public:
    // noteUnchanged: finish gives the names of the photos the photo folder already holds.
    TPersonLoader(TDataBase& db, TKeyedList<TPerson>& list, const QString& photoDir, bool keepUnchanged,
                  bool noteUnchanged)
        : m_db(db), m_list(list), m_staged(!photoDir.isEmpty() && QDir(photoDir) != QDir(PhotoDir())) {
        if (m_staged) {
            m_stager = std::make_unique<TPhotoStager>(PhotoDir(), photoDir, keepUnchanged, [this] { tick(); },
                                                      noteUnchanged);
        }
    }
    // Until finish, the table must outlive the loader; the stager (the last member) stops before the store can go.
    ~TPersonLoader() { detach(); }
    TPersonLoader(const TPersonLoader&) = delete;
    TPersonLoader& operator=(const TPersonLoader&) = delete;

    // The rows of table's next opening are taken as they are stored; the whole answer is taken before it opens.
    void attach(TOTable& table) {
        m_table = &table;
        m_stored = std::make_unique<TStoredRow>(table);
        table.OnRowsStored = [this](TOTable& t, bool final) { takeStored(t, final); };
        table.BytesTakenOut = m_staged; // the photos go to the photo thread, which frees each once written
        // A store that goes before the answer is all in ends the load's photos: those still queued are dropped.
        table.OnStoreReleasing = [this] { m_stager.reset(); };
    }

    // While the answer comes in, the records taken are also written by stage, a batch at a time in a short
    // transaction of its own; those left at the end are for the save step (staged() tells where it starts).
    void stageWhileStreaming(std::function<void(const TPerson&)> stage) { m_stage = std::move(stage); }
    int staged() const { return m_stagedCount; }

    // Every row of an open table from its first, through its cursor.
    bool loadAll(TOTable* table) {
        if (table == nullptr || !table->Active()) {
            return false;
        }
        table->First();
        startProgress(table->RecordCount());
        m_list.Reserve(table->RecordCount()); // no rehash of the whole index in the middle of the step
        const TDataSetRow row(*table);
        while (!table->Eof()) {
            takeRow(row, false);
            table->Next();
            m_progress->advance();
        }
        return true;
    }

    // Waits for the photos; the names of those the photo folder already holds go into unchangedPhotos. The table
    // is left alone from here on (it may go before the loader).
    void finish(TDateTime* lastChangeTime, QSet<QString>* unchangedPhotos) {
        if (m_stager) {
            const QSet<QString> unchanged = m_stager->Finish();
            detach(); // the photos are all handled
            if (unchangedPhotos && unchangedPhotos->isEmpty()) {
                *unchangedPhotos = unchanged; // shared, not copied name by name
            } else if (unchangedPhotos) {
                unchangedPhotos->unite(unchanged);
            }
        } else if (m_staged) {
            throw EDataBaseError(QStringLiteral("The photos of the person load were dropped"));
        }
        detach();
        if (lastChangeTime) {
            *lastChangeTime = m_any ? m_last : 0;
        }
    }

    // After finish: the photo folder's files no photo of the load brought (none without a staging folder).
    std::vector<std::string> photosNotBrought() {
        return m_stager ? m_stager->TakeNotBrought() : std::vector<std::string>();
    }

private:
    void detach() {
        if (m_table) {
            m_table->OnRowsStored = nullptr;
            m_table->OnStoreReleasing = nullptr;
            m_table = nullptr;
        }
    }

    void startProgress(int count) { m_progress = std::make_unique<TStepProgress>(m_db, kCaption, count); }

    // While the answer comes in its size is unknown and the query's wait lets events through; once the last row is
    // in, the step's progress starts with the rows already taken and goes on through the rest.
    void takeStored(TOTable& table, bool final) {
        const int stored = table.StoredRecordCount();
        if (m_taken == 0 && !m_progress && m_db.OnProgressLoad) {
            m_db.OnProgressLoad(&m_db, TProgressLoad{kCaption, 0}); // the step starts with the first rows
        }
        if (final) {
            startProgress(stored);
            m_progress->skip(m_taken);
        }
        for (; m_taken < stored; ++m_taken) {
            m_stored->setRecord(m_taken);
            takeRow(*m_stored, true);
            if (m_progress) {
                m_progress->advance();
            } else {
                turnWhenDue();
            }
        }
        if (m_stage && !final && m_list.Count() - m_stagedCount >= kStageBatch) {
            // A transaction per slice of a few milliseconds, the main loop turning in between.
            while (m_stagedCount < m_list.Count()) {
                TDataBase::TBulkScope scope(m_db);
                QElapsedTimer slice;
                slice.start();
                do {
                    m_stage(*m_list.Object(m_stagedCount));
                } while (++m_stagedCount < m_list.Count() && slice.elapsed() < kTurnMs);
                scope.commit();
                turnWhenDue();
            }
        }
    }

    // While the answer comes in, no progress is reported: the main loop turns every few milliseconds instead (the
    // query's wait does so only every few tens of them).
    void turnWhenDue() {
        if (!m_turn.isValid() || m_turn.elapsed() >= kTurnMs) {
            QCoreApplication::processEvents();
            m_turn.start();
        }
    }

    void takeRow(const IDataRow& row, bool inPlace) {
        auto record = std::make_unique<TPerson>();
        // Filled without the picture when staged (so with the placeholder): the photo goes into the staging folder
        // under the name it has once the reload is applied (most come back unchanged and stay as they are).
        const TRowWithoutPicture hidden(row);
        record->LoadFromServer(m_staged ? static_cast<const IDataRow&>(hidden) : row); // result ignored
        m_any = true;
        // The change time and the key by position when the row reads so, found once per answer.
        const datarow::TByName byName(row);
        const IColumnReader& columns = row.columns() ? *row.columns() : byName;
        const int* at = m_keyColumns.of(columns);
        try {
            m_last = columns.dateTimeAt(at[0], m_keyColumns.name(0));
        } catch (const EDataError&) {
            m_last = record->ChangeTime;
        }
        if (m_staged) {
            stagePhoto(*record, row, inPlace);
        }
        const QString key = listKey(columns, at[1], record->ID);
        m_list.Add(key, record.release());
    }

    // Read in place, the photo is taken out of the stored row (its column reads as NULL from then on: the row's
    // other readers, LoadFromServer and the staging rows, never ask for it) and its block goes to the stager, which
    // frees it once the file is handled: the answer's photos never pile up in memory.
    void stagePhoto(TPerson& p, const IDataRow& row, bool inPlace) {
        QByteArray picture;
        TOwnedValue taken;
        try {
            if (inPlace) {
                taken = m_stored->takeBytes(kPicture);
            } else {
                picture = datarow::blob(row, kPicture);
            }
        } catch (const EDataError&) {
            return; // as LoadFromServer: the record keeps what it got
        }
        const qint64 size = taken ? taken->Length : picture.size();
        if (size > 2 && m_stager) {
            p.Photo = p.PhotoPath();
            if (taken) {
                m_stager->Add(p.IDText() + p.PhotoExt(), std::move(taken));
            } else {
                m_stager->Add(p.IDText() + p.PhotoExt(), picture);
            }
        }
    }

    // The stager waits for its thread: events go on meanwhile.
    void tick() {
        if (m_progress) {
            if (m_db.OnProgressLoad) {
                m_db.OnProgressLoad(&m_db, TProgressLoad{kCaption, 100});
            }
        } else {
            QCoreApplication::processEvents();
        }
    }

    // Rows staged in one transaction while the answer comes in: a commit per answer packet costs more than it keeps
    // the main thread busy at a stretch.
    static constexpr int kStageBatch = 1000;
    static constexpr qint64 kTurnMs = 5;
    inline static const QString kCaption = QStringLiteral("Загрузка таблицы Сотрудников(MDS)");
    inline static const QString kPicture = QStringLiteral("picture");

    TDataBase& m_db;
    TKeyedList<TPerson>& m_list;
    const bool m_staged;
    TOTable* m_table = nullptr;
    std::unique_ptr<TStoredRow> m_stored;
    std::unique_ptr<TStepProgress> m_progress;
    int m_taken = 0;
    QElapsedTimer m_turn;
    std::function<void(const TPerson&)> m_stage;
    int m_stagedCount = 0;
    bool m_any = false;
    TDateTime m_last = 0;
    datarow::TColumnPositions m_keyColumns{"ChangeTime", "Id"};
    std::unique_ptr<TPhotoStager> m_stager; // last: stopped before what its tick uses goes
};

} // namespace

bool TDataBase::LoadPersonsFromServer(TOTable* table, TKeyedList<TPerson>& list, TDateTime* lastChangeTime,
                                      const QString& photoDir, QSet<QString>* unchangedPhotos) {
    if (lastChangeTime) {
        *lastChangeTime = 0;
    }
    TPersonLoader loader(*this, list, photoDir, unchangedPhotos != nullptr, unchangedPhotos != nullptr);
    const bool ok = loader.loadAll(table);
    TDateTime last = 0;
    loader.finish(&last, unchangedPhotos);
    if (ok && lastChangeTime) {
        *lastChangeTime = last;
    }
    return ok;
}

bool TDataBase::LoadCompaniesFromServer(TOTable* table, TKeyedList<TCompany>& list) {
    return loadRows<TCompany>(table, list, QStringLiteral("Загрузка таблицы Компаний(MDS)"), *this);
}

bool TDataBase::LoadDivisionsFromServer(TOTable* table, TKeyedList<TDivision>& list) {
    return loadRows<TDivision>(table, list, QStringLiteral("Загрузка таблицы Отделов(MDS)"), *this);
}

bool TDataBase::LoadPostsFromServer(TOTable* table, TKeyedList<TPost>& list) {
    return loadRows<TPost>(table, list, QStringLiteral("Загрузка таблицы Должностей(MDS)"), *this);
}

bool TDataBase::LoadGroupsFromServer(TOTable* table, TKeyedList<TGroup>& list) {
    return loadRows<TGroup>(table, list, QStringLiteral("Загрузка таблицы Графиков работы(MDS)"), *this);
}

// ---- save steps into staging ----

namespace {

// One progress step per list, an item per record; write stages the record. Staging tables are read by nobody
// until the swap, so they are written in short transactions: the commit of a whole big list at once would hold the
// main thread up for as long as it takes to write it out.
// The records before from were staged already (while they came in).
template <class T, class W>
void saveStep(TDataBase& db, const TKeyedList<T>& list, const QString& caption, W&& write, int from = 0) {
    constexpr int kRowsPerTransaction = 4000;
    TStepProgress progress(db, caption, list.Count());
    progress.skip(from);
    for (int i = from; i < list.Count();) {
        TDataBase::TBulkScope scope(db);
        for (const int end = std::min(list.Count(), i + kRowsPerTransaction); i < end; ++i) {
            write(*list.Object(i));
            progress.advance();
        }
        scope.commit();
    }
}

// The placeholder photo's name in any letter case.
bool isPlaceholderName(const std::string& name) {
    return qstricmp(name.c_str(), "nophoto.bmp") == 0;
}

// Moves the staged photos over the photo folder, then removes the files no photo of the reload brought (never the
// placeholder): notBrought, the photo folder's files the photo stager found there and no photo struck off. A rename
// replaces the old file in one step, so a card never finds a photo missing. Touches files only: it runs on a thread
// of its own (see runBeside).
void applyStagedPhotos(const QString& staging, const QString& target, const std::vector<std::string>& notBrought) {
    QDir().mkpath(target);
    const QByteArray from = QFile::encodeName(QDir(staging).absolutePath() + QLatin1Char('/'));
    const QByteArray to = QFile::encodeName(QDir(target).absolutePath() + QLatin1Char('/'));
    std::string fromPath = from.toStdString();
    std::string toPath = to.toStdString();
    auto in = [](std::string& path, const QByteArray& dir, const std::string& name) -> const char* {
        path.resize(static_cast<size_t>(dir.size()));
        path += name;
        return path.c_str();
    };
    for (const std::string& name : FilesInFolder(from)) {
        std::rename(in(fromPath, from, name), in(toPath, to, name));
    }
    for (const std::string& name : notBrought) {
        if (!isPlaceholderName(name)) {
            ::unlink(in(toPath, to, name)); // a file that cannot go stays, silently
        }
    }
    QDir(staging).removeRecursively();
}

// Runs work on a thread of its own and fires the progress every few tens of milliseconds until it has ended, so
// the owner's handler keeps letting events through. work must touch nothing the main thread uses meanwhile.
// Meanwhile the main thread runs mainStep (when given) between the progress reports until it gives False or the
// work has ended, whichever comes first.
void runBeside(TDataBase& db, const QString& caption, std::function<void()> work,
               const std::function<bool()>& mainStep) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread worker([&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    const TProgressLoad progress{caption, 0};
    bool mainWork = static_cast<bool>(mainStep);
    try {
        for (;;) {
            if (db.OnProgressLoad) {
                db.OnProgressLoad(&db, progress);
            }
            if (ended.wait_for(std::chrono::milliseconds(mainWork ? 0 : 20)) == std::future_status::ready) {
                break;
            }
            if (mainWork) {
                mainWork = mainStep();
            }
        }
    } catch (...) {
        worker.join(); // the work uses what this frame holds
        throw;
    }
    worker.join();
    ended.get();
}

} // namespace

// Loads the planned lists from the server into staging, then applies everything at once. False (nothing applied)
// when a query failed; a cache error is raised after the staging has been dropped.
bool TDataBase::runStagedReload(TStagedReload& plan) {
    struct TCleanup {
        TDataBase& db;
        TStagedReload& plan;
        bool armed = true;
        ~TCleanup() {
            if (armed) {
                db.dropStaging();
                if (plan.photosStaged) {
                    QDir(stagingPhotoDir()).removeRecursively();
                }
            }
        }
    } cleanup{*this, plan};
    // Checkpoints wait until the reload returns, however it ends.
    struct TCheckpointHold {
        TDataBase& db;
        explicit TCheckpointHold(TDataBase& d) : db(d) { db.holdCheckpoints(true); }
        ~TCheckpointHold() { db.holdCheckpoints(false); }
    } hold(*this);

    std::unique_ptr<TCentralQuery> query;
    if (plan.persons) {
        QDir(stagingPhotoDir()).removeRecursively(); // what a crashed reload left
        if (!QDir().mkpath(stagingPhotoDir())) {
            throw EDataBaseError(QStringLiteral("Cannot create the folder %1").arg(stagingPhotoDir()));
        }
        plan.photosStaged = true;
        // The rows become records, their photos files and their staging rows while the rest of the answer still
        // comes in.
        beginStaging(kPerson);
        // The photos brought again unchanged stay where they are; only the files nobody brought are needed here.
        TPersonLoader loader(*this, plan.personList, stagingPhotoDir(), true, false);
        loader.stageWhileStreaming([this](const TPerson& p) { stagePerson(p); });
        if (!OpenQuery(query,
                       plan.writeGuid ? QStringLiteral("select * from [pList] order by ChangeTime ")
                                      : QStringLiteral("select * from [pList]"),
                       [&loader](TOTable& table) { loader.attach(table); })) {
            return false;
        }
        loader.finish(&plan.lastChangeTime, nullptr);
        plan.notBrought = loader.photosNotBrought();
        query.reset();
        saveStep(
            *this, plan.personList, QStringLiteral("Сохрание таблицы Сотрудников "),
            [&](const TPerson& p) { stagePerson(p); }, loader.staged());
        plan.stagedKinds << kPerson;
    }
    auto small = [&](bool wanted, const QString& sql, const QString& kind, auto& list, auto load, const QString& save,
                     auto values) {
        if (!wanted) {
            return true;
        }
        if (!OpenQuery(query, sql)) {
            return false;
        }
        (this->*load)(&query->Table(), list);
        query.reset();
        beginStaging(kind);
        saveStep(*this, list, save, [&](const auto& r) { stageRecord(kind, values(r)); });
        plan.stagedKinds << kind;
        return true;
    };
    auto named = [](const TNamedRecord& r) { return QVariantList{r.ID, r.Name}; };
    if (!small(plan.companies, QStringLiteral("select ID,Name from [pCompany]"), kCompany, plan.companyList,
               &TDataBase::LoadCompaniesFromServer, QString::fromUtf8(plan.companySave), named) ||
        !small(plan.divisions, QStringLiteral("select ID,Name, GroupID from [pDivision]"), kDivision, plan.divisionList,
               &TDataBase::LoadDivisionsFromServer, QStringLiteral("Сохрание таблицы Отделы"),
               [](const TDivision& d) {
                   return QVariantList{d.ID, d.Name, d.GroupID};
               }) ||
        !small(plan.posts, QStringLiteral("select ID,Name from [pPost]"), kPost, plan.postList,
               &TDataBase::LoadPostsFromServer, QStringLiteral("Сохрание таблицы Должности"), named) ||
        !small(plan.groups, QStringLiteral("select ID,Name from [Groups]"), kGroups, plan.groupList,
               &TDataBase::LoadGroupsFromServer, QString::fromUtf8(plan.groupSave), named)) {
        return false;
    }

    // Everything is in: one transaction swaps the tables and writes the changed persons and dbinfo.
    QStringList retired = swapStaged(plan.stagedKinds, [&] {
        for (const TPerson& p : plan.changed) {
            UpdatePerson(p);
        }
        if (plan.lastChangeTime != 0) {
            WriteLastChangeTime(plan.lastChangeTime);
        }
        if (plan.writeGuid) {
            WriteDBGuid(plan.guid);
        }
    });
    cleanup.armed = false;

    // The lists follow the tables; nothing below can fail.
    if (plan.persons) {
        std::swap(PersonList, plan.personList);
    }
    if (plan.companies) {
        std::swap(CompanyList, plan.companyList);
    }
    if (plan.divisions) {
        std::swap(DivisionList, plan.divisionList);
    }
    if (plan.posts) {
        std::swap(PostList, plan.postList);
    }
    if (plan.groups) {
        std::swap(GroupList, plan.groupList);
    }
    for (const TPerson& p : plan.changed) {
        if (TPerson* listed = PersonList.Find(p.IDText())) {
            listed->Assign(p);
        } else {
            PersonList.Add(p.IDText(), new TPerson(p));
        }
    }
    // The reload is applied once the photo folder follows. What it replaced (the renamed tables, the old person list)
    // is cleared away afterwards, from the event loop, in short slices: freed on another thread, the hundred
    // thousand records of a person list would each take the allocator's lock of this thread, which then waits for
    // it.
    handOverReplaced(retired, &plan.personList);
    if (plan.photosStaged) {
        // The files move on a thread of their own while events go on: the lists and tables are already the new
        // ones, and nothing else writes the photo folder while a reload runs. Meanwhile the main thread runs the
        // housekeeping's slices.
        const QString staging = stagingPhotoDir();
        const QString target = PhotoDir();
        try {
            runBeside(
                *this, kPhotoCaption, [&] { applyStagedPhotos(staging, target, plan.notBrought); },
                [this] { return housekeepingSlice() == TSlice::More; });
        } catch (const std::exception& e) {
            // The reload is applied; a photo that did not move is brought again by the next one.
            qWarning("Reload: the photos were not all moved: %s", e.what());
        }
    }
    return true;
}

// ---- LoadCache, RefreshCache ----

namespace {

// The changed-persons query: the change time as the cache stores it, which the central server compares as text.
QString changedPersonsSql() {
    return QStringLiteral("select * from [pList] where ChangeTime > '") + datetime::toIsoText(LastChangeTime) +
           QStringLiteral("' order by ChangeTime");
}

// Lets the main loop run every few milliseconds during a long step that fires no progress of its own (its windows
// paint, calls are answered): a whole changed central database is ten thousand persons and more, seconds of work.
class TLoopTurns {
public:
    TLoopTurns() { m_clock.start(); }
    bool due() const { return m_clock.elapsed() >= kIntervalMs; }
    void turnWhenDue() {
        if (due()) {
            QCoreApplication::processEvents();
            m_clock.restart();
        }
    }

private:
    static constexpr qint64 kIntervalMs = 20;
    QElapsedTimer m_clock;
};

// Every row of the changed-persons answer as a person (its photo file written when missing).
void readChanged(TOTable& table, std::vector<TPerson>& out, TDateTime* last) {
    const TDataSetRow row(table);
    TLoopTurns turns;
    for (table.First(); !table.Eof(); table.Next()) {
        turns.turnWhenDue();
        TPerson p;
        p.LoadFromServer(row);
        out.push_back(p);
        try {
            *last = datarow::dateTime(row, QStringLiteral("ChangeTime"));
        } catch (const EDataError&) {
            *last = p.ChangeTime;
        }
    }
}

} // namespace

bool TDataBase::LoadCache() {
    if (m_reloading) {
        return false;
    }
    TReloadFlag flag(m_reloading, *this);
    TLoopTurns clearing; // what the last reload left is cleared first, with events let through
    finishHousekeeping([&clearing] { clearing.turnWhenDue(); });
    const bool fileExisted = CacheFileExists();
    const QStringList tables = fileExisted ? TableNames() : QStringList();

    // The lists as the cache holds them, those not filled yet. Without its lists the station would take every
    // event for a stranger's and drop it.
    const auto listCached = [this] {
        if (PersonList.Count() == 0) {
            LoadPersons();
        }
        if (CompanyList.Count() == 0) {
            LoadCompanies();
        }
        if (DivisionList.Count() == 0) {
            LoadDivisions();
        }
        if (PostList.Count() == 0) {
            LoadPosts();
        }
        if (GroupList.Count() == 0) {
            LoadGroups();
        }
    };
    // The cache as the last run left it, with its change time, identity and lists.
    const auto startFromTheCache = [&] {
        CreateLocalDB();
        if (tables.contains(QStringLiteral("dbinfo"))) {
            ReadLastChangeTime();
            ReadDBGuid();
        }
        listCached();
    };
    if (!Connected()) {
        // The central server cannot be asked: the cache stays as it is and the station starts with what it holds;
        // the next reload, once the link is up, brings it up to date.
        startFromTheCache();
        ReplayProtocol();
        return true;
    }

    QString serverGuid;
    bool keep = false;
    {
        std::unique_ptr<TCentralQuery> query;
        if (!OpenQuery(query, QStringLiteral("select * from [VersionDB]"))) {
            // The link failed under the first query: the station goes on with what the cache holds, as when the
            // server cannot be reached at all (a reload staged nothing yet, so the cache is as the last run left
            // it). The protocol is not replayed.
            startFromTheCache();
            return false;
        }
        TOTable& table = query->Table();
        if (table.RecordCount() > 0) {
            table.Last();
            serverGuid = datarow::text(TDataSetRow(table), QStringLiteral("GUID_DB"));
            keep = tables.contains(QStringLiteral("dbinfo")) && ReadDBGuid() && serverGuid == DBGuid;
        }
    }
    CreateLocalDB();

    TStagedReload plan;
    plan.persons = plan.companies = plan.divisions = plan.posts = plan.groups = true;
    if (keep) {
        if (tables.contains(QStringLiteral("dbinfo"))) {
            ReadLastChangeTime();
        }
        if (tables.contains(kPerson)) {
            std::unique_ptr<TCentralQuery> query;
            if (!OpenQuery(query, changedPersonsSql())) {
                listCached(); // the cache belongs to this central database: go on with it, as above
                return false;
            }
            std::vector<TPerson> changed;
            TDateTime last = 0;
            readChanged(query->Table(), changed, &last);
            query.reset();
            // Short transactions with the main loop turning in between (no transaction is open then, so what the
            // loop stores commits on its own). The change time goes in with the last person: a start cut short
            // asks for the persons it may not have written again.
            TLoopTurns turns;
            for (size_t i = 0; i < changed.size();) {
                TBulkScope scope(*this);
                do {
                    UpdatePerson(changed[i]);
                } while (++i < changed.size() && !turns.due());
                if (i == changed.size()) {
                    WriteLastChangeTime(last);
                }
                scope.commit();
                turns.turnWhenDue();
            }
            LoadPersons();
            plan.persons = false;
        }
        plan.companies = !(tables.contains(kCompany) && LoadCompanies());
        plan.divisions = !(tables.contains(kDivision) && LoadDivisions());
        plan.posts = !(tables.contains(kPost) && LoadPosts());
        plan.groups = !(tables.contains(kGroups) && LoadGroups());
    }
    plan.writeGuid = plan.persons;
    plan.guid = serverGuid;
    if (!runStagedReload(plan)) {
        return false;
    }
    ReplayProtocol();
    return true;
}

bool TDataBase::RefreshCache(bool fullReload) {
    if (m_reloading || !Connected()) {
        return false;
    }
    TReloadFlag flag(m_reloading, *this);
    TLoopTurns clearing; // what the last reload left is cleared first, with events let through
    finishHousekeeping([&clearing] { clearing.turnWhenDue(); });
    const QStringList tables = CacheFileExists() ? TableNames() : QStringList();

    TStagedReload plan;
    plan.persons = fullReload;
    plan.companies = plan.divisions = plan.posts = plan.groups = true;
    plan.companySave = "Сохрание таблицы Компаний ";
    plan.groupSave = "Сохрание таблицы Графиков работы";
    if (tables.contains(kPerson) && !fullReload) {
        std::unique_ptr<TCentralQuery> query;
        if (!OpenQuery(query, changedPersonsSql())) {
            return false;
        }
        readChanged(query->Table(), plan.changed, &plan.lastChangeTime);
    }
    CreateLocalDB();
    return runStagedReload(plan);
}
