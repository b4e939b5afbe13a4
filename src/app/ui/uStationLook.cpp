/*
 * Draws the station's pictures in code with QPainter. A shield mark with a card slot, scaled to
 * any rectangle, is shared by the square logo, the multi-size icon and the splash picture. The
 * splash adds a vertical gradient, a one-pixel border and the program name to the right of the
 * mark.
 */
#include "app/ui/uStationLook.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace stationlook {
namespace {

const QColor Dark(0x1F, 0x4E, 0x8C);
const QColor Light(0xDD, 0xEA, 0xF8);

// A shield with a card slot: the mark of the station.
void drawMark(QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(r.center().x(), r.top());
    shield.lineTo(r.right(), r.top() + r.height() * 0.18);
    // Each side of the shield is a cubic curve from a shoulder at 18% of the height down to the
    // bottom point. For the 32-pixel logo, r is 30 by 30 at (1,1), so the shoulders sit at y 6.4
    // and the point at x 16, y 31.
    shield.cubicTo(r.right(), r.top() + r.height() * 0.65, r.center().x() + r.width() * 0.2, r.bottom() - 2,
                   r.center().x(), r.bottom());
    shield.cubicTo(r.center().x() - r.width() * 0.2, r.bottom() - 2, r.left(), r.top() + r.height() * 0.65, r.left(),
                   r.top() + r.height() * 0.18);
    shield.closeSubpath();
    p.fillPath(shield, Dark);
    // The card spans the middle 44% of the width and 30% of the height, starting 30% down. The dot
    // is a circle whose diameter is 60% of the card's height, set near the card's left edge.
    const QRectF card(r.left() + r.width() * 0.28, r.top() + r.height() * 0.3, r.width() * 0.44, r.height() * 0.3);
    p.setPen(Qt::NoPen);
    p.setBrush(Light);
    p.drawRoundedRect(card, r.width() * 0.04, r.width() * 0.04);
    p.setBrush(Dark);
    p.drawEllipse(QRectF(card.left() + card.width() * 0.1, card.top() + card.height() * 0.2, card.height() * 0.6,
                         card.height() * 0.6));
}

} // namespace

QPixmap logo(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawMark(p, QRectF(1, 1, size - 2, size - 2));
    return pixmap;
}

QIcon appIcon() {
    QIcon icon;
    // Each size adds its own pixmap, so QIcon can choose the closest size instead of scaling one
    // image.
    for (int size : {16, 22, 32, 48, 64}) {
        icon.addPixmap(logo(size));
    }
    return icon;
}

QPixmap splashPicture(const QSize& size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, QColor(0xF4, 0xF8, 0xFD));
    gradient.setColorAt(1, QColor(0xB9, 0xD3, 0xF0));
    p.fillRect(pixmap.rect(), gradient);
    p.setPen(Dark);
    p.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    // For a splash 300 pixels high, the mark is 100 pixels square at (40,60), and the title box
    // starts at x 160 with a 42-pixel bold font.
    const int mark = size.height() / 3;
    drawMark(p, QRectF(40, 60, mark, mark));
    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(size.height() / 7);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Dark);
    p.drawText(QRect(60 + mark, 60, size.width() - 80 - mark, mark), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Nomik"));
    return pixmap;
}

QString version() {
    return QStringLiteral(NOMIK_VERSION);
}

} // namespace stationlook
