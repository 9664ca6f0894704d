#include "release/automation/chrome_upload_session.h"

#include "platform/cancel_token.h"
#include "platform/http.h"
#include "platform/process_state.h"
#include "platform/signal_wait.h"
#include "release/automation/settlement.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

//! What a script's thrown error says to the operator: its message, without the error's type, a marker word of
//! the page script ("QV_…: ") or the JavaScript stack that the description carries after it. The transient
//! marker stays: the batch reads it to start again.
QString thrownMessage(const QString& description)
{
    static const QRegularExpression stack(u"\\n\\s+at\\s"_s);
    static const QRegularExpression prefix(
        u"^(?:Uncaught\\s+)?(?:[A-Za-z]*Error(?::\\s*|$))?(?:QV_(?!UPLOAD_TRANSIENT)[A-Z_]+:\\s*)?"_s);
    QString text = description.left(description.indexOf(stack));
    text.remove(prefix);
    text = text.trimmed();
    return text.isEmpty() ? u"官网脚本执行失败"_s : text;
}

constexpr int launchChecks = 100;
// Looks at a running browser that fails its first requests before the failure stands.
constexpr int endingChecks = 10;
constexpr auto endpointTimeout = 60s;
constexpr auto handshakeLimit = 10s;
// A closing socket waits this long for the peer's close frame before it is dropped.
constexpr auto closeGrace = 5s;

const QString timeoutText = u"Chrome 操作超时，当前草稿需要核对后继续"_s;
const QString newWindowFailedText = u"未能打开本批专属发行窗口"_s;
const QString rootRefusedText
    = u"Chrome 不能在 root 身份下启动（root 没有浏览器的安全沙盒）。请用普通用户账号运行 Quorvel音乐，再打开账号浏览器。"_s;

// Page probes, evaluated as written.
const QString contractStepProbe = u"[...document.querySelectorAll('button')].some(b => b.getClientRects().length && "
                                  "['合同生成中','跳转授权'].includes(b.textContent.trim()))"_s;
const QString titleProbe = u"(()=>{const a=[...document.querySelectorAll('.auth-right-item .song-name')].map(e=>e."
                           "textContent.trim());return a.length?a:[...document.querySelectorAll('input[placeholder*="
                           "\"作品名称\"]')].map(e=>e.value).filter(Boolean)})()"_s;
// A tab still loading, or showing the browser's error page, refuses its storage: it holds no batch.
const QString batchIDProbe = u"(()=>{try{return sessionStorage.getItem('qvReleaseBatchID')}catch(e){return null}})()"_s;

// Only letters and digits stay as they are.
QString percentEncoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, {}, "-._~"));
}

std::optional<QString> stringField(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<qint64> integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// A list of objects; any other reply, or a list holding anything else, counts as empty.
QJsonArray objectList(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    const QJsonArray list = value.toArray();
    for (const QJsonValue& entry : list) {
        if (!entry.isObject())
            return {};
    }
    return list;
}

bool isLoopbackHost(const QString& host)
{
    return host == u"127.0.0.1"_s || host == u"localhost"_s;
}
} // namespace

ChromeUploadSession::Failure::Failure(Kind kind, QString text)
    : StudioError(std::move(text))
    , m_kind(kind)
{
}

ChromeUploadSession::Failure ChromeUploadSession::Failure::message(QString text)
{
    return Failure(Kind::Message, std::move(text));
}

ChromeUploadSession::Failure ChromeUploadSession::Failure::interrupted()
{
    return Failure(Kind::Interrupted, QString::fromUtf8(interruptedText));
}

ChromeUploadSession::Failure ChromeUploadSession::Failure::crashed()
{
    return Failure(Kind::Interrupted, QString::fromUtf8(crashedText));
}

ChromeUploadSession::ChromeUploadSession(QString accountID, AppEnvironment env)
    : m_accountID(std::move(accountID))
    , m_env(std::move(env))
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_context(std::make_unique<QObject>())
{
    m_network->setProxy(QNetworkProxy::NoProxy);
}

