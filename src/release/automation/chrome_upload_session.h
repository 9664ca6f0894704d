#pragma once

#include "model/app_environment.h"
#include "platform/cancel_token.h"
#include "platform/errors.h"
#include "release/automation/settlement.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QObject;
class QWebSocket;

//! The DevTools client of one release account and the only code that talks to the browser: the account's
//! dedicated Chromium with its own profile, one WebSocket to one page of it, and the commands on that socket.
//! Held by `std::shared_ptr`; its suspending members keep it alive until they end.
class ChromeUploadSession : public std::enable_shared_from_this<ChromeUploadSession>
{
public:
    //! The client's error. `interrupted` means the browser or the attached page went away under a batch;
    //! callers tell it apart from every other failure.
    class Failure : public StudioError
    {
    public:
        enum class Kind { Message, Interrupted };

        static Failure message(QString text);
        static Failure interrupted();
        //! `interrupted`, saying that the attached page crashed.
        static Failure crashed();
        using StudioError::message;

        Kind kind() const { return m_kind; }
        bool isInterrupted() const { return m_kind == Kind::Interrupted; }

    private:
        Failure(Kind kind, QString text);
        Kind m_kind;
    };

    static constexpr const char* interruptedText = "发行浏览器已关闭或页面已刷新，本批上传中断，可重新开始";
    static constexpr const char* crashedText = "发行页面已崩溃，本批上传中断，可重新开始";
    static constexpr const char* uploadPagePath = "/creator/music/finished/ugc/uploadProduct";

    ChromeUploadSession(QString accountID, AppEnvironment env);
    ~ChromeUploadSession();
    Q_DISABLE_COPY_MOVE(ChromeUploadSession)

    const QString& accountID() const { return m_accountID; }

    //! "<XDG data folder>/Quorvel音乐/Chrome发行账号/<id>"; throws when the id is not a UUID. Creates nothing.
    static QString profileDirectory(const QString& accountID, const AppEnvironment& env);
    //! The entry of `targets` with this id and type "page"; throws `interrupted` when there is none.
    static QJsonObject reconnectTarget(const QString& id, const QJsonArray& targets);

    //! Makes sure a WebSocket is attached: reuses the running browser of the profile or launches it, then
    //! attaches the remembered page, the first site page, or a new tab. Returns at once when attached. A page
    //! that crashed is never attached again: remembered, it fails the call at once with `crashed`.
    QCoro::Task<void> connect();
    //! Whether the account's browser runs (attached, or answering on its port); never starts one.
    QCoro::Task<bool> browserRunning();
    //! Detaches: ends the receive loop, closes the WebSocket, fails every waiting command with `interrupted`.
    //! The remembered page, port and tab ids stay.
    void disconnect();
    //! Disconnects for good: every later connection or command fails with `interrupted`.
    void shutDown();

    //! One DevTools command on the attached page; the reply's "result" object.
    QCoro::Task<QJsonObject> command(QString method, QJsonObject params = {});
    //! Runs a script expression in the attached page (connecting first) and returns its value; absent when the
    //! page returned nothing. Uploader calls fail with `interrupted` in a page that lost the uploader.
    QCoro::Task<std::optional<QJsonValue>> evaluate(QString expression);

    //! Opens `url`, a page of the Fanqie site, in a new window of the account's browser, attaches it and owns it;
    //! closes the browser's startup tab. Starts from a detached session with no remembered page.
    QCoro::Task<void> newUploadPage(QUrl url);
    //! Sends the page that a fresh connect chooses to `url` (any address) and brings it to the front.
    QCoro::Task<void> navigate(QUrl url);
    //! Reloads the remembered page.
    QCoro::Task<void> reload();
    //! Brings the remembered page to the front.
    QCoro::Task<void> show();
    //! Closes the owned upload tab when it is the attached page; otherwise does nothing. Waiting commands are
    //! left to their time-out.
    QCoro::Task<void> closeCurrentUploadPage();

    //! Opens `url`, a page of the site, in a side window and attaches it as newUploadPage does; the page attached
    //! (or remembered) before is remembered for closeSidePage and left as it is.
    QCoro::Task<void> openSidePage(QUrl url);
    //! Closes the side window opened by openSidePage and goes back to the page remembered then, when it is still
    //! open (attached again on the next command). Throws what closing the side window throws, after going back.
    QCoro::Task<void> closeSidePage();
    //! Ends the browser this session started when no page is left in it; a browser found running, or one that
    //! cannot be asked, is left as it is.
    QCoro::Task<void> closeIfIdle();
    //! Sends the attached (or remembered) page itself to `url`, a page of the site: the tab stays the same one.
    QCoro::Task<void> load(QUrl url);

