#include "app/ui/uMessageBoxReporter.h"

#include <QMessageBox>

void TMessageBoxReporter::ShowError(const QString& text) {
    // The box has no parent and blocks until Ok is pressed.
    QMessageBox::critical(nullptr, QStringLiteral("Nomik"), text, QMessageBox::Ok);
}