ChromeUploadSession::~ChromeUploadSession()
{
    // The browser and its page stay as they are; only this object's own resources go.
    if (m_socket)
        m_socket->deleteLater();
}

QString ChromeUploadSession::profileDirectory(const QString& accountID, const AppEnvironment& env)
{
    // The id becomes a path component: only the plain 36-character form is accepted.
    static const QRegularExpression uuid(
        u"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"_s);
    if (!uuid.match(accountID).hasMatch())
        throw Failure::message(u"发行账号编号无效"_s);
    return env.appSupportFolder() + u"/Chrome发行账号/"_s + accountID;
}

QJsonObject ChromeUploadSession::reconnectTarget(const QString& id, const QJsonArray& targets)
{
    for (const QJsonValue& entry : targets) {
        const QJsonObject target = entry.toObject();
        if (stringField(target, u"id"_s) == id && stringField(target, u"type"_s) == u"page"_s)
            return target;
    }
    throw Failure::interrupted();
}

QUrl ChromeUploadSession::uploadPageURL() const
{
    return m_env.fanqieURL(QString::fromLatin1(uploadPagePath));
}

QCoro::Task<void> ChromeUploadSession::connect()
{
    auto self = shared_from_this();
    if (m_shutDown)
        throw Failure::interrupted();
    while (!m_socket) {
        if (!m_connecting)
            break;
        co_await sleepFor(m_env.timing.devToolsConnectWait, CancelToken());
    }
    if (m_socket)
        co_return;
    // A crashed page answers no command: like a closed one, it is not attached again.
    if (m_targetID && m_crashedTargets.contains(*m_targetID))
        throw Failure::crashed();

    m_connecting = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset {m_connecting};

    const QString profile = profileDirectory(m_accountID, m_env);
    if (!QDir().mkpath(profile))
        throw FileError(u"无法创建文件夹：%1"_s.arg(profile));
    if (!QFile::setPermissions(profile, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw FileError(u"无法设置文件夹权限：%1"_s.arg(profile));

    bool launched = false;
    bool opened = false;
    QJsonObject target;
    for (int check = 1;; ++check) {
        if (!co_await reuse(profile)) {
            // The browser that held the remembered page is gone: report it instead of starting afresh.
            if (m_targetID)
                throw Failure::interrupted();
            co_await launch(profile);
            launched = true;
        }
        // A browser whose last page was just closed ends: it answers its version a moment longer than anything
        // else. One found running that fails the next request is looked for again, and started anew once gone.
        const bool mayBeEnding = !launched && !m_targetID && check < endingChecks;
        QString failure;
        try {
            opened = false;
            const QJsonArray targets = co_await listTargets();
            if (m_targetID) {
                target = reconnectTarget(*m_targetID, targets);
            } else {
                bool found = false;
                for (const QJsonValue& entry : targets) {
                    const QJsonObject candidate = entry.toObject();
                    const QUrl url(candidate.value(u"url"_s).toString());
                    if (stringField(candidate, u"type"_s) == u"page"_s && url.isValid()
                        && m_env.isFanqieSiteHost(url.host())
                        && !unusable(stringField(candidate, u"id"_s).value_or(QString()))) {
                        target = candidate;
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    const QString path = u"/json/new?"_s + percentEncoded(uploadPageURL().toString());
                    target = (co_await endpointJson(path, "PUT")).toObject();
                    opened = true;
                }
            }
            co_await attachTarget(target);
            break;
        } catch (const std::exception& e) {
            if (!mayBeEnding || m_shutDown)
                throw;
            failure = QString::fromUtf8(e.what());
        }
        qInfo("account browser did not answer, looking again: %s", qUtf8Printable(failure));
        m_port.reset();
        co_await sleepFor(m_env.timing.devToolsLaunchPoll, CancelToken());
    }
    // A tab opened only to have a page goes once an upload window exists, as a new browser's first one does:
    // otherwise the browser never ends with its last batch.
    if (launched || opened)
        m_startupTargetID = stringField(target, u"id"_s);
}

QCoro::Task<bool> ChromeUploadSession::browserRunning()
{
    auto self = shared_from_this();
    if (m_socket)
        co_return true;
    if (m_shutDown)
        co_return false;
    co_return co_await reuse(profileDirectory(m_accountID, m_env));
}

QCoro::Task<bool> ChromeUploadSession::reuse(QString profile)
{
    auto self = shared_from_this();
    QFile file(profile + u"/DevToolsActivePort"_s);
    if (!file.open(QIODevice::ReadOnly))
        co_return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() < 2)
        co_return false;
    static const QRegularExpression decimal(u"^\\+?[0-9]{1,5}$"_s);
    const int port = decimal.match(lines[0]).hasMatch() ? lines[0].toInt() : 0;
    if (port < 1 || port > 65535)
        co_return false;
    m_port = port;

    // A port file left by an earlier browser, or a port now held by someone else, must not match.
    bool same = false;
    try {
        const QJsonObject version = (co_await endpointJson(u"/json/version"_s, "GET")).toObject();
        const std::optional<QString> socketURL = stringField(version, u"webSocketDebuggerUrl"_s);
        same = socketURL && QUrl(*socketURL).isValid() && QUrl(*socketURL).path() == lines[1];
    } catch (const std::exception&) {
        same = false;
    }
    if (!same)
        m_port.reset();
    co_return same;
}

QCoro::Task<void> ChromeUploadSession::launch(QString profile)
{
    auto self = shared_from_this();
    if (m_env.tools.chromium.isEmpty())
        throw Failure::message(u"请先安装 Chromium（sudo apt install chromium），再打开番茄发行账号"_s);
    QStringList arguments {u"--user-data-dir="_s + profile, u"--remote-debugging-port=0"_s,
        u"--remote-debugging-address=127.0.0.1"_s, u"--no-first-run"_s, u"--no-default-browser-check"_s,
        u"--window-size=1440,1000"_s};
    arguments += m_env.tools.chromiumTestArguments;
    arguments.append(uploadPageURL().toString(QUrl::FullyEncoded));
    // Chromium refuses to start as root while its sandbox is on, and the sandbox stays on: when such a start
    // ends at once, say why instead of waiting out the launch checks. A wrapper that starts the browser another
    // way keeps running and is waited for as usual.
    const bool refusedAsRoot = ::geteuid() == 0 && !arguments.contains(u"--no-sandbox"_s);

    // Detached: the browser outlives this object and the program, and is never stopped from here.
    QProcess process;
    process.setProgram(m_env.tools.chromium);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw StudioError(process.errorString());
    m_processID = pid;

    for (int check = 1;; ++check) {
        if (co_await reuse(profile))
            co_return;
        if (refusedAsRoot && processEnded(pid))
            throw Failure::message(rootRefusedText);
        co_await sleepFor(m_env.timing.devToolsLaunchPoll, CancelToken());
        if (check == launchChecks)
            throw Failure::message(u"专属 Chrome 启动超时，请关闭该账号的异常窗口后重试"_s);
    }
}

QCoro::Task<QByteArray> ChromeUploadSession::endpoint(QString path, QByteArray method)
{
    auto self = shared_from_this();
    if (m_shutDown)
        throw Failure::interrupted();
    if (!m_port)
        throw Failure::message(u"Chrome 尚未连接"_s);
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1"_s.arg(*m_port) + path));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    HttpOptions options;
    options.timeout = endpointTimeout;
    options.redirects = QNetworkRequest::ManualRedirectPolicy;
    const QByteArray noBody; // named: g++ 12 mishandles braced temporaries inside a co_await expression
    const HttpResponse response = co_await sendHttp(m_network.get(), request, method, noBody, options);
    if (!response.answered())
        throw NetworkError::from(response);
    if (response.status != 200)
        throw Failure::message(u"Chrome 控制连接不可用，请重新打开当前账号"_s);
    co_return response.body;
}

QCoro::Task<QJsonValue> ChromeUploadSession::endpointJson(QString path, QByteArray method)
{
    auto self = shared_from_this();
    const QByteArray body = co_await endpoint(path, method);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(u"Chrome 的回答无法解析：%1"_s.arg(error.errorString()));
    if (document.isArray())
        co_return QJsonValue(document.array());
    co_return QJsonValue(document.object());
}

QCoro::Task<void> ChromeUploadSession::attachTarget(QJsonObject target, bool page)
{
    auto self = shared_from_this();
    disconnect();
    if (m_shutDown)
        throw Failure::interrupted();
    const std::optional<QString> address = stringField(target, u"webSocketDebuggerUrl"_s);
    const QUrl url(address.value_or(QString()));
    if (!address || !url.isValid() || !isLoopbackHost(url.host()))
        throw Failure::message(u"Chrome 页面连接无效"_s);
    m_targetID = stringField(target, u"id"_s);

    // No origin: the browser refuses a DevTools handshake that carries one.
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    socket->setProxy(QNetworkProxy::NoProxy);
    m_socket = socket;

    const std::weak_ptr<ChromeUploadSession> weak = weak_from_this();
    QObject* context = m_context.get();
    m_receiver.append(
        QObject::connect(socket, &QWebSocket::textMessageReceived, context, [weak, socket](const QString& message) {
            if (const auto session = weak.lock())
                session->receive(socket, message.toUtf8());
        }));
    m_receiver.append(QObject::connect(
        socket, &QWebSocket::binaryMessageReceived, context, [weak, socket](const QByteArray& message) {
            if (const auto session = weak.lock())
                session->receive(socket, message);
        }));
    m_receiver.append(QObject::connect(socket, &QWebSocket::disconnected, context, [weak, socket] {
        if (const auto session = weak.lock())
            session->receiveFailed(socket);
    }));
    m_receiver.append(QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context,
        [weak, socket](QAbstractSocket::SocketError) {
            if (const auto session = weak.lock())
                session->receiveFailed(socket);
        }));

    SignalWait handshake(handshakeLimit);
    handshake.on(socket, &QWebSocket::connected);
    handshake.on(socket, &QWebSocket::disconnected);
    handshake.on(socket, &QObject::destroyed);
    socket->open(QNetworkRequest(url));
    co_await handshake;
    // A socket that was replaced meanwhile is not looked at: it may be gone.
    if (m_socket != socket || socket->state() != QAbstractSocket::ConnectedState) {
        if (m_socket == socket)
            disconnect();
        throw Failure::interrupted();
    }
    if (page)
        co_await command(u"Runtime.enable"_s, QJsonObject());
}

void ChromeUploadSession::receive(QWebSocket* socket, const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        // A JSON scalar is valid JSON that is simply not an object: skip it like an array.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + bytes + "]", &error);
        if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
            return;
        receiveFailed(socket);
        return;
    }
    if (!document.isObject())
        return;
    const QJsonObject message = document.object();

    if (message.value(u"method"_s) == u"Inspector.targetCrashed"_s) {
        pageCrashed(socket);
        return;
    }
    if (message.value(u"method"_s) == u"Page.fileChooserOpened"_s && m_chooserArmed) {
        m_chooserNodeID = integerValue(message.value(u"params"_s).toObject().value(u"backendNodeId"_s));
        return;
    }
    const std::optional<qint64> id = integerValue(message.value(u"id"_s));
    if (!id)
        return;
    const std::optional<PendingReply> reply = takePending(*id);
    if (!reply)
        return;
    const QJsonValue failure = message.value(u"error"_s);
    if (failure.isObject()) {
        const std::optional<QString> text = stringField(failure.toObject(), u"message"_s);
        // A page closed or left while a command waited may be answered so before the tab's end is seen.
        if (text == u"Execution context was destroyed."_s) {
            reply->fail(std::make_exception_ptr(Failure::interrupted()));
            return;
        }
        reply->fail(std::make_exception_ptr(Failure::message(text.value_or(u"Chrome 操作失败"_s))));
        return;
    }
    reply->succeed(message.value(u"result"_s).toObject());
}

