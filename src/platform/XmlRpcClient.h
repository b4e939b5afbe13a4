#pragma once

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>

#include "platform/XmlRpcCodec.h"
#include "platform/XmlRpcValue.h"

class QNetworkAccessManager;
class QNetworkReply;

// The outcome of one call: an answer (a value, no value, or a fault) or a failure on the way.
struct XmlRpcClientResult {
    enum class Outcome { Answered, TimedOut, TransportError, BadAnswer, Aborted };
    quint64 callId = 0;
    Outcome outcome = Outcome::TransportError;
    XmlRpcResponse response; // meaningful when Answered
    QString error;           // what went wrong otherwise

    bool answered() const { return outcome == Outcome::Answered; }
};
Q_DECLARE_METATYPE(XmlRpcClientResult)

// Asynchronous XML-RPC calls over HTTP. Each call gets its own id, and its result (answer or failure) is delivered
// once, on the thread that owns the client, to the call's callback and through finished(): a late answer never
// counts for another call. No proxy is used.
class XmlRpcClient : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const XmlRpcClientResult&)>;

    explicit XmlRpcClient(QObject* parent = nullptr);
    ~XmlRpcClient() override;

    // Sends at once; timeoutMs bounds the whole transfer (0: no limit of our own).
    quint64 call(const QString& host, quint16 port, const QString& path, const QString& methodName,
                 const XmlRpcValue::Array& params, Callback callback = {}, int timeoutMs = 5000);
    // Sends and waits for the result, processing events meanwhile (callers must tolerate that re-entry). When the
    // wait ends without a result (the application's exit ends every event loop), the call is aborted and reports
    // Aborted: no later answer reaches the finished frame.
    XmlRpcClientResult callAndWait(const QString& host, quint16 port, const QString& path, const QString& methodName,
                                   const XmlRpcValue::Array& params, int timeoutMs = 5000);
    // The largest answer body taken (16 MiB unless set); a larger one ends its call as a bad answer.
    void setMaxAnswerBytes(qint64 bytes) { m_maxAnswerBytes = bytes; }
    // Ends every pending call; each reports Aborted.
    void abortAll();
    int pendingCount() const { return m_pending.size(); }

signals:
    void finished(const XmlRpcClientResult& result);

private:
    struct Pending {
        quint64 id = 0;
        Callback callback;
        bool aborted = false;
        bool tooLarge = false;
    };
    void abortCall(quint64 id);
    void onFinished(QNetworkReply* reply);

    QNetworkAccessManager* m_network;
    QHash<QNetworkReply*, Pending> m_pending;
    quint64 m_nextId = 1;
    qint64 m_maxAnswerBytes = 16 * 1024 * 1024;
};
