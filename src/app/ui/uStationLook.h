#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The station's own pictures, drawn here so that they need no files: the tray and window icon, the about logo and
// the splash picture.
namespace stationlook {

QIcon appIcon();
QPixmap logo(int size);
// The splash picture: the program name over the station's light blue.
QPixmap splashPicture(const QSize& size);
// The build's version, set once by the build (the project's version).
QString version();

} // namespace stationlook
