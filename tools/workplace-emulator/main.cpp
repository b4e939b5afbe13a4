// The emulated workplace program; see WorkplaceEmulator.h for what it does.
#include <QCoreApplication>
#include <QTextStream>

#include "WorkplaceEmulator.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return runWorkplaceEmulator(QCoreApplication::arguments().mid(1), out, err);
}
