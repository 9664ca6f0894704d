/*
 * Works the site's upload form through the window.qvUploader script. Preparing the form runs that
 * script, passes the job's metadata and returns a row number, which later calls use to name the
 * place a file belongs to. Attaching a file asks for that place's status first, hands the file to
 * the browser if needed and then polls, with the words done, failed, crop and uploading steering
 * each wait. Values reach the page as JSON, and unusable answers or timeouts become an
 * UploadError. Probes that must not end an upload go through tryJavaScript, which logs the failure
 * instead.
 */
#include "release/fanqie_upload_manager.h"

#include "platform/file_io.h"
#include "records/json_fields.h"
#include "release/automation/chrome_upload_session.h"
#include "release/automation/page_scripts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Limits lyrics as well as audio. The timeout text speaks of 120 seconds, which 60 checks reach
// with a two-second scopeCheck, so the text, this count and that interval belong together.
constexpr int audioChecks = 60;
constexpr int coverChecks = 600;
// For the wait that ends once the cropped cover starts uploading; coverChecks limits the wait for
// a finished cover.
constexpr int confirmationChecks = 600;

const QString cover = u"cover"_s;
const QString done = u"done"_s;
const QString failed = u"failed"_s;
const QString crop = u"crop"_s;
const QString uploading = u"uploading"_s;
const QString missing = u"missing"_s;

const QString cropErrorProbe = u"/裁剪异常/.test(document.body?.innerText || '')"_s;
// Canvas elements have no naturalWidth or naturalHeight, hence the fallback to width and height.
// Of the source only the part before the first colon is kept, so a blob address is reported as
// "blob".
const QString cropPictureReport
    = u"JSON.stringify([...document.querySelectorAll('.arco-modal img, .arco-modal canvas')].map(el => "
      "({tag:el.tagName,w:el.naturalWidth ?? el.width,h:el.naturalHeight ?? el.height,complete:el.complete,"
      "source:(el.src || '').split(':')[0]})))"_s;
const QString confirmCrop = u"window.qvUploader.confirmCoverCrop()"_s;
const QString proofScript = u"JSON.stringify(window.qvUploader.bindingProof)"_s;
const QString bindingProofFailure = u"无法保存词曲与歌手的实际绑定 ID，请核对表单"_s;

QString flag(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

//! A whole number, else nothing.
std::optional<qint64> wholeNumber(const std::optional<QJsonValue>& value)
{
    if (!value || !value->isDouble())
        return std::nullopt;
    const double number = value->toDouble();
    // -2 passes, 3.5 fails the first test and 1e300 the second. The bound is 2^53, up to which a
    // double holds whole numbers exactly, and it also keeps the cast within range.
    if (number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

//! The binding proof: field suffix -> bound artist ids; nothing when the text is anything else.
std::optional<QMap<QString, QStringList>> bindingProof(const std::optional<QJsonValue>& value)
{
    if (!value || !value->isString())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value->toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // All or nothing: {"a":["1"],"b":[]} gives a one id and b an empty list, while {"a":[1]}
    // yields no proof at all because the id is a number.
    QMap<QString, QStringList> proof;
    const QJsonObject object = document.object();
    for (auto field = object.constBegin(); field != object.constEnd(); ++field) {
        if (!field->isArray())
            return std::nullopt;
        QStringList ids;
        for (const QJsonValue& id : field->toArray()) {
            if (!id.isString())
                return std::nullopt;
            ids.append(id.toString());
        }
        proof.insert(field.key(), ids);
    }
    return proof;
}

// Covers the negative answers except -2, which prepareForm handles itself because its text needs
// another read from the page. Codes without a case count as a form that was not found.
QString prepareFailure(qint64 code)
{
    switch (code) {
    case -4:
        return u"网页已有同名草稿，请先核对，避免覆盖另一版本或重复上传"_s;
    case -3:
        return u"番茄表单的 AI 作品选项与发行设置不一致"_s;
    default:
        return u"找不到番茄歌曲上传表单；请登录并打开‘上传作品’页面"_s;
    }
}

} // namespace

QString FanqieUploadManager::jsString(const QString& text)
{
    // Encodes a one-element array and cuts off its brackets: a"b becomes ["a\"b"] and then "a\"b",
    // a quoted literal that can stand directly in a script.
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.sliced(1, array.size() - 2));
}

// The body "return x+y" with x 1 and y 2 becomes (async (x,y) => {return x+y})(...[1,2]). The body
// and the argument names do enter as code, so the names must be valid JavaScript identifiers.
QCoro::Task<std::optional<QJsonValue>> FanqieUploadManager::asyncJavaScript(QString body, QJsonObject arguments)
{
    auto self = shared_from_this();
    QStringList names = arguments.keys();
    std::sort(names.begin(), names.end());
    QJsonArray values;
    // Follows the order of the names, since the spread assigns values to parameters by position.
    for (const QString& name : std::as_const(names))
        values.append(arguments.value(name));
    // Values enter only as one JSON array spread into the parameters: no text of theirs becomes code.
    const QString expression = u"(async ("_s + names.join(u',') + u") => {"_s + body + u"})(..."_s
        + QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)) + u")"_s;
    co_return co_await javaScript(expression);
}

