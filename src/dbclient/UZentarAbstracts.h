#pragma once

// The byte-stream connection the client's links read and write through, the factories that open connections, and
// the factory chain that tries several factories in priority order.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A text that several threads read and write (error texts, addresses).
class TSharedText {
public:
    TSharedText() = default;
    explicit TSharedText(std::string text) : m_text(std::move(text)) {}
    std::string Get() const;
    void Set(std::string text);

private:
    mutable std::mutex m_lock;
    std::string m_text;
};

// One open byte stream, owned by exactly one link thread, which frees it.
// Read runs on the owning thread; Write runs under that link's send lock, on the owning thread or (the logoff) on
// the deactivating one; Close may come from any thread and makes a pending or later Read/Write fail, which is what
// ends a write blocked on a peer that stopped reading. Success is judged by both tests together: the returned count
// equals the requested count and LastError() is empty. Nothing is thrown.
class TZentarAbstractConnection {
public:
    TZentarAbstractConnection() = default;
    virtual ~TZentarAbstractConnection() = default;
    TZentarAbstractConnection(const TZentarAbstractConnection&) = delete;
    TZentarAbstractConnection& operator=(const TZentarAbstractConnection&) = delete;

    // Returns count once exactly count bytes are in buffer, else 0 with LastError set.
    virtual int Read(void* buffer, int count) = 0;
    // Returns as soon as some bytes, at most count, are in buffer: their number, else 0 with LastError set. The
    // link reads through it so that every byte that arrives counts as progress, however long a packet takes. This
    // default waits for all count bytes (Read); transports that can return early override it.
    virtual int ReadSome(void* buffer, int count) { return Read(buffer, count); }
    // Returns count once every byte is sent, else 0 or -1 with LastError set.
    virtual int Write(const void* buffer, int count) = 0;
    // Idempotent; callable from any thread.
    virtual void Close() = 0;

    // Empty after every successful Read or Write. Thread-safe.
    std::string LastError() const { return m_lastError.Get(); }

protected:
    void SetLastError(std::string text) { m_lastError.Set(std::move(text)); }

private:
    TSharedText m_lastError;
};

class TZentarClientFactoryEnumerator;

// The abort signal of a connection attempt. Abort() may come from any thread (deactivation, destruction) and stays
// set; an attempt in progress polls WaitHandle() (readable once aborted) next to its socket, so it ends at once.
class TConnectAbort {
public:
    TConnectAbort();
    ~TConnectAbort();
    TConnectAbort(const TConnectAbort&) = delete;
    TConnectAbort& operator=(const TConnectAbort&) = delete;

    void Abort();
    bool Aborted() const { return m_aborted.load(); }
    // A descriptor that becomes readable once Abort() was called; -1 if none could be made (then poll Aborted()).
    int WaitHandle() const { return m_pipe[0]; }

private:
    std::atomic<bool> m_aborted{false};
    int m_pipe[2] = {-1, -1};
};

// Opens connections. A link thread calls CreateAbortableConnection without holding the client lock, so a slow
// attempt stalls only that link; deactivation aborts it through the signal.
class TZentarClientConnectionFactory {
public:
    TZentarClientConnectionFactory() = default;
    virtual ~TZentarClientConnectionFactory();
    TZentarClientConnectionFactory(const TZentarClientConnectionFactory&) = delete;
    TZentarClientConnectionFactory& operator=(const TZentarClientConnectionFactory&) = delete;

    // The chain this factory belongs to, if any. Setting it leaves the old chain and joins the new one.
    // Owner thread; not while a connection attempt runs.
    TZentarClientFactoryEnumerator* Enumerator() const { return m_enumerator; }
    void SetEnumerator(TZentarClientFactoryEnumerator* enumerator);
    // Order within a chain, higher first; read when the factory joins a chain.
    int Priority() const { return m_priority; }
    void SetPriority(int priority) { m_priority = priority; }

    // A connected connection that the caller owns, or nullptr with LastError set (empty after a success).
    virtual std::unique_ptr<TZentarAbstractConnection> CreateConnection() = 0;
    // As CreateConnection, but gives up as soon as `abort` is set. The default cannot be interrupted: it calls
    // CreateConnection (factories that may block for long override it). Any thread; attempts may run concurrently.
    virtual std::unique_ptr<TZentarAbstractConnection> CreateAbortableConnection(const TConnectAbort& abort);
    std::string LastError() const { return m_lastError.Get(); }

protected:
    void SetLastError(std::string text) { m_lastError.Set(std::move(text)); }

private:
    friend class TZentarClientFactoryEnumerator;
    TZentarClientFactoryEnumerator* m_enumerator = nullptr;
    int m_priority = 0;
    TSharedText m_lastError;
};

// A factory that tries its member factories in turn: descending Priority, equal priorities in joining order.
// Destroying it detaches every member; destroying a member takes it out of the list.
class TZentarClientFactoryEnumerator : public TZentarClientConnectionFactory {
public:
    ~TZentarClientFactoryEnumerator() override;

    std::vector<TZentarClientConnectionFactory*> Factories() const;
    std::unique_ptr<TZentarAbstractConnection> CreateConnection() override;
    // Stops before the next member once aborted.
    std::unique_ptr<TZentarAbstractConnection> CreateAbortableConnection(const TConnectAbort& abort) override;

    static constexpr const char* EmptyListError = "FactoryList is Emty";

private:
    friend class TZentarClientConnectionFactory;
    void AddFactory(TZentarClientConnectionFactory* factory);
    void RemoveFactory(TZentarClientConnectionFactory* factory);

    mutable std::mutex m_listLock;
    std::vector<TZentarClientConnectionFactory*> m_factories;
};
