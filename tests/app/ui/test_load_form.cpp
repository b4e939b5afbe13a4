// The load window of cache reloads.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <stdexcept>

#include "app/ui/uLoad.h"
#include "data/uDateBase.h"

TEST(LoadForm, TheOperatorCannotCloseIt) {
    TLoadForm form;
    form.show();
    // The close is refused while the window is visible; only code can take it down.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Загрузка"));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    // Hidden explicitly, because close() would not do it.
    form.hide();
}

TEST(LoadForm, IsShownWithItsCaptionForTheTimeOfTheReloadAndHiddenHoweverItEnds) {
    TLoadForm form;
    // Progress left over from an earlier use; RunShown must reset both the bar and the label,
    // which the seen check confirms.
    form.ShowProgress(80, QStringLiteral("left over"));
    bool seen = false;
    const bool result = form.RunShown(QStringLiteral("Перезагрузка базы данных"), [&] {
        seen = form.isVisible() && form.windowTitle() == QStringLiteral("Перезагрузка базы данных") &&
               form.sLabel1->text() == QStringLiteral("Загрузка...") && form.sProgressBar1->value() == 0;
        // 33.5 percent shows as 34 on the bar, so the value is rounded rather than cut off.
        ShowLoadProgress(nullptr, &form, TProgressLoad{QStringLiteral("Сохрание таблицы Отделы"), 33.5});
        return true;
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(form.isVisible());
    // The bar and label keep the last progress after the window hides.
    EXPECT_EQ(form.sProgressBar1->value(), 34);
    EXPECT_EQ(form.sLabel1->text(), QStringLiteral("Сохрание таблицы Отделы"));

    // The exception reaches the caller, and the window is hidden all the same.
    EXPECT_THROW(form.RunShown(QStringLiteral("Обновление кеш"), []() -> bool { throw EDataBaseError("disk full"); }),
                 EDataBaseError);
    EXPECT_FALSE(form.isVisible());
}

// Without a central link UpdateDB's reload applies nothing, and the window does not stay behind.
TEST(LoadForm, UpdateDBReloadWithoutALinkLeavesNoWindow) {
    TDataBase db;
    TLoadForm form;
    bool shown = false;
    db.OnProgressLoad = [&](TDataBase*, const TProgressLoad&) { shown = true; };
    // UpdateDBReload returns a callable; calling it on a fresh database runs the reload at once.
    UpdateDBReload(form, db)();
    EXPECT_FALSE(shown);
    EXPECT_FALSE(form.isVisible());
    // The screenshot is taken only when this environment variable names a directory.
    const QString shot = qEnvironmentVariable("NOMIK_SCREENSHOT_DIR");
    if (!shot.isEmpty()) {
        form.RunShown(QStringLiteral("Перезагрузка базы данных"), [&] {
            form.ShowProgress(42, QStringLiteral("Загрузка таблицы Сотрудников(MDS)"));
            return form.grab().save(shot + QStringLiteral("/load_form.png"));
        });
    }
}
