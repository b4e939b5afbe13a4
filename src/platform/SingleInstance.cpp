#include "platform/SingleInstance.h"

#include <QDir>

SingleInstance::SingleInstance(const QString& name, const QString& dir)
    : m_path(QDir(dir.isEmpty() ? QDir::tempPath() : dir).filePath(name + QStringLiteral(".lock"))),
      m_lock(std::make_unique<QLockFile>(m_path)) {
    // Age never makes the lock stale: a station runs for weeks. Only a dead owner does (QLockFile checks the
    // process id and name recorded in the file).
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    if (m_held) {
        m_lock->unlock();
    }
}

bool SingleInstance::tryAcquire() {
    if (!m_held) {
        // tryLock itself takes over a lock whose owner is gone.
        m_held = m_lock->tryLock(0);
    }
    return m_held;
}
