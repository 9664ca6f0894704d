/*
 * Checks how AppModel fetches the lyric template list, when it asks, which answers it accepts and
 * what it stores. refreshLyricTemplates starts a request in the background, so tests wait with
 * QTRY macros; the table of answers goes through AppModelTestAccess to get a task it can await.
 * Time comes from model.writingClock, which the throttle tests replace with a variable they move
 * by hand. An accepted list replaces the built-in one, is written to the settings and may move the
 * chosen id to "system"; a refused answer leaves list and choice alone.
 */
#include "model/app_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "app_model_test_access.h"
#include "writing_world.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString templatesPath = u"/v1/workflow/lyric-templates"_s;
const QString gone = u"原模板已停用，已切换系统推荐。"_s;
const QString synced = u"已同步后台最新模板。"_s;

// Builds the smallest entry the model accepts: an id and a name, both strings.
QJsonObject item(const QString& id, const QString& name)
{
    return QJsonObject {{u"id"_s, id}, {u"name"_s, name}};
}

//! "id:name" per template, joined by ",".
QString listed(const QList<LyricStyleTemplate>& templates)
{
    QStringList out;
    for (const LyricStyleTemplate& t : templates)
        out.append(t.id + u':' + t.name);
    return out.join(u',');
}
} // namespace

class LyricTemplatesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void loggedOutSendsNothing();
    void refreshesAtMostOnceAMinute();
    void appliesAnswer_data();
    void appliesAnswer();
    void failureKeepsCatalogue();
    void refusedLoginEndsSession();

private:
    std::unique_ptr<WritingWorld> m_world;
};

// Leaves the model logged out, unlike a fixture that logs in for every test, because one test
// needs that state. The others call logIn() themselves.
void LyricTemplatesTest::init()
{
    m_world = std::make_unique<WritingWorld>();
    QVERIFY(m_world->start());
}

void LyricTemplatesTest::cleanup()
{
    m_world.reset();
}

// Logged out even a forced refresh sends nothing and leaves the check time: the first call after login runs.
void LyricTemplatesTest::loggedOutSendsNothing()
{
    QSignalSpy requests(&m_world->service->http(), &FakeHttpServer::requestReceived);
    m_world->model->refreshLyricTemplates(true);
    // wait() returns false when no request arrives within 200 ms, so this is a check for silence
    // with a fixed cost.
    QVERIFY(!requests.wait(200));

    m_world->logIn();
    m_world->model->refreshLyricTemplates(false);
    QTRY_COMPARE(m_world->requestsTo(templatesPath).size(), 1);
    QCOMPARE(m_world->requestsTo(templatesPath).first().header("authorization"),
        "Bearer " + m_world->model->apiKey().toUtf8());
}

void LyricTemplatesTest::refreshesAtMostOnceAMinute()
{
    m_world->logIn();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    QDateTime now = start;
    // The lambda holds a reference to the local variable, so assigning to now moves the model's
    // time without any sleeping.
    m_world->model->writingClock = [&now] { return now; };
    QSignalSpy requests(&m_world->service->http(), &FakeHttpServer::requestReceived);

    m_world->model->refreshLyricTemplates();
    QTRY_COMPARE(requests.size(), 1);
    now = start.addSecs(4);
    m_world->model->refreshLyricTemplates();
    // The limit itself is still too early: 60 s after the first check sends nothing, while 61 s
    // does. The time counts from the check that was sent, not from the throttled call at 4 s.
    now = start.addSecs(60);
    m_world->model->refreshLyricTemplates();
    QVERIFY(!requests.wait(200));

    now = start.addSecs(61);
    m_world->model->refreshLyricTemplates();
    QTRY_COMPARE(requests.size(), 2);
    now = start.addSecs(62);
    m_world->model->refreshLyricTemplates(true); // forced: no throttle
    QTRY_COMPARE(requests.size(), 3);
}

void LyricTemplatesTest::appliesAnswer_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QJsonValue>("items");
    QTest::addColumn<QString>("templates"); // empty: the built-in list stays and nothing is stored
    QTest::addColumn<QString>("chosenAfter");
    QTest::addColumn<QString>("message");

    const QJsonObject system = item(u"system"_s, u"系统推荐"_s);
    QTest::newRow("in reply order") << u"mass-market"_s
                                    << QJsonValue(
                                           QJsonArray {item(u"a"_s, u"A"_s), system, item(u"mass-market"_s, u"下沉"_s)})
                                    << u"a:A,system:系统推荐,mass-market:下沉"_s << u"mass-market"_s << synced;
    // The chosen id is not in the new list, so the choice falls back to "system" and the message
    // says so.
    QTest::newRow("chosen gone") << u"mass-market"_s << QJsonValue(QJsonArray {system, item(u"b"_s, u"B"_s)})
                                 << u"system:系统推荐,b:B"_s << u"system"_s << gone;
    // An entry without a name is dropped, but its id still counts as the required "system" entry,
    // so the answer is accepted. The resulting list holds only a:A; the choice stays "system", yet
    // the message reports a switch because that id is not listed.
    QTest::newRow("system without name") << u"system"_s
                                         << QJsonValue(
                                                QJsonArray {QJsonObject {{u"id"_s, u"system"_s}}, item(u"a"_s, u"A"_s)})
                                         << u"a:A"_s << u"system"_s << gone;
    // Without any "system" entry the whole answer is refused, even though the chosen template is
    // in it. The message stays empty too.
    QTest::newRow("no system") << u"mass-market"_s
                               << QJsonValue(QJsonArray {item(u"mass-market"_s, u"下沉"_s), item(u"a"_s, u"A"_s)})
                               << QString() << u"mass-market"_s << QString();
    QTest::newRow("empty") << u"mass-market"_s << QJsonValue(QJsonArray()) << QString() << u"mass-market"_s
                           << QString();
    // A name of the wrong type refuses the whole list, where a missing name costs just its own
    // entry.
    QTest::newRow("a number value") << u"system"_s
                                    << QJsonValue(QJsonArray {system, QJsonObject {{u"id"_s, u"x"_s}, {u"name"_s, 5}}})
                                    << QString() << u"system"_s << QString();
    QTest::newRow("an item not an object")
        << u"system"_s << QJsonValue(QJsonArray {system, u"x"_s}) << QString() << u"system"_s << QString();
    QTest::newRow("items an object") << u"system"_s << QJsonValue(system) << QString() << u"system"_s << QString();
    QTest::newRow("items missing") << u"system"_s << QJsonValue(QJsonValue::Undefined) << QString() << u"system"_s
                                   << QString();
}

