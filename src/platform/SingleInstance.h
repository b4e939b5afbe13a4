#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

// One running station per user session: a lock file named after the system's mutex in the temporary folder.
// The lock belongs to the process: it ends with the object or with the process, and a lock left by a crashed
// process (its process id no longer running) is taken over.
class SingleInstance {
public:
    // name: the lock's name, e.g. "Zentar_Nomik"; dir: where the lock file lives (the temporary folder when empty).
    explicit SingleInstance(const QString& name, const QString& dir = QString());
    ~SingleInstance();

    // True when this process now holds the lock (or already held it); false when another process holds it.
    bool tryAcquire();
    bool isHeld() const { return m_held; }
    QString lockFilePath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
};
