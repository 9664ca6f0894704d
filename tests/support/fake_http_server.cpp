/*
 * Parses HTTP requests from loopback sockets and answers them from a table of routes. Bytes gather
 * in a Connection object owned by each socket; serve() cuts one request out of them, logs and
 * counts it, then either parks it in m_held or passes it to respond(), which asks answer() for the
 * response and writes it. A connection has one request in progress at a time, marked by its
 * answering flag, and m_open changes together with that flag. The flag is cleared either when the
 * answer is written or when the client disconnects, so a request is counted as answered or as
 * aborted, not both.
 */
#include "fake_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // A status without an entry still gets a phrase, so the status line stays complete.
    default:
        return "Status";
    }
}

// Per-connection parsing state.
struct Connection : QObject
{
    // Bytes received but not yet consumed; they may end in the middle of a request or already hold
    // the next one.
    QByteArray buffer;
    bool answering = false; // a request was read and its answer is not complete yet
};
} // namespace

// A body that is not a JSON object gives an empty object.
QJsonObject FakeRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeResponse FakeResponse::json(const QJsonValue& value, int status)
{
    FakeResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    // QJsonDocument holds only objects and arrays, so a bare value is wrapped in an array and the
    // brackets are cut off: true becomes [true] and then true.
    if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return r;
}

FakeResponse FakeResponse::text(const QByteArray& body, int status, const QByteArray& contentType)
{
    FakeResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.body = body;
    return r;
}

FakeHttpServer::FakeHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    // Aborting the sockets here runs their disconnected handlers while the members those change
    // still exist.
    close();
}

bool FakeHttpServer::listen()
{
    if (m_server.isListening())
        return true;
    // The port is 0 the first time, which lets the system choose; afterwards it is the remembered
    // one.
    if (!m_server.listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void FakeHttpServer::close()
{
    m_server.close();
    // onNewConnection() makes the sockets children of this object, which is how they are found
    // here. Each abort() runs the disconnected handler, which drops held requests and counts
    // unfinished ones as aborted; it deletes the socket later, so the pointers in this list stay
    // valid.
    const auto sockets = findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets)
        socket->abort();
}

quint16 FakeHttpServer::port() const
{
    return m_port;
}

QUrl FakeHttpServer::url(const QString& path) const
{
    return QUrl(u"http://127.0.0.1:%1%2"_s.arg(port()).arg(path));
}

void FakeHttpServer::route(const QByteArray& method, const QString& path, FakeResponse response)
{
    route(method, path, [response](const FakeRequest&) { return response; });
}

void FakeHttpServer::route(const QByteArray& method, const QString& path, Handler handler)
{
    // A later route for the same method and path replaces the earlier one.
    m_routes.removeIf([&](const Route& r) { return !r.prefix && r.method == method && r.path == path; });
    m_routes.append({method, path, false, std::move(handler)});
}

void FakeHttpServer::routePrefix(const QByteArray& method, const QString& prefix, Handler handler)
{
    // Replaces only a prefix route; an exact route with the same method and path stays.
    m_routes.removeIf([&](const Route& r) { return r.prefix && r.method == method && r.path == prefix; });
    m_routes.append({method, prefix, true, std::move(handler)});
}

void FakeHttpServer::clearRoutes()
{
    m_routes.clear();
}

// Compares the decoded path without the query and ignores the method.
QList<FakeRequest> FakeHttpServer::requestsTo(const QString& path) const
{
    QList<FakeRequest> out;
    for (const FakeRequest& r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

// Exact routes are tried first, whatever the order of registration, and the earliest match wins.
// Then the longest matching prefix wins: "/a/b/c" goes to "/a/b/" rather than "/a/". The handler
// runs anew for each answer.
FakeResponse FakeHttpServer::answer(const FakeRequest& request) const
{
    auto matches = [&](const Route& r) { return r.method == "*" || r.method == request.method; };
    for (const Route& r : m_routes) {
        if (!r.prefix && r.path == request.path && matches(r))
            return r.handler(request);
    }
    const Route* best = nullptr;
    for (const Route& r : m_routes) {
        if (r.prefix && request.path.startsWith(r.path) && matches(r) && (!best || r.path.size() > best->path.size()))
            best = &r;
    }
    if (best)
        return best->handler(request);
    return FakeResponse::text("no route", 404);
}

void FakeHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto* state = new Connection;
        state->setParent(socket);
        // serve() and respond() look the state up by this name.
        state->setObjectName(u"connection"_s);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, state] {
            // A held request of a client that went away is never answered.
            m_held.removeIf([socket](const auto& held) { return held.first == socket; });
            // Only a client that leaves before its answer was written counts as aborted. Clearing
            // the flag also makes a delayed write do nothing.
            if (state->answering) {
                state->answering = false;
                --m_open;
                ++m_aborted;
                Q_EMIT requestAborted();
            }
            // The socket is still emitting its signal, so it cannot be deleted at once.
            socket->deleteLater();
        });
    }
}

