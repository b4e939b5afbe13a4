#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

// A list of (key, record) pairs that keeps insertion order, allows duplicate keys, owns its records and finds a
// key through a hash index without regard to letter case. IndexOf gives the first entry with the key.
template <class T> class TKeyedList {
public:
    int Count() const { return static_cast<int>(m_items.size()); }

    int IndexOf(const QString& key) const {
        if (m_dirty) {
            rebuildIndex();
        }
        const auto it = m_index.constFind(key.toLower());
        return it == m_index.constEnd() ? -1 : it.value();
    }

    T* Find(const QString& key) const {
        const int i = IndexOf(key);
        return i < 0 ? nullptr : m_items[static_cast<size_t>(i)].second.get();
    }

    T* Object(int index) const { return m_items.at(static_cast<size_t>(index)).second.get(); }
    const QString& Key(int index) const { return m_items.at(static_cast<size_t>(index)).first; }

    // Takes ownership of record; returns its index.
    int Add(const QString& key, T* record) {
        m_items.emplace_back(key, std::unique_ptr<T>(record));
        const int index = Count() - 1;
        if (!m_dirty) {
            const QString lower = key.toLower();
            if (!m_index.contains(lower)) { // an earlier entry with the same key stays the one found
                m_index.insert(lower, index);
            }
        }
        return index;
    }

    // Removes the entry and frees its record.
    void Delete(int index) {
        m_items.erase(m_items.begin() + index);
        m_dirty = true;
    }

    void Clear() {
        m_items.clear();
        m_index.clear();
        m_dirty = false;
    }

private:
    void rebuildIndex() const {
        m_index.clear();
        for (int i = 0; i < Count(); ++i) {
            const QString lower = m_items[static_cast<size_t>(i)].first.toLower();
            if (!m_index.contains(lower)) {
                m_index.insert(lower, i);
            }
        }
        m_dirty = false;
    }

    std::vector<std::pair<QString, std::unique_ptr<T>>> m_items;
    mutable QHash<QString, int> m_index;
    mutable bool m_dirty = false;
};
