#include "dbclient/UZentarTCPConnection.h"

#include "dbclient/UOType.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {
struct CodeText {
    int code;
    const char* text; // UTF-8 here for reading; handed out in Windows-1251
};

const CodeText kErrorTexts[] = {
    {10004, "Прерванный вызов функции"},
    {10013, "Ограничение доступа"},
    {10014, "Плохой адрес"},
    {10022, "Неправильный аргумент"},
    {10024, "Слишком много открытых файлов"},
    {10035, "Ресурс временно не доступен"},
    {10036, "Операция уже выполняется"},
    {10037, "Операция уже выполняется"},
    {10038, "Операция выполняется на несокете"},
    {10039, "Адрес назначения необходим"},
    {10040, "Сообщение очень длинно"},
    {10041, "Плохой тип протокол для данного сокета"},
    {10042, "Плохая опция протокола"},
    {10043, "Протокол не поддерживается"},
    {10044, "Такой тип сокета неподдерживается"},
    {10045, "Операция не поддерживается"},
    {10046, "Семейство протоколов не поддерживается"},
    {10047, "Семейство адресов не поддерживается семейством протоколов"},
    {10048, "Адрес уже используется"},
    {10049, "Не могу присвоить запрошенный адрес"},
    {10050, "Сеть умерла"},
    {10051, "Сеть недоступна"},
    {10052, "Сеть отбросила соединение"},
    {10053, "Програмное обеспечение вызвало разрыв связи"},
    {10054, "Соединение отвергнуто узлом"},
    {10055, "Нет места под буфер"},
    {10056, "Сокет уже подключен"},
    {10057, "Сокет не подключен"},
    {10058, "Не могу ничего послать после закрытия сокета"},
    {10060, "Тайм-аут соединения"},
    {10061, "Соединение отвергнуто"},
    {10064, "Хост умер"},
    {10065, "Не могу маршрутизировать указанный хост"},
    {10067, "Слишком много процессок"},
    {10091, "Сетевая подсистема недоступна"},
    {10092, "Неправильная версия Winsock.dll "},
    {10093, "Процедура WSAStartup не была завершена успешно"},
    {10101, "\"Изящное\" закрытие работает"},
    {11001, "Не найден хост"},
    {11002, "Nonauthoritative host not found."},
    {11003, "Невостановимая ошибка"},
    {11004, "Valid name, no data record of requested type."},
};

// The one place where this platform's error numbers meet the WinSock numbering of the texts above.
const CodeText* const kTextsEnd = kErrorTexts + sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);

struct ErrnoCode {
    int err;
    int code;
};

const ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},           {EACCES, 10013},          {EPERM, 10013},         {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},          {ENFILE, 10024},        {EAGAIN, 10035},
    {EINPROGRESS, 10036},     {EALREADY, 10037},        {ENOTSOCK, 10038},      {EBADF, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},  {ECONNRESET, 10054},
    {ENOBUFS, 10055},         {ENOMEM, 10055},          {EISCONN, 10056},       {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},       {EPIPE, 10058},           {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061},
    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},    {EUSERS, 10067},
};

const ErrnoCode kResolverCodes[] = {
    {EAI_NONAME, 11001}, {EAI_AGAIN, 11002},  {EAI_FAIL, 11003},     {EAI_NODATA, 11004},  {EAI_ADDRFAMILY, 11004},
    {EAI_MEMORY, 10055}, {EAI_FAMILY, 10047}, {EAI_SOCKTYPE, 10044}, {EAI_SERVICE, 10043},
};

template <size_t N> int lookup(const ErrnoCode (&table)[N], int value) {
    for (const auto& entry : table) {
        if (entry.err == value) {
            return entry.code;
        }
    }
    return value;
}

// Error number a locally closed socket reports: the WinSock "not a socket" code, as a closed socket handle gives.
constexpr int kClosedSocketCode = 10038;
// What an aborted connect attempt reports: an interrupted call.
constexpr int kAbortedCode = 10004;
constexpr int kTimedOutCode = 10060;

// The prefixes the factory joins to a socket error text; converted like the texts themselves.
constexpr const char* kPrefixResolve = "Не найден хост";
constexpr const char* kPrefixSocket = "Создание сокета: ";
constexpr const char* kPrefixConnect = "Соединение: ";
} // namespace

