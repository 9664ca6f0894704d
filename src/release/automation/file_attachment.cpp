/*
 * Gives a local file to an upload control of the attached page through DevTools commands. The
 * direct route asks the page's uploader for the file input and sets the file on it; when no input
 * comes back, the chooser route intercepts the browser's file dialog, clicks the control and waits
 * for the dialog's node id. That id and the armed flag are session state shared with the receive
 * loop, so arming and interception have to come before the click. A failure on the chooser route
 * records the page, then restores both and reaches the caller as the original exception.
 */
#include "release/automation/chrome_upload_session.h"

#include "platform/file_io.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <exception>

using namespace Qt::StringLiterals;

namespace {
// Upper bound of the chooser wait. The node id is looked at before each sleep and once more after
// the last, so 50 sleeps of `chooserLook` give 51 looks.
constexpr int chooserSleeps = 50;
const QString failureJSON = u"upload-page-failure.json"_s;
const QString failurePNG = u"upload-page-failure.png"_s;
// Sent in list order: the press has to come before the release to make a click.
const QStringList mouseEvents {u"mousePressed"_s, u"mouseReleased"_s};

// Keeps the record small: the last 5000 characters of the page text and the first 500 of each
// dialog that is laid out. The `?.` lets it run in a page without the uploader.
const QString generalRecordScript
    = u"JSON.stringify({problem:window.qvUploader?.problem,url:location.href,text:document.body.innerText.slice(-5000),"
      "dialogs:[...document.querySelectorAll('[role=dialog],[class*=modal]')].filter(e=>e.getClientRects().length)"
      ".map(e=>({classes:e.className,text:e.innerText.slice(0,500)}))})"_s;

QString hitTestRecordScript(double x, double y, qint64 index)
{
    // Shortest text that reads back as the same double, with a dot as decimal sign whatever the
    // locale: 12.5 becomes "12.5".
    const auto number = [](double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); };
    return u"JSON.stringify({url:location.href,modals:[...document.querySelectorAll('[role=dialog],.arco-modal')]"
           ".filter(e=>e.getClientRects().length).map(e=>({tag:e.tagName,classes:e.className,text:e.innerText"
           ".slice(0,400)})),hit:(()=>{const e=document.elementFromPoint("_s
        + number(x) + u","_s + number(y)
        + u");return e?{tag:e.tagName,classes:e.className,text:(e.innerText||'').slice(0,200)}:null})(),"
          "cover:document.getElementById('songs_"_s
        + QString::number(index) + u"_coverImage_input')?.outerHTML})"_s;
}

// The kind reaches the page only as a JSON literal: `["cover"][0]`.
QString kindArgument(const QString& kind)
{
    // QJsonDocument takes only an array or object at its root, hence the one-element array and the
    // index behind it.
    return QString::fromUtf8(QJsonDocument(QJsonArray {kind}).toJson(QJsonDocument::Compact)) + u"[0]"_s;
}

// `fileInput`, 3 and "cover" give `window.qvUploader.fileInput(3, ["cover"][0])`. `member` goes in
// unquoted, so it must be a plain script name.
QString uploaderCall(const QString& member, qint64 index, const QString& kind)
{
    return u"window.qvUploader."_s + member + u"("_s + QString::number(index) + u", "_s + kindArgument(kind) + u")"_s;
}

QJsonObject interception(bool enabled)
{
    return {{u"enabled"_s, enabled}};
}

// The record is a diagnosis for the operator: a piece that cannot be written is passed over.
void writeRecordFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    // The application's folder exists once the program has run; it is not made for a record.
    if (!QFileInfo(folder).isDir())
        return;
    try {
        FileIO::writeAtomically(folder + u"/"_s + name, bytes);
    } catch (const FileError& e) {
        qInfo("%s not written: %s", qUtf8Printable(name), qUtf8Printable(e.message()));
    }
}
} // namespace

