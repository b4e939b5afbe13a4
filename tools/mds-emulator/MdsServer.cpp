#include "MdsServer.h"

#include "MdsText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>

struct MdsServer::Link {
    explicit Link(int socket) : fd(socket) {}
    ~Link() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    void shut() { ::shutdown(fd, SHUT_RDWR); }

    const int fd;
    std::thread thread;
    std::atomic<bool> done{false};
    std::mutex sendLock;
    // Under the server lock.
    bool loggedOn = false;
    TLinkKind kind = TLinkKind::lkExchange;
    TClientGuid guid{};
    std::deque<std::unique_ptr<TOPacket>> pending; // answers an exchange link hands out on Next or keep-alive
    // Exchange link: the answer of its latest request is produced on a thread of its own.
    std::thread producer;
    bool producing = false;
    bool closing = false;            // the link ends: the producer stops
    bool unbounded = false;          // another request waits: the producer finishes without waiting for Next
    std::unique_ptr<TOPacket> first; // the first answer packet, for the link's thread to send
};

namespace {
// Answer packets an exchange link's producer builds ahead of the client's Next before it waits.
constexpr size_t kProducedAhead = 64;
} // namespace

// Routes the answers of one request as the handler hands them over. On an exchange link the first is the answer to
// the request itself (its link's thread sends it) and the rest wait for the client's Next, at most kProducedAhead
// of them ahead of it. From a send-only link they go to a receive-only link of the same client, else they wait on
// the client's exchange link for its next Next or keep-alive; the link they go to is chosen with the first answer.
class MdsServer::Router {
public:
    Router(MdsServer& server, std::shared_ptr<Link> from, const TOPacket& request)
        : m_server(server), m_from(std::move(from)), m_request(request) {}

    bool put(std::unique_ptr<TOPacket> answer) {
        if (m_server.m_stopping.load() || m_failed) {
            return false;
        }
        if (answer->RouteCount() == 0) {
            answer->CopyRoute(m_request);
        }
        ++m_count;
        if (m_from->kind == TLinkKind::lkExchange) {
            std::unique_lock<std::mutex> lock(m_server.m_lock);
            if (m_count == 1) {
                m_from->first = std::move(answer);
            } else {
                m_server.m_pendingChanged.wait(lock, [this] {
                    return m_from->pending.size() < kProducedAhead || m_from->unbounded || m_from->closing ||
                           m_server.m_stopping.load();
                });
                m_failed = m_from->closing || m_server.m_stopping.load();
                if (!m_failed) {
                    m_from->pending.push_back(std::move(answer));
                }
            }
            m_server.m_pendingChanged.notify_all();
            return !m_failed;
        }
        if (m_count == 1) {
            chooseReceiver();
        }
        if (m_receiver) {
            m_failed = !m_server.send(*m_receiver, *answer);
        } else if (m_exchange) {
            std::lock_guard<std::mutex> guard(m_server.m_lock);
            m_exchange->pending.push_back(std::move(answer));
            m_server.m_pendingChanged.notify_all();
        } else {
            m_failed = true; // no link of the client takes answers: they are dropped
        }
        return !m_failed;
    }

private:
    void chooseReceiver() {
        std::lock_guard<std::mutex> guard(m_server.m_lock);
        for (auto& link : m_server.m_links) {
            if (!link->loggedOn || link->done.load() || link->guid != m_from->guid) {
                continue;
            }
            if (link->kind == TLinkKind::lkReceiveOnly && !m_receiver) {
                m_receiver = link;
            } else if (link->kind == TLinkKind::lkExchange && !m_exchange) {
                m_exchange = link;
            }
        }
    }

    MdsServer& m_server;
    const std::shared_ptr<Link> m_from;
    const TOPacket& m_request;
    std::shared_ptr<Link> m_receiver;
    std::shared_ptr<Link> m_exchange;
    size_t m_count = 0;
    bool m_failed = false;
};

MdsServer::MdsServer() {
    SetRequestHandler(RequestHandler());
}

MdsServer::~MdsServer() {
    Stop();
}

void MdsServer::SetPassword(const std::string& password) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_password = password.substr(0, packet::MaxLogonPassword);
}

void MdsServer::SetRequestHandler(RequestHandler handler) {
    if (!handler) {
        handler = &MdsServer::UnsupportedRequest;
    }
    SetRequestHandler(StreamHandler([all = std::move(handler)](const TOPacket& request, const AnswerSink& sink) {
        for (auto& answer : all(request)) {
            if (!sink(std::move(answer))) {
                return;
            }
        }
    }));
}

