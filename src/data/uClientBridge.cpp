#include "data/uClientBridge.h"

TClientBridge::TClientBridge(QObject* parent) : QObject(parent), m_shared(std::make_shared<TShared>()) {
    m_shared->target = this;
}

TClientBridge::~TClientBridge() {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->target = nullptr;
}

std::function<void(std::function<void()>)> TClientBridge::Dispatcher() {
    std::shared_ptr<TShared> shared = m_shared;
    return [shared](std::function<void()> closure) {
        // Held while posting so that the bridge cannot be destroyed between the check and the post; posted
        // events of a destroyed object are discarded by Qt, so a closure never runs after the bridge is gone.
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->target != nullptr) {
            QMetaObject::invokeMethod(shared->target, std::move(closure), Qt::QueuedConnection);
        }
    };
}
