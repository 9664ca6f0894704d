#pragma once

#include "fake_http_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class FakeMediaHost;

// The Quorvel service as the studio relies on it, served in-process on a loopback port.
//
// Authorisation: endpoints marked (auth) need "Authorization: Bearer <token>" with a token this service
// issued and has not revoked; otherwise they answer 401 {"detail": "登录已失效"}.
//
// POST /v1/auth/login        {"email": string, "password": string}
//     a known account with its password: 200 {"access_token": <new token>, "balance": <balance>};
//     tokens are "qvk_" + a fresh hex string unless nextAccessToken says otherwise;
//     unknown e-mail or wrong password: 401 {"detail": "账号或密码错误"};
//     a field missing or not a string: 422 {"detail": [{"loc": ["body", <field>], "msg": "field required"}]}
// POST /v1/auth/logout       "Authorization: Bearer <token>", no body: revokes that token; 200 {"ok": true}
//                            (also for an unknown token, which is only recorded)
// GET  /v1/balance           (auth) 200 {"balance": <balance>}
// GET  /v1/workflow/pricing  (auth) 200 {"price_per_lyric": <lyricPrice>, "price_per_generation": <musicPrice>}
// POST /v1/generations       (auth) {"request_id", "title", "prompt", "tags", "negative_tags", "vocal_gender",
//                            "mv", "model": strings, "make_instrumental": boolean} — all nine keys required
//     a new "request_id" charges musicPrice and answers 200 {"id": <task id>, "status": "pending"};
//     a "request_id" seen before is the same charge: nothing is charged and the same task id comes back
//     (idempotent across lost answers and restarts);
//     fewer credits than musicPrice: 402 {"detail": "积分不足"};
//     a key missing or of another type ("request_id" also when empty):
//     422 {"detail": [{"loc": ["body", <key>], "msg": "field required"}]}, nothing charged;
//     answersAfterCharge: a new request id is charged and its task made, then the answer is lost (the next
//     scripted answer, e.g. a 500 or garbage, goes out instead), as when a connection drops after the charge;
//     answersAfterChargeOf: the same for the first charged submission of one "title" (an answer delayed for
//     an hour holds it back while the test kills the program)
// GET  /v1/generations/<id>  (auth) 200 {"id", "status", "audio_urls": [strings],
//                            "audio_covers": {audio link: cover link}, "error": string or null};
//                            statuses "pending", "processing", "completed", "failed", "needs_review";
//                            an unknown id: 404 {"detail": "任务不存在"}; <id> is one path segment
//     scriptStatus(): each status request first applies the task's next scripted step (the last step
//     stays); a step may answer an HTTP failure instead
// Media links (audio and covers) live on a storage host of their own: FakeMediaHost (fake_media.h).
//
// Switches: respondInstead() replaces one endpoint's answer (a failure, a redirect, a malformed body) until
// restore(); setDelay() holds an endpoint's answers back for a time, http().hold() until http().release() (the
// answer, token check included, is made when released); http().close() makes the service unreachable
// (connections refused, open ones dropped) and http().listen() brings it back on the same origin, as after
// a network outage; revokeToken() makes the service refuse a token it issued, as when a login expires, and
// acceptToken() makes it take one the test made up (a scripted login answer, a saved login).
class FakeQuorvelService
{
public:
    struct Generation
    {
        QString id;
        QString requestId;
        QJsonObject body; //!< the submission as sent
        QString status = QStringLiteral("pending");
        QStringList audioUrls;
        QMap<QString, QString> audioCovers; //!< audio link -> cover link
        std::optional<QString> error;
    };

    FakeQuorvelService();

    //! Listens on a free loopback port; false when it cannot.
    bool listen();
    //! The service origin, "http://127.0.0.1:<port>".
    QUrl origin() const { return m_http.url(); }
    FakeHttpServer& http() { return m_http; }
    const FakeHttpServer& http() const { return m_http; }

    void addAccount(const QString& email, const QString& password);
    //! A token valid for the (auth) endpoints, as a login would issue it.
    QString issueToken();
    bool isValidToken(const QString& token) const { return m_validTokens.contains(token); }
    //! The token is refused from now on (401), as after its login expired at the service.
    void revokeToken(const QString& token) { m_validTokens.remove(token); }
    //! The token is taken as one this service issued: a scripted login answer's or a saved login's.
    void acceptToken(const QString& token) { m_validTokens.insert(token); }
    //! Bearer tokens that arrived at /v1/auth/logout, in order.
    const QStringList& loggedOutTokens() const { return m_loggedOut; }

