// param.xml as outside bytes: whatever the file holds, loading reports or succeeds without crashing, and what the
// station then saves loads again and saves to the same bytes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "platform/ErrorReporter.h"
#include "settings/uGlobal.h"
#include "settings/uRoutingState.h"
#include "settings/uSettings.h"

namespace {

// Counts every error reported while an input runs; reaching the round trip with any count above
// zero aborts, even when both loads returned true.
class TCount : public IErrorReporter {
public:
    void ShowError(const QString&) override { ++count; }
    int count = 0;
};

// Serves the same small equipment for every input: one computer, one device under it and two
// readers under that device, chosen by comparing the query text; any other query gets the reader
// rows.
class TSource : public IQuerySource {
public:
    std::unique_ptr<IRowCursor> OpenQuery(const QString& sql) override {
        QVector<TVariantRow> rows;
        if (sql == QLatin1String(TRoutingState::ComputersSql)) {
            rows << TVariantRow{{"ID", 1}, {"GIndex", 100}, {"Name", "C"}, {"TCP_IP", "10.0.0.1"}};
        } else if (sql == QLatin1String(TRoutingState::DevicesSql)) {
            rows << TVariantRow{{"name", "D"}, {"id", 2}, {"Gindex", 200}, {"ComputerID", 1}};
        } else {
            rows << TVariantRow{{"name", "R1"}, {"id", 3}, {"Gindex", 300}, {"DeviceID", 2}}
                 << TVariantRow{{"name", "R2"}, {"id", 4}, {"Gindex", 301}, {"DeviceID", 2}};
        }
        return std::make_unique<TVariantRowCursor>(rows);
    }
};

// A file that cannot be opened reads as an empty array.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void saveAll(TRoutingState& state) {
    SaveSettings();
    SaveWindowParameters(state);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so every input reuses one folder and overwrites the same settings file.
    static QTemporaryDir dir;
    TCount errors;
    TScopedErrorReporter scope(&errors);
    CacheDir = dir.path() + QStringLiteral("/");
    ResetSettingsDefaults();
    ServerConnected = true;
    {
        // Closed at the end of this block, so the input bytes are on disk before LoadSettings
        // reads them.
        QFile f(SettingsFilePath());
        if (!f.open(QIODevice::WriteOnly)) {
            std::abort();
        }
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    TRoutingState state;
    TSource source;
    state.BuildEquipmentTree(source);
    const bool settingsRead = LoadSettings();
    const bool windowsRead = LoadWindowParameters(state);
    // Input that either loader rejects ends here; only accepted input goes through the round trip.
    if (!settingsRead || !windowsRead) {
        return 0;
    }
    saveAll(state);
    const QByteArray first = readAll(SettingsFilePath());
    // A fresh state loads the first save; saving it must give the same bytes.
    TRoutingState again;
    again.BuildEquipmentTree(source);
    LoadSettings();
    LoadWindowParameters(again);
    saveAll(again);
    if (errors.count != 0 || readAll(SettingsFilePath()) != first) {
        std::abort();
    }
    return 0;
}
