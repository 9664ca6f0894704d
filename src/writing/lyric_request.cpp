/*
 * Asks the service to write lyrics in such a way that repeating an unanswered request carries the
 * same request id. requestCreativeDraft builds the body, uses the caller's id or finds one in
 * pendingLyricIDs by fingerprint, waits for flushStores and then sends. A stored id is dropped
 * once an answer has arrived, so a call that throws leaves it for the next call with the same
 * body. requestLyricsUntilAnswered loops over requestCreativeDraft under a caller's id until an
 * answer, a final error or a cancel ends it.
 */
#include "model/app_model.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/user_defaults.h"
#include "records/generation_failure_policy.h"
#include "writing/reply_fields.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString pendingLyricKey = u"pendingLyricDraftRequests"_s;
const QString original = u"original"_s;
const QString lostLyricAnswerText = u"写词的回答未收到（%1）；将按同一请求号再次询问平台"_s;
const QString lyricServiceErrorText = u"平台写词出错（%1），第 %2 次；将按同一请求号再次询问平台"_s;

//! The login e-mail, ":" and the SHA-256 of the body's compact bytes (QJsonObject keeps its keys sorted).
//! An entry stored under one form must match it forever: a different form would charge an interrupted
//! request again.
QString lyricFingerprint(const QString& email, const QJsonObject& body)
{
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return email + u':' + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

void AppModel::storePendingLyricIDs()
{
    m_env.defaults->setStringMap(pendingLyricKey, pendingLyricIDs);
}

QCoro::Task<QJsonObject> AppModel::requestCreativeDraft(CreativeDraftArguments arguments, CancelToken cancel)
{
    ServiceRequest request = serviceRequest(u"/v1/workflow/lyrics"_s);
    request.method = "POST";
    request.timeout = m_env.timing.writingRequest;

    const QString mode = arguments.mode.value_or(creativeMode());
    const bool writesOriginal = mode == original;
    const QString referenceTitle = arguments.reference ? arguments.reference->title : QString();
    const QString referenceArtist = arguments.reference ? arguments.reference->artist : QString();
    // In original mode the wanted title travels as original_title, while artist and lyrics go out
    // empty even when the arguments carry a reference.
    QJsonObject body {
        {u"mode"_s, mode},
        {u"topic"_s, arguments.topic},
        {u"style"_s, arguments.arrangement.value_or(style())},
        {u"template_id"_s, arguments.templateID.value_or(lyricTemplateID())},
        {u"original_title"_s, writesOriginal ? arguments.desiredTitle : referenceTitle},
        {u"original_artist"_s, writesOriginal ? QString() : referenceArtist},
        {u"original_lyrics"_s, writesOriginal ? QString() : arguments.lyrics},
    };
    // Taken before request_id joins the body: with a fresh id inside, the same draft would hash
    // differently on the next try and its stored id would not be found.
    const QString fingerprint = lyricFingerprint(loginEmail(), body);

    QString requestID;
    if (arguments.requestID) {
        requestID = *arguments.requestID;
    } else {
        requestID = pendingLyricIDs.value(fingerprint);
        if (requestID.isEmpty())
            requestID = FileIO::newUuid();
        pendingLyricIDs.insert(fingerprint, requestID);
        storePendingLyricIDs();
    }
    body.insert(u"request_id"_s, requestID);
    request.setJsonBody(body);
    addAuth(request);

    // The id must be on disk before the service can charge for it.
    const QPointer<AppModel> alive(this);
    co_await flushStores();
    if (!alive)
        throw CancelledError();
    // A cancel during the flush ends here, before anything is sent; a stored id stays for the next
    // try.
    cancel.throwIfCancelled();
    const QJsonObject answer = co_await sendRequest(std::move(request), cancel);
    if (!alive)
        throw CancelledError();

    // The entry may have changed during the wait. Two equal drafts share one id: the first answer
    // removes it, a third equal draft then stores a new one, and the late second answer must leave
    // that one alone.
    if (!arguments.requestID && pendingLyricIDs.value(fingerprint) == requestID) {
        pendingLyricIDs.remove(fingerprint);
        storePendingLyricIDs();
    }
    if (const std::optional<qint64> balance = ReplyFields::integer(answer, u"balance"))
        balanceText = u"可用积分："_s + QString::number(*balance);
    if (const std::optional<qint64> charge = ReplyFields::integer(answer, u"charge"))
        lyricPrice = *charge;
    co_return answer;
}

QCoro::Task<QJsonObject> AppModel::requestLyricsUntilAnswered(
    CreativeDraftArguments arguments, CancelToken cancel, std::function<void(const QString&)> waiting)
{
    Q_ASSERT(arguments.requestID);
    const QPointer<AppModel> alive(this);
    int serviceFailures = 0; // lost answers between them say nothing of the service's own work
    for (;;) {
        // C++ allows no co_await inside a catch handler, so the text is carried out of it and the
        // pause follows below.
        std::optional<QString> pending;
        try {
            co_return co_await requestCreativeDraft(arguments, cancel);
        } catch (const StudioError& e) {
            if (!alive || cancel.isCancelled())
                throw;
            // Lost answers are retried without a limit and leave the count alone. With a
            // serviceFailureLimit of 3, service failures one and two are retried and the third is
            // rethrown.
            if (GenerationFailurePolicy::answerLost(e))
                pending = lostLyricAnswerText.arg(e.message());
            else if (GenerationFailurePolicy::serviceFailed(e)
                && ++serviceFailures < GenerationFailurePolicy::serviceFailureLimit)
                pending = lyricServiceErrorText.arg(e.message(), QString::number(serviceFailures));
            else
                throw;
        }
        // The service may hold the written lyrics: the same request id gets them without a second charge.
        appendLog(*arguments.requestID + u"："_s + *pending);
        if (waiting)
            waiting(*pending);
        co_await sleepFor(m_env.timing.lyricRetryPause, cancel);
        if (!alive)
            throw CancelledError();
    }
}
