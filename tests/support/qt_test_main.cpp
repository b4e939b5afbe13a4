// Entry point of the Qt test executables: one QApplication for the whole run, on the offscreen platform unless
// the environment names another (the X11 tests run under xvfb-run with QT_QPA_PLATFORM=xcb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <memory>

#include "platform/SessionBus.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    // Test discovery at build time only lists names: no display is needed for that.
    std::unique_ptr<QApplication> app;
    if (!listing) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // The widgets draw without OpenGL. On X11 the GLX integration would load Mesa's software driver, which is
        // unloaded when the display closes with an allocation of its own still held: the leak checker then reports
        // it against a module it can no longer name, so no suppression can match it. (Children inherit this.)
        if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) {
            qputenv("QT_XCB_GL_INTEGRATION", "none");
        }
        avoidSessionBusAutolaunch();
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return RUN_ALL_TESTS();
}
