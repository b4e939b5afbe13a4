#include "data/uPhotoStager.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// Whether the file at path holds exactly bytes. buffer is reused between calls.
bool sameContents(const QByteArray& path, const QByteArray& bytes, std::vector<char>& buffer) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && st.st_size == bytes.size();
    if (same) {
        buffer.resize(static_cast<size_t>(bytes.size()) + 1); // one more: a file that grew meanwhile shows
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
            if (got == buffer.size()) {
                break;
            }
        }
        same = got == static_cast<size_t>(bytes.size()) && std::memcmp(buffer.data(), bytes.constData(), got) == 0;
    }
    ::close(fd);
    return same;
}

// Writes bytes into a new file at path; an empty text on success, else why it failed.
QString writeFile(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            ::close(fd);
            return why;
        }
        p += n;
        left -= n;
    }
    if (::close(fd) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return QString();
}

} // namespace

TPhotoStager::TPhotoStager(QString photoDir, QString stagingDir, bool keepUnchanged, std::function<void()> tick)
    : m_photoDir(std::move(photoDir)), m_stagingDir(std::move(stagingDir)), m_keepUnchanged(keepUnchanged),
      m_tick(std::move(tick)), m_thread([this] { run(); }) {}

TPhotoStager::~TPhotoStager() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

template <class P> void TPhotoStager::waitCalling(P&& ready) {
    std::unique_lock<std::mutex> lock(m_mutex);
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
    waitCalling([this] { return m_queuedBytes < kMaxQueuedBytes || !m_error.isEmpty(); });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_error.isEmpty()) {
            return; // the load fails at Finish: nothing more is written
        }
        m_queuedBytes += photo.bytes.size();
        m_queue.push_back(std::move(photo));
        // The thread is woken for a batch of photos, not for each: a wake-up per photo costs the two threads more
        // than writing it.
        if (m_queue.size() < kWakeBatch && m_queuedBytes < kWakeBytes) {
            return;
        }
    }
    m_changed.notify_all();
}

QSet<QString> TPhotoStager::Finish() {
    waitCalling([this] { return (m_queue.empty() && !m_busy) || !m_error.isEmpty(); });
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_error.isEmpty()) {
        throw EDataBaseError(m_error);
    }
    return m_unchanged;
}

void TPhotoStager::run() {
    const QByteArray photos = QFile::encodeName(m_photoDir + QLatin1Char('/'));
    const QByteArray staging = QFile::encodeName(m_stagingDir + QLatin1Char('/'));
    std::vector<char> buffer;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop) {
            return;
        }
        TPhoto photo = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();

        const QByteArray name = QFile::encodeName(photo.name);
        const bool unchanged = m_keepUnchanged && sameContents(photos + name, photo.bytes, buffer);
        QString error;
        if (!unchanged) {
            error = writeFile(staging + name, photo.bytes);
        }

        lock.lock();
        m_busy = false;
        m_queuedBytes -= photo.bytes.size();
        if (unchanged) {
            m_unchanged.insert(photo.name);
        } else if (!error.isEmpty() && m_error.isEmpty()) {
            m_error = QStringLiteral("Cannot write photo file %1: %2").arg(QFile::decodeName(staging + name), error);
        }
        m_changed.notify_all();
    }
}