void ChromeUploadSession::receiveFailed(QWebSocket* socket)
{
    // A loop left over from a replaced socket never tears down its successor.
    if (m_socket == socket)
        disconnect();
}

void ChromeUploadSession::pageCrashed(QWebSocket* socket)
{
    if (m_socket != socket)
        return;
    if (m_targetID)
        m_crashedTargets.insert(*m_targetID);
    detach(Failure::crashed());
}

std::optional<ChromeUploadSession::PendingReply> ChromeUploadSession::takePending(qint64 id)
{
    const auto found = m_pending.constFind(id);
    if (found == m_pending.constEnd())
        return std::nullopt;
    const PendingReply reply = *found;
    m_pending.erase(found);
    return reply;
}

void ChromeUploadSession::stopReceiver()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_receiver))
        QObject::disconnect(connection);
    m_receiver.clear();
}

void ChromeUploadSession::retireSocket(QWebSocket* socket, int closeCode)
{
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(closeGrace, socket, &QObject::deleteLater);
    // A socket that already failed gets no close handshake: there is nobody left to write to.
    const bool failed = socket->error() != QAbstractSocket::UnknownSocketError;
    if (socket->state() == QAbstractSocket::ConnectedState && !failed)
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
    else if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        socket->abort();
}

void ChromeUploadSession::disconnect()
{
    detach(Failure::interrupted());
}

