#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

// Carries the central client's notices to the Qt thread that owns the bridge. The client calls the dispatcher
// from its link and supervision threads (with its own lock held), so the dispatcher only posts: it never waits
// for the owner thread and never touches a QObject other than through a queued call. Closures posted before the
// bridge is destroyed and not yet run are dropped with it.
class TClientBridge : public QObject {
    Q_OBJECT
public:
    explicit TClientBridge(QObject* parent = nullptr);
    ~TClientBridge() override;

    // The dispatcher to hand to TOClient::SetDispatcher; callable from any thread, also after the bridge is gone.
    std::function<void(std::function<void()>)> Dispatcher();

private:
    struct TShared {
        std::mutex lock;
        TClientBridge* target = nullptr;
    };
    std::shared_ptr<TShared> m_shared;
};