QCoro::Task<void> ChromeUploadSession::attach(QString file, qint64 index, QString kind, bool fast, CancelToken cancel)
{
    auto self = shared_from_this();
    const QFileInfo info(file);
    // Checked before anything is sent to the page; a folder fails here too.
    if (!info.isFile())
        throw Failure::message(u"上传文件不存在"_s);
    // The browser is another process with its own working directory, so a relative path could mean
    // another file there.
    const QString path = info.absoluteFilePath();

    // Gives the page the focus, so that the site's own handlers see an active document.
    co_await clickAt(2, 2);
    co_await sleepFor(fast ? m_env.timing.attachSettleFast : m_env.timing.attachSettle, cancel);

    // By reference: the input itself is handed the file.
    const QJsonObject lookup {
        {u"expression"_s, uploaderCall(u"fileInput"_s, index, kind)}, {u"returnByValue"_s, false}};
    const QJsonObject found = co_await command(u"Runtime.evaluate"_s, lookup);
    const QJsonValue objectID = found.value(u"result"_s).toObject().value(u"objectId"_s);
    // An element returned by reference carries an objectId; null or undefined carries none, which
    // selects the chooser route.
    if (!objectID.isString()) {
        co_await attachThroughChooser(path, index, kind, cancel);
        co_return;
    }

    // Named: g++ 12 cannot keep a braced list inside a co_await expression.
    const QJsonObject handOver {{u"files"_s, QJsonArray {path}}, {u"objectId"_s, objectID}};
    // The remote handle keeps the element alive in the page until it is released, so this is sent
    // whether or not the hand-over worked.
    const QJsonObject release {{u"objectId"_s, objectID}};
    // `co_await` is not allowed inside a catch block, so the exception is kept and rethrown after
    // the release.
    std::exception_ptr failure;
    try {
        co_await command(u"DOM.setFileInputFiles"_s, handOver);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await command(u"Runtime.releaseObject"_s, release);
    } catch (const std::exception& e) {
        // The page drops its objects with the page; only the hand-over's own outcome counts.
        qInfo("file input object not released: %s", e.what());
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ChromeUploadSession::clickAt(double x, double y)
{
    auto self = shared_from_this();
    for (const QString& type : mouseEvents) {
        const QJsonObject event {
            {u"type"_s, type}, {u"x"_s, x}, {u"y"_s, y}, {u"button"_s, u"left"_s}, {u"clickCount"_s, 1}};
        // Each reply is awaited, so the release is not sent before the press is answered.
        co_await command(u"Input.dispatchMouseEvent"_s, event);
    }
}

QCoro::Task<void> ChromeUploadSession::attachThroughChooser(
    QString path, qint64 index, QString kind, CancelToken cancel)
{
    auto self = shared_from_this();
    // Arming clears the node: a report left from an earlier call is never used.
    m_chooserNodeID.reset();
    // Set ahead of the first suspension, because reports arriving while disarmed are not recorded.
    m_chooserArmed = true;
    // The success path returns inside the try, so the code after the handler runs for failures
    // only.
    std::exception_ptr failure;
    try {
        co_await command(u"Page.enable"_s);
        // From here the browser reports a chooser instead of opening its native dialog, which
        // nobody would answer.
        co_await command(u"Page.setInterceptFileChooserDialog"_s, interception(true));

        const std::optional<QJsonValue> rect = co_await evaluate(uploaderCall(u"uploadRect"_s, index, kind));
        const QJsonObject point = rect.value_or(QJsonValue()).toObject();
        // An absent, null or non-object answer has become an empty object and fails this test as
        // well.
        if (!point.value(u"x"_s).isDouble() || !point.value(u"y"_s).isDouble()) {
            QString problem;
            try {
                const std::optional<QJsonValue> text = co_await evaluate(u"window.qvUploader.problem || ''"_s);
                problem = text.value_or(QJsonValue()).toString();
            } catch (const std::exception& e) {
                // Only the extra detail is lost; the error thrown below still names the missing
                // upload area.
                qInfo("uploader problem unreadable: %s", e.what());
            }
            throw Failure::message(u"找不到该歌曲的"_s + kind + u"上传区域："_s + problem);
        }
        const double x = point.value(u"x"_s).toDouble();
        const double y = point.value(u"y"_s).toDouble();
        co_await clickAt(x, y);

        // The receive loop fills the node id when the browser reports the chooser.
        for (int sleeps = 0; !m_chooserNodeID && sleeps < chooserSleeps; ++sleeps)
            co_await sleepFor(m_env.timing.chooserLook, cancel);
        if (!m_chooserNodeID) {
            co_await writeFailureRecord(hitTestRecordScript(x, y, index));
            throw Failure::message(u"官网没有打开该歌曲的"_s + kind + u"文件选择器"_s);
        }
        // The same command as on the direct route, but the input is named by the node id from the
        // chooser report.
        const QJsonObject handOver {
            {u"files"_s, QJsonArray {path}}, {u"backendNodeId"_s, QJsonValue(*m_chooserNodeID)}};
        co_await command(u"DOM.setFileInputFiles"_s, handOver);
        m_chooserNodeID.reset();
        m_chooserArmed = false;
        co_await command(u"Page.setInterceptFileChooserDialog"_s, interception(false));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // Whatever ended the route, the operator gets the page as it was, and the browser its own chooser back.
    co_await writeFailureRecord(generalRecordScript);
    m_chooserNodeID.reset();
    m_chooserArmed = false;
    try {
        co_await command(u"Page.setInterceptFileChooserDialog"_s, interception(false));
    } catch (const std::exception& e) {
        // Logged only, so that the caller gets the failure that ended the route and not this later
        // one.
        qInfo("file chooser interception not switched off: %s", e.what());
    }
    std::rethrow_exception(failure);
}

// Text and screenshot have separate try blocks: when the script cannot run, the picture is still
// attempted.
QCoro::Task<void> ChromeUploadSession::writeFailureRecord(QString script)
{
    auto self = shared_from_this();
    const QString folder = m_env.appSupportFolder();
    try {
        const std::optional<QJsonValue> text = co_await evaluate(script);
        if (text && text->isString())
            writeRecordFile(folder, failureJSON, text->toString().toUtf8());
    } catch (const std::exception& e) {
        qInfo("upload failure record unreadable: %s", e.what());
    }
    try {
        const QJsonObject png {{u"format"_s, u"png"_s}};
        const QJsonObject shot = co_await command(u"Page.captureScreenshot"_s, png);
        const QJsonValue data = shot.value(u"data"_s);
        // One invalid character makes the whole result false, so a damaged picture is not written.
        const auto decoded
            = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // The string test is needed: missing data turns into empty text, which decodes without
        // error and would write an empty file.
        if (data.isString() && decoded)
            writeRecordFile(folder, failurePNG, *decoded);
    } catch (const std::exception& e) {
        qInfo("upload failure screenshot not taken: %s", e.what());
    }
}
