/*
 * Shows a two-column grid of workplaces and their connection state, filled by UpdateStatus from a
 * host list and the list of registered hosts. Attach subscribes to a registration's StatusUpdated
 * signal so updates arrive on their own; ShowConnectionInfo pulls the current lists before
 * showing. The registration is held in a QPointer, so a destroyed one reads as null and is
 * skipped. Closing only hides the window.
 */
#include "app/ui/uFormConnectionStatus.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/uWorkplaceRegistration.h"

namespace {

// Reuses the cell's item if there is one; otherwise it creates one that is enabled but neither
// selectable nor editable and hands it to the grid.
void setCell(QTableWidget* grid, int row, int column, const QString& text) {
    QTableWidgetItem* item = grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled);
        grid->setItem(row, column, item);
    }
    item->setText(text);
}

} // namespace

TFormConnectionStatus::TFormConnectionStatus(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Статус подключения"));
    // This replaces the flags given to the QWidget constructor and adds the system menu and
    // maximise button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    StringGrid = new QTableWidget(0, 2, this);
    StringGrid->setObjectName(QStringLiteral("StringGrid"));
    StringGrid->setHorizontalHeaderLabels({QStringLiteral("Компьютер"), QStringLiteral("Состояние")});
    StringGrid->verticalHeader()->hide();
    StringGrid->setColumnWidth(0, 125);
    StringGrid->setColumnWidth(1, 111);
    StringGrid->horizontalHeader()->setStretchLastSection(true);
    StringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid->setSelectionMode(QAbstractItemView::NoSelection); // a view of states, nothing to pick
    StringGrid->setFocusPolicy(Qt::NoFocus);
    StringGrid->setWordWrap(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(StringGrid);
    resize(260, 180);
    // Starts with the single empty row, so the grid never opens without rows.
    UpdateStatus({}, {});
}

void TFormConnectionStatus::Attach(TWorkplaceRegistration* registration) {
    if (m_registration) {
        // Drops every connection from the old registration to this window, so switching sources
        // does not deliver the updates twice.
        disconnect(m_registration, nullptr, this, nullptr);
    }
    m_registration = registration;
    if (registration) {
        // A null registration only detaches.
        connect(registration, &TWorkplaceRegistration::StatusUpdated, this, &TFormConnectionStatus::UpdateStatus);
    }
}

void TFormConnectionStatus::ShowConnectionInfo() {
    if (m_registration) {
        UpdateStatus(m_registration->WorkplaceAddresses(), m_registration->RegisteredWorkplaces());
    }
    show();
    raise();
    activateWindow();
}

void TFormConnectionStatus::UpdateStatus(const QStringList& Hosts, const QStringList& Registered) {
    if (Hosts.isEmpty()) {
        // clearContents deletes the items, so setCell creates fresh empty ones for the single row.
        StringGrid->clearContents();
        StringGrid->setRowCount(1);
        setCell(StringGrid, 0, 0, QString());
        setCell(StringGrid, 0, 1, QString());
    } else {
        StringGrid->setRowCount(Hosts.size());
        for (int i = 0; i < Hosts.size(); ++i) {
            setCell(StringGrid, i, 0, Hosts[i]);
            setCell(StringGrid, i, 1,
                    Registered.contains(Hosts[i]) ? QStringLiteral("Подключен") : QStringLiteral("Не подключен"));
        }
    }
    StringGrid->viewport()->update();
}

void TFormConnectionStatus::showEvent(QShowEvent* event) {
    // Keeps at least one row visible whenever the window appears.
    if (StringGrid->rowCount() < 1) {
        StringGrid->setRowCount(1);
    }
    QWidget::showEvent(event);
}

void TFormConnectionStatus::closeEvent(QCloseEvent* event) {
    // The widget survives with its contents; it is only hidden.
    event->ignore();
    hide();
}
