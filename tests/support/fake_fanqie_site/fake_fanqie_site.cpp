/*
 * Plays the server behind a music site's creator pages: the page with its scripts, a search over
 * works, and an address where the page reports what was done on it. The scenario object steers the
 * answers. A submission that the site took turns each song into a work, and the search lists that
 * work once the scenario's delay has passed; a signature moves the works of its batch to the next
 * state. Events are recorded whatever answer goes back, so a test can compare what the site holds
 * with what the page was told.
 */
#include "fake_fanqie_site.h"

#include "release/automation/chrome_upload_session.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {
QByteArray siteFile(const QString& name)
{
    QFile file(QStringLiteral(FAKE_FANQIE_SITE_DIR) + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FakeResponse uncached(const QByteArray& body, const QByteArray& contentType)
{
    FakeResponse response = FakeResponse::text(body, 200, contentType);
    // A reload must see the scenario and files of that moment.
    response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    return response;
}

// Lower case as a browser's toLowerCase gives it: Qt's mappings, and the final form of a capital sigma that ends
// a word, which Qt leaves out.
QString lowered(const QString& text)
{
    // Whole code points, so a letter stored as two UTF-16 units is one step for the neighbour
    // search below.
    const QList<uint> points = text.toUcs4();
    const auto cased = [](uint c) { return QChar::isLower(c) || QChar::isUpper(c) || QChar::isTitleCase(c); };
    // Marks and punctuation that do not end a word: the search for a neighbouring letter steps
    // over them.
    const auto ignorable = [](uint c) {
        static const QList<QChar::Category> marks {QChar::Mark_NonSpacing, QChar::Mark_Enclosing, QChar::Other_Format,
            QChar::Letter_Modifier, QChar::Symbol_Modifier};
        static const QString joiners
            = u"'.:·\u0387\u055F\u05F4\u2018\u2019\u2024\u2027\uFE13\uFE52\uFE55\uFF07\uFF0E\uFF1A"_s;
        // The range check comes before the cast, which would cut U+10027 down to U+0027 and take
        // it for an apostrophe.
        return marks.contains(QChar::category(c)) || (c <= 0xFFFF && joiners.contains(QChar(char16_t(c))));
    };
    QString lower;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points.at(i);
        if (c == U'Σ') {
            qsizetype before = i - 1;
            while (before >= 0 && ignorable(points.at(before)))
                --before;
            qsizetype after = i + 1;
            while (after < points.size() && ignorable(points.at(after)))
                ++after;
            // The final form needs a letter before and none after: ΣΑΣ becomes σας, while a Σ
            // standing alone becomes σ.
            if (before >= 0 && cased(points.at(before)) && !(after < points.size() && cased(points.at(after)))) {
                lower += u'ς';
                continue;
            }
        }
        lower += QString::fromUcs4(&c, 1).toLower();
    }
    return lower;
}
} // namespace

FakeFanqieSite::FakeFanqieSite(QObject* parent)
    : QObject(parent)
{
    m_server.routePrefix("GET", u"/creator/"_s, [this](const FakeRequest& r) { return page(r); });
    m_server.routePrefix("GET", u"/__fx/"_s, [this](const FakeRequest& r) { return asset(r); });
    m_server.route("POST", u"/__fx/event"_s, [this](const FakeRequest& r) { return recordEvent(r); });
    // This path also lies below the /__fx/ prefix, where asset() would answer 404, so the exact
    // route has to win.
    m_server.route("GET", u"/__fx/control"_s, [this](const FakeRequest&) { return control(); });
}

FakeFanqieSite::~FakeFanqieSite() = default;

bool FakeFanqieSite::listen()
{
    return m_server.listen();
}

quint16 FakeFanqieSite::port() const
{
    return m_server.port();
}

QUrl FakeFanqieSite::origin() const
{
    // Names under .test have no public address, so the browser must map the host to loopback, as
    // the ChromiumOnPath script does. The port is known only after listen().
    return QUrl(u"http://music.fanqie.test:%1"_s.arg(port()));
}

FakeResponse FakeFanqieSite::page(const FakeRequest& request) const
{
    const QString redirect = m_scenario.value(u"uploadRedirect"_s).toString();
    // Other addresses below /creator/ still get the page, so a redirect to one of them ends there.
    if (!redirect.isEmpty() && request.path == QLatin1String(ChromeUploadSession::uploadPagePath)) {
        FakeResponse moved = uncached(QByteArray(), "text/plain");
        moved.status = 302;
        moved.headers.append(qMakePair(QByteArray("Location"), redirect.toUtf8()));
        return moved;
    }
    return uncached(siteFile(u"index.html"_s), "text/html; charset=utf-8");
}

