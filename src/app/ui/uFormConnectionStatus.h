#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QTableWidget;
class TWorkplaceRegistration;

// "Статус подключения": one row per configured workplace with "Подключен" or "Не подключен". Closing it only
// hides it, so it keeps its contents for the next opening.
class TFormConnectionStatus : public QWidget {
    Q_OBJECT
public:
    explicit TFormConnectionStatus(QWidget* parent = nullptr);

    // Every cycle of the registration refreshes the grid from now on (also while hidden).
    void Attach(TWorkplaceRegistration* registration);
    // The menu's "connection information": a fresh workplace list and the registered ones, then the window shown
    // and raised.
    void ShowConnectionInfo();

    // One row per host, in their order, with its state; no host: one empty row.
    void UpdateStatus(const QStringList& Hosts, const QStringList& Registered);

    QTableWidget* StringGrid = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<TWorkplaceRegistration> m_registration;
};
