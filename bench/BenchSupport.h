#pragma once

// Shared by the benchmarks: a wall and CPU clock, and a generated installation of
// workplace computers, devices and readers as the central database lists them.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>
#include <cstdio>
#include <ctime>
#include <memory>

#include "data/uPerson.h"
#include "settings/uGlobal.h"
#include "settings/uQuerySource.h"
#include "settings/uRoutingState.h"
#include "support/OffscreenPlatform.h"

// Runs the statements in order through a connection of its own to a SQLite file (WAL journal, as the cache's);
// the first failure's text, or an empty text.
inline QString ExecOnFile(const QString& file, const QStringList& statements) {
    const QString name = QStringLiteral("bench_exec");
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QSqlQuery q(db);
        if (!db.open() || !q.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
            error = db.lastError().text() + q.lastError().text();
        }
        for (const QString& sql : statements) {
            if (error.isEmpty() && !q.exec(sql)) {
                error = q.lastError().text();
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// A person with every text field filled, as a large installation lists them.
inline TPerson SamplePerson(int id) {
    TPerson p;
    p.ID = id;
    p.Company = id % 50;
    p.Section = id % 200;
    p.Post = id % 30;
    p.Status = 6;
    p.Spack = 1;
    p.Photo = PhotoDir() + QString::number(id) + QStringLiteral(".jpg");
    p.TabNumber = QStringLiteral("T-%1").arg(id);
    p.Name = QStringLiteral("Иванов-%1").arg(id);
    p.FirstName = QStringLiteral("Пётр");
    p.MidName = QStringLiteral("Ильич");
    p.Avto = QStringLiteral("А123ВС77");
    p.WorkPhone = QStringLiteral("+7 495 123-45-67");
    p.HomePhone = QStringLiteral("+7 495 765-43-21");
    p.Address = QStringLiteral("Москва, Тверская ул., д. 1, кв. %1").arg(id);
    p.BirthDate = datetime::encodeDate(1980 + id % 30, 1 + id % 12, 1 + id % 28);
    p.ChangeTime = datetime::encodeDateTime(2024, 1, 1, 0, 0, 0) + id / 86400.0;
    return p;
}

// Wall time and the process's CPU time: on a shared machine the CPU figure is the one that says what the code costs.
class Stopwatch {
public:
    Stopwatch() : m_wall(now(CLOCK_MONOTONIC)), m_cpu(now(CLOCK_PROCESS_CPUTIME_ID)) {}
    qint64 wallNs() const { return now(CLOCK_MONOTONIC) - m_wall; }
    qint64 cpuNs() const { return now(CLOCK_PROCESS_CPUTIME_ID) - m_cpu; }
    void report(const char* what, qint64 rows) const {
        const qint64 wall = wallNs(), cpu = cpuNs();
        std::printf("%-34s %8lld rows: wall %7.3f s = %9.0f rows/s, cpu %7.3f s = %9.0f rows/s\n", what,
                    static_cast<long long>(rows), wall / 1e9, rows * 1e9 / wall, cpu / 1e9, rows * 1e9 / cpu);
    }

private:
    static qint64 now(clockid_t clock) {
        timespec ts{};
        clock_gettime(clock, &ts);
        return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    qint64 m_wall;
    qint64 m_cpu;
};

// The answers of the three equipment queries for computers 0..computers-1, each with devicesPerComputer devices
// of readersPerDevice readers; readers are numbered through, their GIndex is readerBase + that number.
class TBenchEquipment : public IQuerySource {
public:
    TBenchEquipment(int computers, int devicesPerComputer, int readersPerDevice, int readerBase)
        : m_computers(computers), m_devices(devicesPerComputer), m_readers(readersPerDevice), m_readerBase(readerBase) {
    }
    int readerCount() const { return m_computers * m_devices * m_readers; }

    std::unique_ptr<IRowCursor> OpenQuery(const QString& sql) override {
        QVector<TVariantRow> rows;
        for (int c = 0; c < m_computers; ++c) {
            if (sql == QLatin1String(TRoutingState::ComputersSql)) {
                rows << TVariantRow{{"ID", c},
                                    {"GIndex", c},
                                    {"Name", QStringLiteral("WS%1").arg(c)},
                                    {"TCP_IP", QStringLiteral("10.0.%1.%2").arg(c / 200).arg(c % 200 + 1)}};
                continue;
            }
            for (int d = 0; d < m_devices; ++d) {
                const int device = c * m_devices + d;
                if (sql == QLatin1String(TRoutingState::DevicesSql)) {
                    rows << TVariantRow{{"name", QStringLiteral("Прибор %1").arg(device)},
                                        {"id", device},
                                        {"Gindex", 100000 + device},
                                        {"ComputerID", c}};
                    continue;
                }
                for (int r = 0; r < m_readers; ++r) {
                    const int reader = device * m_readers + r;
                    rows << TVariantRow{{"name", QStringLiteral("Считыватель %1").arg(reader)},
                                        {"id", reader},
                                        {"Gindex", m_readerBase + reader},
                                        {"DeviceID", device}};
                }
            }
        }
        return std::make_unique<TVariantRowCursor>(rows);
    }

private:
    int m_computers;
    int m_devices;
    int m_readers;
    int m_readerBase;
};
