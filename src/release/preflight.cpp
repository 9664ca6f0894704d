/*
 * Decides whether a queued upload job is fit to release and writes the verdict into the job
 * itself. A batch run picks candidate ids from the job list and takes them one at a time through
 * preflight, which waits on ffprobe and on a hash of the audio, then does its remaining checks in
 * one stretch without waiting. The job list and the current account and musician selection are
 * shared state that can change during a wait, so jobs are looked up again by id after each one. A
 * passing job is bound to the current selection; a refused one carries its list of issues.
 */
#include "release/fanqie_upload_manager.h"

#include "platform/process_runner.h"
#include "platform/thread_pool.h"
#include "records/song_artifact_store.h"
#include "release/release_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Reading 1 MiB at a time keeps memory use flat however long the audio file is.
constexpr qint64 digestChunk = 1024 * 1024;

// Used when ffprobe could open the file but readProbe found no audio channel or no positive
// duration. A file that cannot be opened is reported through AudioProbe::error instead.
const QString decodeIssue = u"音频无法正常解码或时长为零"_s;
//! Names the version that owns the audio, so the operator knows which of the two to remove.
QString duplicateIssue(const FanqieUploadJob& owner)
{
    // Versions count from zero inside a job, so version 0 is shown to the operator as 1. The text
    // before the bracket must stay equal to the prefix that isDuplicateIssue tests.
    return u"该账号已有相同音频的发行记录（《%1》版本 %2），请核对后移除重复项"_s.arg(owner.title)
        .arg(owner.version + 1);
}

// Title and version vary, so only the fixed opening is compared. If the two texts drift apart, the
// batch summary counts duplicates as jobs lacking material.
bool isDuplicateIssue(const QString& issue)
{
    return issue.startsWith(u"该账号已有相同音频的发行记录"_s);
}

// What a player would tell of the file: whether it opens at all, and whether it has sound to play.
struct AudioProbe
{
    // When this is false, error holds the reason and the audio is not hashed. When it is true but
    // playable is false, the file is still hashed and the job gets decodeIssue.
    bool opened = false;
    bool playable = false;
    QString error;
};

QString lastLine(const QByteArray& output)
{
    // Empty parts are skipped so that the newline ending the output does not produce an empty last
    // line.
    const QStringList lines = QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

// ffprobe writes numbers as text; anything else is no number.
double numberOf(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    // A missing field arrives here as an empty string and fails to parse, as does text such as
    // "N/A". Both become NaN, which readProbe tells apart from a real duration of 0.
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    return ok ? number : std::nan("");
}

AudioProbe readProbe(const ProcessResult& result)
{
    if (!result.succeeded()) {
        // A process that never started has no output of its own, so its reason comes from
        // errorString; one that ran and failed explains itself on standard error.
        const QString reason = !result.started ? result.errorString : lastLine(result.standardError);
        return {false, false, ReleaseSupport::audioOpenFailure(reason.isEmpty() ? u"格式无法识别"_s : reason)};
    }
    // Output that is not a JSON object turns into an empty object, which leaves channels at 0 and
    // so ends as opened but not playable.
    const QJsonObject answer = QJsonDocument::fromJson(result.standardOutput).object();
    qint64 channels = 0;
    double duration = numberOf(answer.value(u"format"_s).toObject().value(u"duration"_s));
    for (const QJsonValue& stream : answer.value(u"streams"_s).toArray()) {
        const QJsonObject s = stream.toObject();
        if (s.value(u"codec_type"_s).toString() != u"audio"_s)
            continue;
        // Non-audio streams, such as embedded cover art, were skipped above. The largest channel
        // count is kept, so one usable audio stream is enough.
        channels = std::max<qint64>(channels, s.value(u"channels"_s).toInteger());
        // The container's duration is preferred. Only if it is no number does the first audio
        // stream with a numeric duration supply it; a container duration of 0 is finite and stays.
        if (!std::isfinite(duration))
            duration = numberOf(s.value(u"duration"_s));
    }
    // Two channels and a duration of "183.4" make the file playable; the same file with "0.0", or
    // with no numeric duration anywhere, does not.
    return {true, channels > 0 && std::isfinite(duration) && duration > 0, QString()};
}

// ffprobe stands in for the audio player. "file:" keeps a path from being read as an option or a protocol.
QCoro::Task<AudioProbe> probeAudio(QString ffprobe, QString path, ProcessOptions options)
{
    if (ffprobe.isEmpty())
        co_return AudioProbe {false, false, ReleaseSupport::audioOpenFailure(u"找不到 ffprobe"_s)};
    // Limiting ffprobe to error messages lets lastLine pick the actual reason from standard error.
    const QStringList arguments {u"-v"_s, u"error"_s, u"-show_entries"_s,
        u"stream=codec_type,channels,duration:format=duration"_s, u"-of"_s, u"json"_s, u"-i"_s, u"file:"_s + path};
    const ProcessResult result = co_await runProcess(ffprobe, arguments, options);
    co_return readProbe(result);
}

bool existsAt(const std::optional<QString>& path)
{
    // An unset path counts as missing, and so does a path that names a directory.
    return path && QFileInfo(*path).isFile();
}

// The operator may cancel, bind or change a job while its audio is checked: the check's outcome belongs only
// to the job as it was when the check began.
bool unchangedSince(const std::optional<FanqieUploadJob>& now, const FanqieUploadJob& start)
{
    // A job that has been removed counts as changed. Edits to other fields, such as the title, do
    // not void the check, because preflight judges the freshly read job afterwards.
    return now && now->state == start.state && now->audioPath == start.audioPath;
}

} // namespace

