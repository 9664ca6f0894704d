// The generation endpoints of FakeQuorvelService (contract in fake_quorvel_service.h).
#include "fake_quorvel_service.h"

#include "fake_media.h"

#include <QJsonArray>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

// Answers 422 with a detail list of one item, whose loc names the key as ["body", key]. A missing
// key and one of the wrong type get the same message.
FakeResponse unprocessable(const QString& key)
{
    const QJsonObject item {{u"loc"_s, QJsonArray {u"body"_s, key}}, {u"msg"_s, u"field required"_s}};
    return FakeResponse::json(QJsonObject {{u"detail"_s, QJsonArray {item}}}, 422);
}

// The first key of the body that is missing or of the wrong type, or nothing.
std::optional<QString> invalidKey(const QJsonObject& body)
{
    // The request id must also be non-empty, since submitGeneration() recognises repeats by it.
    if (!body.value(u"request_id"_s).isString() || body.value(u"request_id"_s).toString().isEmpty())
        return u"request_id"_s;
    // These strings may be empty but must be present; a missing key fails isString() as well. The
    // first one to fail, in this order, is the one reported.
    for (const QString& key :
        {u"title"_s, u"prompt"_s, u"tags"_s, u"negative_tags"_s, u"vocal_gender"_s, u"mv"_s, u"model"_s}) {
        if (!body.value(key).isString())
            return key;
    }
    if (!body.value(u"make_instrumental"_s).isBool())
        return u"make_instrumental"_s;
    return std::nullopt;
}