    qint64 balance = 0;
    qint64 lyricPrice = 1;
    qint64 musicPrice = 1;
    //! Issued by the next successful login instead of a fresh token (not made valid when it lacks "qvk_").
    std::optional<QString> nextAccessToken;

    //! Answers method + path with `response` instead of the contract until restore().
    void respondInstead(const QByteArray& method, const QString& path, FakeResponse response);
    void restore(const QByteArray& method, const QString& path);
    //! Holds every answer of method + path back by `delay` (0 removes it).
    void setDelay(const QByteArray& method, const QString& path, std::chrono::milliseconds delay);

    //! Generations by task id; a test moves one along by changing its status and links.
    QMap<QString, Generation> generations;
    //! Submissions that charged credits (repeats of a request_id are not counted).
    int charges() const { return m_charges; }
    //! Submissions received per request_id, repeats included.
    int submissionsOf(const QString& requestId) const { return m_submissions.value(requestId); }

    // ── Generation scripting (fake_generation.cpp) ──

    //! One scripted state of a generation, applied when its status is asked for.
    struct StatusStep
    {
        QString status = QStringLiteral("processing");
        QStringList audioUrls;
        QMap<QString, QString> audioCovers;
        std::optional<QString> error;
        std::optional<FakeResponse> instead; //!< answered instead of the state (the state is not applied)
    };
    //! What a gateway answers in the service's place when the service's answer is lost behind it.
    static FakeResponse gatewayAnswer(int status = 504)
    {
        return FakeResponse::json(QJsonObject {{QStringLiteral("detail"), QStringLiteral("Gateway Timeout")}}, status);
    }
    //! "completed" with two MP3 versions of 10.5 seconds and their covers, served by `media`.
    static StatusStep completedOn(FakeMediaHost& media);
    //! The same for the n-th task, with audio and covers of its own: tones of 340 + 40·n and 360 + 40·n Hz.
    static StatusStep completedOn(FakeMediaHost& media, int n);
    //! The task's next status requests walk through `steps`; the last one stays.
    void scriptStatus(const QString& taskId, QList<StatusStep> steps);
    //! The task id given to a request id, or an empty string.
    QString taskOf(const QString& requestId) const { return m_taskByRequest.value(requestId); }
    //! Request ids that were charged, in order.
    const QStringList& chargedRequests() const { return m_chargedRequests; }
    //! Charged submissions whose answer is replaced by the next of these (each used once).
    QList<FakeResponse> answersAfterCharge;
    //! By "title": the answer of that song's charged submission is replaced by this one (used once).
    QHash<QString, FakeResponse> answersAfterChargeOf;
    //! Every new task starts in this state instead of "pending" (e.g. completed with its links).
    std::optional<StatusStep> newTaskState;
    //! When set, the n-th new task (from 1, in the order of charging) starts in the state it gives instead, as
    //! each task of the real service has results of its own.
    std::function<StatusStep(int n)> newTaskStateOf;

private:
    using Handler = FakeHttpServer::Handler;
    void serve(const QByteArray& method, const QString& path, Handler handler);
    void servePrefix(const QByteArray& method, const QString& prefix, Handler handler);
    FakeResponse answer(const QByteArray& method, const QString& path, bool open, const Handler& handler,
        const FakeRequest& request) const;
    bool authorised(const FakeRequest& request) const;

    FakeResponse login(const FakeRequest& request);
    FakeResponse logout(const FakeRequest& request);
    FakeResponse submitGeneration(const FakeRequest& request);
    FakeResponse generationStatus(const FakeRequest& request);

