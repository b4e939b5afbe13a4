#pragma once

#include <QHash>
#include <QString>
#include <array>
#include <deque>
#include <memory>

#include "app/uEventRouting.h"

// The start-up replay in one pass: every stored event gets the thirteen routing decisions it would get on its way
// to the windows, but a window keeps only what it could still show afterwards (the newest events up to its grid's
// limit) and how many it accepted. Windows then take their batch in one step. Main thread only.
//
// When the decisions say they depend on nothing but the fields of the key below, the decisions of a row are
// reused for later rows with the same key until Forget(): the replay calls it wherever pending events may run (a
// nested event may change the routing settings).
class TReplayCollector {
public:
    // The protocol window's index in Take.
    static constexpr int ProtocolWindow = -1;
    // Kept decisions at most; beyond, the store starts again.
    static constexpr int MaxRemembered = 4096;

    // limit: the most events a grid keeps (below 1: 1).
    TReplayCollector(IEventRouting& decisions, int limit);
    ~TReplayCollector();
    TReplayCollector(const TReplayCollector&) = delete;
    TReplayCollector& operator=(const TReplayCollector&) = delete;

    // Decides the message for the protocol window, then card windows 0..11, as the live routing does; every
    // accepting window notes the message as its decision left it. The message is the caller's and may be emptied.
    void Add(TMessageKolvex&& message);
    // What window k (ProtocolWindow or 0..11) accepted; its notes are handed over and cleared.
    TEventBatch Take(int window);
    // Drops the remembered decisions.
    void Forget() { m_remembered.clear(); }
    qint64 Rows() const { return m_rows; }

private:
    // What the thirteen decisions wrote for the windows that accepted: the reader text, the computer name and the
    // colour (decisions write nothing else).
    struct Note {
        bool accepted = false;
        QString readerName;
        QString computerName;
        TColor color = clWindow;
    };
    using Outcome = std::array<Note, WindowCount + 1>;
    // A row and its decisions, shared by every window that keeps it; freed by the last one to let it go. The count
    // is a plain integer: the collector lives on one thread, and a row passes through up to thirteen windows.
    struct Decided {
        TMessageKolvex row;
        std::shared_ptr<const Outcome> outcome;
        int windows = 0;
    };
    static void release(Decided* d) {
        if (--d->windows == 0) {
            delete d;
        }
    }
    struct Window {
        qint64 count = 0;
        std::deque<Decided*> kept;
    };
    // The message's fields a reusable decision may read, as they stand before the first one.
    struct Key {
        qint32 readerIndex;
        qint32 event;
        qint32 stopList;
        TColor color;
        QString readerName;
        QString computerName;
        bool operator==(const Key& o) const {
            return readerIndex == o.readerIndex && event == o.event && stopList == o.stopList && color == o.color &&
                   readerName == o.readerName && computerName == o.computerName;
        }
    };
    friend uint qHash(const Key& k, uint seed) {
        return qHash(k.readerName, seed) ^ qHash(k.computerName, seed) ^
               qHash((static_cast<quint64>(static_cast<quint32>(k.readerIndex)) << 32) ^
                         (static_cast<quint64>(static_cast<quint32>(k.event)) << 8) ^
                         (static_cast<quint64>(static_cast<quint32>(k.stopList)) * 0x9E3779B1u) ^ k.color,
                     seed);
    }

    std::shared_ptr<const Outcome> decide(TMessageKolvex& message);
    Window& window(int k) { return m_windows[static_cast<size_t>(k + 1)]; }
    static void clear(Window& w);

    IEventRouting& m_decisions;
    const bool m_reuse;
    size_t m_limit;
    qint64 m_rows = 0;
    std::array<Window, WindowCount + 1> m_windows;
    QHash<Key, std::shared_ptr<const Outcome>> m_remembered;
};