FakeResponse FakeFanqieSite::asset(const FakeRequest& request)
{
    if (request.path == u"/__fx/config.js"_s) {
        QJsonObject scenario = m_scenario;
        // Without submissions the scenario goes out unchanged, so a missing "works" key stays
        // missing for the page.
        if (!m_submittedWorks.isEmpty())
            scenario.insert(u"works"_s, listedWorks());
        const QByteArray json = QJsonDocument(scenario).toJson(QJsonDocument::Compact);
        return uncached("window.__fxConfig = " + json + ";\n", "text/javascript; charset=utf-8");
    }
    if (request.path == u"/__fx/works"_s)
        return readWorks(request);
    // Only the site's own files, by name.
    static const QList<QPair<QString, QByteArray>> files {{u"clock.js"_s, "text/javascript; charset=utf-8"},
        {u"site.js"_s, "text/javascript; charset=utf-8"}, {u"site.css"_s, "text/css; charset=utf-8"}};
    for (const auto& [name, type] : files) {
        if (request.path == u"/__fx/"_s + name)
            return uncached(siteFile(name), type);
    }
    return FakeResponse::text("not found", 404);
}

FakeResponse FakeFanqieSite::readWorks(const FakeRequest& request)
{
    // The site's search matches parts of titles, in some lists ignoring letter case.
    const QString words = request.query.queryItemValue(u"title"_s, QUrl::FullyDecoded);
    const bool ignoreCase = m_scenario.value(u"worksSearchIgnoresCase"_s).toBool();
    const int page = request.query.queryItemValue(u"page"_s).toInt();
    const int pageSize = request.query.queryItemValue(u"pageSize"_s).toInt();
    // Pages count from 1. A missing or unreadable number becomes 0, and the answer then holds all
    // matches.
    const bool paged = page > 0 && pageSize > 0;
    m_worksReads.append(words);
    // An unpaged read is noted as page 0, which keeps this list in step with m_worksReads.
    m_worksReadPages.append(paged ? page : 0);
    QJsonArray found;
    for (const QJsonValue& work : listedWorks()) {
        const QString title = work.toObject().value(u"title"_s).toString();
        // Empty search words are part of every title, so they find all listed works.
        if (ignoreCase ? lowered(title).contains(lowered(words)) : title.contains(words))
            found.append(work);
    }
    QJsonArray shown = found;
    if (paged) {
        shown = QJsonArray();
        // Page 2 with 20 per page starts at index 20 and ends at 39. The product is computed in
        // qsizetype because two large int values could overflow.
        const qsizetype first = qsizetype(page - 1) * pageSize;
        for (qsizetype i = first; i < found.size() && i < first + pageSize; ++i)
            shown.append(found.at(i));
    }
    // "total" counts all matches, not just those on this page, so a reader can tell whether more
    // pages follow.
    FakeResponse response = FakeResponse::json(QJsonObject {{u"works"_s, shown}, {u"total"_s, found.size()}});
    response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    return response;
}

QJsonArray FakeFanqieSite::listedWorks() const
{
    // A search index behind the site's records lists a new work only after a while.
    const qint64 delay = m_scenario.value(u"worksListedDelayMs"_s).toInteger();
    QJsonArray works = m_scenario.value(u"works"_s).toArray();
    for (qsizetype i = 0; i < m_submittedWorks.size(); ++i) {
        // Each work has its own clock, found at the same index. A missing delay reads as 0 and
        // lists the work at once.
        if (m_submittedAt.at(i).elapsed() >= delay)
            works.append(m_submittedWorks.at(i));
    }
    return works;
}

// Decides whether a submission is lost before it reaches the site. A true result uses up one of
// the scenario's losses, so this must be called once per submission.
bool FakeFanqieSite::gatewayTakesSubmission()
{
    if (m_scenario.value(u"submitAnswer"_s).toString() != u"unreached"_s)
        return false;
    const QJsonValue count = m_scenario.value(u"submitUnreachedCount"_s);
    // "all" sets no limit, a number sets that limit, and anything else means one. With 2,
    // submissions are lost while the counter stands at 0 or 1, and the next one passes.
    if (count != QJsonValue(u"all"_s) && m_submissionsUnreached >= (count.isDouble() ? count.toInteger() : 1))
        return false;
    ++m_submissionsUnreached;
    return true;
}