void ChromeUploadSession::shutDown()
{
    m_shutDown = true;
    detach(Failure::interrupted());
}

void ChromeUploadSession::detach(const Failure& failure)
{
    stopReceiver();
    if (m_socket)
        retireSocket(std::exchange(m_socket, nullptr), QWebSocketProtocol::CloseCodeGoingAway);
    const auto waiting = std::exchange(m_pending, {});
    for (const PendingReply& reply : waiting)
        reply.fail(std::make_exception_ptr(failure));
}

void ChromeUploadSession::send(QWebSocket* socket, qint64 id, const QByteArray& text)
{
    if (socket->state() == QAbstractSocket::ConnectedState
        && socket->sendTextMessage(QString::fromUtf8(text)) >= text.size())
        return;
    if (const auto unsent = takePending(id))
        unsent->fail(std::make_exception_ptr(Failure::interrupted()));
}

QCoro::Task<QJsonObject> ChromeUploadSession::command(QString method, QJsonObject params)
{
    auto self = shared_from_this();
    if (!m_socket)
        throw Failure::interrupted();
    const qint64 id = ++m_sequence;
    QJsonObject message;
    message.insert(u"id"_s, id);
    message.insert(u"method"_s, method);
    message.insert(u"params"_s, params);
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);

    const PendingReply reply;
    m_pending.insert(id, reply);
    QTimer::singleShot(m_env.timing.devToolsCommand, m_context.get(), [this, id] {
        if (const auto late = takePending(id))
            late->fail(std::make_exception_ptr(Failure::message(timeoutText)));
    });
    QWebSocket* socket = m_socket;
    if (socket->state() == QAbstractSocket::ConnectedState) {
        send(socket, id, text);
    } else if (socket->state() == QAbstractSocket::ConnectingState
        || socket->state() == QAbstractSocket::HostLookupState) {
        // A caller that found the socket still in its handshake has its command sent once the handshake is done;
        // a failed handshake detaches and fails it with the others.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(socket, &QWebSocket::connected, m_context.get(), [this, socket, id, text, once] {
            QObject::disconnect(*once);
            send(socket, id, text);
        });
    } else {
        send(socket, id, text);
    }
    co_return co_await reply;
}

