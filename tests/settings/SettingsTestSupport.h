#pragma once

#include <QDir>
#include <QHash>
#include <QStringList>
#include <QVector>

#include "data/uDataRow.h"
#include "platform/ErrorReporter.h"
#include "settings/uGlobal.h"
#include "settings/uQuerySource.h"
#include "settings/uRoutingState.h"
#include "support/TempDir.h"

// Records what would be shown to the operator.
class TErrorLog : public IErrorReporter {
public:
    void ShowError(const QString& text) override { messages << text; }
    QStringList messages;
};

// Central query results by SQL text; a query without rows given fails.
class TFakeQuerySource : public IQuerySource {
public:
    std::unique_ptr<IRowCursor> OpenQuery(const QString& sql) override {
        queries << sql;
        if (!results.contains(sql)) {
            return nullptr;
        }
        return std::make_unique<TVariantRowCursor>(results.value(sql));
    }
    QHash<QString, QVector<TVariantRow>> results;
    QStringList queries;
};

inline TVariantRow computerRow(int id, int gIndex, const QString& name, const QString& ip) {
    return TVariantRow{{"ID", id}, {"GIndex", gIndex}, {"Name", name}, {"TCP_IP", ip}};
}
inline TVariantRow deviceRow(int id, int gIndex, const QString& name, int computerId) {
    return TVariantRow{{"name", name}, {"id", id}, {"Gindex", gIndex}, {"ComputerID", computerId}};
}
inline TVariantRow readerRow(int id, int gIndex, const QString& name, int deviceId) {
    return TVariantRow{{"name", name}, {"id", id}, {"Gindex", gIndex}, {"DeviceID", deviceId}};
}

// The equipment most tests use:
//   Comp1[10.0.0.1] (GIndex 100): Dev1 (200): Reader1 (300), Reader2 (301), Reader3 (302); Dev2 (201): Reader4 (303)
//   Comp2[10.0.0.2] (GIndex 101): Dev3 (202): Reader5 (304)
inline TFakeQuerySource standardEquipment() {
    TFakeQuerySource source;
    source.results.insert(QString::fromLatin1(TRoutingState::ComputersSql),
                          {computerRow(10, 100, "Comp1", "10.0.0.1"), computerRow(11, 101, "Comp2", "10.0.0.2")});
    source.results.insert(
        QString::fromLatin1(TRoutingState::DevicesSql),
        {deviceRow(20, 200, "Dev1", 10), deviceRow(21, 201, "Dev2", 10), deviceRow(22, 202, "Dev3", 11)});
    source.results.insert(QString::fromLatin1(TRoutingState::ReadersSql),
                          {readerRow(30, 300, "Reader1", 20), readerRow(31, 301, "Reader2", 20),
                           readerRow(32, 302, "Reader3", 20), readerRow(33, 303, "Reader4", 21),
                           readerRow(34, 304, "Reader5", 22)});
    return source;
}

// The states of the nodes below node in pre-order as "Text:state" joined by blanks.
inline QString statesBelowRoot(const TTreeNode* node) {
    QStringList parts;
    for (int i = 0; i < node->ChildCount(); ++i) {
        const TTreeNode* c = node->Child(i);
        parts << QStringLiteral("%1:%2").arg(c->Text()).arg(c->StateIndex());
        const QString below = statesBelowRoot(c);
        if (!below.isEmpty()) {
            parts << below;
        }
    }
    return parts.join(QLatin1Char(' '));
}

// A fresh cache folder with the settings at their defaults and a recording reporter, for every test.
class SettingsFixture {
public:
    SettingsFixture() : m_scope(&errors) {
        CacheDir = dir.path() + QStringLiteral("/NomikCache/");
        QDir().mkpath(CacheDir);
        ResetSettingsDefaults();
        ServerConnected = true;
    }
    ~SettingsFixture() { ServerConnected = false; }

    TempDir dir;
    TErrorLog errors;

private:
    TScopedErrorReporter m_scope;
};
