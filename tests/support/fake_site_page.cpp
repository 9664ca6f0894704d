/*
 * Drives a headless browser against the fake site. `start` must succeed first: it builds
 * environment, site, browser and session in that order, each needing the one before. `open` then
 * closes the previous window, sets the scenario and loads a page, after which `eval`, `command`
 * and the helpers built on them act on it through the shared session. Files handed to the page
 * live in a temporary folder owned by the object.
 */
#include "fake_site_page.h"

#include "platform/http.h"
#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

#include <algorithm>

#include "async_wait.h"
#include "session_outcome.h"

using namespace Qt::StringLiterals;

namespace {
const QString accountID = u"5C2E8B41-7A6D-4F93-B0E2-19D4C6A8F357"_s;
} // namespace

FakeSitePage::FakeSitePage() = default;

FakeSitePage::~FakeSitePage()
{
    // Released in reverse order of creation, users before what they use. Doing it in the body also
    // keeps the temporary folder, a member destroyed afterwards, until the browser object is gone.
    m_session.reset();
    m_chromium.reset();
    m_site.reset();
    m_world.reset();
}

bool FakeSitePage::start(const std::function<void(AppEnvironment&)>& adjust)
{
    m_world = std::make_unique<TestEnvironment>();
    // Runs before the site exists, so an origin set by `adjust` is overwritten below; the browser
    // is made only once the environment has the real origin.
    if (adjust)
        adjust(m_world->env);
    m_site = std::make_unique<FakeFanqieSite>();
    if (!m_site->listen() || !m_files.isValid())
        qFatal("the fake site cannot start");
    m_world->env.fanqieOrigin = m_site->origin();
    m_chromium = std::make_unique<HeadlessChromium>(m_world->env);
    // On this path `m_session` stays null, which `close` allows for but the page helpers do not.
    if (!m_chromium->available())
        return false;
    m_session = m_chromium->session(accountID);
    awaitTask(m_session->connect());
    return true;
}

void FakeSitePage::renewSession()
{
    m_chromium->remember(m_session);
    m_session = m_chromium->session(accountID);
    try {
        awaitTask(m_session->connect());
    } catch (const ChromeUploadSession::Failure& e) {
        // A tab the old session was closing can go while the new one attaches: the next look finds the rest.
        if (!e.isInterrupted())
            throw;
        qInfo("tab gone while attaching, connecting again: %s", qUtf8Printable(e.message()));
        // One retry only: a second failure reaches the caller.
        awaitTask(m_session->connect());
    }
}

void FakeSitePage::close()
{
    m_site->setEventAnswerDelay(std::chrono::milliseconds(0));
    // Without a session there is no browser to ask, as after a `start` that returned false.
    if (!m_session)
        return;
    m_chromium->remember(m_session);
    QStringList closing;
    // The session's own tab is closed through the session; it may differ from the one `open`
    // recorded if the program has moved on to another.
    if (m_session->ownedUploadTargetID()) {
        closing.append(*m_session->ownedUploadTargetID());
        try {
            awaitTask(m_session->closeCurrentUploadPage());
        } catch (const ChromeUploadSession::Failure& e) {
            // The test closed the tab itself: the browser no longer knows it.
            qInfo("owned tab already gone: %s", qUtf8Printable(e.message()));
        }
    }
    // The window of the last `open` goes too, unless the program closed it already: a closing tab stays
    // listed for a moment either way.
    if (const std::optional<QString> opened = std::exchange(m_opened, std::nullopt);
        opened && !closing.contains(*opened)) {
        browserRequest(u"/json/close/"_s + *opened);
        closing.append(*opened);
    }
    // The next window must not attach to a closing tab.
    for (const QString& closed : std::as_const(closing))
        QTRY_VERIFY(!listedTabs().contains(closed));
}

QByteArray FakeSitePage::browserRequest(const QString& path)
{
    QNetworkAccessManager network;
    // The path is filled in last, so percent signs in it are not taken for placeholders.
    const QUrl url(u"http://127.0.0.1:%1%2"_s.arg(m_session->port().value_or(9)).arg(path));
    return awaitTask(sendHttp(&network, QNetworkRequest(url), "GET")).body;
}

QStringList FakeSitePage::listedTabs()
{
    QStringList ids;
    for (const QJsonValue& entry : QJsonDocument::fromJson(browserRequest(u"/json/list"_s)).array())
        ids.append(entry.toObject().value(u"id"_s).toString());
    return ids;
}

void FakeSitePage::open(const QString& path, QJsonObject scenario)
{
    close();
    // `scenario` is taken by value so that the default can be added without touching the caller's
    // object.
    if (!scenario.contains(u"clockScale"_s))
        scenario.insert(u"clockScale"_s, 10);
    // Set before the window is made, so that the page loads with this scenario already in place.
    m_site->setScenario(scenario);
    awaitTask(m_session->newUploadPage(m_world->env.fanqieURL(path)));
    // Remembered separately because the session may stop owning the tab before `close` runs.
    m_opened = m_session->ownedUploadTargetID();
    QTRY_COMPARE(eval(u"document.body?.dataset.fxReady === '1'"_s), QJsonValue(true));
}