QCoro::Task<std::optional<QJsonValue>> ChromeUploadSession::evaluate(QString expression)
{
    auto self = shared_from_this();
    co_await connect();
    // An uploader call in a page that was reloaded or left must not fail as an ordinary script error.
    QString sent = expression;
    if (expression.trimmed().startsWith(u"window.qvUploader."_s)) {
        sent = u"(()=>{if(!window.qvUploader)throw new Error('QV_UPLOAD_PAGE_INTERRUPTED');return "_s + expression
            + u";})()"_s;
    }
    QJsonObject params;
    params.insert(u"expression"_s, sent);
    params.insert(u"returnByValue"_s, true);
    params.insert(u"awaitPromise"_s, true);
    params.insert(u"userGesture"_s, true);
    const QJsonObject result = co_await command(u"Runtime.evaluate"_s, params);

    const QJsonValue details = result.value(u"exceptionDetails"_s);
    if (details.isObject()) {
        const QJsonValue exception = details.toObject().value(u"exception"_s);
        QString text = u"官网脚本执行失败"_s;
        if (exception.isObject() && exception.toObject().value(u"description"_s).isString())
            text = exception.toObject().value(u"description"_s).toString();
        if (text.contains(u"QV_UPLOAD_PAGE_INTERRUPTED"_s))
            throw Failure::interrupted();
        throw Failure::message(thrownMessage(text));
    }
    const QJsonValue inner = result.value(u"result"_s);
    if (!inner.isObject() || !inner.toObject().contains(u"value"_s))
        co_return std::nullopt;
    co_return inner.toObject().value(u"value"_s);
}