std::string WinSockErrorText(int code) {
    auto it = std::find_if(kErrorTexts, kTextsEnd, [code](const CodeText& e) { return e.code == code; });
    if (it != kTextsEnd) {
        return W1251(it->text);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "LAN_ERROR %08X", static_cast<unsigned>(code));
    return buf;
}

int WinSockCodeFromErrno(int err) {
    return lookup(kErrnoCodes, err);
}

int WinSockCodeFromResolver(int eaiCode) {
    if (eaiCode == EAI_SYSTEM) {
        return WinSockCodeFromErrno(errno);
    }
    return lookup(kResolverCodes, eaiCode);
}

TZentarTCPConnection::TZentarTCPConnection(int socket, int packetSize) : m_fd(socket), m_packetSize(packetSize) {
    int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TZentarTCPConnection::~TZentarTCPConnection() {
    Close();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void TZentarTCPConnection::Close() {
    std::lock_guard<std::mutex> guard(m_closeLock);
    if (m_closed.load() || m_fd < 0) {
        m_closed = true;
        return;
    }
    // Marked closed before the shutdown: a recv that the shutdown wakes on another thread must see a local close,
    // not a peer's end of stream. The descriptor stays reserved until the destructor.
    m_closed = true;
    ::shutdown(m_fd, SHUT_RDWR);
}

int TZentarTCPConnection::Read(void* buffer, int count) {
    try {
        auto* out = static_cast<uint8_t*>(buffer);
        int received = 0;
        long last = 0;
        int code = 0;
        while (received < count) {
            if (Socket() < 0) {
                last = -1;
                code = kClosedSocketCode;
                break;
            }
            last = ::recv(m_fd, out + received, static_cast<size_t>(count - received), 0);
            if (last > 0) {
                received += static_cast<int>(last);
                continue;
            }
            if (last < 0 && errno == EINTR) {
                continue;
            }
            // A peer that closed the stream leaves no error number pending; a local Close shows as a closed socket.
            code = last < 0 ? WinSockCodeFromErrno(errno) : (m_closed.load() ? kClosedSocketCode : 0);
            break;
        }
        if (count > 0 && received == count) {
            SetLastError(std::string());
            return count;
        }
        SetLastError(WinSockErrorText(code));
        return 0;
    } catch (const std::exception& e) {
        SetLastError(e.what());
        return 0;
    }
}

int TZentarTCPConnection::ReadSome(void* buffer, int count) {
    if (count <= 0) {
        SetLastError(WinSockErrorText(0));
        return 0;
    }
    for (;;) {
        if (Socket() < 0) {
            SetLastError(WinSockErrorText(kClosedSocketCode));
            return 0;
        }
        const long got = ::recv(m_fd, buffer, static_cast<size_t>(count), 0);
        if (got > 0) {
            SetLastError(std::string());
            return static_cast<int>(got);
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        const int code = got < 0 ? WinSockCodeFromErrno(errno) : (m_closed.load() ? kClosedSocketCode : 0);
        SetLastError(WinSockErrorText(code));
        return 0;
    }
}

long TZentarTCPConnection::SendSome(const uint8_t* data, int count) {
    return ::send(m_fd, data, static_cast<size_t>(count), MSG_NOSIGNAL);
}

int TZentarTCPConnection::Write(const void* buffer, int count) {
    try {
        const auto* in = static_cast<const uint8_t*>(buffer);
        int sent = 0;
        long last = 0;
        int code = 0;
        while (count > 0 && sent < count) {
            const int chunk = std::min(count - sent, std::max(m_packetSize, 1));
            int chunkSent = 0;
            while (chunkSent < chunk) {
                if (Socket() < 0) {
                    last = 0;
                    code = kClosedSocketCode;
                    break;
                }
                last = SendSome(in + sent + chunkSent, chunk - chunkSent);
                if (last < 0 && errno == EINTR) {
                    continue;
                }
                if (last <= 0) {
                    code = last < 0 ? WinSockCodeFromErrno(errno) : 0;
                    break;
                }
                chunkSent += static_cast<int>(last);
            }
            if (chunkSent < chunk) {
                break;
            }
            sent += chunk;
        }
        if (count > 0 && sent == count) {
            SetLastError(std::string());
            return count;
        }
        SetLastError(WinSockErrorText(code));
        return static_cast<int>(std::min<long>(last, 0));
    } catch (const std::exception& e) {
        SetLastError(e.what());
        return 0;
    }
}

namespace {
// The outcome of a name lookup, shared between the attempt and the thread that asks the resolver.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int code = 0; // WinSock number of the failure, 0 on success
    sockaddr_in address{};
};

// Resolves `host` to its first IPv4 address within the attempt's time and abort signal; 0 or a WinSock number
// (10004 aborted, 10060 out of time). The system resolver cannot be interrupted, so it runs on a thread of its own
// that shares nothing with the caller but the lookup record: an attempt that gives up leaves it to finish alone.
int resolve(const std::string& host, const TConnectAbort& abort, std::chrono::steady_clock::time_point deadline,
            sockaddr_in* out) {
    auto lookup = std::make_shared<Lookup>();
    auto ask = [lookup, host] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        std::lock_guard<std::mutex> guard(lookup->lock);
        if (rc == 0 && found) {
            std::memcpy(&lookup->address, found->ai_addr, std::min<size_t>(sizeof lookup->address, found->ai_addrlen));
        } else {
            lookup->code = WinSockCodeFromResolver(rc != 0 ? rc : EAI_NONAME);
        }
        if (found) {
            ::freeaddrinfo(found);
        }
        lookup->finished = true;
        lookup->done.notify_all();
    };
    try {
        std::thread(ask).detach();
    } catch (const std::system_error&) {
        ask(); // no thread to be had: ask here, uninterruptibly
    }
    std::unique_lock<std::mutex> lock(lookup->lock);
    while (!lookup->finished) {
        if (abort.Aborted()) {
            return kAbortedCode;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return kTimedOutCode;
        }
        lookup->done.wait_for(lock, std::chrono::milliseconds(50));
    }
    *out = lookup->address;
    return lookup->code;
}

// Waits for a non-blocking connect to finish; 0 on success, else the errno of the failure (ETIMEDOUT after the
// time-out, EINTR when aborted).
int finishConnect(int fd, const TConnectAbort& abort, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (abort.Aborted()) {
            return EINTR;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return ETIMEDOUT;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {abort.WaitHandle(), POLLIN, 0}};
        const nfds_t count = abort.WaitHandle() >= 0 ? 2 : 1;
        // Without an abort descriptor the wait is cut into short steps so that Aborted() is still seen.
        const int step = count == 2 ? static_cast<int>(std::min<long long>(left, 60000)) : 50;
        const int rc = ::poll(fds, count, std::min(step, static_cast<int>(left)));
        if (rc < 0 && errno != EINTR) {
            return errno;
        }
        if (rc > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
                return errno;
            }
            return error;
        }
    }
}
} // namespace