QJsonValue FakeSitePage::installUploader()
{
    return eval(PageScripts::text(u"uploader.js"_s));
}

QJsonValue FakeSitePage::eval(const QString& expression)
{
    // An evaluation without a value becomes JSON null, which callers test with `isNull()`.
    return awaitTask(m_session->evaluate(expression)).value_or(QJsonValue());
}

QString FakeSitePage::failure(const QString& expression)
{
    const QString outcome = sessionOutcome(m_session->evaluate(expression));
    return outcome == u"succeeded"_s ? QString() : outcome;
}

QString FakeSitePage::asyncCall(const QString& body, const QJsonObject& arguments)
{
    QStringList names = arguments.keys();
    // Names and values are read in this one order, so each value meets its parameter. Arguments
    // {b: 2, a: 1} with body "return a+b" give (async (a,b) => {return a+b})(...[1,2]).
    std::sort(names.begin(), names.end());
    QJsonArray values;
    for (const QString& name : names)
        values.append(arguments.value(name));
    return u"(async ("_s + names.join(u',') + u") => {"_s + body + u"})(..."_s
        + QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)) + u")"_s;
}

QJsonObject FakeSitePage::command(const QString& method, const QJsonObject& params)
{
    return awaitTask(m_session->command(method, params));
}

void FakeSitePage::click(const QString& element)
{
    // The rectangle is measured after scrolling, since both it and the mouse event count from the
    // viewport's corner.
    const QJsonObject point = eval(u"(() => { const e = %1; e.scrollIntoView({block: 'center', inline: 'center'}); "
                                   "const r = e.getBoundingClientRect(); "
                                   "return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()"_s.arg(element))
                                  .toObject();
    QVERIFY2(point.contains(u"x"_s), qPrintable(element));
    // A click needs both halves at the same point; sent as browser input, they reach whatever
    // element lies on top there.
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        command(u"Input.dispatchMouseEvent"_s,
            {{u"type"_s, QString::fromLatin1(type)}, {u"x"_s, point.value(u"x"_s)}, {u"y"_s, point.value(u"y"_s)},
                {u"button"_s, u"left"_s}, {u"clickCount"_s, 1}});
    }
}

void FakeSitePage::setFile(const QString& inputExpression, const QString& path)
{
    // By value a DOM element would lose its identity; by reference the answer carries an
    // `objectId` that the file command can use. An expression that yields null has none and fails
    // the check below.
    const QJsonObject found
        = command(u"Runtime.evaluate"_s, {{u"expression"_s, inputExpression}, {u"returnByValue"_s, false}})
              .value(u"result"_s)
              .toObject();
    const QString objectID = found.value(u"objectId"_s).toString();
    QVERIFY2(!objectID.isEmpty(), qPrintable(inputExpression));
    command(u"DOM.setFileInputFiles"_s, {{u"files"_s, QJsonArray {path}}, {u"objectId"_s, objectID}});
    // Lets go of the remote handle, which would otherwise keep the element alive in the page.
    command(u"Runtime.releaseObject"_s, {{u"objectId"_s, objectID}});
}

// An element that is not rendered has no client rects, so a hidden dialog is passed over; with no
// match `find` gives undefined.
const QString FakeSitePage::visibleCrop = u"[...document.querySelectorAll('.arco-modal')].find(m => "
                                          "m.getClientRects().length && m.innerText.includes('裁剪'))"_s;

void FakeSitePage::handOver(int row, const QString& kind, const QString& name)
{
    const QString path = kind == u"cover"_s ? writePicture(name, 1200) : writeFile(name, "not really " + kind.toUtf8());
    setFile(u"window.qvUploader.fileInput(%1, [%2][0])"_s.arg(row).arg(jsText(kind)), path);
    if (kind == u"cover"_s)
        QTRY_VERIFY(!eval(visibleCrop).isNull());
}

QJsonValue FakeSitePage::confirmCrop()
{
    // Once: QTRY_COMPARE evaluates its expression again after a match, and a confirmation is not idempotent.
    [&] {
        // The macro returns without a value on failure, which this function's return type forbids,
        // hence the lambda. `complete` is also true for a picture that failed to load, so the
        // width is checked too.
        QTRY_COMPARE(
            eval(
                u"(d => { const i = d && d.querySelector('img'); return !!i && i.complete && i.naturalWidth > 0; })(%1)"_s
                    .arg(visibleCrop)),
            QJsonValue(true));
    }();
    return eval(u"window.qvUploader.confirmCoverCrop()"_s);
}

QStringList FakeSitePage::log()
{
    return awaitTask(FakeFanqieSite::log(m_session));
}

QString FakeSitePage::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_files.filePath(name);
    QFile file(path);
    // A short write counts as failure, and the caller sees it as an empty path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QString FakeSitePage::writePicture(const QString& name, int size)
{
    QImage picture(size, size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = m_files.filePath(name);
    return picture.save(path, "PNG") ? path : QString();
}

QString FakeSitePage::jsText(const QString& text)
{
    // A JSON document holds an array or object at the top, so the text is wrapped and the brackets
    // cut off: a"b becomes ["a\"b"] and then "a\"b".
    return QString::fromUtf8(QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}