    FakeHttpServer m_http;
    QHash<QString, QString> m_accounts; //!< e-mail -> password
    QSet<QString> m_validTokens;
    QStringList m_loggedOut;
    QHash<QString, FakeResponse> m_instead; //!< key: method + " " + path
    QHash<QString, std::chrono::milliseconds> m_delays; //!< key: method + " " + path
    QHash<QString, QString> m_taskByRequest; //!< request_id -> task id
    QHash<QString, int> m_submissions;
    int m_charges = 0;

public:
    // ── Writing endpoints (fake_quorvel_writing.cpp); all (auth) ──
    //
    // POST /v1/workflow/lyrics   {"mode", "topic", "style", "template_id", "original_title", "original_artist",
    //                            "original_lyrics", "request_id": strings}
    //     a new "request_id" charges lyricPrice and answers 200 {"title", "lyrics", "stylePrompt": strings,
    //     "balance": <balance after the charge>, "charge": lyricPrice}; a "request_id" answered before is not
    //     charged again and gets its first answer; fewer credits than lyricPrice: 402 {"detail": "积分不足"};
    //     a field missing or not a string, or an empty "request_id": 422. The title is "original_title" in mode
    //     "original" (the topic when that is empty), else "新" + "original_title"; the style prompt is "style".
    // GET  /v1/workflow/lyric-templates   200 {"items": lyricTemplateItems}
    // GET  /v1/workflow/inspirations      query "page" (absent or below 1: 1; not a number: 422), "q" (a
    //     case-insensitive part of title, direction or prompt seed; empty: all), "category" (exact; empty: all),
    //     "only_unused" ("true": themes without used_at): 200 {"items": [{"id", "title", "direction",
    //     "promptSeed", "category": strings, "used_at": string or null}], "page", "pages" (at least 1), "total"
    //     (matching themes), "counts": {"total", "used", "remaining"} over the library, "categories": [the
    //     library's categories in order of first appearance]}; themePageSize themes a page, in library order
    // POST /v1/workflow/inspirations/delete   {"ids": [strings]}: removes those themes; 200 {"deleted": <count>};
    //     "ids" missing or not a list of strings: 422
    struct Theme
    {
        QString id;
        QString title;
        QString direction;
        QString promptSeed;
        QString category;
        std::optional<QString> usedAt;
    };
    QList<Theme> themes; //!< the library, in its order
    int themePageSize = 20;
    QJsonArray lyricTemplateItems; //!< "system" (系统推荐) and "mass-market" (下沉市场) at first
    //! Answers the lyric request whose "original_title" is the key with the response instead (no charge).
    QHash<QString, FakeResponse> lyricAnswersInstead;
    //! By "original_title": the lyrics are written and charged as usual (a repeat of the request id is not
    //! charged), then the answer is lost: the next of these goes out instead, each used once (a 504, a
    //! dropped connection, an answer delayed for an hour while the test kills the program, or the service's own
    //! error 500 after the work was done and charged).
    QHash<QString, QList<FakeResponse>> lyricAnswersAfterChargeOf;
    //! Lyric requests that charged credits (repeats of a request_id are not counted).
    int lyricCharges() const { return m_lyricCharges; }
    //! Lyric request ids that were charged, in order.
    const QStringList& chargedLyricRequests() const { return m_chargedLyricRequests; }
    //! Lyric requests received per request_id, repeats included.
    int lyricRequestsOf(const QString& requestId) const { return m_lyricRequests.value(requestId); }

private:
    void serveWriting();
    FakeResponse writeLyrics(const FakeRequest& request);
    FakeResponse listInspirations(const FakeRequest& request) const;
    FakeResponse deleteInspirations(const FakeRequest& request);

    QHash<QString, QJsonObject> m_lyricsByRequest; //!< request_id -> the first answer
    int m_lyricCharges = 0;
    QStringList m_chargedLyricRequests;
    QHash<QString, int> m_lyricRequests;
    QHash<QString, QList<StatusStep>> m_statusScripts; //!< task id -> steps still to apply
    QStringList m_chargedRequests;

public:
    // ── Theme-order endpoints (fake_quorvel_themes.cpp); all (auth) ──
    //
    // POST /v1/workflow/inspirations/generate   {"count": integer, "categories": [strings],
    //                            "request_id": string, "expected_unit_price": integer}
    //     a new "request_id" charges count × themePrice and puts a run {"status": "queued", "accepted": 0,
    //     "target": count} at the front of themeRuns; 200 {"request_id", "status": "queued"}; a "request_id"
    //     ordered before starts nothing, charges nothing and gets the same answer (idempotent across lost
    //     answers and restarts); fewer credits than the order costs: 402 {"detail": "积分不足"}; a key missing
    //     or of another type, an empty "request_id", an empty "categories" or a count outside 1…10000: 422
    // GET  /v1/workflow/inspirations/status   200 {"price_per_theme": themePrice, "categories": themeCategories,
    //     "runs": [{"status", "accepted", "target", "error" (only when set)}], newest first, "balance": balance}
    struct ThemeRun
    {
        QString requestId;
        QString status = QStringLiteral("queued"); //!< "queued", "running", "completed", "failed"
        qint64 accepted = 0;
        qint64 target = 0;
        std::optional<QString> error;
    };
    qint64 themePrice = 2;
    QStringList themeCategories {QStringLiteral("情感语录"), QStringLiteral("情歌")};
    QList<ThemeRun> themeRuns; //!< newest first; a test moves a run along by changing it
    //! Order requests received per request_id, repeats included.
    int themeOrdersOf(const QString& requestId) const { return m_themeOrders.value(requestId); }

private:
    void serveThemeOrders();
    FakeResponse orderThemes(const FakeRequest& request);
    QJsonObject themeOrderStatus() const;

    QHash<QString, int> m_themeOrders;
};