    //! Finds the one upload tab at the contract step and attaches it; false when none or several show it.
    QCoro::Task<bool> resumeSigningPage();
    //! Counts the upload tabs holding the batch (by their stored batch id, else by their titles); the only one is
    //! attached and owned. A remembered page that is gone is forgotten first.
    QCoro::Task<qsizetype> selectBatchPage(QStringList titles, std::optional<QString> batchID);
    //! Closes the electronic-signature tabs opened since a signing baseline; no baseline is ever taken, so
    //! this sends nothing.
    QCoro::Task<void> closeNewElectronicSignPages();
    bool hasSigningBaseline() const { return m_hasSigningBaseline; }

    std::optional<int> port() const { return m_port; }
    bool isAttached() const { return m_socket != nullptr; }
    bool isConnecting() const { return m_connecting; }
    qint64 sequence() const { return m_sequence; }
    qsizetype pendingCount() const { return m_pending.size(); }
    const std::optional<QString>& targetID() const { return m_targetID; }
    const std::optional<QString>& ownedUploadTargetID() const { return m_ownedUploadTargetID; }
    const std::optional<QString>& startupTargetID() const { return m_startupTargetID; }
    //! The browser this object launched; it is never signalled here.
    std::optional<qint64> processID() const { return m_processID; }

    //! Hands a local file to the upload control of row `index` for `kind` ("audio", "lyric", "cover") in the
    //! attached page: straight to the input the uploader names, else through the chooser its control opens.
    //! Returns once the browser took the file, not once the site uploaded it. Sends its commands without
    //! connecting. A failure on the chooser route writes "upload-page-failure.json"/".png" first.
    QCoro::Task<void> attach(QString file, qint64 index, QString kind, bool fast = false, CancelToken cancel = {});

    //! File-chooser reports are recorded only while armed.
    bool chooserArmed() const { return m_chooserArmed; }
    void setChooserArmed(bool armed) { m_chooserArmed = armed; }
    std::optional<qint64> chooserNodeID() const { return m_chooserNodeID; }
    void setChooserNodeID(std::optional<qint64> id) { m_chooserNodeID = id; }

private:
    using PendingReply = Settlement<QJsonObject>;

    // ── File attachment (release/automation/file_attachment.cpp) ──
    //! A left-button press and release at the viewport point.
    QCoro::Task<void> clickAt(double x, double y);
    QCoro::Task<void> attachThroughChooser(QString path, qint64 index, QString kind, CancelToken cancel);
    //! The record script's text and a screenshot into the failure record; whatever cannot be had is skipped.
    QCoro::Task<void> writeFailureRecord(QString script);

    QCoro::Task<QByteArray> endpoint(QString path, QByteArray method);
    QCoro::Task<QJsonValue> endpointJson(QString path, QByteArray method);
    QCoro::Task<bool> reuse(QString profile);
    QCoro::Task<void> launch(QString profile);
    //! Connects to `target`; a page's scripts are enabled, the browser's own connection (`page` false) has none.
    QCoro::Task<void> attachTarget(QJsonObject target, bool page = true);
    void receive(QWebSocket* socket, const QByteArray& bytes);
    void receiveFailed(QWebSocket* socket);
    //! The page of the socket crashed: detach, failing every waiting command with `crashed`.
    void pageCrashed(QWebSocket* socket);
    //! Ends the receive loop, closes the socket and fails every waiting command with `failure`.
    void detach(const Failure& failure);
    //! Sends one command's text; a failed send fails that command with `interrupted`.
    void send(QWebSocket* socket, qint64 id, const QByteArray& text);
    std::optional<PendingReply> takePending(qint64 id);
    void stopReceiver();
    //! Closes the socket with the code and lets it go once the close is done.
    static void retireSocket(QWebSocket* socket, int closeCode);
    QUrl uploadPageURL() const;
    //! Upload tabs in list order: pages of the site on the upload path.
    QJsonArray uploadTabs(const QJsonArray& targets) const;
    QCoro::Task<QJsonArray> listTargets();
    static QString closePath(const QString& targetID);
    //! A page that crashed or that this client closed: never attached again.
    bool unusable(const QString& targetID) const;

    QString m_accountID;
    AppEnvironment m_env;
    std::optional<int> m_port;
    QWebSocket* m_socket = nullptr;
    QList<QMetaObject::Connection> m_receiver;
    qint64 m_sequence = 0;
    QHash<qint64, PendingReply> m_pending;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::optional<qint64> m_processID;
    std::optional<QString> m_ownedUploadTargetID;
    std::optional<QString> m_startupTargetID;
    std::optional<QString> m_targetID;
    QSet<QString> m_crashedTargets; //!< pages that reported a crash; never attached again
    QSet<QString> m_closedTargets; //!< pages this client closed; they may stay listed a while
    bool m_connecting = false;
    bool m_shutDown = false;
    std::optional<qint64> m_chooserNodeID;
    bool m_chooserArmed = false;
    bool m_hasSigningBaseline = false;
    //! The page attached and the page owned when a side window was opened: closeSidePage goes back to them.
    struct SideReturn
    {
        std::optional<QString> target;
        std::optional<QString> owned;
    };
    std::optional<SideReturn> m_sideReturn;
    //! Context of timers and socket handlers; they end with the object.
    std::unique_ptr<QObject> m_context;
};