FakeResponse FakeFanqieSite::recordEvent(const FakeRequest& request)
{
    QJsonObject event = request.json();
    // The type is tested first so that other events do not use up a loss.
    const bool submitUnreached = event.value(u"type"_s) == u"submit"_s && gatewayTakesSubmission();
    if (submitUnreached)
        event.insert(u"taken"_s, false); // the site never saw it, whatever the page thought
    m_events.append(event);
    // An event without "taken" counts as taken; only an explicit false, from the page or set
    // above, keeps the songs out.
    if (event.value(u"type"_s) == u"submit"_s && event.value(u"taken"_s) != QJsonValue(false)) {
        // The site holds each song of a batch it took as a work waiting for its authorisation.
        const QJsonArray songs = event.value(u"songs"_s).toArray();
        const QString badge = m_scenario.value(u"takenBadge"_s).toString();
        for (const QJsonValue& song : songs) {
            // "74" and the work's number padded to 17 digits give 19 digits. The id stays text
            // because a JavaScript number cannot hold that many exactly.
            const QString id = u"74%1"_s.arg(m_submittedWorks.size() + 1, 17, 10, QLatin1Char('0'));
            // Every work carries its whole batch, against which a later signature is matched.
            QJsonObject work {
                {u"id"_s, id}, {u"title"_s, song.toString()}, {u"state"_s, u"待授权"_s}, {u"batch"_s, songs}};
            if (!badge.isEmpty())
                work.insert(u"badge"_s, badge);
            m_submittedWorks.append(work);
            // Work and clock are appended together, since listedWorks() pairs them by index.
            QElapsedTimer arrived;
            arrived.start();
            m_submittedAt.append(arrived);
        }
    }
    const QString signAnswer = m_scenario.value(u"contract"_s).toObject().value(u"signAnswer"_s).toString();
    const bool signing = event.value(u"type"_s) == u"sign"_s;
    if (signing && signAnswer != u"unreached"_s) {
        // A signed batch goes to review: its works leave "待授权".
        QStringList songs;
        for (const QJsonValue& song : event.value(u"songs"_s).toArray())
            songs.append(song.toString());
        // Sorting both lists makes the order of songs irrelevant, while repeated titles still
        // count: a, a, b does not match a, b.
        songs.sort();
        for (qsizetype i = 0; i < m_submittedWorks.size(); ++i) {
            QJsonObject work = m_submittedWorks.at(i).toObject();
            QStringList batch;
            for (const QJsonValue& song : work.value(u"batch"_s).toArray())
                batch.append(song.toString());
            batch.sort();
            // The whole batch must match, so signing part of it moves nothing. Two waiting batches
            // with equal songs both move.
            if (batch == songs && work.value(u"state"_s) == u"待授权"_s) {
                work.insert(u"state"_s, u"审核中"_s);
                // `work` is a copy, so the new state has to be written back into the array.
                m_submittedWorks.replace(i, work);
            }
        }
    }
    // Emitted after the works are updated, so a listener already sees the result of the event.
    Q_EMIT eventReceived(event);
    // A lost answer: a gateway's 503, after the site signed ("lost") or instead of it ("unreached").
    const bool lost = submitUnreached || (signing && (signAnswer == u"lost"_s || signAnswer == u"unreached"_s));
    FakeResponse response
        = lost ? FakeResponse::text("Service Unavailable", 503) : FakeResponse::json(QJsonObject {{u"ok"_s, true}});
    // Only the answer waits; the event has been recorded and announced by now.
    response.delay = m_eventAnswerDelay;
    return response;
}

FakeResponse FakeFanqieSite::control()
{
    if (!m_modeChoiceRequested)
        return FakeResponse::json(QJsonObject());
    // Cleared on the first read, so a page that polls gets the action once per request.
    m_modeChoiceRequested = false;
    ++m_modeChoicesTaken;
    return FakeResponse::json(QJsonObject {{u"action"_s, u"mode-choice"_s}});
}

QList<QJsonObject> FakeFanqieSite::events(const QString& type, qsizetype from) const
{
    QList<QJsonObject> found;
    // `from` counts events of all types, so a test can note the total before a step and then ask
    // for what came later.
    for (const QJsonObject& event : m_events.mid(from)) {
        if (event.value(u"type"_s) == type)
            found.append(event);
    }
    return found;
}

// The session is taken by value, so the coroutine's own share keeps it alive while the evaluation
// is pending.
QCoro::Task<QStringList> FakeFanqieSite::log(std::shared_ptr<ChromeUploadSession> session)
{
    const std::optional<QJsonValue> value = co_await session->evaluate(u"window.__fx ? window.__fx.log : []"_s);
    QStringList lines;
    // No value, or one that is not an array, gives an empty list.
    for (const QJsonValue& line : value.value_or(QJsonValue()).toArray())
        lines.append(line.toString());
    co_return lines;
}