std::unique_ptr<TZentarAbstractConnection> TZentarTCPClientConnectionFactory::CreateConnection() {
    const TConnectAbort never;
    return CreateAbortableConnection(never);
}

std::unique_ptr<TZentarAbstractConnection>
TZentarTCPClientConnectionFactory::CreateAbortableConnection(const TConnectAbort& abort) {
    const std::string host = IPAddress();
    // One time budget for the lookup and the connect together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeoutMs());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A dotted address needs no resolver.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        const int code = resolve(host, abort, deadline, &address);
        if (code != 0) {
            SetLastError(W1251(kPrefixResolve) + WinSockErrorText(code));
            return nullptr;
        }
    }
    address.sin_port = htons(Port());

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        SetLastError(W1251(kPrefixSocket) + WinSockErrorText(WinSockCodeFromErrno(errno)));
        return nullptr;
    }
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        err = errno == EINPROGRESS || errno == EINTR ? finishConnect(fd, abort, deadline) : errno;
    }
    // The connection itself reads and writes blocking.
    if (err == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) {
        err = errno;
    }
    if (err != 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        const int code = err == EINTR ? kAbortedCode : err == ETIMEDOUT ? kTimedOutCode : WinSockCodeFromErrno(err);
        SetLastError(W1251(kPrefixConnect) + WinSockErrorText(code));
        return nullptr;
    }
    SetLastError(std::string());
    return std::make_unique<TZentarTCPConnection>(fd, PacketSize());
}