// A value set on the job wins over the manager's current setting, so later changes in the settings
// do not alter a job that carries its own.
QJsonObject FanqieUploadManager::formMetadata(const FanqieUploadJob& job, bool filesOnly) const
{
    const QList<FanqieMusician> singers = job.additionalSingers.value_or(QList<FanqieMusician>());
    // Stays empty when the job has no account or its account is no longer in the list.
    QString accountName;
    if (job.accountID) {
        const auto account = std::find_if(
            accounts->cbegin(), accounts->cend(), [&job](const FanqieAccount& a) { return a.id == *job.accountID; });
        if (account != accounts->cend())
            accountName = account->portalName;
    }
    // The profile is taken whole: an empty field in it is not filled from the current settings.
    const FanqieMusicProfile credits
        = job.releaseProfile.value_or(FanqieMusicProfile {lyricist.get(), composer.get(), producer.get()});
    // Flags travel as the texts "true" and "false" and the singers as JSON text inside a string,
    // so the page script has to parse them.
    return {
        {u"jobID"_s, job.id},
        {u"title"_s, job.title},
        {u"artist"_s, job.musicianName.value_or(artist.get())},
        {u"musicianID"_s, job.musicianID.value_or(selectedMusicianID.get())},
        {u"additionalSingersJSON"_s,
            QString::fromUtf8(
                QJsonDocument(Json::encodeList(singers, &FanqieMusician::toJson)).toJson(QJsonDocument::Compact))},
        {u"lyricist"_s, credits.lyricist},
        {u"composer"_s, credits.composer},
        {u"producer"_s, credits.producer},
        {u"filesOnly"_s, flag(filesOnly)},
        {u"accountName"_s, accountName},
        {u"useAccountSelf"_s, flag(job.useAccountSelf.value_or(useAccountSelf.get()))},
        {u"isAIWork"_s, flag(job.isAIWork.value_or(isAIWork.get()))},
    };
}

QCoro::Task<qint64> FanqieUploadManager::prepareForm(FanqieUploadJob job, bool filesOnly)
{
    auto self = shared_from_this();
    // Repeated on each call, because a new or reloaded page no longer has what an earlier call
    // defined.
    co_await javaScript(PageScripts::text(u"uploader.js"_s));
    const QJsonObject arguments {{u"metadata"_s, formMetadata(job, filesOnly)}};
    const std::optional<QJsonValue> answer
        = co_await asyncJavaScript(u"return await window.qvUploader.prepare(metadata)"_s, arguments);
    // Zero and above is a row, a negative number is a failure code, and anything that is not a
    // whole number counts as no answer.
    const std::optional<qint64> row = wholeNumber(answer);
    if (!row)
        throw UploadError(u"番茄上传表单没有返回结果"_s);
    if (*row == -2) {
        // Only adds detail: if this read fails, the error below is still thrown, with nothing
        // after the semicolon.
        const std::optional<QJsonValue> problem = co_await tryJavaScript(u"window.qvUploader.problem || ''"_s);
        throw UploadError(u"词曲、制作人或歌手未在番茄表单中选中；"_s + problem.value_or(QJsonValue()).toString());
    }
    if (*row < 0)
        throw UploadError(prepareFailure(*row));
    // This pass leaves before the binding proof is read, so the proof stored on the job stays as
    // it was.
    if (filesOnly)
        co_return *row;

    const std::optional<QJsonValue> proofText = co_await javaScript(proofScript);
    const std::optional<QMap<QString, QStringList>> proof = bindingProof(proofText);
    // Looked up again: the job may have been removed while the page bound its people.
    if (!proof || !changeJob(job.id, [&proof](FanqieUploadJob& stored) { stored.artistBindingIDs = *proof; }))
        throw UploadError(bindingProofFailure);
    persist();
    co_return *row;
}

