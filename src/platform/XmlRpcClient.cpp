#include "platform/XmlRpcClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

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
    m_pending.insert(reply, Pending{id, std::move(callback), false});
    return id;
}

XmlRpcClientResult XmlRpcClient::callAndWait(const QString& host, quint16 port, const QString& path,
                                             const QString& methodName, const XmlRpcValue::Array& params,
                                             int timeoutMs) {
    QEventLoop loop;
    XmlRpcClientResult out;
    bool done = false;
    call(
        host, port, path, methodName, params,
        [&](const XmlRpcClientResult& result) {
            out = result;
            done = true;
            loop.quit();
        },
        timeoutMs);
    if (!done) {
        loop.exec();
    }
    return out;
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
    if (error == QNetworkReply::OperationCanceledError) {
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
