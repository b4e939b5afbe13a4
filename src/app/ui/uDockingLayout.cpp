/*
 * Restores and saves the docking layout through the settings XML helpers. Load feeds the section's
 * text to the dock manager's restoreState, shows the floating containers that hold open windows,
 * then applies each card window's saved position and split. Save writes the positions and splits
 * as attributes and the manager's state as the element's text. KeepOnScreen runs after any
 * successful restore, pulling visible floating containers back onto the screens present now. Both
 * callbacks signal failure by throwing ESettingsError, and ErrorPrefix is passed to the helpers
 * along with them.
 */
#include "app/ui/uDockingLayout.h"

#include <QGuiApplication>
#include <QScreen>
#include <qtadvanceddocking/DockManager.h>
#include <qtadvanceddocking/FloatingDockContainer.h>

#include "app/uDockingSettings.h"
#include "settings/uSettingsXml.h"

namespace dockinglayout {
namespace {

const QString ErrorPrefix = QStringLiteral("load parameter error: ");

// A floating container is shown when some window in it is open. The manager itself is never shown, so containers
// it creates while restoring stay hidden until shown here.
void showOpenContainers(ads::CDockManager& manager) {
    for (ads::CFloatingDockContainer* floating : manager.floatingWidgets()) {
        bool open = false;
        for (ads::CDockWidget* w : floating->dockWidgets()) {
            // Example: for a container with one closed and one open widget, open becomes true on
            // the second widget, so the container is shown.
            open = open || !w->isClosed();
        }
        if (open) {
            floating->show();
        } else {
            floating->hide();
        }
    }
}

QVector<QRect> availableScreens() {
    QVector<QRect> screens;
    // One rectangle per screen with taskbars excluded, in the order Qt lists the screens.
    for (QScreen* s : QGuiApplication::screens()) {
        screens.append(s->availableGeometry());
    }
    return screens;
}

} // namespace

void KeepOnScreen(ads::CDockManager& manager) {
    const QVector<QRect> screens = availableScreens();
    for (ads::CFloatingDockContainer* floating : manager.floatingWidgets()) {
        // Hidden containers are not on screen, so their geometry is left alone.
        if (!floating->isVisible()) {
            continue;
        }
        const QRect frame = floating->frameGeometry();
        const QRect fitted = dockingsettings::fitOnScreens(frame, screens);
        if (fitted != frame) {
            // The frame may be larger than the client area by the window manager's decoration.
            floating->resize(floating->size() - (frame.size() - fitted.size()));
            // For a top-level widget move() places the frame's top-left, so the fitted corner
            // applies directly.
            floating->move(fitted.topLeft());
        }
    }
}

bool Load(ads::CDockManager& manager, const TCardWindows& windows) {
    using namespace dockingsettings;
    // Set only after restoreState succeeds, so a later failure (a bad position) still leads to
    // KeepOnScreen, while ok alone would hide that.
    bool restored = false;
    const bool ok = settingsxml::loadSettingsFile(ErrorPrefix, [&](pugi::xml_node root) {
        const pugi::xml_node section = root.child(SectionName);
        // A file without the section leaves the layout untouched and counts as success.
        if (!section) {
            return;
        }
        const QByteArray layout(section.text().get());
        // Throwing here leaves restored false, and no window position or split is applied.
        if (!manager.restoreState(layout)) {
            throw settingsxml::ESettingsError(QStringLiteral("the docking layout could not be restored"));
        }
        restored = true;
        showOpenContainers(manager);
        for (int k = 0; k < WindowCount; ++k) {
            TFormWindow* w = windows[static_cast<size_t>(k)];
            const QByteArray windowKey = dockingsettings::windowKey(k);
            const pugi::xml_attribute position = section.attribute(windowKey.constData());
            // A saved position applies only to a floating window; a docked window's place comes
            // from the layout text. A malformed position throws and stops the loop, leaving the
            // later windows unchanged.
            if (position && w->isFloating()) {
                w->onScreenWindow()->move(parsePosition(QString::fromUtf8(position.value()), windowKey.constData()));
            }
            const QByteArray splitKey = dockingsettings::splitKey(k);
            // The split does not depend on the position and is applied to docked and floating
            // windows alike.
            if (const pugi::xml_attribute split = section.attribute(splitKey.constData())) {
                w->setProtocolHeight(settingsxml::toInt(QString::fromUtf8(split.value()), splitKey.constData()));
            }
        }
    });
    if (restored) {
        // Also after a failed position: what was restored must be reachable.
        KeepOnScreen(manager);
    }
    return ok;
}

bool Save(ads::CDockManager& manager, const TCardWindows& windows) {
    using namespace dockingsettings;
    const auto makeNew = [](pugi::xml_node root) { root.append_child(SectionName); };
    return settingsxml::updateSettingsFile(ErrorPrefix, makeNew, [&](pugi::xml_node root) {
        // An existing section is reused, so attributes this loop does not write stay in it.
        pugi::xml_node section = settingsxml::childOrAppend(root, SectionName);
        for (int k = 0; k < WindowCount; ++k) {
            const TFormWindow* w = windows[static_cast<size_t>(k)];
            settingsxml::setString(section, windowKey(k).constData(), formatPosition(w->onScreenWindow()->pos()));
            settingsxml::setInt(section, splitKey(k).constData(), w->ProtocolHeight());
        }
        const QByteArray layout = manager.saveState();
        // The layout replaces whatever the element held, as one text.
        while (pugi::xml_node child = section.first_child()) {
            section.remove_child(child);
        }
        section.text().set(layout.constData());
    });
}

} // namespace dockinglayout
