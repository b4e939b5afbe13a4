#pragma once

// Shared by the login tests: the central link over the emulated central server (a test-side adapter of the
// login's two interfaces over TOClient and TOTable), and a scripted operator for modal dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "AuthEmulator.h"
#include "MdsQuery.h"
#include "MdsServer.h"
#include "SampleData.h"
#include "data/uDataRow.h"
#include "dbclient/UOClient.h"
#include "dbclient/UOTable.h"
#include "dbclient/UZentarTCPConnection.h"
#include "login/uLoginLink.h"
#include "platform/Win1251.h"
#include "settings/uQuerySource.h"
#include "support/TempDir.h"

// The emulated central server with its sample data and a client logged on to it. Text columns reach the login as
// text converted from the server's code page, as the station's own source delivers them.
class TMdsLink : public IQuerySource, public ILinkState {
public:
    TMdsLink() {
        sampledata::Options options;
        options.persons = 8;
        std::string error;
        m_dbPath = m_dir.file(QStringLiteral("central.db")).toStdString();
        EXPECT_TRUE(sampledata::generate(m_dbPath, options, &error)) << error;
        m_query = std::make_unique<MdsQuery>(m_dbPath);
        m_server.SetRequestHandler(m_query->Handler());
        m_server.SetPassword("7");
        EXPECT_TRUE(m_server.Start(0, &error)) << error;
        m_factory.SetPort(m_server.Port());
        m_client.SetConnectionFactory(&m_factory);
        m_client.SetClientName("Nomik\\TESTHOST");
        m_client.SetPassWord("7");
        m_client.SetTiming(TClientTiming{10, 100});
        // Notices reach the main thread as queued calls, as the station's bridge posts them.
        m_client.SetDispatcher([](std::function<void()> notice) {
            QMetaObject::invokeMethod(qApp, std::move(notice), Qt::QueuedConnection);
        });
        m_client.OnConnect = [this](TOClient&) {
            if (OnConnect) {
                OnConnect();
            }
        };
        m_client.OnDisconnect = [this](TOClient&) {
            if (OnDisconnect) {
                OnDisconnect();
            }
        };
        m_command.SetOClient(&m_client);
    }
    ~TMdsLink() override {
        m_command.SetOClient(nullptr);
        m_client.SetActive(false);
        m_server.Stop();
    }

    // Starts connecting in the background; OnConnect follows on the main thread.
    void Activate() { m_client.SetActive(true); }
    void Deactivate() { m_client.SetActive(false); }
    const std::string& DbPath() const { return m_dbPath; }

    bool Connected() const override { return m_client.Connected(); }

    std::unique_ptr<IRowCursor> OpenQuery(const QString& sql) override {
        ++Queries;
        TOTable table;
        table.Name = "qrCode";
        table.SetODBCommand(&m_command);
        table.SetSQLText(win1251::fromUnicodeStd(sql));
        QVector<TVariantRow> rows;
        try {
            table.Open();
            for (table.First(); !table.Eof(); table.Next()) {
                TVariantRow row;
                for (int i = 0; i < table.FieldCount(); ++i) {
                    const TField* f = table.Fields(i);
                    const QString name = QString::fromStdString(f->FieldName);
                    if (f->IsNull()) {
                        row.set(name, QVariant());
                    } else if (f->DataType() == ftInteger || f->DataType() == ftSmallint || f->DataType() == ftWord) {
                        row.set(name, f->AsInteger());
                    } else {
                        row.set(name, win1251::toUnicode(f->AsString()));
                    }
                }
                rows.append(row);
            }
        } catch (const std::exception&) {
            return nullptr;
        }
        return std::make_unique<TVariantRowCursor>(rows);
    }

    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    int Queries = 0;

private:
    TempDir m_dir;
    std::string m_dbPath;
    std::unique_ptr<MdsQuery> m_query;
    MdsServer m_server;
    TZentarTCPClientConnectionFactory m_factory;
    TOClient m_client;
    TODBCommand m_command;
};

// A link whose state the test sets.
class TFakeLink : public ILinkState {
public:
    bool Connected() const override { return Up; }
    bool Up = false;
};

// A source answering the code query from rows held in memory, or failing (Fail) like a lost link.
class TRowsSource : public IQuerySource {
public:
    std::unique_ptr<IRowCursor> OpenQuery(const QString& sql) override {
        LastSql = sql;
        if (Fail) {
            return nullptr;
        }
        return std::make_unique<TVariantRowCursor>(Rows);
    }
    QVector<TVariantRow> Rows;
    QString LastSql;
    bool Fail = false;
};

// A pMark row as the code query returns it.
inline TVariantRow CodeRow(int owner, const QVariant& codeP, const QVariant& config, int status) {
    return TVariantRow{{QStringLiteral("ID"), owner},    {QStringLiteral("Config"), config},
                       {QStringLiteral("CodeP"), codeP}, {QStringLiteral("Status"), status},
                       {QStringLiteral("Owner"), owner}, {QStringLiteral("OwnerName"), QStringLiteral("Оператор")}};
}

// The emulated authorisation service on a free loopback port.
inline std::unique_ptr<AuthService> StartAuthService(AuthOptions options) {
    options.port = 0;
    auto service = std::make_unique<AuthService>(options);
    QString error;
    EXPECT_TRUE(service->start(&error)) << error.toStdString();
    return service;
}
