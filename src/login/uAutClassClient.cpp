#include "login/uAutClassClient.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "platform/LocalHost.h"
#include "platform/XmlRpcClient.h"

const char* const TAutClassClient::NoConnectionText = "Нет соединения с авторизацией";

namespace {

// The service only ever runs on this computer.
const char* const ServiceHost = "127.0.0.1";
const char* const ServicePath = "/xml-rpc";

// What one call's callback fills. Shared with the callback, so an answer that arrives after the waiting frame
// has gone writes here and nowhere else.
struct TCallState {
    bool done = false;
    XmlRpcClientResult result;
    QPointer<QEventLoop> wait;
};

} // namespace

TAutClassClient::TAutClassClient(QObject* parent) : QObject(parent), m_client(new XmlRpcClient(this)) {}

TAutClassClient::~TAutClassClient() {
    if (m_activeWait) {
        m_activeWait->quit();
    }
}

void TAutClassClient::ConfirmPassword(const QString& Pass, int Prog, TDataResult& Res, int Event) {
    Res = TDataResult();
    Res.Code = NoConnectionCode;
    Res.Message = QString::fromUtf8(NoConnectionText);

    QString hostName;
    QString address;
    localHostInfo(&hostName, &address);
    XmlRpcValue request = XmlRpcValue::structure();
    request.insert(QStringLiteral("Event"), Event);
    request.insert(QStringLiteral("Pass"), Pass);
    request.insert(QStringLiteral("Ip_Comp"), address);
    request.insert(QStringLiteral("Prog"), Prog);

    QEventLoop wait;
    auto state = std::make_shared<TCallState>();
    state->wait = &wait;
    m_client->call(
        QString::fromLatin1(ServiceHost), m_port, QString::fromLatin1(ServicePath), QStringLiteral("ConfirmPassword"),
        {request},
        [state](const XmlRpcClientResult& result) {
            state->result = result;
            state->done = true;
            if (state->wait) {
                state->wait->quit();
            }
        },
        m_waitMs);
    if (!state->done) {
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
        deadline.start(m_waitMs);
        const QPointer<QEventLoop> outer = m_activeWait;
        m_activeWait = &wait;
        const QPointer<TAutClassClient> self(this);
        wait.exec();
        if (!self) {
            return; // freed while waiting: the client and its call are gone with it
        }
        m_activeWait = outer;
    }
    if (!state->done) {
        // No answer in time (or the wait was ended from outside): end the call, whose result is then dropped.
        state->wait = nullptr;
        m_client->abortAll();
        return;
    }
    ApplyAnswer(state->result, Res);
}

void TAutClassClient::ApplyAnswer(const XmlRpcClientResult& result, TDataResult& Res) {
    if (!result.answered()) {
        return;
    }
    const XmlRpcResponse& response = result.response;
    if (response.isFault) {
        if (response.faultCode != 0) {
            Res.Code = response.faultCode;
        }
        Res.Message = response.faultString;
        return;
    }
    if (!response.hasValue || response.value.type() != XmlRpcValue::Type::Array) {
        return;
    }
    const XmlRpcValue::Array& items = response.value.toArray();
    try {
        for (int i = 0; i < items.size() && i < 7; ++i) {
            const XmlRpcValue& item = items.at(i);
            switch (i) {
            case 0:
                Res.Code = item.toInt();
                break;
            case 1:
                Res.Message = item.toString();
                break;
            case 2:
                Res.Value2 = item.toInt();
                break;
            case 3:
                Res.Value3 = item.toInt();
                break;
            case 4:
                Res.Value4 = item.toInt();
                break;
            case 5:
                Res.Text5 = item.toString();
                break;
            case 6:
                Res.Value6 = item.toInt();
                break;
            }
        }
    } catch (const XmlRpcTypeError&) {
        // An item of the wrong type ends the reading; what came before it stays.
    }
}
