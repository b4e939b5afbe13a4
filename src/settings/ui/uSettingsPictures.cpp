/*
 * Loads the settings dialog's pictures from the compiled-in resource set and hands out references
 * to function-local statics, so each picture is decoded on first use and kept until exit. Any
 * index out of range gets one shared empty pixmap instead of failing.
 */
#include "settings/ui/uSettingsPictures.h"

#include <array>

static void initSettingsResources() {
    Q_INIT_RESOURCE(settings);
}

namespace settingspictures {

namespace {

QPixmap load(const QString& name) {
    // The comma expression registers the resources once, on the first load and before any
    // ":/settings/" path is opened; later calls find the static already set and skip it.
    static const bool ready = (initSettingsResources(), true);
    Q_UNUSED(ready);
    return QPixmap(QStringLiteral(":/settings/") + name);
}

template <size_t N> const QPixmap& pick(const std::array<QPixmap, N>& pictures, int i) {
    static const QPixmap none;
    // The negative check comes before the size_t cast, so state(-1) and node(4) both return the
    // empty pixmap.
    return i >= 0 && static_cast<size_t>(i) < N ? pictures[static_cast<size_t>(i)] : none;
}

} // namespace

const QPixmap& state(int stateIndex) {
    // Slot 0 stays empty so that index n maps straight to staten.png; state(0) gives no picture.
    static const std::array<QPixmap, 5> pictures{QPixmap(), load(QStringLiteral("state1.png")),
                                                 load(QStringLiteral("state2.png")), load(QStringLiteral("state3.png")),
                                                 load(QStringLiteral("state4.png"))};
    return pick(pictures, stateIndex);
}

const QPixmap& node(int imageIndex) {
    static const std::array<QPixmap, 4> pictures{load(QStringLiteral("node0.png")), load(QStringLiteral("node1.png")),
                                                 load(QStringLiteral("node2.png")), load(QStringLiteral("node3.png"))};
    return pick(pictures, imageIndex);
}

const QPixmap& emblem() {
    static const QPixmap picture = load(QStringLiteral("emblem.png"));
    return picture;
}

const QPixmap& warning() {
    static const QPixmap picture = load(QStringLiteral("warning.png"));
    return picture;
}

} // namespace settingspictures
