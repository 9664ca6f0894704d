#include "model/app_model.h"

#include "generation/media_download.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/http.h"
#include "platform/process_runner.h"
#include "platform/thread_pool.h"
#include "platform/user_defaults.h"
#include "records/audio_compatibility.h"
#include "records/generation_failure_policy.h"
#include "records/small_records.h"
#include "records/song_artifact_store.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTextBoundaryFinder>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int maxAttempts = 3;
constexpr qint64 minimumAudioBytes = 1024;
constexpr double minimumSeconds = 10.0;
constexpr qint64 maxCoverBytes = 10'485'760;
constexpr qsizetype maxTitleCharacters = 120;
// Linux allows 255 bytes per name. The longest name built from a safe title is the conversion's
// temporary "<title>_<n>.<UUID>.m4a": "_" + up to 10 digits + "." + 36 + ".m4a" = 52 bytes.
constexpr qsizetype maxTitleBytes = 255 - 52;
// A link's own extension is kept only while it is short and harmless as part of a file name.
constexpr qsizetype maxExtensionBytes = 16;

const QString userAgent = u"QuorvelMusic/1.5.0"_s;
const QString invalidDownload = u"下载文件不完整或无法解析音频时长"_s;
const QString budgetUsedUp = u"音频下载超过5分钟，已跳过"_s;
const QString attemptsUsedUp = u"音频下载重试两次仍失败："_s;
const QString missingCoverLink = u"生成结果未返回原始封面链接，封面尚未保存"_s;
const QString coverRejected = u"原始封面下载失败或超过 10MB，请重试"_s;

bool isReplaced(char32_t c)
{
    switch (c) {
    case U'\\':
    case U'/':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
        return true;
    default: {
        const QChar::Category category = QChar::category(c);
        return category == QChar::Other_Control || category == QChar::Other_Format;
    }
    }
}

// The link's path extension as written, when it can stand in a file name.
QString linkExtension(const QUrl& link)
{
    const QString name = link.path(QUrl::FullyDecoded).section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    const QString extension = name.mid(dot + 1);
    if (extension.toUtf8().size() > maxExtensionBytes)
        return {};
    for (const char32_t c : extension.toUcs4()) {
        if (isReplaced(c) || QChar::isSpace(c))
            return {};
    }
    return extension;
}

// Qt reports an HTTP error status as a reply error too; only a failure without a usable answer counts as
// a failed transfer here, a wrong answer is caught by the size and duration checks.
bool transferFailed(const FileDownload& download)
{
    return download.timedOut || (download.failed() && (download.status == 0 || download.status < 400));
}

// Replaces the target in one step; an older file of that name is gone afterwards.
void moveOver(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw FileError(u"无法移动文件：%1"_s.arg(to));
}

} // namespace

QString AppModel::safeFilename(const QString& title)
{
    QString replaced;
    replaced.reserve(title.size());
    for (const char32_t c : title.toUcs4()) {
        if (isReplaced(c))
            replaced += u'_';
        else
            replaced += QString::fromUcs4(&c, 1);
    }
    const QString trimmed = replaced.trimmed();
    if (trimmed.isEmpty() || trimmed == u"."_s || trimmed == u".."_s)
        return u"song"_s;

    // Cut on whole user-perceived characters: at most 120 of them, and within the byte budget.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype end = 0;
    qsizetype characters = 0;
    qsizetype bytes = 0;
    for (qsizetype next = graphemes.toNextBoundary(); next > 0 && characters < maxTitleCharacters;
         next = graphemes.toNextBoundary()) {
        const qsizetype size = trimmed.mid(end, next - end).toUtf8().size();
        if (bytes + size > maxTitleBytes)
            break;
        bytes += size;
        end = next;
        ++characters;
    }
    return trimmed.left(end);
}

