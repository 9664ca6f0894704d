#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>

struct FakeRequest
{
    QByteArray method;
    QString path; //!< decoded path, without the query
    QByteArray rawPath; //!< as sent, query included
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; //!< names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QJsonObject json() const;
};

struct FakeResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds delay {0}; //!< before the answer is written
    bool hangUp = false; //!< close the connection once the answer is written (cuts a short body off)

    static FakeResponse json(const QJsonValue& value, int status = 200);
    static FakeResponse text(const QByteArray& body, int status = 200, const QByteArray& contentType = "text/plain");
};

//! An HTTP/1.1 server on 127.0.0.1 with scripted routes. It logs every request, counts open requests
//! and notices clients that hang up before their answer was written.
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    //! Listens on a free loopback port, or after close() on the port it had, so its clients find it again
    //! as after a network outage; false when it cannot.
    bool listen();
    //! Stops listening and drops every open connection: clients are refused until listen().
    void close();
    //! The port it listens on, also while closed.
    quint16 port() const;
    //! "http://127.0.0.1:<port>" + path.
    QUrl url(const QString& path = {}) const;

    //! Answers method + path (exact match; "*" as method matches any) with a fixed answer or a handler.
    void route(const QByteArray& method, const QString& path, FakeResponse response);
    void route(const QByteArray& method, const QString& path, Handler handler);
    //! Answers every path that starts with prefix; exact routes win.
    void routePrefix(const QByteArray& method, const QString& prefix, Handler handler);
    void clearRoutes();

    //! Holds back the answers of method + path (exact) until release(); a held request is answered as its
    //! route says at the moment it is released, not when it arrived.
    void hold(const QByteArray& method, const QString& path);
    //! Answers the held requests of method + path in arrival order and stops holding them.
    void release(const QByteArray& method, const QString& path);
    //! Answers later requests of method + path at once; those already held stay held until release().
    void stopHolding(const QByteArray& method, const QString& path);
    int heldRequests() const { return int(m_held.size()); }
    //! Holds every later request but those to the `except` paths, until releaseOldest() or releaseAll(): a test
    //! that kills its client lets the work through one answer at a time.
    void holdEverything(const QStringList& except = {})
    {
        m_holdingEverything = true;
        m_notHeld = except;
    }
    //! Answers the request held longest; false when none is held.
    bool releaseOldest();
    //! Answers every held request and holds nothing any more.
    void releaseAll();

    const QList<FakeRequest>& requests() const { return m_requests; }
    QList<FakeRequest> requestsTo(const QString& path) const;
    void clearRequests() { m_requests.clear(); }
    int openRequests() const { return m_open; }
    int peakOpenRequests() const { return m_peakOpen; }
    //! Requests whose client went away before the answer was complete.
    int abortedRequests() const { return m_aborted; }

Q_SIGNALS:
    void requestReceived(const FakeRequest& request);
    void requestAborted();

private:
    struct Route
    {
        QByteArray method;
        QString path;
        bool prefix = false;
        Handler handler;
    };
    void onNewConnection();
    void serve(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const FakeRequest& request);
    FakeResponse answer(const FakeRequest& request) const;

    QTcpServer m_server;
    quint16 m_port = 0; //!< 0 until the first listen()
    QList<Route> m_routes;
    QList<FakeRequest> m_requests;
    QSet<QPair<QByteArray, QString>> m_holding;
    QList<QPair<QPointer<QTcpSocket>, FakeRequest>> m_held;
    bool m_holdingEverything = false;
    QStringList m_notHeld;
    int m_open = 0;
    int m_peakOpen = 0;
    int m_aborted = 0;
};