void LyricTemplatesTest::appliesAnswer()
{
    QFETCH(QString, chosen);
    QFETCH(QJsonValue, items);
    QFETCH(QString, templates);
    QFETCH(QString, chosenAfter);
    QFETCH(QString, message);

    AppModel& model = *m_world->model;
    m_world->logIn();
    model.lyricTemplateID = chosen;
    // The unrelated key keeps the answer a non-empty object in the row without "items".
    QJsonObject answer {{u"other"_s, 1}};
    if (!items.isUndefined())
        answer.insert(u"items"_s, items);
    m_world->service->respondInstead("GET", templatesPath, FakeResponse::json(answer));
    // Awaiting the task means the answer has been applied when the checks start. Rows that expect
    // no message would otherwise have nothing to wait for.
    awaitTask(AppModelTestAccess::runLyricTemplateRefresh(model));

    const QString builtIn = u"system:系统推荐,mass-market:下沉市场"_s;
    QCOMPARE(listed(model.lyricTemplates()), templates.isEmpty() ? builtIn : templates);
    QCOMPARE(model.lyricTemplateID(), chosenAfter);
    QCOMPARE(model.lyricTemplateMessage(), message);

    const UserDefaults& stored = m_world->env->defaults();
    QCOMPARE(stored.string(u"lyricTemplateID"_s).value_or(QString()), chosenAfter);
    // A refused answer must not leave a catalogue in the settings.
    QCOMPARE(stored.contains(u"lyricTemplateCatalog"_s), !templates.isEmpty());
    // A second model on the same environment starts from the settings, so this shows what the next
    // launch would list.
    QCOMPARE(listed(AppModel(m_world->env->env).lyricTemplates()), templates.isEmpty() ? builtIn : templates);
}

void LyricTemplatesTest::failureKeepsCatalogue()
{
    AppModel& model = *m_world->model;
    m_world->logIn();
    model.lyricTemplateID = u"mass-market"_s;
    m_world->service->respondInstead(
        "GET", templatesPath, FakeResponse::json(QJsonObject {{u"detail"_s, u"维护中"_s}}, 503));
    model.refreshLyricTemplates(true);
    // The service's own detail text is not shown; a failed refresh gets a fixed message saying the
    // present choice is kept.
    QTRY_COMPARE(model.lyricTemplateMessage(), u"模板同步暂不可用，保留已有选择。"_s);
    QCOMPARE(model.lyricTemplates(), WritingState::builtInLyricTemplates());
    QCOMPARE(model.lyricTemplateID(), u"mass-market"_s);

    // The contract's own catalogue is taken up.
    m_world->service->restore("GET", templatesPath);
    model.refreshLyricTemplates(true);
    QTRY_COMPARE(model.lyricTemplateMessage(), synced);
}

// With nothing generating, the minute's template refresh is the only request: its 401 alone ends the session,
// names the login as the reason, and the next login's first pass asks again.
void LyricTemplatesTest::refusedLoginEndsSession()
{
    AppModel& model = *m_world->model;
    const QString token = m_world->logIn();
    model.lyricTemplateID = u"mass-market"_s;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    QDateTime now = start;
    model.writingClock = [&now] { return now; };
    // Only the service forgets the token. The model still believes it is logged in until the 401
    // arrives.
    m_world->service->revokeToken(token);

    model.refreshLyricTemplates(false);
    QTRY_COMPARE(model.balanceText(), u"登录已失效，请重新登录"_s);
    QVERIFY(!model.isAuthenticated());
    QVERIFY(model.apiKey().isEmpty());
    QCOMPARE(model.lyricTemplateMessage(), u"登录已失效，请重新登录"_s);
    QCOMPARE(model.lyricTemplates(), WritingState::builtInLyricTemplates());
    QCOMPARE(model.lyricTemplateID(), u"mass-market"_s);
    // The refused token is still sent to the logout endpoint, although the model has already
    // cleared its own key.
    QTRY_COMPARE(m_world->service->loggedOutTokens(), QStringList {token});
    QStringList paths;
    for (const FakeRequest& request : m_world->service->http().requests())
        paths.append(request.path);
    // The exact list also proves that a single 401 is enough: there is no second try and no other
    // request in between.
    QCOMPARE(paths, (QStringList {templatesPath, u"/v1/auth/logout"_s}));

    // With the check time of the refused request still in force, 4 s would be throttled. The call
    // below goes through, so ending the session or logging in must have lifted it.
    now = start.addSecs(4); // within the minute of the refused check
    m_world->logIn();
    model.refreshLyricTemplates(false);
    QTRY_COMPARE(model.lyricTemplateMessage(), synced);
    QCOMPARE(m_world->requestsTo(templatesPath).size(), 2);
}

QTEST_GUILESS_MAIN(LyricTemplatesTest)
#include "lyric_templates_test.moc"
