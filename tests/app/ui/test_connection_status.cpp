/*
 * Tests the connection status window: its grid layout and headers, how UpdateStatus turns a host
 * list and a registered list into one row per host, that closing only hides it, and that a
 * registration object it is attached to refreshes it on every reconnect cycle. gridRows flattens
 * the grid into one "host|state" string per row, so each check is a single list comparison.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include "app/WorkplaceFixtures.h"
#include "app/uWorkplaceRegistration.h"
#include "app/ui/uFormConnectionStatus.h"

namespace {

// A missing cell reads as an empty string, so a blank row in the two-column grid yields "|".
QStringList gridRows(const TFormConnectionStatus& form) {
    QStringList rows;
    for (int r = 0; r < form.StringGrid->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < form.StringGrid->columnCount(); ++c) {
            const QTableWidgetItem* item = form.StringGrid->item(r, c);
            cells << (item ? item->text() : QString());
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

TEST(ConnectionStatusForm, GridListsEveryWorkplaceWithItsState) {
    TFormConnectionStatus form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Статус подключения"));
    ASSERT_EQ(form.StringGrid->columnCount(), 2);
    EXPECT_EQ(form.StringGrid->horizontalHeaderItem(0)->text(), QStringLiteral("Компьютер"));
    EXPECT_EQ(form.StringGrid->horizontalHeaderItem(1)->text(), QStringLiteral("Состояние"));
    EXPECT_EQ(form.StringGrid->columnWidth(0), 125);
    EXPECT_FALSE(form.StringGrid->verticalHeader()->isVisible());

    struct Case {
        QStringList hosts, registered, rows;
    };
    const Case cases[] = {
        {{}, {}, {"|"}},
        {{"10.0.0.1", "10.0.0.2", "10.0.0.3"},
         {"10.0.0.2", "10.9.9.9"},
         {"10.0.0.1|Не подключен", "10.0.0.2|Подключен", "10.0.0.3|Не подключен"}},
        {{"10.0.0.3"}, {"10.0.0.3"}, {"10.0.0.3|Подключен"}}, // fewer hosts than before: no stale rows
        {{}, {"10.0.0.3"}, {"|"}},
    };
    // All cases run on the same form in order, so each one also checks that no rows linger from
    // the previous case.
    for (const Case& c : cases) {
        form.UpdateStatus(c.hosts, c.registered);
        EXPECT_EQ(gridRows(form), c.rows) << c.hosts.join(',').toStdString();
    }
    // A snapshot for the eye of the window without workplaces (NOMIK_BINARY_DIR/connection-status-empty.png).
    form.grab().save(QStringLiteral(NOMIK_BINARY_DIR "/connection-status-empty.png"));
}

TEST(ConnectionStatusForm, ClosingHidesAndKeepsTheContents) {
    TFormConnectionStatus form;
    form.UpdateStatus({"10.0.0.1"}, {"10.0.0.1"});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // close() returning false means the close was refused; the contents survive until the next
    // show.
    EXPECT_FALSE(form.close()); // refused: hidden instead
    EXPECT_FALSE(form.isVisible());
    form.show();
    EXPECT_EQ(gridRows(form), QStringList({"10.0.0.1|Подключен"}));
}

TEST(ConnectionStatusForm, EveryCycleRefreshesItAndTheMenuShowsAFreshList) {
    SettingsFixture fx;
    Workplaces workplaces;
    ASSERT_TRUE(workplaces.start({WorkplaceAnswering{}}));
    const QString live = Workplaces::address(0);
    const QString dead = Workplaces::unreachable();
    auto routing = routingFor({live, dead});
    // Built on fake routing that lists the live and the unreachable address; the null second
    // argument is passed as is.
    TWorkplaceRegistration registration(routing.get(), nullptr);
    TFormConnectionStatus form;
    form.Attach(&registration);

    form.ShowConnectionInfo(); // nothing registered yet
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(gridRows(form), QStringList({live + "|Не подключен", dead + "|Не подключен"}));

    // One reconnect cycle registers the answering workplace and, through Attach, pushes the new
    // state into the grid.
    registration.TimerReconnectShellTimer();
    EXPECT_EQ(gridRows(form), QStringList({live + "|Подключен", dead + "|Не подключен"}));

    // The live one stops answering: the next cycle drops it, asks again and shows the result.
    workplaces.servers.clear();
    // Clearing the servers makes the live address stop answering before the next cycle runs.
    registration.TimerReconnectShellTimer();
    EXPECT_TRUE(registration.RegisteredWorkplaces().isEmpty());
    EXPECT_EQ(gridRows(form), QStringList({live + "|Не подключен", dead + "|Не подключен"}));

    // A snapshot for the eye (NOMIK_BINARY_DIR/connection-status.png).
    form.UpdateStatus({live, dead, QStringLiteral("192.168.100.200")}, {live});
    form.grab().save(QStringLiteral(NOMIK_BINARY_DIR "/connection-status.png"));
}

} // namespace
