#include "data/uPhotoStager.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "data/uDateBase.h"

namespace {

// Queued photos wait in memory; past this the rows wait for the files.
constexpr qint64 kMaxQueuedBytes = 64 * 1024 * 1024;
constexpr auto kTickInterval = std::chrono::milliseconds(15);
constexpr size_t kWakeBatch = 64;
constexpr qint64 kWakeBytes = 1024 * 1024;

// A folder opened once, so each photo's file is opened by its bare name (no walk of the whole path per photo).
class TFolder {
public:
    explicit TFolder(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          m_errno(m_fd < 0 ? errno : 0) {}
    ~TFolder() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    int fd() const { return m_fd; }
    // Why it could not be opened (0 when it was).
    int error() const { return m_errno; }

private:
    const int m_fd;
    const int m_errno;
};

// Whether the file name in folder holds exactly bytes. Up to one byte more than them is read, so a file longer or
// shorter than the photo shows in the count without asking for its size. buffer is reused between calls.
bool sameContents(const TFolder& folder, const char* name, const QByteArray& bytes, std::vector<char>& buffer) {
    if (folder.fd() < 0) {
        return false;
    }
    const int fd = ::openat(folder.fd(), name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const size_t want = static_cast<size_t>(bytes.size()) + 1;
    if (buffer.size() < want) {
        buffer.resize(want);
    }
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + got, want - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
        if (got == want) {
            break;
        }
    }
    ::close(fd);
    return got == static_cast<size_t>(bytes.size()) && std::memcmp(buffer.data(), bytes.constData(), got) == 0;
}

// Writes bytes into a new file name in folder; 0 on success, else the error number.
int writeFile(const TFolder& folder, const char* name, const QByteArray& bytes) {
    if (folder.fd() < 0) {
        return folder.error();
    }
    const int fd = ::openat(folder.fd(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return error;
        }
        p += n;
        left -= n;
    }
    return ::close(fd) != 0 ? errno : 0;
}

} // namespace

std::vector<std::string> FilesInFolder(const QByteArray& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.constData());
    if (!d) {
        return names;
    }
    std::string path = dir.toStdString();
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        if (e->d_type == DT_DIR) {
            continue;
        }
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            path.resize(static_cast<size_t>(dir.size()));
            path += name;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                continue;
            }
        }
        names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

TPhotoStager::TPhotoStager(QString photoDir, QString stagingDir, bool keepUnchanged, std::function<void()> tick,
                           bool noteUnchanged)
    : m_photoDir(std::move(photoDir)), m_stagingDir(std::move(stagingDir)), m_keepUnchanged(keepUnchanged),
      m_noteUnchanged(noteUnchanged), m_tick(std::move(tick)), m_thread([this] { run(); }) {}

TPhotoStager::~TPhotoStager() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

template <class P> void TPhotoStager::waitCalling(std::unique_lock<std::mutex>& lock, P&& ready) {
    if (ready()) {
        return;
    }
    m_changed.notify_all(); // the thread may sleep on photos Add queued without waking it
    while (!m_changed.wait_for(lock, kTickInterval, ready)) {
        if (m_tick) {
            lock.unlock();
            m_tick();
            lock.lock();
        }
    }
}

void TPhotoStager::Add(const QString& name, const QByteArray& picture) {
    queue(TPhoto{name, picture, nullptr});
}

void TPhotoStager::Add(const QString& name, TOwnedValue picture) {
    if (!picture) {
        return;
    }
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(picture->Bytes()), picture->Length);
    queue(TPhoto{name, bytes, std::move(picture)});
}

void TPhotoStager::queue(TPhoto photo) {
    std::unique_lock<std::mutex> lock(m_mutex);
    waitCalling(lock, [this] { return m_queuedBytes < kMaxQueuedBytes || !m_error.isEmpty(); });
    if (!m_error.isEmpty()) {
        return; // the load fails at Finish: nothing more is written
    }
    m_queuedBytes += photo.bytes.size();
    m_queue.push_back(std::move(photo));
    // The thread is woken for a batch of photos, not for each: a wake-up per photo costs the two threads more than
    // writing it.
    if (m_queue.size() < kWakeBatch && m_queuedBytes < kWakeBytes) {
        return;
    }
    lock.unlock();
    m_changed.notify_all();
}

QSet<QString> TPhotoStager::Finish() {
    std::unique_lock<std::mutex> lock(m_mutex);
    waitCalling(lock, [this] { return (m_queue.empty() && !m_busy) || !m_error.isEmpty(); });
    if (!m_error.isEmpty()) {
        throw EDataBaseError(m_error);
    }
    return m_unchanged;
}

std::vector<std::string> TPhotoStager::TakeNotBrought() {
    std::unique_lock<std::mutex> lock(m_mutex);
    waitCalling(lock, [this] { return (m_listed && m_queue.empty() && !m_busy) || !m_error.isEmpty(); });
    std::vector<std::string> names(m_notBrought.begin(), m_notBrought.end());
    m_notBrought.clear();
    return names;
}

void TPhotoStager::run() {
    const TFolder photos(m_keepUnchanged ? m_photoDir : QString());
    const TFolder staging(m_stagingDir);
    std::vector<char> buffer;
    std::deque<TPhoto> batch;
    bool failed = false;
    if (m_keepUnchanged) {
        // Before any photo is handled: a photo staged now is not in the photo folder until the reload moves it.
        const QByteArray folder = QFile::encodeName(QDir(m_photoDir).absolutePath() + QLatin1Char('/'));
        for (std::string& name : FilesInFolder(folder)) {
            m_notBrought.insert(std::move(name));
        }
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_listed = true;
    m_changed.notify_all();
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop) {
            return;
        }
        // Every photo queued so far, in one go.
        batch.swap(m_queue);
        m_busy = true;
        lock.unlock();

        for (TPhoto& photo : batch) {
            if (m_stop) {
                break; // the rest go with the batch
            }
            const qint64 size = photo.bytes.size();
            if (!failed) {
                const QByteArray name = QFile::encodeName(photo.name);
                if (m_keepUnchanged) {
                    m_notBrought.erase(std::string(name.constData(), static_cast<size_t>(name.size())));
                }
                if (m_keepUnchanged && sameContents(photos, name.constData(), photo.bytes, buffer)) {
                    if (m_noteUnchanged) {
                        m_unchanged.insert(photo.name); // read by Finish only once the thread is not busy
                    }
                } else if (const int error = writeFile(staging, name.constData(), photo.bytes)) {
                    failed = true;
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_error = QStringLiteral("Cannot write photo file %1: %2")
                                  .arg(m_stagingDir + QLatin1Char('/') + photo.name,
                                       QString::fromLocal8Bit(std::strerror(error)));
                    m_changed.notify_all();
                }
            }
            // Let go here and now: the next photos taken out of the store get this memory again.
            photo = TPhoto();
            const qint64 before = m_queuedBytes.fetch_sub(size);
            if (before >= kMaxQueuedBytes && before - size < kMaxQueuedBytes) {
                // Add may wait for room: it checks under the lock, so taking it orders this wake-up after its check.
                std::lock_guard<std::mutex> guard(m_mutex);
                m_changed.notify_all();
            }
        }
        batch.clear();
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
