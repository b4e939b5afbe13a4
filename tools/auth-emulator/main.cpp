// The emulated authorisation service; see AuthEmulator.h for what it does.
#include <QCoreApplication>
#include <QTextStream>

#include "AuthEmulator.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return runAuthEmulator(QCoreApplication::arguments().mid(1), out, err);
}
