// Draws the settings dialog's pictures into the folder given as the only argument.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// Shared by the checkbox-state pictures: the frame of every box, the tick on a plain box, and the
// fill and tick of the two covered states.
const QColor kFrame(0x3B, 0x5F, 0x8C);
const QColor kTick(0x1E, 0x7A, 0x2E);
const QColor kCoverFill(0xC9, 0xD8, 0xEA);
const QColor kCoverTick(0x6F, 0x8F, 0x76);

// Renders one square picture: the callback paints onto a transparent, premultiplied ARGB image
// with antialiasing, then the image is saved as PNG. A write failure prints the path and returns
// false, so main can still draw the remaining pictures.
bool draw(const QString& path, int size, const std::function<void(QPainter&)>& paint) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    // Painting must be finished before the image is saved.
    p.end();
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// An 11×11 rounded frame inset 2.5 px in a 16 px picture; the half-pixel offset centres the 1.2 px
// stroke on pixel centres.
void box(QPainter& p, const QColor& fill) {
    p.setPen(QPen(kFrame, 1.2));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 1.5, 1.5);
}

// Two strokes through three points on the 16 px grid form a check mark; round caps and joins
// soften its ends and corner.
void tick(QPainter& p, const QColor& colour) {
    QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(4.8, 8.3);
    path.lineTo(7.2, 10.8);
    path.lineTo(11.6, 5.0);
    p.drawPath(path);
}

// A white window body with a filled title strip and two short text lines.
void window(QPainter& p) {
    p.setPen(QPen(kFrame, 1.0));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 2.5, 13, 11));
    p.fillRect(QRectF(2, 3, 12, 3), QColor(0x4F, 0x81, 0xBD));
    p.fillRect(QRectF(4, 8, 8, 1.2), QColor(0x9A, 0xAE, 0xC8));
    p.fillRect(QRectF(4, 10.5, 6, 1.2), QColor(0x9A, 0xAE, 0xC8));
}

// A rounded screen, then a neck and a foot drawn below it with the same grey brush.
void computer(QPainter& p) {
    p.setPen(QPen(QColor(0x40, 0x40, 0x48), 1.0));
    p.setBrush(QColor(0x58, 0x8B, 0xC8));
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1, 1);
    p.setBrush(QColor(0x9C, 0xA3, 0xAD));
    p.drawRect(QRectF(6.5, 11.5, 3, 2));
    p.drawRect(QRectF(3.5, 13.5, 9, 1.5));
}

// A rounded case holding two round lamps and a rectangular block at the right.
void device(QPainter& p) {
    p.setPen(QPen(QColor(0x45, 0x45, 0x45), 1.0));
    p.setBrush(QColor(0xD9, 0xA4, 0x41));
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x9E, 0x4A));
    p.drawEllipse(QPointF(4.5, 8.5), 1.3, 1.3);
    p.setBrush(QColor(0xC0, 0x39, 0x2B));
    p.drawEllipse(QPointF(8, 8.5), 1.3, 1.3);
    p.fillRect(QRectF(10.5, 7, 2.5, 3), QColor(0x55, 0x55, 0x55));
}

// A tall rounded body with two nested arcs above a round lamp; the arc angles are in sixteenths of
// a degree, so 30 * 16 starts at 30° and 120 * 16 sweeps 120°.
void reader(QPainter& p) {
    p.setPen(QPen(QColor(0x3A, 0x3A, 0x3A), 1.0));
    p.setBrush(QColor(0x6C, 0x75, 0x80));
    p.drawRoundedRect(QRectF(4.5, 1.5, 7, 13), 1.5, 1.5);
    p.setPen(QPen(QColor(0xE0, 0xE6, 0xEE), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(5.5, 4, 5, 5), 30 * 16, 120 * 16);
    p.drawArc(QRectF(6.5, 5.5, 3, 3), 30 * 16, 120 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4C, 0xD1, 0x6B));
    p.drawEllipse(QPointF(8, 11.5), 1.2, 1.2);
}

void emblem(QPainter& p) {
    // Three slider bars on a rounded blue panel: "settings".
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, QColor(0x8F, 0xB7, 0xE6));
    g.setColorAt(1, QColor(0x3F, 0x6F, 0xB0));
    p.setPen(QPen(QColor(0x2C, 0x52, 0x86), 1.5));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 10, 10);
    // The knob x positions on the three bars, which run from x 14 to 50 at y 18, 32 and 46.
    const qreal knobs[] = {40, 22, 34};
    for (int i = 0; i < 3; ++i) {
        const qreal y = 18 + i * 14;
        p.setPen(QPen(QColor(0xEE, 0xF4, 0xFB), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, y), QPointF(50, y));
        p.setPen(QPen(QColor(0x2C, 0x52, 0x86), 1.5));
        p.setBrush(QColor(0xFF, 0xC8, 0x3D));
        p.drawEllipse(QPointF(knobs[i], y), 5, 5);
    }
}

// A 32 px triangle holding an exclamation mark made of a rounded bar and a dot.
void warning(QPainter& p) {
    QPainterPath t;
    t.moveTo(16, 2.5);
    t.lineTo(30, 28.5);
    t.lineTo(2, 28.5);
    t.closeSubpath();
    p.setPen(QPen(QColor(0x8A, 0x5A, 0x00), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xFF, 0xCC, 0x33));
    p.drawPath(t);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x20, 0x00));
    p.drawRoundedRect(QRectF(14.6, 10, 2.8, 11), 1.2, 1.2);
    p.drawEllipse(QPointF(16, 24.5), 1.7, 1.7);
}

} // namespace

int main(int argc, char** argv) {
    // QGuiApplication takes argc by reference and removes the Qt options it recognises, so the
    // argument check counts only what is left.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings-pictures <folder>\n");
        return 2;
    }
    // The folder name is decoded in the local 8-bit encoding; nothing here creates the folder, so
    // it must already exist.
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // `&=` still runs every later draw after a failure, so every picture that can be written is
    // written, and any failure gives exit status 1.
    bool ok = true;
    ok &= draw(dir.filePath("state1.png"), 16, [](QPainter& p) { box(p, Qt::white); });
    ok &= draw(dir.filePath("state2.png"), 16, [](QPainter& p) {
        box(p, Qt::white);
        tick(p, kTick);
    });
    // A covered box with a filled square instead of a tick.
    ok &= draw(dir.filePath("state3.png"), 16, [](QPainter& p) {
        box(p, kCoverFill);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x7E, 0x9C, 0xC2));
        p.drawRect(QRectF(5.5, 5.5, 5, 5));
    });
    ok &= draw(dir.filePath("state4.png"), 16, [](QPainter& p) {
        box(p, kCoverFill);
        tick(p, kCoverTick);
    });
    // Each picture size matches the coordinates its function uses: 16 px for the node and state
    // pictures, 64 for the emblem, 32 for the warning.
    ok &= draw(dir.filePath("node0.png"), 16, window);
    ok &= draw(dir.filePath("node1.png"), 16, computer);
    ok &= draw(dir.filePath("node2.png"), 16, device);
    ok &= draw(dir.filePath("node3.png"), 16, reader);
    ok &= draw(dir.filePath("emblem.png"), 64, emblem);
    ok &= draw(dir.filePath("warning.png"), 32, warning);
    return ok ? 0 : 1;
}
