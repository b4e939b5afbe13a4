#include "app/ui/Main.h"

#include <QScopeGuard>

#include <qtadvanceddocking/DockContainerWidget.h>
#include <qtadvanceddocking/DockManager.h>
#include <qtadvanceddocking/FloatingDockContainer.h>

#include "app/ui/uStartupReplay.h"

TMainForm::TMainForm(QObject* parent) : QObject(parent) {}

TMainForm::~TMainForm() {
    // Windows go with the docking manager that hosts them; the template module outlives them.
    for (TFormWindow* w : CardWindows) {
        if (w) {
            w->OnTitleButton = nullptr;
        }
    }
    if (ProtocolForm) {
        ProtocolForm->OnTitleButton = nullptr;
    }
    m_dockManager.reset();
    m_dataModuleXml.reset();
}

QString TMainForm::defaultWindowName(int nameIndex) {
    return nameIndex == 0 ? TProtocolForm::defaultCaption() : QStringLiteral("Окно #%1").arg(nameIndex);
}

void TMainForm::CreateDisplay() {
    if (m_dockManager) {
        return;
    }
    // The card windows copy the template when they are built.
    m_dataModuleXml = std::make_unique<TDataModuleXml>();

    // The layout is kept as plain XML text; floating windows use widget title bars so that dragging one onto
    // another docks it. Tabs have no close buttons.
    ads::CDockManager::ConfigFlags flags = ads::CDockManager::DefaultOpaqueConfig;
    flags &= ~ads::CDockManager::ConfigFlags(ads::CDockManager::XmlCompressionEnabled);
    flags &= ~ads::CDockManager::ConfigFlags(ads::CDockManager::ActiveTabHasCloseButton);
    flags &= ~ads::CDockManager::ConfigFlags(ads::CDockManager::AllTabsHaveCloseButton);
    flags |= ads::CDockManager::FloatingContainerForceQWidgetTitleBar;
    flags |= ads::CDockManager::FloatingContainerHasWidgetTitle;
    // A window floating alone keeps its tab bar, which carries the title button.
    flags |= ads::CDockManager::AlwaysShowTabs;
    ads::CDockManager::setConfigFlags(flags);
    m_dockManager = std::make_unique<ads::CDockManager>(nullptr);
    m_dockManager->setObjectName(QStringLiteral("DockManager"));

    ProtocolForm = new TProtocolForm(defaultWindowName(0));
    m_dockManager->addDockWidgetFloating(ProtocolForm);
    ProtocolForm->toggleView(false);
    for (int k = 0; k < WindowCount; ++k) {
        auto* w = new TFormWindow(QStringLiteral("FormWindow%1").arg(k), defaultWindowName(k + 1));
        m_dockManager->addDockWidgetFloating(w);
        w->toggleView(false);
        CardWindows[static_cast<size_t>(k)] = w;
    }
}

void TMainForm::OnMessage(QObject* Sender, TMessageKolvex& Message) {
    Q_UNUSED(Sender);
    if (m_heldEvents) {
        m_heldEvents->emplace_back().Assign(Message);
        return;
    }
    if (!m_routing) {
        return;
    }
    std::array<IEventDisplay*, WindowCount> windows{};
    for (int k = 0; k < WindowCount; ++k) {
        windows[static_cast<size_t>(k)] = CardWindows[static_cast<size_t>(k)];
    }
    routing::RouteMessage(*m_routing, Message, ProtocolForm, windows);
}

void TMainForm::ReplayProtocol(TDataBase& db) {
    if (m_heldEvents) {
        return; // the replay already runs further up the stack
    }
    m_heldEvents = std::make_unique<std::deque<TMessageKolvex>>();
    // The held events follow the replayed ones, also when the replay ends in a database error.
    const auto routeHeld = qScopeGuard([this] {
        const std::unique_ptr<std::deque<TMessageKolvex>> held = std::move(m_heldEvents);
        for (TMessageKolvex& m : *held) {
            OnMessage(m);
        }
    });
    if (m_routing) {
        replay::ReplayIntoWindows(db, *m_routing, ProtocolForm, CardWindows);
    }
}

void TMainForm::showDisplayWindow(TDisplayWindow* window) {
    window->toggleView(true);
    if (ads::CDockContainerWidget* container = window->dockContainer()) {
        if (ads::CFloatingDockContainer* floating = container->floatingWidget()) {
            floating->show();
            floating->raise();
        }
    }
}