QCoro::Task<QJsonArray> ChromeUploadSession::listTargets()
{
    auto self = shared_from_this();
    co_return objectList(co_await endpointJson(u"/json/list"_s, "GET"));
}

bool ChromeUploadSession::unusable(const QString& targetID) const
{
    return m_crashedTargets.contains(targetID) || m_closedTargets.contains(targetID);
}

QString ChromeUploadSession::closePath(const QString& targetID)
{
    return u"/json/close/"_s + percentEncoded(targetID);
}

QJsonArray ChromeUploadSession::uploadTabs(const QJsonArray& targets) const
{
    QJsonArray tabs;
    for (const QJsonValue& entry : targets) {
        const QJsonObject target = entry.toObject();
        const std::optional<QString> type = stringField(target, u"type"_s);
        const std::optional<QString> address = stringField(target, u"url"_s);
        if (type != u"page"_s || !address)
            continue;
        const QUrl url(*address);
        if (url.isValid() && m_env.isFanqieSiteHost(url.host()) && url.path() == QLatin1String(uploadPagePath)
            && !unusable(stringField(target, u"id"_s).value_or(QString())))
            tabs.append(target);
    }
    return tabs;
}

QCoro::Task<void> ChromeUploadSession::newUploadPage(QUrl url)
{
    auto self = shared_from_this();
    m_hasSigningBaseline = false;
    disconnect();
    m_targetID.reset();
    if (!url.isValid() || !m_env.isFanqieSiteHost(url.host()))
        throw Failure::message(u"上传页必须是番茄官方网站"_s);
    co_await connect();

    QJsonObject params;
    params.insert(u"url"_s, url.toString(QUrl::FullyEncoded));
    params.insert(u"newWindow"_s, true);
    const QJsonObject created = co_await command(u"Target.createTarget"_s, params);
    const std::optional<QString> newID = stringField(created, u"targetId"_s);
    if (!newID)
        throw Failure::message(newWindowFailedText);
    const QJsonArray targets = co_await listTargets();
    std::optional<QJsonObject> entry;
    for (const QJsonValue& candidate : targets) {
        if (stringField(candidate.toObject(), u"id"_s) == *newID) {
            entry = candidate.toObject();
            break;
        }
    }
    if (!entry)
        throw Failure::message(newWindowFailedText);
    co_await attachTarget(*entry);
    m_ownedUploadTargetID = newID;
    co_await command(u"Page.bringToFront"_s);

    if (m_startupTargetID && m_startupTargetID != newID) {
        const QString startup = *std::exchange(m_startupTargetID, std::nullopt);
        m_closedTargets.insert(startup);
        try {
            co_await endpoint(closePath(startup), "GET");
        } catch (const std::exception& e) {
            // The startup tab is only tidied away; the batch goes on in its own window.
            qInfo("startup tab %s stays open: %s", qUtf8Printable(startup), e.what());
        }
    }
}