void MdsServer::SetRequestHandler(StreamHandler handler) {
    if (!handler) {
        SetRequestHandler(RequestHandler());
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_handler = std::move(handler);
}

bool MdsServer::Start(uint16_t port, std::string* error, const std::string& address) {
    auto fail = [&](const std::string& what) {
        if (error) {
            *error = what + ": " + std::strerror(errno);
        }
        if (m_listenFd >= 0) {
            ::close(m_listenFd);
            m_listenFd = -1;
        }
        return false;
    };
    if (m_listenFd >= 0) {
        return true;
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (m_listenFd < 0) {
        return fail("socket");
    }
    int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return fail("address " + address);
    }
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        return fail("bind");
    }
    if (::listen(m_listenFd, 64) < 0) {
        return fail("listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_stopping = false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void MdsServer::Stop() {
    m_stopping = true;
    {
        // Under the lock, so that no waiter checks the flag between its test and its wait.
        std::lock_guard<std::mutex> guard(m_lock);
        m_pendingChanged.notify_all();
    }
    if (m_listenFd >= 0) {
        // shutdown wakes the blocked accept; the descriptor is closed once that thread has left.
        ::shutdown(m_listenFd, SHUT_RDWR);
    }
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    std::list<std::shared_ptr<Link>> links;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        links.swap(m_links);
    }
    for (auto& link : links) {
        link->shut();
    }
    for (auto& link : links) {
        if (link->thread.joinable()) {
            link->thread.join();
        }
    }
}

void MdsServer::acceptLoop() {
    while (!m_stopping.load()) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        reapFinished();
        auto link = std::make_shared<Link>(fd);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping.load()) {
            return;
        }
        if (m_links.size() >= MaxLinks) {
            continue; // one thread per link: past the cap a new connection is closed at once
        }
        m_links.push_back(link);
        link->thread = std::thread([this, link] { serve(link); });
    }
}

void MdsServer::reapFinished() {
    std::list<std::shared_ptr<Link>> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_links.begin(); it != m_links.end();) {
            if ((*it)->done.load()) {
                finished.push_back(*it);
                it = m_links.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& link : finished) {
        link->thread.join();
    }
}

void MdsServer::serve(const std::shared_ptr<Link>& link) {
    TPacketReader reader;
    std::vector<uint8_t> buffer(64 * 1024);
    bool open = true;
    while (open) {
        const long got = ::recv(link->fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        reader.Feed(buffer.data(), static_cast<size_t>(got));
        while (open) {
            std::shared_ptr<const TOPacket> request = reader.Take();
            if (!request) {
                break;
            }
            open = handle(link, request);
        }
        // A bad packet ends the link; the reader stays failed, so nothing after it is trusted.
        if (reader.Failed()) {
            open = false;
        }
    }
    endProduction(*link, true);
    link->shut();
    link->done = true;
}

void MdsServer::endProduction(Link& link, bool stop) {
    {
        // This thread reads no Next until the producer has ended, so it must not wait for one.
        std::lock_guard<std::mutex> guard(m_lock);
        (stop ? link.closing : link.unbounded) = true;
        m_pendingChanged.notify_all();
    }
    if (link.producer.joinable()) {
        link.producer.join();
    }
}

std::unique_ptr<TOPacket> MdsServer::nextPending(Link& link) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_pendingChanged.wait(lock, [&] { return !link.pending.empty() || !link.producing || m_stopping.load(); });
    if (link.pending.empty()) {
        return nullptr;
    }
    auto next = std::move(link.pending.front());
    link.pending.pop_front();
    m_pendingChanged.notify_all(); // room for the producer
    return next;
}

