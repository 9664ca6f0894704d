/*
 * Serves the HTTP side of a browser's DevTools from one server and the page sockets from a second
 * one with its own port. The `targets` array ties the two together: HTTP requests list, add and
 * remove entries, and a socket is kept only when its path names an entry's id. A kept socket
 * becomes a child object named after its target, which is how send() and dropSockets() find it.
 * Each text message is logged, announced by signal and then given to the responder. listen() must
 * come before addTarget(), because every entry carries the socket server's port.
 */
#include "fake_devtools_endpoint.h"

#include "platform/file_io.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QWebSocket>

using namespace Qt::StringLiterals;

FakeDevToolsEndpoint::FakeDevToolsEndpoint(QObject* parent)
    : QObject(parent)
    , m_sockets(u"fake-devtools"_s, QWebSocketServer::NonSecureMode)
    , m_browserPath(u"/devtools/browser/"_s + FileIO::newUuid().toLower())
    , m_responder([this](const DevToolsCommand& command) { return defaultAnswer(command); })
{
    connect(&m_sockets, &QWebSocketServer::newConnection, this, &FakeDevToolsEndpoint::onNewConnection);

    http.route("GET", u"/json/version"_s, [this](const FakeRequest&) {
        return FakeResponse::json(QJsonObject {{u"Browser"_s, u"Chrome/156.0.0.0"_s},
            {u"webSocketDebuggerUrl"_s, u"ws://127.0.0.1:%1%2"_s.arg(port()).arg(m_browserPath)}});
    });
    http.route("GET", u"/json/list"_s, [this](const FakeRequest&) { return FakeResponse::json(targets); });
    http.route("PUT", u"/json/new"_s, [this](const FakeRequest& request) {
        const qsizetype question = request.rawPath.indexOf('?');
        const QString url
            = question < 0 ? u"about:blank"_s : QUrl::fromPercentEncoding(request.rawPath.mid(question + 1));
        return FakeResponse::json(addTarget(url));
    });
    http.route("GET", u"/json/new"_s, FakeResponse::text("Using unsafe HTTP verb GET to invoke /json/new.", 405));
    http.routePrefix("GET", u"/json/close/"_s, [this](const FakeRequest& request) {
        const QString id = request.path.mid(QStringLiteral("/json/close/").size());
        for (const QJsonValue& entry : std::as_const(targets)) {
            if (entry.toObject().value(u"id"_s).toString() == id) {
                // This changes the array the loop is walking, so the handler has to return without
                // another step.
                removeTarget(id);
                dropSockets(id);
                return FakeResponse::text("Target is closing");
            }
        }
        return FakeResponse::text("No such target id: " + id.toUtf8(), 404);
    });
}

bool FakeDevToolsEndpoint::listen()
{
    // A socket server that already listens is left alone, which keeps its port and the addresses
    // handed out with it.
    return http.listen() && (m_sockets.isListening() || m_sockets.listen(QHostAddress::LocalHost, 0));
}

QByteArray FakeDevToolsEndpoint::portFileText() const
{
    return QByteArray::number(port()) + '\n' + m_browserPath.toUtf8() + '\n';
}

void FakeDevToolsEndpoint::writePortFile(const QString& profileFolder) const
{
    QDir().mkpath(profileFolder);
    QFile file(profileFolder + u"/DevToolsActivePort"_s);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(portFileText());
}

QJsonObject FakeDevToolsEndpoint::addTarget(const QString& url, const QString& type)
{
    // Ids are 32 upper-case hex digits counted up from 1, so the tenth ends in 0A. The counter
    // does not go back when a target is removed, so no id is used twice.
    const QString id = u"%1"_s.arg(m_nextTarget++, 32, 16, QLatin1Char('0')).toUpper();
    const QJsonObject entry {{u"description"_s, QString()}, {u"id"_s, id}, {u"title"_s, QString()}, {u"type"_s, type},
        {u"url"_s, url}, {u"webSocketDebuggerUrl"_s, socketURL(id)}};
    targets.append(entry);
    return entry;
}

QString FakeDevToolsEndpoint::socketURL(const QString& targetID) const
{
    return u"ws://127.0.0.1:%1/devtools/page/%2"_s.arg(m_sockets.serverPort()).arg(targetID);
}

void FakeDevToolsEndpoint::removeTarget(const QString& targetID)
{
    // Walks backwards so that a removal does not shift entries still to be looked at.
    for (qsizetype i = targets.size() - 1; i >= 0; --i) {
        if (targets.at(i).toObject().value(u"id"_s).toString() == targetID)
            targets.removeAt(i);
    }
}

QByteArray FakeDevToolsEndpoint::reply(const DevToolsCommand& command, const QJsonObject& result)
{
    const QJsonObject message {{u"id"_s, command.id}, {u"result"_s, result}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> FakeDevToolsEndpoint::defaultAnswer(const DevToolsCommand& command)
{
    if (command.method == u"Target.createTarget"_s) {
        // The page is in `targets` before the reply leaves, so a client can look up the returned
        // id at once.
        const QJsonObject entry = addTarget(command.params.value(u"url"_s).toString());
        return reply(command, QJsonObject {{u"targetId"_s, entry.value(u"id"_s)}});
    }
    return reply(command);
}

void FakeDevToolsEndpoint::send(const QString& targetID, const QByteArray& text)
{
    const auto sockets = findChildren<QWebSocket*>(targetID);
    for (QWebSocket* socket : sockets)
        socket->sendTextMessage(QString::fromUtf8(text));
}

void FakeDevToolsEndpoint::dropSockets(const QString& targetID)
{
    // abort() can run the disconnected handler inside this loop. The list is a separate copy and
    // the handler only schedules deletion, so the remaining pointers stay valid.
    const auto sockets = findChildren<QWebSocket*>(targetID);
    for (QWebSocket* socket : sockets)
        socket->abort();
}

int FakeDevToolsEndpoint::openSockets() const
{
    int open = 0;
    const auto sockets = findChildren<QWebSocket*>();
    // Sockets that are closing or waiting for deletion are still children, hence the check of the
    // state.
    for (const QWebSocket* socket : sockets)
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

void FakeDevToolsEndpoint::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QWebSocket* socket = m_sockets.nextPendingConnection()) {
        socket->setParent(this);
        // Logged before the path is checked, so refused sockets leave their origin too.
        origins.append(socket->origin());
        const QString path = socket->requestUrl().path();
        const QString targetID = path.section(u'/', -1);
        bool known = path.startsWith(u"/devtools/page/"_s);
        if (known) {
            known = false;
            for (const QJsonValue& entry : std::as_const(targets))
                known = known || entry.toObject().value(u"id"_s).toString() == targetID;
        }
        if (!known) {
            // A refused socket gets no handlers, so its close adds nothing to closeCodes and emits
            // no socketClosed().
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        socket->setObjectName(targetID);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, targetID](const QString& text) {
            // Text that is not a JSON object still becomes a command, with id 0 and an empty
            // method.
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            DevToolsCommand command {targetID, message.value(u"id"_s).toInteger(),
                message.value(u"method"_s).toString(), message.value(u"params"_s).toObject(), message};
            // Logged before the signal, so a listener finds the command in the list already.
            commands.append(command);
            Q_EMIT commandReceived(command);
            // The responder is read for each message, so a new one also serves sockets already
            // open.
            if (const std::optional<QByteArray> answer = m_responder(command))
                socket->sendTextMessage(QString::fromUtf8(*answer));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            closeCodes.append(socket->closeCode());
            socket->deleteLater();
            Q_EMIT socketClosed();
        });
    }
}
