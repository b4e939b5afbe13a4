#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QEventLoop;
class XmlRpcClient;
struct XmlRpcClientResult;

// The authorisation service's answer. Code 0 means accepted; the five fields after Message are filled but not used.
struct TDataResult {
    int Code = 0;
    QString Message;
    int Value2 = 0;
    int Value3 = 0;
    int Value4 = 0;
    QString Text5;
    int Value6 = 0;
};

// Client of the local authorisation service: one call, "ConfirmPassword", asked on 127.0.0.1 only.
class TAutClassClient : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 2011;
    static constexpr int DefaultWaitMs = 10000;
    static constexpr int NoConnectionCode = 113;
    static const char* const NoConnectionText; // "Нет соединения с авторизацией"

    explicit TAutClassClient(QObject* parent = nullptr);
    ~TAutClassClient() override;

    // The service's port on the loopback address, and how long one call may take in all.
    void SetPort(quint16 port) { m_port = port; }
    quint16 Port() const { return m_port; }
    void SetWaitMs(int ms) { m_waitMs = ms > 0 ? ms : DefaultWaitMs; }

    // Asks the service about Pass for the program Prog and the event Event (5000 start-up, 5001 exit). Res starts
    // as code 113 with the no-connection text and keeps that when no answer comes in time or the call fails. A
    // fault answer gives its code and text (a fault never accepts: code 0 in a fault keeps 113); an array answer
    // fills Code, Message and the five further fields by position, up to the first item of a wrong type.
    //
    // Waits at most the wait time while processing events, so windows keep painting and other handlers run
    // meanwhile. The wait ends early when this client is freed; the call's answer is then dropped.
    void ConfirmPassword(const QString& Pass, int Prog, TDataResult& Res, int Event);

    // Fills Res from one call's outcome as ConfirmPassword does after its wait.
    static void ApplyAnswer(const XmlRpcClientResult& result, TDataResult& Res);

private:
    XmlRpcClient* m_client;
    quint16 m_port = DefaultPort;
    int m_waitMs = DefaultWaitMs;
    QPointer<QEventLoop> m_activeWait;
};
