#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocketServer>

#include <functional>
#include <optional>

class QWebSocket;

//! One command a client sent on a page socket.
struct DevToolsCommand
{
    QString targetID;
    qint64 id = 0;
    QString method;
    QJsonObject params;
    QJsonObject message; //!< the whole object as sent
};

//! A browser's DevTools interface on 127.0.0.1, as the browser documents it: "/json/version" with the browser
//! socket's address, "/json/list" of target entries, "/json/new?<url>" (PUT only; GET gets 405), "/json/close/<id>",
//! and one WebSocket per page target. Pages answer commands through a replaceable responder; the endpoint logs
//! every command, the Origin header of every handshake and the close code of every socket the client closed.
class FakeDevToolsEndpoint : public QObject
{
    Q_OBJECT
public:
    //! The text to send back for a command, or nothing to stay silent.
    using Responder = std::function<std::optional<QByteArray>(const DevToolsCommand&)>;

    explicit FakeDevToolsEndpoint(QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return http.port(); }
    //! The path of the browser socket ("/devtools/browser/<uuid>").
    QString browserPath() const { return m_browserPath; }
    //! The browser's "DevToolsActivePort" text: port, line feed, browser socket path.
    QByteArray portFileText() const;
    //! Writes that file into the profile folder, creating the folder.
    void writePortFile(const QString& profileFolder) const;

    //! Appends a target entry whose socket leads to this endpoint; returns it.
    QJsonObject addTarget(const QString& url, const QString& type = QStringLiteral("page"));
    //! The entry's socket address, on this endpoint.
    QString socketURL(const QString& targetID) const;
    void removeTarget(const QString& targetID);

    //! Replies with `{"id": <id>, "result": result}`.
    static QByteArray reply(const DevToolsCommand& command, const QJsonObject& result = {});
    //! Answers every command with an empty result, "Target.createTarget" by adding a page.
    std::optional<QByteArray> defaultAnswer(const DevToolsCommand& command);
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    //! Sends the text on every open socket of the target.
    void send(const QString& targetID, const QByteArray& text);
    //! Closes every open socket of the target without a close handshake.
    void dropSockets(const QString& targetID);
    int openSockets() const;
    //! While paused, page sockets wait in their handshake.
    void pauseSockets() { m_sockets.pauseAccepting(); }
    void resumeSockets() { m_sockets.resumeAccepting(); }

    FakeHttpServer http;
    QJsonArray targets;
    QList<DevToolsCommand> commands;
    QStringList origins;
    QList<int> closeCodes;

Q_SIGNALS:
    void commandReceived(const DevToolsCommand& command);
    void socketClosed();

private:
    void onNewConnection();

    QWebSocketServer m_sockets;
    QString m_browserPath;
    Responder m_responder;
    int m_nextTarget = 1;
};