QCoro::Task<void> ChromeUploadSession::navigate(QUrl url)
{
    auto self = shared_from_this();
    disconnect();
    m_targetID.reset();
    co_await connect();
    QJsonObject params;
    params.insert(u"url"_s, url.toString(QUrl::FullyEncoded));
    co_await command(u"Page.navigate"_s, params);
    co_await command(u"Page.bringToFront"_s);
}

QCoro::Task<void> ChromeUploadSession::reload()
{
    auto self = shared_from_this();
    co_await connect();
    co_await command(u"Page.reload"_s);
}

QCoro::Task<void> ChromeUploadSession::show()
{
    auto self = shared_from_this();
    co_await connect();
    co_await command(u"Page.bringToFront"_s);
}

QCoro::Task<void> ChromeUploadSession::closeCurrentUploadPage()
{
    auto self = shared_from_this();
    if (!m_targetID || m_targetID != m_ownedUploadTargetID)
        co_return;
    const QString owned = *m_ownedUploadTargetID;
    co_await endpoint(closePath(owned), "GET");
    // The browser answers before the tab is gone, and a connect right now could still find it listed.
    m_closedTargets.insert(owned);
    // Another page may have been attached while the request ran; that one stays.
    if (m_targetID != owned)
        co_return;
    stopReceiver();
    if (m_socket)
        retireSocket(std::exchange(m_socket, nullptr), QWebSocketProtocol::CloseCodeNormal);
    m_targetID.reset();
    m_ownedUploadTargetID.reset();
}

QCoro::Task<void> ChromeUploadSession::openSidePage(QUrl url)
{
    auto self = shared_from_this();
    m_sideReturn = SideReturn {m_targetID, m_ownedUploadTargetID};
    // The page kept beside the side window is never tidied away as the browser's startup tab.
    if (m_startupTargetID && m_startupTargetID == m_targetID)
        m_startupTargetID.reset();
    co_await newUploadPage(std::move(url));
}

