#include "app/ui/uStartupReplay.h"

#include <QScopeGuard>

#include "app/uProtocolReplay.h"
#include "data/uDateBase.h"
#include "display/uProtocolModel.h"
#include "display/ui/uFormWindow.h"
#include "display/ui/uProtocol.h"

namespace replay {

QString ProgressCaption() {
    return QStringLiteral("Загрузка протокола событий");
}

void ReplayIntoWindows(TDataBase& db, IEventRouting& decisions, TProtocolForm* protocol,
                       const std::array<TFormWindow*, WindowCount>& cards) {
    TReplayCollector collector(decisions, TProtocolModel::entryLimit());
    // Whatever was read is shown, also when the read ends in an error.
    const auto handOver = qScopeGuard([&] {
        if (protocol) {
            protocol->ShowEvents(collector.Take(TReplayCollector::ProtocolWindow));
        }
        for (int k = 0; k < WindowCount; ++k) {
            if (TFormWindow* w = cards[static_cast<size_t>(k)]) {
                w->ShowEvents(collector.Take(k));
            }
        }
    });
    // The owner's progress handler lets pending events run, and one of them may change the routing settings:
    // decisions made before it are not reused after it.
    const TDataBase::TProgressEvent ownerProgress = db.OnProgressLoad;
    const auto restoreProgress = qScopeGuard([&] { db.OnProgressLoad = ownerProgress; });
    db.OnProgressLoad = [&](TDataBase* sender, const TProgressLoad& progress) {
        if (ownerProgress) {
            ownerProgress(sender, progress);
        }
        collector.Forget();
    };
    db.ReadProtocol([&](TMessageKolvex& msg) { collector.Add(std::move(msg)); }, ProgressCaption());
}

} // namespace replay