QJsonObject coversJson(const QMap<QString, QString>& covers)
{
    QJsonObject json;
    for (auto it = covers.constBegin(); it != covers.constEnd(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

} // namespace

// Replaces an earlier script of the task. generationStatus() uses up one step per poll and repeats
// the last; an empty list leaves the stored state to answer.
void FakeQuorvelService::scriptStatus(const QString& taskId, QList<StatusStep> steps)
{
    m_statusScripts.insert(taskId, std::move(steps));
}

FakeResponse FakeQuorvelService::submitGeneration(const FakeRequest& request)
{
    const QJsonObject body = request.json();
    if (const std::optional<QString> key = invalidKey(body))
        return unprocessable(*key);
    const QString requestId = body.value(u"request_id"_s).toString();
    // Counts repeats and submissions refused for lack of balance too, but not those that failed
    // validation.
    ++m_submissions[requestId];
    // A repeated request id gets its existing task with the present status. This comes before the
    // balance check, so a repeat is never charged or refused for lack of credit.
    if (const auto it = m_taskByRequest.constFind(requestId); it != m_taskByRequest.constEnd())
        return FakeResponse::json(QJsonObject {{u"id"_s, *it}, {u"status"_s, generations.value(*it).status}});
    // A balance equal to the price is enough. A refused id is not remembered, so it can be
    // submitted again once the balance allows it.
    if (balance < musicPrice)
        return FakeResponse::json(QJsonObject {{u"detail"_s, u"积分不足"_s}}, 402);
    balance -= musicPrice;
    ++m_charges;
    m_chargedRequests.append(requestId);
    Generation generation;
    generation.id = u"gen-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
    generation.requestId = requestId;
    generation.body = body;
    // newTaskStateOf takes precedence when set and receives the charge count with this charge
    // already included.
    const std::optional<StatusStep> start = newTaskStateOf ? newTaskStateOf(m_charges) : newTaskState;
    if (start) {
        generation.status = start->status;
        generation.audioUrls = start->audioUrls;
        generation.audioCovers = start->audioCovers;
        generation.error = start->error;
    }
    // The task is stored before a scripted answer replaces the normal one, so a client that sees a
    // failure here has been charged, and its retry with the same id finds the task.
    generations.insert(generation.id, generation);
    m_taskByRequest.insert(requestId, generation.id);
    if (!answersAfterCharge.isEmpty())
        return answersAfterCharge.takeFirst();
    // The queue above goes first, then the answer for this title; either is used once.
    if (answersAfterChargeOf.contains(body.value(u"title"_s).toString()))
        return answersAfterChargeOf.take(body.value(u"title"_s).toString());
    return FakeResponse::json(QJsonObject {{u"id"_s, generation.id}, {u"status"_s, generation.status}});
}

FakeResponse FakeQuorvelService::generationStatus(const FakeRequest& request)
{
    // The task id is one path segment as sent; decode it as such.
    const QByteArray raw = request.rawPath.left(
        request.rawPath.indexOf('?') < 0 ? request.rawPath.size() : request.rawPath.indexOf('?'));
    const QByteArray prefix = "/v1/generations/";
    const QString id = QUrl::fromPercentEncoding(raw.mid(prefix.size()));
    auto script = m_statusScripts.find(id);
    if (script != m_statusScripts.end() && !script->isEmpty()) {
        // Steps A, B, C answer successive polls as A, B, C, C, because the last one is never
        // removed.
        const StatusStep step = script->size() > 1 ? script->takeFirst() : script->first();
        // Such an answer uses up its step but leaves the stored task as it was, and it works for
        // an unknown id too.
        if (step.instead)
            return *step.instead;
        // Without this test operator[] would create an empty task for an unknown id, and the 404
        // below would not be reached.
        if (generations.contains(id)) {
            Generation& generation = generations[id];
            generation.status = step.status;
            generation.audioUrls = step.audioUrls;
            generation.audioCovers = step.audioCovers;
            generation.error = step.error;
        }
    }
    const auto it = generations.constFind(id);
    if (it == generations.constEnd())
        return FakeResponse::json(QJsonObject {{u"detail"_s, u"任务不存在"_s}}, 404);
    // The error key is always sent, as null when the task has none.
    return FakeResponse::json(QJsonObject {{u"id"_s, it->id}, {u"status"_s, it->status},
        {u"audio_urls"_s, QJsonArray::fromStringList(it->audioUrls)}, {u"audio_covers"_s, coversJson(it->audioCovers)},
        {u"error"_s, it->error ? QJsonValue(*it->error) : QJsonValue()}});
}

// Each cover is keyed by the URL of its audio. The file names are the same on every call; the
// overload with n keeps several tasks apart.
FakeQuorvelService::StatusStep FakeQuorvelService::completedOn(FakeMediaHost& media)
{
    StatusStep step;
    step.status = u"completed"_s;
    for (int k = 1; k <= 2; ++k) {
        const QString audio
            = media.addTone(u"a%1.mp3"_s.arg(k), FixtureAudio::Format::Mp3, 10.5, "audio/mpeg").toString();
        step.audioUrls.append(audio);
        step.audioCovers.insert(audio, media.addCover(u"c%1.jpg"_s.arg(k), Qt::green).toString());
    }
    return step;
}

FakeQuorvelService::StatusStep FakeQuorvelService::completedOn(FakeMediaHost& media, int n)
{
    StatusStep step;
    step.status = u"completed"_s;
    for (int k = 1; k <= 2; ++k) {
        // The last argument differs for every pair of n and k: n = 1 gives 360 and 380, n = 2
        // gives 400 and 420.
        const QString audio = media
                                  .addTone(u"t%1-a%2.mp3"_s.arg(n).arg(k), FixtureAudio::Format::Mp3, 10.5,
                                      "audio/mpeg", std::chrono::milliseconds(0), 300 + 40 * n + 20 * k)
                                  .toString();
        step.audioUrls.append(audio);
        // The remainder keeps the hue in the range 0 to 359: n = 1, k = 1 gives 96, and n = 5, k =
        // 1 gives 364, which becomes 4.
        const QColor colour = QColor::fromHsv((n * 67 + k * 29) % 360, 160, 200);
        step.audioCovers.insert(audio, media.addCover(u"t%1-c%2.jpg"_s.arg(n).arg(k), colour).toString());
    }
    return step;
}
