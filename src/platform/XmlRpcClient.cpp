#include "platform/XmlRpcClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <memory>

XmlRpcClient::XmlRpcClient(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {
    qRegisterMetaType<XmlRpcClientResult>();
    m_network->setProxy(QNetworkProxy::NoProxy);
    connect(m_network, &QNetworkAccessManager::finished, this, &XmlRpcClient::onFinished);
}

XmlRpcClient::~XmlRpcClient() {
    // No callback runs from a destructor: forget the calls, then end their transfers.
    m_network->disconnect(this);
    const QList<QNetworkReply*> replies = m_pending.keys();
    m_pending.clear();
    for (QNetworkReply* reply : replies) {
        reply->disconnect();
        reply->abort();
        delete reply;
    }
}

quint64 XmlRpcClient::call(const QString& host, quint16 port, const QString& path, const QString& methodName,
                           const XmlRpcValue::Array& params, Callback callback, int timeoutMs) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("nomik-xmlrpc"));
    request.setTransferTimeout(timeoutMs);
    const quint64 id = m_nextId++;
    QNetworkReply* reply = m_network->post(request, XmlRpcCodec::writeRequest(methodName, params));
    m_pending.insert(reply, Pending{id, std::move(callback), false, false});
    // An answer is held whole in memory: one larger than the cap ends its call as soon as it shows, by its announced
    // length or by what has arrived. Every arrival is checked: the progress signal is throttled and may stay
    // silent after a burst that is all the peer sends.
    const auto checkSize = [this, reply] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply->bytesAvailable() <= m_maxAnswerBytes &&
            (!announced.isValid() || announced.toLongLong() <= m_maxAnswerBytes)) {
            return;
        }
        const auto it = m_pending.find(reply);
        if (it != m_pending.end() && !it->tooLarge) {
            it->tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, checkSize);
    connect(reply, &QNetworkReply::readyRead, this, checkSize);
    return id;
}

XmlRpcClientResult XmlRpcClient::callAndWait(const QString& host, quint16 port, const QString& path,
                                             const QString& methodName, const XmlRpcValue::Array& params,
                                             int timeoutMs) {
    // The callback may outlive this frame (the loop also ends when the application exits): it holds the state
    // it writes to, never the frame.
    struct Wait {
        XmlRpcClientResult result;
        bool done = false;
        QPointer<QEventLoop> loop;
    };
    const auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    const quint64 id = call(
        host, port, path, methodName, params,
        [wait](const XmlRpcClientResult& result) {
            wait->result = result;
            wait->done = true;
            if (wait->loop) {
                wait->loop->quit();
            }
        },
        timeoutMs);
    if (!wait->done) {
        loop.exec();
    }
    if (!wait->done) {
        abortCall(id); // reports Aborted through the callback
    }
    if (!wait->done) {
        wait->result.callId = id;
        wait->result.outcome = XmlRpcClientResult::Outcome::Aborted;
        wait->result.error = QStringLiteral("call aborted");
    }
    return wait->result;
}

void XmlRpcClient::abortCall(quint64 id) {
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->id == id) {
            it->aborted = true;
            it.key()->abort(); // finished() follows at once and reports the call
            return;
        }
    }
}

void XmlRpcClient::abortAll() {
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        it->aborted = true;
    }
    const QList<QNetworkReply*> replies = m_pending.keys();
    for (QNetworkReply* reply : replies) {
        reply->abort(); // finished() follows at once and reports the call
    }
}

void XmlRpcClient::onFinished(QNetworkReply* reply) {
    reply->deleteLater();
    const auto it = m_pending.find(reply);
    if (it == m_pending.end()) {
        return;
    }
    const Pending pending = it.value();
    m_pending.erase(it);

    XmlRpcClientResult result;
    result.callId = pending.id;
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (pending.tooLarge) {
        result.outcome = XmlRpcClientResult::Outcome::BadAnswer;
        result.error = QStringLiteral("answer too large (more than %1 bytes)").arg(m_maxAnswerBytes);
    } else if (error == QNetworkReply::OperationCanceledError) {
        // Qt reports its own transfer time-out as a cancel: only our flag tells the two apart.
        result.outcome = pending.aborted ? XmlRpcClientResult::Outcome::Aborted : XmlRpcClientResult::Outcome::TimedOut;
        result.error = pending.aborted ? QStringLiteral("call aborted") : QStringLiteral("no answer in time");
    } else if (error != QNetworkReply::NoError && status != 200) {
        result.outcome = XmlRpcClientResult::Outcome::TransportError;
        result.error = reply->errorString();
    } else if (status != 200) {
        result.outcome = XmlRpcClientResult::Outcome::TransportError;
        result.error = QStringLiteral("HTTP status %1").arg(status);
    } else {
        QString parseError;
        if (XmlRpcCodec::parseResponse(reply->readAll(), &result.response, &parseError)) {
            result.outcome = XmlRpcClientResult::Outcome::Answered;
        } else {
            result.outcome = XmlRpcClientResult::Outcome::BadAnswer;
            result.error = parseError;
        }
    }
    if (pending.callback) {
        pending.callback(result);
    }
    emit finished(result);
}