QCoro::Task<void> ChromeUploadSession::closeSidePage()
{
    auto self = shared_from_this();
    const std::optional<SideReturn> back = std::exchange(m_sideReturn, std::nullopt);
    std::exception_ptr failure;
    try {
        co_await closeCurrentUploadPage();
    } catch (...) {
        failure = std::current_exception();
    }
    if (back && back->target && !unusable(*back->target)) {
        const QJsonArray targets = co_await listTargets();
        const bool open = std::any_of(targets.cbegin(), targets.cend(),
            [&back](const QJsonValue& entry) { return stringField(entry.toObject(), u"id"_s) == back->target; });
        if (open) {
            disconnect();
            m_targetID = back->target;
            m_ownedUploadTargetID = back->owned;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ChromeUploadSession::closeIfIdle()
{
    auto self = shared_from_this();
    if (!m_processID || !m_port || m_shutDown)
        co_return;
    try {
        const QJsonArray targets = co_await listTargets();
        const bool pageLeft = std::any_of(targets.cbegin(), targets.cend(),
            [](const QJsonValue& entry) { return stringField(entry.toObject(), u"type"_s) == u"page"_s; });
        if (pageLeft)
            co_return;
        // The browser's own connection: Browser.close is not a page's command.
        const QJsonObject version = (co_await endpointJson(u"/json/version"_s, "GET")).toObject();
        QJsonObject browser {{u"id"_s, u"browser"_s}};
        browser.insert(u"webSocketDebuggerUrl"_s, version.value(u"webSocketDebuggerUrl"_s));
        co_await attachTarget(browser, false);
        co_await command(u"Browser.close"_s);
    } catch (const std::exception& e) {
        qInfo("account browser left running: %s", e.what()); // the answer may be lost with the browser
    }
    disconnect();
    m_targetID.reset();
    m_ownedUploadTargetID.reset();
    m_startupTargetID.reset();
    m_processID.reset();
    m_port.reset();
}

QCoro::Task<void> ChromeUploadSession::load(QUrl url)
{
    auto self = shared_from_this();
    if (!url.isValid() || !m_env.isFanqieSiteHost(url.host()))
        throw Failure::message(u"上传页必须是番茄官方网站"_s);
    co_await connect();
    QJsonObject params;
    params.insert(u"url"_s, url.toString(QUrl::FullyEncoded));
    co_await command(u"Page.navigate"_s, params);
}

QCoro::Task<bool> ChromeUploadSession::resumeSigningPage()
{
    auto self = shared_from_this();
    co_await connect();
    const QJsonArray tabs = uploadTabs(co_await listTargets());
    QList<QJsonObject> candidates;
    for (const QJsonValue& tab : tabs) {
        co_await attachTarget(tab.toObject());
        const std::optional<QJsonValue> showsButton = co_await evaluate(contractStepProbe);
        if (showsButton == QJsonValue(true))
            candidates.append(tab.toObject());
    }
    if (candidates.size() != 1)
        co_return false;
    co_await attachTarget(candidates.first());
    co_return true;
}

QCoro::Task<qsizetype> ChromeUploadSession::selectBatchPage(QStringList titles, std::optional<QString> batchID)
{
    auto self = shared_from_this();
    m_hasSigningBaseline = false;
    // Every upload tab is looked at: a remembered page that is gone (closed, crashed, its browser ended) is only
    // one tab fewer, not a failure.
    bool forget = false;
    try {
        co_await connect();
    } catch (const Failure& failure) {
        if (!failure.isInterrupted() || !m_targetID)
            throw;
        forget = true;
    }
    if (forget) {
        m_targetID.reset();
        co_await connect();
    }
    const QJsonArray tabs = uploadTabs(co_await listTargets());
    QList<QJsonObject> candidates;
    for (const QJsonValue& tab : tabs) {
        co_await attachTarget(tab.toObject());
        const std::optional<QJsonValue> shown = co_await evaluate(titleProbe);
        QStringList shownTitles;
        for (const QJsonValue& title : shown.value_or(QJsonValue()).toArray()) {
            if (!title.isString()) {
                shownTitles.clear();
                break;
            }
            shownTitles.append(title.toString());
        }
        const std::optional<QJsonValue> stored = co_await evaluate(batchIDProbe);
        const QString storedID = stored.value_or(QJsonValue()).toString();

        bool candidate = false;
        if (!storedID.isEmpty() && batchID) {
            candidate = storedID == *batchID;
        } else {
            candidate = !shownTitles.isEmpty();
            for (const QString& title : std::as_const(shownTitles))
                candidate = candidate && titles.contains(title);
        }
        if (candidate)
            candidates.append(tab.toObject());
    }
    if (candidates.size() != 1) {
        // No tab is taken: a probed startup tab stays the one tidied away once a page of the program's opens.
        disconnect();
        m_targetID.reset();
        co_return candidates.size();
    }
    co_await attachTarget(candidates.first());
    m_ownedUploadTargetID = m_targetID;
    co_return 1;
}

QCoro::Task<void> ChromeUploadSession::closeNewElectronicSignPages()
{
    // Signing-page tabs are closed only relative to a baseline taken before signing, and no step takes one.
    co_return;
}
