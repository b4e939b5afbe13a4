#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

// A list of (key, record) pairs that keeps insertion order, allows duplicate keys, owns its records and finds a
// key through a hash index without regard to letter case. IndexOf gives the first entry with the key.
//
// Deletes keep the index current instead of rebuilding it: a deleted entry leaves an empty slot behind, and a
// Fenwick tree over the slots (1 for a live entry, 0 for an empty one) turns a slot into a position and back in
// O(log n). The slots are packed again once the empty ones outnumber the live ones, so a batch of deletes on a
// large list costs O(log n) each, amortised. While no slot is empty, positions are slots and cost nothing extra.
template <class T> class TKeyedList {
public:
    int Count() const { return m_live; }

    int IndexOf(const QString& key) const {
        const auto it = m_index.constFind(key.toLower());
        return it == m_index.constEnd() ? -1 : positionOf(it->slot);
    }

    T* Find(const QString& key) const {
        const auto it = m_index.constFind(key.toLower());
        return it == m_index.constEnd() ? nullptr : m_slots[static_cast<size_t>(it->slot)].record.get();
    }

    T* Object(int index) const { return m_slots.at(static_cast<size_t>(slotOf(index))).record.get(); }
    const QString& Key(int index) const { return m_slots.at(static_cast<size_t>(slotOf(index))).key; }

    // Takes ownership of record; returns its index.
    int Add(const QString& key, T* record) {
        const int slot = static_cast<int>(m_slots.size());
        m_slots.push_back(Slot{key, std::unique_ptr<T>(record)});
        treeAppend();
        ++m_live;
        IndexEntry& entry = m_index[key.toLower()];
        if (entry.count++ == 0) { // an earlier entry with the same key stays the one found
            entry.slot = slot;
        }
        return m_live - 1;
    }

    // Removes the entry and frees its record.
    void Delete(int index) {
        const int slot = slotOf(index);
        Slot& s = m_slots.at(static_cast<size_t>(slot));
        const QString lower = s.key.toLower();
        s.record.reset();
        s.key.clear();
        treeAdd(slot, -1);
        --m_live;
        const auto it = m_index.find(lower);
        if (--it->count == 0) {
            m_index.erase(it);
        } else if (it->slot == slot) {
            it->slot = nextSlotWithKey(slot + 1, lower); // rare: duplicate keys
        }
        if (m_live * 2 < deadCount() && deadCount() > 64) {
            pack();
        }
    }

    // Room for count entries in all, so that adding up to that many never rebuilds the index.
    void Reserve(int count) {
        m_slots.reserve(static_cast<size_t>(count));
        m_tree.reserve(static_cast<size_t>(count) + 1);
        m_index.reserve(count);
    }
    // Removes the last entry and frees its record: a large list can be freed a slice at a time this way.
    void DeleteLast() {
        while (!m_slots.empty()) {
            Slot& s = m_slots.back();
            const bool live = static_cast<bool>(s.record);
            if (live) {
                const auto it = m_index.find(s.key.toLower());
                if (--it->count == 0) {
                    m_index.erase(it);
                } // else an earlier entry with the key is the one found, and stays so
                --m_live;
            }
            m_slots.pop_back(); // the last node of the tree covers nothing before it alone: the rest stays right
            m_tree.pop_back();
            if (live) {
                return;
            }
        }
    }
    void Clear() {
        m_slots.clear();
        m_tree.assign(1, 0);
        m_index.clear();
        m_live = 0;
    }

private:
    struct Slot {
        QString key;
        std::unique_ptr<T> record; // empty: a deleted entry
    };
    struct IndexEntry {
        int slot = -1; // the first live entry with the key
        int count = 0; // live entries with the key
    };

    int deadCount() const { return static_cast<int>(m_slots.size()) - m_live; }

    // Positions and slots.
    int positionOf(int slot) const { return deadCount() == 0 ? slot : treePrefix(slot) - 1; }
    int slotOf(int index) const {
        if (index < 0 || index >= m_live) {
            return -1; // out of range: at() throws
        }
        return deadCount() == 0 ? index : treeSelect(index);
    }

    int nextSlotWithKey(int from, const QString& lower) const {
        for (int i = from; i < static_cast<int>(m_slots.size()); ++i) {
            const Slot& s = m_slots[static_cast<size_t>(i)];
            if (s.record && s.key.toLower() == lower) {
                return i;
            }
        }
        return -1; // not reached while the count is right
    }

    // Drops the empty slots and renumbers the index and the tree.
    void pack() {
        std::vector<Slot> live;
        live.reserve(static_cast<size_t>(m_live));
        for (Slot& s : m_slots) {
            if (s.record) {
                live.push_back(std::move(s));
            }
        }
        m_slots = std::move(live);
        m_tree.assign(m_slots.size() + 1, 0);
        for (size_t i = 1; i < m_tree.size(); ++i) { // linear build: every slot holds 1
            m_tree[i] += 1;
            const size_t parent = i + (i & (~i + 1));
            if (parent < m_tree.size()) {
                m_tree[parent] += m_tree[i];
            }
        }
        for (auto it = m_index.begin(); it != m_index.end(); ++it) {
            it->slot = -1;
        }
        for (int i = 0; i < static_cast<int>(m_slots.size()); ++i) {
            IndexEntry& entry = m_index[m_slots[static_cast<size_t>(i)].key.toLower()];
            if (entry.slot < 0) {
                entry.slot = i;
            }
        }
    }

    // The Fenwick tree, 1-based: m_tree[i] sums the slots (i - lowbit(i), i].
    static int lowbit(int i) { return i & -i; }
    void treeAppend() {
        const int i = static_cast<int>(m_tree.size());
        int sum = 1;
        for (int j = i - 1; j > i - lowbit(i); j -= lowbit(j)) {
            sum += m_tree[static_cast<size_t>(j)];
        }
        m_tree.push_back(sum);
    }
    void treeAdd(int slot, int delta) {
        for (int i = slot + 1; i < static_cast<int>(m_tree.size()); i += lowbit(i)) {
            m_tree[static_cast<size_t>(i)] += delta;
        }
    }
    // Live entries in slots 0..slot.
    int treePrefix(int slot) const {
        int sum = 0;
        for (int i = slot + 1; i > 0; i -= lowbit(i)) {
            sum += m_tree[static_cast<size_t>(i)];
        }
        return sum;
    }
    // The slot of the live entry at position index (0-based).
    int treeSelect(int index) const {
        const int n = static_cast<int>(m_tree.size()) - 1;
        int step = 1;
        while (step * 2 <= n) {
            step *= 2;
        }
        int pos = 0;
        int remaining = index + 1;
        for (; step > 0; step /= 2) {
            if (pos + step <= n && m_tree[static_cast<size_t>(pos + step)] < remaining) {
                pos += step;
                remaining -= m_tree[static_cast<size_t>(pos)];
            }
        }
        return pos; // 1-based pos + 1 is the slot's node; the slot itself is pos
    }

    std::vector<Slot> m_slots;
    std::vector<int> m_tree = std::vector<int>(1, 0);
    QHash<QString, IndexEntry> m_index; // key in lower case
    int m_live = 0;
};