QCoro::Task<QString> AppModel::downloadAudio(QUrl link, QString folder, QString title, int variant, CancelToken cancel)
{
    // One client per call: no cookies, cache or credentials carried between downloads.
    QNetworkAccessManager client;
    client.setCookieJar(nullptr);
    QNetworkRequest request(link);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    // Storage links may redirect to other hosts; a downgrade from https is refused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    const QString stem = safeFilename(title) + u'_' + QString::number(variant);
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addMSecs(m_env.timing.downloadBudget.count());
    const AudioCompatibility::ConversionOptions conversion {
        .ffmpeg = m_env.tools.ffmpeg,
        .lame = m_env.tools.lame,
        .deadline = m_env.timing.processDeadline,
        .grace = m_env.timing.processGrace,
    };

    // A download or conversion cut short by a kill left its temporaries behind.
    SongArtifactStore::removeLeftoverTemporaries(folder);

    bool everAnswered = false; // no attempt got an answer: the storage host was out of reach, not the song at fault
    for (int attempt = 1;; ++attempt) {
        QString failure;
        bool unanswered = false;
        try {
            const qint64 left = QDateTime::currentDateTimeUtc().msecsTo(deadline);
            if (left <= 0) {
                unanswered = true; // the budget itself says nothing: the earlier attempts decide
                throw DownloadAttemptsExhausted(budgetUsedUp);
            }
            const auto limit = std::min(std::chrono::milliseconds(left), m_env.timing.downloadAttempt);

            const FileIO::HeldTemporary partial(folder + u"/.qv-download-"_s + FileIO::newUuid() + u".part"_s);
            const FileDownload download = co_await downloadToFile(&client, request, partial.path(), limit, cancel);
            if (transferFailed(download))
                throw NetworkError(download.error, download.errorString, download.status != 0);

            QString extension = linkExtension(link);
            if (extension.isEmpty())
                extension = download.mimeType == u"audio/wav"_s ? u"wav"_s : u"mp3"_s;
            const QString saved = folder + u'/' + stem + u'.' + extension;
            moveOver(partial.path(), saved);

            const QFileInfo info(saved);
            if (!info.exists())
                throw FileError(u"无法读取文件：%1"_s.arg(saved));
            double seconds = std::nan("");
            if (info.size() >= minimumAudioBytes) {
                const QStringList arguments {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=duration"_s, u"-of"_s,
                    u"default=noprint_wrappers=1:nokey=1"_s, u"file:"_s + QFileInfo(saved).absoluteFilePath()};
                const ProcessOptions options {.deadline = m_env.timing.processDeadline,
                    .grace = m_env.timing.processGrace,
                    .captureLimit = 64 * 1024}; // the duration line is all it prints
                const ProcessResult probe = co_await runProcess(m_env.tools.ffprobe, arguments, options, cancel);
                cancel.throwIfCancelled();
                if (!probe.started)
                    throw StudioError(u"无法启动 ffprobe：%1"_s.arg(probe.errorString));
                bool ok = false;
                const double value = QString::fromUtf8(probe.standardOutput).trimmed().toDouble(&ok);
                if (probe.succeeded() && ok)
                    seconds = value;
            }
            // An unreadable file has no duration: it is as unusable as a short one.
            if (!std::isfinite(seconds) || seconds < minimumSeconds) {
                QFile::remove(saved);
                throw PelinoAppError(invalidDownload);
            }

            const QString ready = co_await AudioCompatibility::prepare(saved, conversion);
            // A converted download stays behind otherwise and would count as a second version file.
            if (ready != saved && ready.endsWith(u".portal.mp3"_s))
                QFile::remove(saved);
            co_return ready;
        } catch (const CancelledError&) {
            throw;
        } catch (const StudioError& e) {
            failure = e.message();
            unanswered = unanswered || GenerationFailurePolicy::gotNoAnswer(e);
        }
        if (cancel.isCancelled())
            throw CancelledError();
        everAnswered = everAnswered || !unanswered;
        if (attempt >= maxAttempts || QDateTime::currentDateTimeUtc() >= deadline) {
            if (!everAnswered)
                throw NetworkError(QNetworkReply::UnknownNetworkError, attemptsUsedUp + failure);
            throw DownloadAttemptsExhausted(attemptsUsedUp + failure);
        }
        co_await sleepFor(m_env.timing.downloadPause, cancel);
    }
}

QCoro::Task<void> AppModel::downloadGeneratedCover(std::optional<QString> link, QString folder, CancelToken cancel)
{
    // The scheme is compared as written: QUrl would lower-case it.
    const bool webLink = link && (link->startsWith(u"https:"_s) || link->startsWith(u"http:"_s));
    const QUrl url = link ? QUrl(*link, QUrl::StrictMode) : QUrl();
    if (!webLink || !url.isValid() || url.host().isEmpty())
        throw PelinoAppError(missingCoverLink);
    if (SongArtifactStore::hasGeneratedCover(*link, folder, *m_env.defaults))
        co_return;

    QNetworkRequest request(url);
    const HttpOptions options {
        .timeout = m_env.timing.coverRequest,
        .redirects = QNetworkRequest::NoLessSafeRedirectPolicy,
        .maxBytes = maxCoverBytes, // aborted as soon as the answer grows past the limit
    };
    const HttpResponse response = co_await sendHttp(network(), request, "GET", {}, options, cancel);
    if (!response.answered())
        throw NetworkError::from(response);
    if (response.status < 200 || response.status > 299 || response.error != QNetworkReply::NoError
        || response.body.size() > maxCoverBytes)
        throw PelinoAppError(coverRejected);

    const QByteArray bytes = response.body;
    auto rendering = onThreadPool([bytes, folder] { return SongArtifactStore::renderGeneratedCover(bytes, folder); });
    const SongArtifactStore::RenderedCover cover = (co_await rendering).take();
    SongArtifactStore::recordGeneratedCover(cover, *link, folder, *m_env.defaults);
}
