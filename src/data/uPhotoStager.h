#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dbclient/UOMemTable.h"

// The entries of a folder that are not folders (a link counts as what it points to), as the file system spells
// them. readdir gives the type of most entries without a stat.
std::vector<std::string> FilesInFolder(const QByteArray& dir);

// The photo files of a full person load, written on a thread of their own while the main thread goes on with the
// rows: a photo whose file in the photo folder already holds the same bytes is left alone (its name is noted),
// any other goes into the staging folder under its final name. No temporary file and no sync per photo: nothing
// reads the staging folder, and a reload cut short by a crash leaves it to be removed by the next one. The thread
// opens both folders once and each file by its bare name, and takes every photo queued at each wake-up.
// Keeping unchanged photos, the thread also lists the photo folder's files when it starts and strikes off the name
// of every photo it handles: what is left are the files no photo of the load brought.
class TPhotoStager {
public:
    // tick is called by the waits of Add and Finish every few milliseconds (the owner lets pending events through).
    // Without keepUnchanged every photo is written, the same bytes or not. Without noteUnchanged the names of the
    // photos left alone are not kept (Finish gives none).
    TPhotoStager(QString photoDir, QString stagingDir, bool keepUnchanged, std::function<void()> tick,
                 bool noteUnchanged = true);
    // Stops the thread and waits for it; photos still queued are dropped.
    ~TPhotoStager();
    TPhotoStager(const TPhotoStager&) = delete;
    TPhotoStager& operator=(const TPhotoStager&) = delete;

    // Queues the photo of file name (no folder). Waits, calling tick, while the queue holds more than its bound;
    // after a failed write it queues nothing more.
    void Add(const QString& name, const QByteArray& picture);
    // The same for a photo taken out of a table's store: the block is released on the stager's thread once the
    // photo is handled (or with the queue when the stager stops first), so its memory serves the next photos.
    void Add(const QString& name, TOwnedValue picture);
    // Waits, calling tick, until every queued photo is handled; gives the names of the unchanged ones. Raises
    // EDataBaseError for the first photo that could not be written.
    QSet<QString> Finish();
    // After Finish, keeping unchanged photos: the files of the photo folder no photo brought (see above), handed
    // over once.
    std::vector<std::string> TakeNotBrought();

private:
    struct TPhoto {
        QString name;
        QByteArray bytes; // a view of block's bytes when block is set
        TOwnedValue block;
    };
    void queue(TPhoto photo);
    void run();
    // Waits until ready() holds under lock (held), calling tick every few milliseconds.
    template <class P> void waitCalling(std::unique_lock<std::mutex>& lock, P&& ready);

    const QString m_photoDir;
    const QString m_stagingDir;
    const bool m_keepUnchanged;
    const bool m_noteUnchanged;
    const std::function<void()> m_tick;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<TPhoto> m_queue;
    // Bytes queued or being handled: raised under the lock, lowered by the thread photo by photo.
    std::atomic<qint64> m_queuedBytes{0};
    bool m_busy = false; // the thread handles photos taken from the queue
    std::atomic<bool> m_stop{false};
    QSet<QString> m_unchanged; // written by the thread while busy, read once it is not
    bool m_listed = false;     // the photo folder has been listed (set under the lock)
    std::unordered_set<std::string> m_notBrought; // as m_unchanged
    QString m_error;
    std::thread m_thread; // last: started once everything it uses exists
};