// Returns nothing after a failure, so callers must treat an absent value as unknown, not as a
// page's answer.
QCoro::Task<std::optional<QJsonValue>> FanqieUploadManager::tryJavaScript(QString expression)
{
    auto self = shared_from_this();
    try {
        co_return co_await javaScript(std::move(expression));
    } catch (const std::exception& e) {
        log(u"网页读取失败："_s + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

// The fallback stands in for an answer that is not text. attachFile passes an empty one and goes
// on to attach, while the waiting loops pass missing and ask again.
QCoro::Task<QString> FanqieUploadManager::scopeStatus(qint64 index, QString kind, QString filename, QString fallback)
{
    auto self = shared_from_this();
    const std::optional<QJsonValue> status = co_await javaScript(u"window.qvUploader.scopeStatus("_s
        + QString::number(index) + u", "_s + jsString(kind) + u", "_s + jsString(filename) + u")"_s);
    co_return status && status->isString() ? status->toString() : fallback;
}

QCoro::Task<void> FanqieUploadManager::attachFile(QString file, QString kind, qint64 index,
    std::optional<QString> filenameOverride, bool waitForCompletion, CancelToken cancel)
{
    auto self = shared_from_this();
    const QString filename = filenameOverride.value_or(QFileInfo(file).fileName());
    const QString status = co_await scopeStatus(index, kind, filename, QString());
    // Makes a repeated call harmless: a file the site already reports as finished is not handed
    // over again.
    if (status == done)
        co_return;

    std::optional<QString> copyFolder;
    std::exception_ptr failure;
    try {
        // "uploading" and "crop": the site already has a file for this row and kind.
        if (status != uploading && status != crop) {
            QString handedOver = file;
            // The browser fires no change for the path an input already holds, so a cover attached again
            // (after a failed upload) would never reach the site: each attempt gets a copy of its own.
            if (kind == cover && QFileInfo(file).isFile()) {
                copyFolder = QDir::tempPath() + u"/qv-cover-"_s + FileIO::newUuid();
                FileIO::makeFolder(*copyFolder);
                // The copy keeps the file name because the status is asked for by name; only the
                // folder differs between attempts.
                handedOver = *copyFolder + u"/"_s + filename;
                if (!QFile::copy(file, handedOver))
                    throw FileError(u"无法复制封面：%1"_s.arg(file));
            }
            co_await chrome()->attach(handedOver, index, kind, !waitForCompletion, cancel);
        }
        // Without waiting, audio and lyrics are left to the browser once attached. A cover still
        // needs following, because its crop dialog has to be confirmed before the upload can go
        // on.
        if (waitForCompletion)
            co_await waitForScope(index, kind, filename, cancel);
        else if (kind == cover)
            co_await waitForCoverConfirmation(index, filename, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (copyFolder) {
        // Without waiting the site may still read the copy: it goes with the fast mode's other folders.
        if (waitForCompletion)
            QDir(*copyFolder).removeRecursively();
        else
            deferredUploadFolders.append(*copyFolder);
    }
    // Thrown again after the copy is removed or listed, so a failed attempt leaves no folder
    // untracked.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> FanqieUploadManager::waitForScope(qint64 index, QString kind, QString filename, CancelToken cancel)
{
    auto self = shared_from_this();
    const bool isCover = kind == cover;
    const int limit = isCover ? coverChecks : audioChecks;
    const auto interval = isCover ? m_env.timing.coverScopeCheck : m_env.timing.scopeCheck;
    QElapsedTimer anomaly; // invalid: the site shows no crop error

    // Counts from 1 and compares after the pause, so a limit of 60 gives 60 checks, each followed
    // by one pause.
    for (int count = 1;; ++count) {
        const QString status = co_await scopeStatus(index, kind, filename, missing);
        if (status == done)
            co_return;
        if (status == failed)
            throw UploadError(filename + u" 在番茄网页上传失败"_s);
        if (isCover && status == crop) {
            // The crop error may flash while the picture loads; only one that stays ends the wait.
            if (co_await tryJavaScript(cropErrorProbe) == QJsonValue(true)) {
                // Started at the first sighting only; restarting it each round would keep the
                // elapsed time from ever reaching cropAnomaly.
                if (!anomaly.isValid())
                    anomaly.start();
            } else {
                // A probe that failed also lands here, so a page that could not be read does not
                // count towards the error's duration.
                anomaly.invalidate();
            }
            if (anomaly.isValid() && anomaly.elapsed() > m_env.timing.cropAnomaly.count()) {
                const std::optional<QJsonValue> report = co_await tryJavaScript(cropPictureReport);
                throw UploadError(u"封面裁剪异常；图片加载状态："_s + report.value_or(QJsonValue()).toString());
            }
            // Repeated in every round that still shows the crop dialog; a failed attempt is logged
            // and the next round tries again.
            co_await tryJavaScript(confirmCrop);
        }
        co_await sleepFor(interval, cancel);
        if (count >= limit) {
            throw UploadError(isCover ? u"封面裁剪超时；请在 Chrome 中完成上传"_s
                                      : filename + u" 上传后 120 秒内未得到番茄完成状态，请在网页检查"_s);
        }
    }
}

// Returns as soon as the cropped picture is on its way, without waiting for done. The sequence
// uploading, crop, uploading ends at the third status; uploading alone keeps the loop going until
// the checks run out.
QCoro::Task<void> FanqieUploadManager::waitForCoverConfirmation(qint64 index, QString filename, CancelToken cancel)
{
    auto self = shared_from_this();
    bool cropSeen = false;
    for (int check = 0; check < confirmationChecks; ++check) {
        const QString status = co_await scopeStatus(index, cover, filename, missing);
        if (status == done)
            co_return;
        if (status == failed)
            throw UploadError(u"封面在番茄网页上传失败"_s);
        // "uploading" before any crop is the site reading the picture, not the cropped upload.
        if (status == uploading && cropSeen)
            co_return;
        if (status == crop) {
            // Unlike in waitForScope, a script failure here ends the upload, and cropSeen is set
            // only after the confirmation call has returned.
            co_await javaScript(confirmCrop);
            cropSeen = true;
        }
        co_await sleepFor(m_env.timing.coverConfirmationCheck, cancel);
    }
    throw UploadError(u"封面裁剪超时；请核对当前页面"_s);
}
