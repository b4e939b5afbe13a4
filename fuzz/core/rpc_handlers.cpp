// Arbitrary request bytes through the station's XML-RPC dispatch to its handlers (events, person and reference
// changes, UpdateDB) over a real cache file and photo folder. Whatever the bytes: the call gets a well-formed
// answer, never a fault for an event or UpdateDB; every reference list and its cache table hold the same IDs, one
// row each, with the same names (as the column keeps them); every event routed has its protocol row; a listed
// person's photo path names a file of the photo folder; and nothing is written outside the cache folder, nor left
// half-written inside it.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "app/uRpcHandlers.h"
#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "platform/ErrorReporter.h"
#include "platform/XmlRpcCodec.h"
#include "platform/XmlRpcServer.h"
#include "settings/uGlobal.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class TCount : public IErrorReporter {
public:
    void ShowError(const QString&) override { ++count; }
    int count = 0;
};

// The station's parts, made once per process: a folder whose only entry is the cache folder, the cache file in it,
// the handlers installed on a server that is never activated (calls go through dispatch), and a connection of our
// own to the cache file for the checks.
struct TStation {
    TStation() {
        check(sandbox.isValid());
        CacheDir = sandbox.path() + QStringLiteral("/cache/");
        check(QDir().mkpath(PhotoDir()));
        ServerConnected = false;
        db = new TDataBase;
        db->CreateLocalDB();
        handlers = new TRpcHandlers(*db);
        handlers->OnMessage = [this](TMessageKolvex&) { ++routed; };
        handlers->Install(server);
        reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz-reader"));
        reader.setDatabaseName(TDataBase::CacheFileName());
        check(reader.open());
    }
    // As the station ends: handlers, then the cache (whose checkpoint thread must not outlive what it uses).
    ~TStation() {
        delete handlers;
        delete db;
        reader = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("fuzz-reader"));
    }

    QTemporaryDir sandbox;
    TDataBase* db = nullptr;
    TRpcHandlers* handlers = nullptr;
    XmlRpcServer server;
    QSqlDatabase reader;
    int routed = 0;
};

void exec(QSqlDatabase& c, const char* sql) {
    QSqlQuery q(c);
    check(q.exec(QLatin1String(sql)));
}

// A record of the starting state, in its list and its cache table.
template <class T>
T* seed(TDataBase& db, TKeyedList<T>& list, bool (TDataBase::*add)(const T&), int id, const char* name) {
    auto* record = new T;
    record->ID = id;
    record->Name = QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(id);
    check((db.*add)(*record));
    list.Add(record->IDText(), record);
    return record;
}

// Every input starts from the same lists, cache rows and photos.
void reset(TStation& s) {
    ClearReferenceLists(true);
    exec(s.reader, "BEGIN");
    for (const char* sql : {"DELETE FROM person", "DELETE FROM company", "DELETE FROM division", "DELETE FROM post",
                            "DELETE FROM groups", "DELETE FROM protocol"}) {
        exec(s.reader, sql);
    }
    exec(s.reader, "COMMIT");
    QDir photos(PhotoDir());
    for (const QString& name : photos.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        check(photos.remove(name));
    }
    seed(*s.db, PersonList, &TDataBase::AddPerson, 11, "Person");
    seed(*s.db, PersonList, &TDataBase::AddPerson, 12, "Person");
    seed(*s.db, CompanyList, &TDataBase::AddCompany, 5, "Company");
    seed(*s.db, DivisionList, &TDataBase::AddDivision, 7, "Division");
    seed(*s.db, PostList, &TDataBase::AddPost, 3, "Post");
    seed(*s.db, GroupList, &TDataBase::AddGroup, 2, "Group");
    s.routed = 0;
}

// The name as a text column of size characters keeps it: never half of a surrogate pair.
QString kept(const QString& name, int size) {
    if (name.size() <= size) {
        return name;
    }
    return name.left(name.at(size - 1).isHighSurrogate() ? size - 1 : size);
}

template <class T> void checkTable(TStation& s, const TKeyedList<T>& list, const char* table, int nameSize) {
    QHash<qint32, QString> rows;
    QSqlQuery q(s.reader);
    check(q.exec(QStringLiteral("SELECT ID, Name FROM %1").arg(QLatin1String(table))));
    while (q.next()) {
        const qint32 id = q.value(0).toInt();
        check(!rows.contains(id)); // one row per ID
        rows.insert(id, q.value(1).toString());
    }
    check(rows.size() == list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        const T* record = list.Object(i);
        check(list.Key(i) == record->IDText());
        const auto it = rows.constFind(record->ID);
        check(it != rows.constEnd() && *it == kept(record->Name, nameSize));
    }
}

void checkFiles(TStation& s) {
    // The cache folder is the sandbox's only entry.
    const QStringList top = QDir(s.sandbox.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    check(top == QStringList{QStringLiteral("cache")});
    // Photos are whole files named after a person's ID.
    const QStringList photos = QDir(PhotoDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : photos) {
        const QFileInfo info(PhotoDir() + name);
        check(info.isFile());
        bool number = false;
        info.completeBaseName().toInt(&number);
        check(number && (info.suffix() == QLatin1String("bmp") || info.suffix() == QLatin1String("jpg")));
    }
    for (int i = 0; i < PersonList.Count(); ++i) {
        const TPerson* p = PersonList.Object(i);
        if (!p->Photo.isEmpty() && p->Photo != TPerson::PlaceholderPhotoPath()) {
            check(p->Photo.startsWith(PhotoDir()) && QFileInfo(p->Photo).isFile());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_rpc_handlers";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static TStation* station = [] {
        auto* made = new TStation;
        // Torn down at exit, before the statics of Qt that the cache's threads use.
        std::atexit([] {
            delete station;
            delete app;
        });
        return made;
    }();
    TCount errors;
    TScopedErrorReporter scope(&errors);
    reset(*station);

    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QByteArray answer = station->server.dispatch(body, QHostAddress::LocalHost, 40000);
    QCoreApplication::processEvents(); // what the handlers left for the event loop (a report shown after the call)

    XmlRpcResponse response;
    QString error;
    check(XmlRpcCodec::parseResponse(answer, &response, &error));
    // Events and UpdateDB are always answered normally, whatever they carry.
    XmlRpcRequest request;
    if (response.isFault && XmlRpcCodec::parseRequest(body, &request, &error)) {
        const QString method = request.methodName.toLower();
        check(method != QLatin1String("newnomikevent") && method != QLatin1String("updatedb"));
    }
    check(errors.count == 0); // nothing reported: every event was stored

    checkTable(*station, PersonList, "person", 50);
    checkTable(*station, CompanyList, "company", 100);
    checkTable(*station, DivisionList, "division", 80);
    checkTable(*station, PostList, "post", 80);
    checkTable(*station, GroupList, "groups", 25);
    QSqlQuery q(station->reader);
    check(q.exec(QStringLiteral("SELECT COUNT(*) FROM protocol")) && q.next());
    check(q.value(0).toInt() == station->routed);
    checkFiles(*station);
    return 0;
}
