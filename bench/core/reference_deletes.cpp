// Deleting persons from a large reference list: one UpdateEmployeeInfo call carrying deletes of persons spread
// over the list, run by the station's handler on a real cache file, and the list's own share of it (the lookups
// and deletes alone, then the first lookup after them, which an event's person lookup pays).
//
//   bench_reference_deletes [persons, default 100000] [deletes, default 1000]
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "app/uRpcHandlers.h"
#include "data/uDateBase.h"
#include "data/uReferenceLists.h"
#include "settings/uGlobal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the time since start in milliseconds as a double, so sub-millisecond list operations
// still show a fraction rather than rounding to zero.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each person gets a distinct surname built from its id, so no two of the persons that fill()
// makes share a name.
TPerson* makePerson(int id) {
    auto* p = new TPerson;
    p->ID = id;
    p->Name = QStringLiteral("Фамилия%1").arg(id);
    p->FirstName = QStringLiteral("Имя");
    return p;
}

// Clearing first lets the second fill() rebuild the full list after the list-only section has
// deleted some of its entries.
void fill(TKeyedList<TPerson>& list, int persons) {
    list.Clear();
    for (int id = 1; id <= persons; ++id) {
        TPerson* p = makePerson(id);
        list.Add(p->IDText(), p);
    }
}

// Builds one change entry for table pList whose data row carries only the person's ID, wrapped in
// a one-element DataList.
XmlRpcValue deleteItem(int id) {
    XmlRpcValue data = XmlRpcValue::structure();
    data.insert(QStringLiteral("ID"), id);
    XmlRpcValue item = XmlRpcValue::structure();
    item.insert(QStringLiteral("Action"), 2);
    item.insert(QStringLiteral("TableName"), QStringLiteral("pList"));
    item.insert(QStringLiteral("DataList"), XmlRpcValue::array({data}));
    return item;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Persons never drop below 1000, and a non-numeric argument reads as 0, which also gives 1000.
    // Deletes are clamped to between 1 and half the persons: with 100000 persons, an argument of
    // 80000 becomes 50000 and 0 becomes 1.
    const int persons = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    const int deletes = argc > 2 ? std::max(1, std::min(persons / 2, std::atoi(argv[2]))) : 1000;

    // The fixed seed repeats the same ids on every run. Ids may repeat, so a second delete of the
    // same id finds no entry and "deleted" can be less than "deletes".
    std::mt19937 random(11);
    std::vector<int> ids;
    for (int i = 0; i < deletes; ++i) {
        // Draws ids from 1 to persons, the same range that fill() uses.
        ids.push_back(1 + static_cast<int>(random() % static_cast<unsigned>(persons)));
    }
    std::printf("%d deletes on %d persons\n", deletes, persons);

    // The list alone.
    fill(PersonList, persons);
    auto start = Clock::now();
    int deleted = 0;
    for (int id : ids) {
        const int index = PersonList.IndexOf(QString::number(id));
        if (index >= 0) {
            PersonList.Delete(index);
            ++deleted;
        }
    }
    const double listMs = msSince(start);
    start = Clock::now();
    // Looks up the highest id, which the deletes above may have removed; the printed "found" or
    // "deleted" tells which case was timed.
    const bool lastFound = PersonList.Find(QString::number(persons)) != nullptr;
    const double firstLookupMs = msSince(start);
    std::printf("list: %d lookups and deletes %10.3f ms; first lookup after them %8.3f ms (%s)\n", deleted, listMs,
                firstLookupMs, lastFound ? "found" : "deleted");

    // The handler, with the cache file.
    QTemporaryDir dir;
    // CacheDir is set before CreateLocalDB so that the cache file is created inside the temporary
    // directory.
    CacheDir = dir.path() + QStringLiteral("/NomikCache/");
    QDir().mkpath(CacheDir);
    QDir().mkpath(PhotoDir());
    TDataBase db;
    db.CreateLocalDB();
    // Refills the list because the list-only section left it short.
    fill(PersonList, persons);
    {
        // All persons are written to the cache inside one bulk scope, which is committed once at
        // the end.
        TDataBase::TBulkScope bulk(db);
        for (int i = 0; i < PersonList.Count(); ++i) {
            db.AddPerson(*PersonList.Object(i));
        }
        bulk.commit();
    }
    XmlRpcValue::Array items;
    // Uses the same ids, duplicates included, so the handler sees the same deletes as the
    // list-only section.
    for (int id : ids) {
        items.append(deleteItem(id));
    }
    XmlRpcValue envelope = XmlRpcValue::structure();
    envelope.insert(QStringLiteral("Changes"), XmlRpcValue::array(items));
    XmlRpcCall call;
    call.methodName = QStringLiteral("UpdateEmployeeInfo");
    call.params.append(envelope);
    TRpcHandlers handlers(db);
    start = Clock::now();
    handlers.RpcServerMethods2Execute(call);
    const double handlerMs = msSince(start);
    start = Clock::now();
    // This is the first lookup after the handler's deletes; its result is unused, and only its
    // time is printed.
    PersonList.Find(QString::number(persons));
    const double afterMs = msSince(start);
    std::printf("UpdateEmployeeInfo with %d deletes (cache writes included) %10.3f ms; first lookup after it %8.3f "
                "ms; %d persons left\n",
                deletes, handlerMs, afterMs, PersonList.Count());
    ClearReferenceLists(true);
    return 0;
}
