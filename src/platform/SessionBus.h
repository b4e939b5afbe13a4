#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

// Without a session bus address, the accessibility bridge and the tray would have D-Bus autolaunch a bus daemon:
// a fork of this process taken after other threads have started, whose child can hang before it runs the
// launcher, and the caller with it. A bus the user session already runs at its usual place is named instead;
// with none, D-Bus is told there is no bus. Call before the application object exists.
inline void avoidSessionBusAutolaunch() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return;
    }
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString userBus = runtimeDir + QStringLiteral("/bus");
    if (!runtimeDir.isEmpty() && QFileInfo(userBus).exists() && !QFileInfo(userBus).isFile()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(userBus));
    } else {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
}
