#pragma once

// The link side of the emulated central database server: a TCP listener that speaks the packet protocol, accepts
// several links per client, checks the logon password, answers keep-alive and Next as the client's exchange loop
// needs, and routes the answers of a request by the kind of link it came on (see README.md). What a request is
// answered with comes from the request handler; queries are answered by the handler of the query side.
//
// Threads: one accepting thread and one thread per open link; a request on an exchange link is answered by a thread
// of its own that produces the answer while the link's thread hands out what is ready on Next. Every public function
// is thread-safe.

#include "dbclient/UOClient.h"
#include "dbclient/UOPacket.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MdsLogon {
    TClientGuid guid{};
    TLinkKind kind = TLinkKind::lkExchange;
    uint8_t clientType = 0;
    std::string clientName;
    uint8_t passwordLength = 0; // the length byte as sent
    std::string password;       // the characters it announces, at most 9
    bool accepted = false;
};

struct MdsReceived {
    uint32_t command = 0;
    TLinkKind kind = TLinkKind::lkExchange;
};

class MdsServer {
public:
    // Answer packets for one request, built with BuildPacket (the server copies the request's route into each
    // packet that has none; a packet the handler routed itself, such as a late answer to an earlier request, keeps
    // its route). A request on an exchange link is handled on a producer thread of that link, any other on the thread
    // of its link: requests on different links may reach the handler in any order and at the same time; those on one
    // link reach it one after the other, in order.
    using RequestHandler = std::function<std::vector<std::unique_ptr<TOPacket>>(const TOPacket& request)>;
    // Hands one answer packet on as soon as it is built (routed as above); false when it cannot go out any more (the
    // link is gone, the server stops): the handler then stops producing.
    using AnswerSink = std::function<bool(std::unique_ptr<TOPacket> answer)>;
    // A handler that streams: it passes each answer packet to the sink while it goes on building the rest, so that
    // a long answer is on its way while the server still reads it. Runs on the threads the other kind runs on.
    using StreamHandler = std::function<void(const TOPacket& request, const AnswerSink& sink)>;

    static constexpr const char* ServerName = "MDS";
    static constexpr const char* LogonRefused = "Неверный пароль";
    static constexpr size_t MaxLinks = 256; // open links of all clients together

    MdsServer();
    ~MdsServer();
    MdsServer(const MdsServer&) = delete;
    MdsServer& operator=(const MdsServer&) = delete;

    // Before Start. The logon is accepted when the password sent equals the first 9 characters of this one.
    void SetPassword(const std::string& password);
    void SetRequestHandler(RequestHandler handler);
    void SetRequestHandler(StreamHandler handler);
    // Tests of slow links: every packet goes out in pieces of `bytes` with a pause of `pauseMs` after each piece
    // (0 bytes: at once, the default). Any time.
    void SetSendPace(size_t bytes, int pauseMs);

    // Listens on address:port (port 0 picks a free one); false with *error on failure.
    bool Start(uint16_t port, std::string* error, const std::string& address = "127.0.0.1");
    uint16_t Port() const { return m_port.load(); }
    // Closes the listener and every link and joins every thread; safe to call twice.
    void Stop();

    std::vector<MdsLogon> Logons() const;
    std::vector<MdsReceived> Received() const;
    size_t OpenLinks() const;
    // Closes every open link of the given kind that has logged on (a link failure as the client sees it).
    size_t CloseLinks(TLinkKind kind);

    // The default handler: every request gets one error answer (-1) naming the command.
    static std::vector<std::unique_ptr<TOPacket>> UnsupportedRequest(const TOPacket& request);
    // An answer packet from the server: plain body, masked on the way out.
    static std::unique_ptr<TOPacket> Answer(uint32_t command, const std::string& body);
    static std::unique_ptr<TOPacket> ErrorAnswer(const std::string& text);

private:
    struct Link;

    void acceptLoop();
    void serve(const std::shared_ptr<Link>& link);
    // false: close the link.
    bool handle(const std::shared_ptr<Link>& link, const std::shared_ptr<const TOPacket>& incoming);
    // Exchange link: the next pending packet, waiting while the link's answer is still being produced; nullptr when
    // there is none (then 268 goes out).
    std::unique_ptr<TOPacket> nextPending(Link& link);
    // Exchange link: ends the production of the previous answer (stop: at once, else once it is complete, built
    // without waiting for Next).
    void endProduction(Link& link, bool stop);
    bool send(Link& link, const TOPacket& packet);
    class Router;
    void reapFinished();

    mutable std::mutex m_lock;
    std::condition_variable m_pendingChanged; // with m_lock: an exchange link's pending answers or production
    std::string m_password;
    StreamHandler m_handler;
    int m_listenFd = -1;
    std::atomic<uint16_t> m_port{0};
    std::atomic<size_t> m_paceBytes{0};
    std::atomic<int> m_pacePauseMs{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::list<std::shared_ptr<Link>> m_links;
    std::vector<MdsLogon> m_logons;
    std::vector<MdsReceived> m_received;
};