bool MdsServer::handle(const std::shared_ptr<Link>& link, const std::shared_ptr<const TOPacket>& incoming) {
    const TOPacket& request = *incoming;
    const uint32_t command = request.Command();
    bool loggedOn;
    TLinkKind kind;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        loggedOn = link->loggedOn;
        kind = link->kind;
        if (loggedOn) {
            m_received.push_back(MdsReceived{command, kind});
        }
    }
    if (!loggedOn) {
        if (command != packet::CmdLogon || request.BodySize() != packet::LogonBodySize) {
            return false;
        }
        const uint8_t* body = request.Body();
        MdsLogon logon;
        if (body[0] > static_cast<uint8_t>(TLinkKind::lkReceiveOnly)) {
            return false;
        }
        logon.kind = static_cast<TLinkKind>(body[0]);
        logon.clientType = body[1];
        std::memcpy(logon.guid.data(), body + 2, logon.guid.size());
        logon.clientName = request.SenderName();
        const size_t passLen = std::min<size_t>(body[18], packet::MaxLogonPassword);
        logon.passwordLength = body[18];
        logon.password.assign(reinterpret_cast<const char*>(body + 19), passLen);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            logon.accepted = logon.password == m_password;
            m_logons.push_back(logon);
            if (logon.accepted) {
                link->loggedOn = true;
                link->kind = logon.kind;
                link->guid = logon.guid;
            }
        }
        if (!logon.accepted) {
            // The refusal is an answer the client does not accept; then the link is closed.
            send(*link, *ErrorAnswer(Utf8ToCp1251(LogonRefused)));
            return false;
        }
        return send(*link, *Answer(packet::CmdLogonAccepted, std::string()));
    }
    switch (command) {
    case packet::CmdLogoff:
        return false;
    case packet::CmdKeepAlive:
    case packet::CmdNext:
    case packet::CmdLogon: {
        // An exchange link waits for one answer to every packet it sends; the other kinds never read one.
        if (kind != TLinkKind::lkExchange) {
            return true;
        }
        const std::unique_ptr<TOPacket> next = nextPending(*link);
        return send(*link, next ? *next : *Answer(packet::CmdNothingMore, std::string()));
    }
    default:
        break;
    }
    StreamHandler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        handler = m_handler;
    }
    if (kind != TLinkKind::lkExchange) {
        Router router(*this, link, request);
        handler(request, [&router](std::unique_ptr<TOPacket> answer) { return router.put(std::move(answer)); });
        return true;
    }
    // The answer is produced beside this thread, which goes on reading and hands out each packet on Next as soon
    // as it is there. The previous answer is completed first (all of it pending, as it would be had it been built
    // whole), so that pending packets keep the order of requests.
    endProduction(*link, false);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        link->producing = true;
        link->unbounded = false;
        link->first.reset();
    }
    link->producer = std::thread([this, link, handler = std::move(handler), incoming] {
        Router router(*this, link, *incoming);
        handler(*incoming, [&router](std::unique_ptr<TOPacket> answer) { return router.put(std::move(answer)); });
        std::lock_guard<std::mutex> guard(m_lock);
        link->producing = false;
        m_pendingChanged.notify_all();
    });
    std::unique_ptr<TOPacket> first;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_pendingChanged.wait(lock, [&] { return link->first || !link->producing || m_stopping.load(); });
        first = std::move(link->first);
    }
    // The request gets one answer even when the handler gave none.
    send(*link, first ? *first : *Answer(packet::CmdNothingMore, std::string()));
    return true;
}

void MdsServer::SetSendPace(size_t bytes, int pauseMs) {
    m_paceBytes = bytes;
    m_pacePauseMs = pauseMs;
}

bool MdsServer::send(Link& link, const TOPacket& packet) {
    std::lock_guard<std::mutex> guard(link.sendLock);
    const uint8_t* data = packet.Data();
    size_t left = static_cast<size_t>(packet.Length());
    bool first = true;
    while (left > 0) {
        const size_t pace = m_paceBytes.load();
        if (pace > 0 && !first) {
            if (m_stopping.load()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m_pacePauseMs.load()));
        }
        first = false;
        const long sent = ::send(link.fd, data, pace > 0 ? std::min(left, pace) : left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        left -= static_cast<size_t>(sent);
    }
    return true;
}

std::vector<MdsLogon> MdsServer::Logons() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_logons;
}

std::vector<MdsReceived> MdsServer::Received() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

size_t MdsServer::OpenLinks() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<size_t>(
        std::count_if(m_links.begin(), m_links.end(), [](const auto& link) { return !link->done.load(); }));
}

size_t MdsServer::CloseLinks(TLinkKind kind) {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t closed = 0;
    for (auto& link : m_links) {
        if (link->loggedOn && link->kind == kind && !link->done.load()) {
            link->shut();
            ++closed;
        }
    }
    return closed;
}

std::unique_ptr<TOPacket> MdsServer::Answer(uint32_t command, const std::string& body) {
    return BuildPacket(command, body.data(), static_cast<int>(body.size()), ServerName, RandomPacketMask());
}

std::unique_ptr<TOPacket> MdsServer::ErrorAnswer(const std::string& text) {
    std::string body(4, '\0');
    writeLe32(reinterpret_cast<uint8_t*>(&body[0]), static_cast<uint32_t>(text.size()));
    body += text;
    return Answer(packet::CmdError, body);
}

std::vector<std::unique_ptr<TOPacket>> MdsServer::UnsupportedRequest(const TOPacket& request) {
    std::vector<std::unique_ptr<TOPacket>> answers;
    answers.push_back(ErrorAnswer(Utf8ToCp1251("Команда " + std::to_string(request.Command()) + " не поддерживается")));
    return answers;
}
