#pragma once

#include <QByteArray>
#include <QtGlobal>

// Widget benchmarks run on the offscreen platform unless the environment names another (xcb under xvfb-run, to
// compare). Call before the application object is created.
inline void preferOffscreenPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}
