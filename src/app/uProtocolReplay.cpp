/*
 * Decides for each replayed row which of the protocol and card windows accept it. Each window
 * keeps at most limit newest rows plus a count of all the rows it accepted. When the decisions
 * declare they read only reader and event fields, outcomes are remembered under those fields and
 * reused. One Decided row is shared by every window that accepted it, and its windows field counts
 * them. Take turns one window's kept rows into a batch carrying that window's notes, then empties
 * the window.
 */
#include "app/uProtocolReplay.h"

// A limit below 1 becomes 1.
TReplayCollector::TReplayCollector(IEventRouting& decisions, int limit)
    : m_decisions(decisions), m_reuse(decisions.DecisionsDependOnReaderAndEventOnly()),
      m_limit(static_cast<size_t>(qMax(1, limit))) {}

std::shared_ptr<const TReplayCollector::Outcome> TReplayCollector::decide(TMessageKolvex& message) {
    auto outcome = std::make_shared<Outcome>();
    // The same order as the live routing: a later decision sees what the earlier ones wrote.
    for (int k = ProtocolWindow; k < WindowCount; ++k) {
        const bool yes = k == ProtocolWindow ? m_decisions.ProtocolAcceptsEvent(message)
                                             : m_decisions.WindowAcceptsEvent(k, message);
        if (yes) {
            // Slot k + 1 holds window k's note, as Take reads it. Name, computer and colour are
            // copied now because the next decision overwrites them in the message.
            Note& note = (*outcome)[static_cast<size_t>(k + 1)];
            note.accepted = true;
            note.readerName = message.ReaderName;
            note.computerName = message.ComputerName;
            note.color = message.Color;
        }
    }
    return outcome;
}

TReplayCollector::~TReplayCollector() {
    for (Window& w : m_windows) {
        clear(w);
    }
}

void TReplayCollector::clear(Window& w) {
    for (Decided* d : w.kept) {
        release(d);
    }
    w.kept.clear();
    w.count = 0;
}

void TReplayCollector::Add(TMessageKolvex&& message) {
    ++m_rows;
    std::shared_ptr<const Outcome> decidedNow;
    const std::shared_ptr<const Outcome>* outcome = &decidedNow;
    if (m_reuse) {
        Key key{message.ReaderIndex, message.Event,      message.StopList,
                message.Color,       message.ReaderName, message.ComputerName};
        auto it = m_remembered.constFind(key);
        if (it == m_remembered.constEnd()) {
            // When full, the whole cache is dropped. Outcomes still held by kept rows survive
            // through their shared pointers.
            if (m_remembered.size() >= MaxRemembered) {
                m_remembered.clear();
            }
            it = m_remembered.insert(std::move(key), decide(message));
        }
        outcome = &*it;
    } else {
        decidedNow = decide(message);
    }
    Decided* decided = nullptr;
    for (size_t i = 0; i < m_windows.size(); ++i) {
        if (!(**outcome)[i].accepted) {
            continue;
        }
        if (!decided) {
            // The remembered decisions may be forgotten while windows still keep the row: it holds them itself.
            decided = new Decided{std::move(message), *outcome, 0};
        }
        Window& w = m_windows[i];
        ++w.count;
        // Once a window holds limit rows, the oldest is released, while count keeps growing. For
        // example, with limit 2 and three accepted rows, count is 3 and the last two rows are
        // kept.
        if (w.kept.size() == m_limit) {
            release(w.kept.front());
            w.kept.pop_front();
        }
        ++decided->windows;
        w.kept.push_back(decided);
    }
}

TEventBatch TReplayCollector::Take(int k) {
    Window& w = window(k);
    const size_t i = static_cast<size_t>(k + 1);
    TEventBatch batch;
    batch.Count = w.count;
    batch.Newest.resize(w.kept.size());
    for (size_t n = 0; n < w.kept.size(); ++n) {
        const Decided& d = *w.kept[n];
        const Note& note = (*d.outcome)[i];
        TMessageKolvex& m = batch.Newest[n];
        // Each copy gets this window's own reader name, computer name and colour, as the live
        // routing would have shown them.
        m.Assign(d.row);
        m.ReaderName = note.readerName;
        m.ComputerName = note.computerName;
        m.Color = note.color;
    }
    // This resets both the kept rows and the count, so a second Take without new rows returns an
    // empty batch with Count 0.
    clear(w);
    return batch;
}
