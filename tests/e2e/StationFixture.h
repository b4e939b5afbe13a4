#pragma once

// The station executable as an operator runs it, with its emulated peers on loopback: a sample central database
// served by the central server emulator and a workplace on 127.0.0.2, the station in a folder of its own, driven
// through the X server as an operator would (xdotool types and clicks, screenshots show what the windows paint).
// Needs an X server, xdotool, imagemagick's import, and the station's fixed ports: the central server's default
// 2001, the station's 8882 and the workplace port 8082 on 127.0.0.2.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "support/TempDir.h"

namespace e2e {

extern const QString Bin;
// Person 1 of the generated sample.
extern const QString OperatorPassword;

bool portOpen(const QString& host, quint16 port);
QString xdotool(const QStringList& args);

// An XML-RPC call's body; the HTTP request that posts a body to the station (the connection closes after it); the
// parameters of a NewNomikEvent call (access granted or as eventCode, now, the event name as given).
QByteArray methodCall(const QByteArray& method, const QByteArray& params);
QByteArray httpPost(const QByteArray& body);
QByteArray eventParams(int eventCode, int reader, int stopList, int person, const QByteArray& name);

// A child process stopped (SIGTERM, then SIGKILL) when the test ends.
class Child {
public:
    explicit Child(const QString& name) { m_p.setObjectName(name); }
    ~Child() { stop(); }
    QProcess& p() { return m_p; }
    void start(const QString& program, const QStringList& args, const QString& dir = QString());
    // Waits for a line of output that starts with prefix; all output read so far stays in output().
    bool waitForLine(const QString& prefix, int ms);
    QString output();
    void stop();
    QString pid() const { return QString::number(m_p.processId()); }

private:
    QProcess m_p;
    QString m_out;
};

// Horizontal bands of one exact colour in a picture: runs of scanlines that each hold at least minPixels pixels of
// it. A protocol grid paints an event's row in its colour, so each such row is one band.
int colourBands(const QImage& image, QRgb colour, int minPixels = 100);

class StationProcess : public ::testing::Test {
protected:
    // The readers of the sample that the settings select: card window 1 takes ReaderOne, card window 2 ReaderTwo,
    // the protocol window every reader; ReaderElse lies on the same computer and no card window takes it.
    static constexpr int ReaderOne = 10001;
    static constexpr int ReaderTwo = 10002;
    static constexpr int ReaderElse = 10004;
    // Event codes and the stop-list bit of an event (what decides its colour with the settings' colours).
    static constexpr int EventAccessGranted = 28;
    static constexpr int EventAccessDenied = 29;
    static constexpr int StopListBit = 0x10000;
    // The settings' colours as the grids paint them: ColorWarning (access denied) and ColorStop (stop list).
    static constexpr QRgb Yellow = 0xFFFFFF00;
    static constexpr QRgb Red = 0xFFFF0000;

    void SetUp() override;

    // Starts the station in its folder; its lock file lives in the test's folder, so stations of other runs on
    // this machine do not count.
    void startStation(Child& child);
    // Types the password into the login dialog until the station has logged in: its XML-RPC port opens with the
    // first registration pass. Keys typed while the dialog still waits for the central link go nowhere (the box
    // and OK are disabled), so the typing is repeated.
    bool logIn(Child& child);
    // The visible windows of the process whose title is exactly title, in stacking order.
    QStringList windows(Child& child, const QString& title);
    // Chooses a menu entry through the control window: the menu button, then keys from the end of the menu (the
    // entries there never get disabled): 1 is "Выход", 16 "Протокол", 16 - k "Окно #k". A negative count goes
    // down from the top instead: -1 is "Настройки...".
    bool chooseFromMenu(Child& child, int upKeys);
    // Exits through the menu with the password; true once the process has ended.
    bool exitWithPassword(Child& child);
    // A screenshot of a window by its X11 id (null when it cannot be taken).
    QImage screenshot(const QString& windowId);
    // Position and size of a window by its X11 id.
    QRect geometry(const QString& windowId);

    // One XML-RPC call to the station on loopback; the answer's body, empty when none came within ms.
    QByteArray callStation(const QString& method, const QByteArray& paramsXml, int ms = 60000);
    // A NewNomikEvent for the person at the reader; true when the station answered it.
    bool sendEvent(int eventCode, int reader, int stopList, int person);

    int storedEvents();
    // The first value of the query on the station's cache file (read-only), or an invalid value.
    QVariant cacheValue(const QString& sql);
    // Runs a statement on the central database that the emulated server answers from.
    bool changeCentral(const QString& sql);

    // Persons of the generated sample, and whether the central server prints every query it runs ("query: SQL"):
    // set before SetUp runs.
    int samplePersons = 40;
    bool logQueries = false;

    TempDir dir;
    QString station;
    QString central;
    Child mds{QStringLiteral("mds")};
    Child workplace{QStringLiteral("workplace")};

private:
    // Runs sql on the SQLite file; the first row's first value goes to first when given.
    bool runSql(const QString& file, const QString& sql, bool readOnly, QVariant* first);
    // The control window of the process (the one visible "Nomik" window once logged in).
    QString controlWindow(Child& child);
};

} // namespace e2e