// Runs for each arrival of data, and again from respond() when bytes are left over. An incomplete
// request stays in the buffer and is parsed afresh when more arrives.
void FakeHttpServer::serve(QTcpSocket* socket)
{
    auto* state = socket->findChild<Connection*>(u"connection"_s);
    if (!state)
        return;
    state->buffer += socket->readAll();
    if (state->answering)
        return; // pipelined requests wait for the current answer

    const qsizetype headerEnd = state->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = state->buffer.left(headerEnd).split('\n');
    FakeRequest request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.rawPath = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // The 4 is the blank line's length: with headerEnd 100 and a length of 20, the request is
    // complete at 124 bytes. Without the header the body counts as empty.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (state->buffer.size() < headerEnd + 4 + length)
        return;
    request.body = state->buffer.mid(headerEnd + 4, length);
    // Takes out this request only; what follows belongs to the next one.
    state->buffer.remove(0, headerEnd + 4 + length);
    const QUrl url(QString::fromLatin1(request.rawPath));
    request.path = url.path();
    request.query = QUrlQuery(url);

    m_requests.append(request);
    // The state and the counters are set before the signal, so its receivers already see this
    // request as open.
    state->answering = true;
    ++m_open;
    m_peakOpen = std::max(m_peakOpen, m_open);
    Q_EMIT requestReceived(request);

    // The exceptions apply only to holding everything; a path named in hold() is held even if it
    // is among them. While held, the connection stays in the answering state and reads no further
    // request.
    if ((m_holdingEverything && !m_notHeld.contains(request.path)) || m_holding.contains({request.method, request.path})) {
        m_held.append({QPointer<QTcpSocket>(socket), request});
        return;
    }
    respond(socket, request);
}

void FakeHttpServer::respond(QTcpSocket* socket, const FakeRequest& request)
{
    auto* state = socket->findChild<Connection*>(u"connection"_s);
    if (!state)
        return;
    // The route is evaluated now, even when the response asks for its writing to be delayed.
    const FakeResponse response = answer(request);
    QPointer<QTcpSocket> guard(socket);
    auto write = [this, guard, state, response] {
        // The state is a child of the socket, so the guard must be tested before the state is
        // touched.
        if (!guard || !state->answering)
            return;
        QByteArray out
            = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        bool hasLength = false;
        for (const auto& [name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
            // A length given by the handler is kept, even if it differs from the body; together
            // with hangUp this yields a truncated answer.
            hasLength = hasLength || name.compare("content-length", Qt::CaseInsensitive) == 0;
        }
        if (!hasLength)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "\r\n" + response.body;
        guard->write(out);
        guard->flush(); // out now, also when the test blocks its event loop next
        // Settled before the hang-up below, whose disconnected handler would otherwise count the
        // request as aborted.
        state->answering = false;
        --m_open;
        if (response.hangUp) {
            guard->disconnectFromHost();
            return;
        }
        // Bytes that arrived during the answer may bring no further readyRead, so serve() is
        // called for them, from the event loop rather than nested in this write.
        if (!state->buffer.isEmpty())
            QTimer::singleShot(0, this, [this, guard] {
                if (guard)
                    serve(guard);
            });
    };
    // With the socket as context, the timer's call is dropped if the socket is destroyed first.
    if (response.delay.count() > 0)
        QTimer::singleShot(response.delay, socket, write);
    else
        write();
}

void FakeHttpServer::hold(const QByteArray& method, const QString& path)
{
    m_holding.insert({method, path});
}

void FakeHttpServer::stopHolding(const QByteArray& method, const QString& path)
{
    m_holding.remove({method, path});
}

void FakeHttpServer::release(const QByteArray& method, const QString& path)
{
    m_holding.remove({method, path});
    // The list is moved out first, because respond() can run code that changes m_held. Requests
    // for other routes go back in their order.
    const auto held = std::exchange(m_held, {});
    for (const auto& [socket, request] : held) {
        if (request.method != method || request.path != path)
            m_held.append({socket, request});
        else if (socket)
            respond(socket, request);
    }
}

// Entries whose socket is gone are discarded and do not count as an answer.
bool FakeHttpServer::releaseOldest()
{
    while (!m_held.isEmpty()) {
        const auto [socket, request] = m_held.takeFirst();
        if (socket) {
            respond(socket, request);
            return true;
        }
    }
    return false;
}

void FakeHttpServer::releaseAll()
{
    // The rules are lifted first, so that requests arriving later are not held again.
    m_holding.clear();
    m_holdingEverything = false;
    m_notHeld.clear();
    while (releaseOldest()) {
    }
}