// Returns the SHA-256 as 64 lowercase hex digits, the form in which audioSHA256 is compared
// between jobs. It runs on a pool thread, so it must not touch the manager's state.
QString FanqieUploadManager::audioDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(ReleaseSupport::audioReadFailure(file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const QByteArray chunk = file.read(digestChunk);
        // The error test has to come before the empty test: a failed read also returns no bytes,
        // and would otherwise pass for the end of the file and give the digest of a truncated
        // song.
        if (file.error() != QFileDevice::NoError)
            throw FileError(ReleaseSupport::audioReadFailure(file.errorString()));
        if (chunk.isEmpty())
            break;
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Returns the first problem only, or nothing if the job fits the account and musician selected
// right now. The answer therefore depends on the selection as well as the job.
std::optional<QString> FanqieUploadManager::validationError(const FanqieUploadJob& job) const
{
    if (job.accountID != selectedAccountID.get())
        return u"请切换到这首歌所属的番茄账号"_s;
    // An unset or empty binding is accepted here, since preflight fills it in from the current
    // selection when the job passes.
    const QString name = job.musicianName.value_or(QString());
    if (!name.isEmpty() && name != artist.get())
        return u"绑定的音乐人是 %1，请核对"_s.arg(name);
    const QString id = job.musicianID.value_or(QString());
    if (!id.isEmpty() && id != selectedMusicianID.get())
        return u"绑定的音乐人 ID 是 %1，请核对"_s.arg(id);
    if (job.lyrics.trimmed().isEmpty())
        return u"缺少歌词 TXT"_s;
    if (!QFileInfo::exists(job.audioPath))
        return u"本地音频已不存在"_s;
    if (artist->trimmed().isEmpty())
        return u"任务未绑定歌手，请在每日任务中选择音乐人"_s;
    // ID and name must match within the same collected candidate. An ID from one entry combined
    // with the name from another is refused.
    const bool collected = std::any_of(musicianCandidates->cbegin(), musicianCandidates->cend(),
        [this](const FanqieMusician& m) { return m.id == selectedMusicianID.get() && m.name == artist.get(); });
    if (selectedMusicianID->isEmpty() || !ReleaseSupport::allNumberCharacters(selectedMusicianID) || !collected)
        return u"请先采集并选定完整音乐人 ID，避免同名艺人绑定错误"_s;
    return std::nullopt;
}

// Picks the cover source by priority: batch cover, the job's own cover, a hand-picked file in the
// audio's folder, the manager's coverPath, then SongArtifactStore. A path that was set but no
// longer exists throws rather than falling through, so a song does not quietly get a different
// picture.
QString FanqieUploadManager::coverURL(const FanqieUploadJob& job) const
{
    const QString folder = QFileInfo(job.audioPath).absolutePath();
    QString source;
    if (job.batchCoverPath) {
        if (!existsAt(job.batchCoverPath))
            throw UploadError(u"本批指定封面已不存在，请重新选择封面"_s);
        source = *job.batchCoverPath;
    } else if (job.originalCoverPath) {
        // A passed cover check stores the prepared file in originalCoverPath, so a later check of
        // the same job takes this branch unless a batch cover is set.
        if (!existsAt(job.originalCoverPath))
            throw UploadError(u"本首选定封面已不存在"_s);
        source = *job.originalCoverPath;
    } else {
        // The order of the names matters: with both a png and a jpg present, the png is used.
        for (const QString& name : {u"封面自选.png"_s, u"封面自选.jpg"_s, u"封面自选.jpeg"_s}) {
            if (QFileInfo(QDir(folder).filePath(name)).isFile()) {
                source = QDir(folder).filePath(name);
                break;
            }
        }
        if (source.isEmpty() && !coverPath->isEmpty()) {
            if (!QFileInfo(coverPath).isFile())
                throw UploadError(u"选定的封面已不存在"_s);
            source = coverPath;
        }
        if (source.isEmpty())
            source = SongArtifactStore::cover(job.title, folder);
    }
    // A size set in the job's own release profile wins over the manager's general setting.
    const qint64 size
        = job.releaseProfile && job.releaseProfile->coverSize ? *job.releaseProfile->coverSize : releaseCoverSize.get();
    // Clamping before the cast keeps the 64-bit size within int: 5000000000 becomes 1048576 and -5
    // becomes 0.
    return SongArtifactStore::prepareReleaseCover(
        source, folder, static_cast<int>(std::clamp<qint64>(size, 0, 1 << 20)), u"封面.jpg"_s);
}

// Returns the updated job only if it passed. An empty result covers a refusal as well as a job
// that vanished, changed or was interrupted; a refusal is told apart by the issues stored on the
// job. Only the id of the argument is used, the rest is read from the list.
QCoro::Task<std::optional<FanqieUploadJob>> FanqieUploadManager::preflight(FanqieUploadJob job)
{
    // Held in the coroutine frame so that the manager outlives each wait below.
    auto self = shared_from_this();
    const QString id = job.id;
    try {
        const std::optional<FanqieUploadJob> before = findJob(id);
        if (!before)
            co_return std::nullopt;

        // The slow part, away from the window: open the audio, then hash it.
        ProcessOptions options;
        options.deadline = m_env.timing.processDeadline;
        options.grace = m_env.timing.processGrace;
        options.captureLimit = 1 << 20; // the JSON answer and the last error line
        const AudioProbe probe = co_await probeAudio(m_env.tools.ffprobe, before->audioPath, options);
        // Testing here as well as after the hash spares reading a whole file for a job that has
        // already moved on.
        if (!unchangedSince(findJob(id), *before)) {
            log(u"预检 %1 期间任务已变化，保留当前状态"_s.arg(id));
            co_return std::nullopt;
        }
        // Stays empty if the audio could not be opened or read; the duplicate and cover checks are
        // then skipped.
        std::optional<QString> digest;
        QString failure = probe.error;
        if (probe.opened) {
            // The lambda takes its own copy of the path and nothing of the manager, so the pool
            // thread shares no state with it.
            auto hashing = onThreadPool([path = before->audioPath] { return audioDigest(path); });
            auto outcome = co_await hashing;
            try {
                // A StudioError coming out of take() becomes an issue on this job. Another
                // standard exception goes to the outer handler, which logs it and leaves the job
                // unwritten.
                digest = outcome.take();
            } catch (const StudioError& e) {
                failure = e.message();
            }
        }

        const std::optional<FanqieUploadJob> stored = findJob(id); // again: the list may have changed meanwhile
        if (!unchangedSince(stored, *before)) {
            log(u"预检 %1 期间任务已变化，保留当前状态"_s.arg(id));
            co_return std::nullopt;
        }
        // From here on nothing waits: the job cannot change before the outcome is written.
        FanqieUploadJob copy = *stored;
        // Issues are gathered rather than stopping at the first, so the operator sees them
        // together.
        QStringList issues;
        if (const std::optional<QString> problem = validationError(copy))
            issues.append(*problem);
        // validationError stops at its first problem, so a wrong musician ID could be hidden
        // behind, say, a wrong account. This test reports it regardless.
        if (!copy.musicianID.value_or(QString()).isEmpty() && copy.musicianID != selectedMusicianID.get())
            issues.append(u"这首歌已绑定其他音乐人，请切换到对应音乐人后预检"_s);
        if (copy.title.trimmed().isEmpty())
            issues.append(u"缺少作品名称"_s);
        if (ReleaseNaming::hasPlaceholderSuffix(copy.title))
            issues.append(u"作品名称仍是占位后缀，请设置正式发行名称"_s);
        // Only the later version is refused: if versions 0 and 1 of a record share a title,
        // version 1 gets the issue and version 0 does not.
        const bool twin
            = copy.version >= 1 && std::any_of(jobs->cbegin(), jobs->cend(), [&copy](const FanqieUploadJob& k) {
                  return k.id != copy.id && k.accountID == copy.accountID && k.recordID == copy.recordID
                      && k.version < copy.version && k.title == copy.title;
              });
        if (twin)
            issues.append(u"两个版本发行名称相同，请为后一个版本设置正式后缀"_s);
        if (probe.opened && !probe.playable)
            issues.append(decodeIssue);

        if (digest) {
            // Written back even if the job is refused, so that later checks of other jobs can
            // compare against it.
            copy.audioSHA256 = *digest;
            // Of two unchecked jobs with the same audio, the earlier one owns it.
            bool earlier = true;
            // The flag flips when the loop reaches the job itself, so list order settles
            // ownership. With A before B, same audio and no issues on either, checking B finds A
            // as owner, while checking A passes over B. A job further along, with a work ID or in
            // one of the listed states, owns the audio from any position; an earlier job with
            // issues does not.
            for (const FanqieUploadJob& q : jobs.get()) {
                if (q.id == copy.id) {
                    earlier = false;
                    continue;
                }
                if (q.accountID != copy.accountID || q.audioSHA256 != *digest)
                    continue;
                const bool owns = (earlier && (!q.preflightIssues || q.preflightIssues->isEmpty())) || q.officialWorkID
                    || q.state == FanqieJobState::awaitingAuthorization || q.state == FanqieJobState::inReview
                    || q.state == FanqieJobState::published;
                if (owns) {
                    issues.append(duplicateIssue(q));
                    break;
                }
            }
            try {
                const QString cover = coverURL(copy);
                const QImage image = QImageReader(cover).read();
                // A file that cannot be decoded gives a null image. A 3000 by 3000 cover passes,
                // 3000 by 2999 is refused.
                if (image.isNull() || image.width() < 1 || image.width() != image.height())
                    throw UploadError(u"封面无法读取或不是正方形，请重新选择"_s);
                copy.preparedCoverPath = cover;
                copy.originalCoverPath = cover;
            } catch (const StudioError& e) {
                // No audio error is lost by this assignment: having a digest means that both the
                // probe and the hash succeeded.
                failure = e.message();
            }
        }
        if (!failure.isEmpty())
            issues.append(u"素材检查失败："_s + failure);

        // A pass is recorded as an empty list, which differs from the unset value of a job without
        // a recorded result.
        copy.preflightIssues = issues;
        if (!issues.isEmpty()) {
            copy.state = FanqieJobState::incomplete;
            copy.detail = issues.join(u"；"_s);
        } else {
            copy.isAIWork = isAIWork.get();
            // An existing profile is kept, so credits and cover size already set for this song are
            // not replaced by the general settings.
            if (!copy.releaseProfile) {
                copy.releaseProfile = FanqieMusicProfile {.lyricist = lyricist,
                    .composer = composer,
                    .producer = producer,
                    .coverPath = copy.preparedCoverPath.value_or(QString()),
                    .coverSize = releaseCoverSize.get()};
            }
            // A known portal account name overrides lyricist and composer even in an existing
            // profile; the producer is left alone.
            if (!portalAccountName->isEmpty()) {
                copy.releaseProfile->lyricist = portalAccountName;
                copy.releaseProfile->composer = portalAccountName;
            }
            // From here the job is bound to the current musician, and validationError will refuse
            // it under a different selection.
            copy.musicianName = artist.get();
            copy.useAccountSelf = useAccountSelf.get();
            copy.musicianID = selectedMusicianID.get();
            copy.state = FanqieJobState::preflightPassed;
            copy.detail = u"音频可解码、歌词齐全、封面可读取；音乐人与署名已保存"_s;
        }
        // Only what preflight decides is written; the rest stays as the operator left it.
        changeJob(id, [&copy](FanqieUploadJob& j) {
            j.audioSHA256 = copy.audioSHA256;
            j.preparedCoverPath = copy.preparedCoverPath;
            j.originalCoverPath = copy.originalCoverPath;
            j.preflightIssues = copy.preflightIssues;
            j.isAIWork = copy.isAIWork;
            j.releaseProfile = copy.releaseProfile;
            j.musicianName = copy.musicianName;
            j.useAccountSelf = copy.useAccountSelf;
            j.musicianID = copy.musicianID;
            j.state = copy.state;
            j.detail = copy.detail;
        });
        persist();
        co_return issues.isEmpty() ? std::optional(copy) : std::nullopt;
    } catch (const std::exception& e) {
        log(u"⚠️ 预检 %1 中断：%2"_s.arg(id, QString::fromUtf8(e.what())));
        co_return std::nullopt;
    }
}

QCoro::Task<void> FanqieUploadManager::runPreflight(std::optional<QSet<QString>> recordIDs)
{
    auto self = shared_from_this();
    // preflightWaitingJobs sets isWorking without testing it, so a second run has to be turned
    // away here.
    if (isWorking || uploadStarting)
        co_return;
    co_await preflightWaitingJobs(std::move(recordIDs), true);
}

QCoro::Task<void> FanqieUploadManager::preflightWaitingJobs(std::optional<QSet<QString>> recordIDs, bool recheckRefused)
{
    auto self = shared_from_this();
    try {
        // The checks wait on ffprobe and the hash: the job controls stay closed meanwhile.
        isWorking = true;
        // Reopens the controls on each way out, exceptions included. It uses this, so self must be
        // declared before it and thus be destroyed after it.
        const auto done = qScopeGuard([this] { isWorking = false; });
        // Has to run before the checks, which refuse a job with blank lyrics.
        findMissingLyrics();
        // Ids are collected instead of walking the job list during the checks, because that list
        // can change while preflight waits.
        QStringList candidates;
        for (const FanqieUploadJob& job : visibleJobs()) {
            if (!batchCandidate(job, recheckRefused))
                continue;
            // Without recordIDs there is no filter. With them, a job must also be bound to the
            // selected musician, so an unbound job is left out; an empty set selects nothing.
            if (recordIDs && (!recordIDs->contains(job.recordID) || job.musicianID != selectedMusicianID.get()))
                continue;
            candidates.append(job.id);
        }
        // Ten candidates with 7 passed and 1 duplicate are reported as 7 passed, 2 lacking
        // material and 1 duplicate.
        qsizetype passed = 0;
        qsizetype duplicates = 0;
        for (const QString& id : candidates) {
            const std::optional<FanqieUploadJob> job = findJob(id);
            if (!job)
                continue;
            const std::optional<FanqieUploadJob> result = co_await preflight(*job);
            if (result) {
                ++passed;
                continue;
            }
            // The empty result does not say why, so the reason is read from the issues that
            // preflight stored on the job.
            const std::optional<FanqieUploadJob> refused = findJob(id);
            const QStringList issues = refused ? refused->preflightIssues.value_or(QStringList()) : QStringList();
            if (std::any_of(issues.cbegin(), issues.cend(), isDuplicateIssue))
                ++duplicates;
        }
        // A duplicate needs no material: it is counted apart, so the summary says what really holds it.
        QString summary = u"预检通过 %1 首 · 需补资料 %2 首"_s.arg(passed).arg(candidates.size() - passed - duplicates);
        if (duplicates > 0)
            summary += u" · 音频重复 %1 首"_s.arg(duplicates);
        preflightSummary = summary;
        message = summary;
    } catch (const std::exception& e) {
        // The previous summary and message stay in place if the batch breaks off before they are
        // set. Standard exceptions inside a single check are already handled by preflight and do
        // not end the batch.
        log(u"⚠️ 批量预检中断："_s + QString::fromUtf8(e.what()));
    }
}
