// Renders a card window with a sample person and a few protocol rows to PNG files for a look by eye
// (build/test/card-snapshot.png and card-snapshot-nophoto.png, or the folder named by NOMIK_SNAPSHOT_DIR), and
// checks that the photo, the names and the coloured rows are on the picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include "display/DisplayFixtures.h"
#include "display/uDataXml.h"
#include "display/ui/uFormWindow.h"

using displaytest::GlobalsGuard;
using displaytest::sampleEvent;

namespace {

// The badge colour the photo check looks for. JPEG is lossy, so the check allows a tolerance
// instead of an exact match.
const QColor kPhotoMark(0x2A, 0x6F, 0x3C);

// A portrait stand-in: a backdrop, a face and a badge of a colour found nowhere else on the card.
void writeSamplePhoto(const QString& path) {
    QImage photo(300, 400, QImage::Format_RGB32);
    photo.fill(QColor(0xB8, 0xC6, 0xD9));
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x4A, 0x55, 0x68));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(40, 250, 220, 260));
    p.setBrush(QColor(0xE8, 0xC0, 0xA0));
    p.drawEllipse(QRect(90, 80, 120, 160));
    p.setBrush(kPhotoMark);
    p.drawRect(QRect(120, 320, 60, 40));
    p.end();
    // QImage::save does not create missing folders, so the folder is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // ASSERT_TRUE inside a void helper returns from the helper only; the calling test goes on
    // after a failed save.
    ASSERT_TRUE(photo.save(path, "JPG", 95));
}

QString snapshotDir() {
    const QString dir = qEnvironmentVariable("NOMIK_SNAPSHOT_DIR");
    // Falls back to the compile-time NOMIK_BINARY_DIR when the variable is unset or empty.
    return dir.isEmpty() ? QStringLiteral(NOMIK_BINARY_DIR) : dir;
}

bool hasColour(const QImage& image, const QRect& area, QColor colour, int tolerance) {
    // QRect's right and bottom are inclusive, hence the <= bounds. The scan stops at the first
    // pixel whose every channel lies within the tolerance; an empty area gives false.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance &&
                qAbs(c.blue() - colour.blue()) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

QImage renderCard(const TMessageKolvex& last) {
    TFormWindow w(QStringLiteral("FormWindow0"), QStringLiteral("Окно #1"));
    // With a render interval of 0 the card renders when it is shown, without waiting for a timer.
    w.FrameCard->setRenderInterval(0);
    w.resize(625, 548);
    w.show();
    TMessageKolvex row = sampleEvent(QStringLiteral("Петров"), 0x0000FFFF); // yellow: warning
    // The two extra rows are moved earlier than the sample time, so each row is older than the
    // next.
    row.Time -= 0.01;
    w.ShowEvent(row);
    row = sampleEvent(QStringLiteral("Сидорова"), 0x000000FF); // red: stop list
    row.EventName = QStringLiteral("доступ запрещён");
    row.Time -= 0.005;
    w.ShowEvent(row);
    w.ShowEvent(last);
    // Lets pending layout and paint events run before the window is grabbed.
    QApplication::processEvents();
    // Converting to RGB32 makes pixelColor return opaque colours, which the fixed row colours are
    // then compared against.
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(CardSnapshot, ACardWithPhotoNamesAndColouredRows) {
    GlobalsGuard g;
    TDataModuleXml module;
    TMessageKolvex last = sampleEvent();
    last.Person.Spack = 1;
    // The photo is written to the path the person reports itself, so the card loads the file the
    // test just wrote.
    last.Person.Photo = last.Person.PhotoPath();
    writeSamplePhoto(last.Person.Photo);

    const QImage image = renderCard(last);
    const QString file = QDir(snapshotDir()).filePath(QStringLiteral("card-snapshot.png"));
    ASSERT_TRUE(image.save(file)) << qPrintable(file);
    std::printf("card snapshot: %s\n", qPrintable(file));

    // The card is searched above y=300 and the grid below y=310, which keeps the two checks apart.
    const QRect cardArea(0, 0, image.width(), 300);
    const QRect gridArea(0, 310, image.width(), image.height() - 310);
    EXPECT_TRUE(hasColour(image, cardArea, kPhotoMark, 12)) << "photo";
    EXPECT_TRUE(hasColour(image, cardArea, QColor(0x99, 0x00, 0x33), 8)) << "names";
    EXPECT_TRUE(hasColour(image, cardArea, QColor(0xD2, 0xE3, 0xFA), 2)) << "page background";
    // The row backgrounds are flat fills, so they are matched with a tolerance of zero.
    EXPECT_TRUE(hasColour(image, gridArea, QColor(255, 255, 0), 0)) << "warning row";
    EXPECT_TRUE(hasColour(image, gridArea, QColor(255, 0, 0), 0)) << "stop-list row";
}

TEST(CardSnapshot, APersonWithoutPhotoShowsThePlaceholder) {
    GlobalsGuard g;
    TDataModuleXml module;
    // The placeholder file must exist before rendering, or the silhouette colour below could not
    // appear.
    ASSERT_TRUE(WritePlaceholderPhoto(TPerson::PlaceholderPhotoPath()));
    TMessageKolvex last = sampleEvent();
    last.Person.Photo = TPerson::PlaceholderPhotoPath();

    const QImage image = renderCard(last);
    const QString file = QDir(snapshotDir()).filePath(QStringLiteral("card-snapshot-nophoto.png"));
    ASSERT_TRUE(image.save(file)) << qPrintable(file);
    // The silhouette of the placeholder picture.
    EXPECT_TRUE(hasColour(image, QRect(0, 0, image.width(), 300), QColor(0x9F, 0xB3, 0xCC), 3));
}
