#include "model/app_model.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/signal_wait.h"
#include "platform/thread_pool.h"
#include "platform/user_defaults.h"
#include "records/generation_failure_policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 maxLyricsBytes = 1024 * 1024;
constexpr int maxOpenMonitors = 200;

//! The order a file browser shows names in: case ignored, runs of digits compared by value.
bool naturallyBefore(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            // Leading zeros do not change a value; then the longer run is the larger number.
            QStringView x = QStringView(a).mid(i, ei - i);
            QStringView y = QStringView(b).mid(j, ej - j);
            while (x.size() > 1 && x.front() == u'0')
                x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.mid(1);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int c = x.compare(y); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const int c = QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

//! The root TXT files of a folder, in the order a file browser shows them.
QList<QUrl> listLyricFiles(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        throw FileError(u"无法读取文件夹：%1"_s.arg(folder));
    QStringList names;
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix().toLower() == u"txt"_s && !entry.fileName().startsWith(u'.'))
            names.append(entry.fileName());
    }
    std::stable_sort(names.begin(), names.end(), naturallyBefore);
    QList<QUrl> files;
    for (const QString& name : std::as_const(names))
        files.append(QUrl::fromLocalFile(dir.absoluteFilePath(name)));
    return files;
}

//! The file as strict UTF-8 text; a large file is refused before it is read.
QString readLyrics(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || QFileInfo(path).isDir())
        throw FileError(u"无法读取文件：%1"_s.arg(path));
    if (file.size() > maxLyricsBytes)
        throw PelinoAppError(u"歌词文件超过 1MB，未读取"_s);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(u"无法读取文件：%1"_s.arg(path));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw PelinoAppError(u"歌词文件不是 UTF-8 文本"_s);
    return text;
}

//! The run's limit: every row for "全部" or a value that is no whole number, never below 0.
qsizetype rowLimit(const QString& option, qsizetype rows)
{
    static const QRegularExpression whole(u"^[+-]?[0-9]+$"_s);
    if (option == u"全部"_s || !whole.match(option).hasMatch())
        return rows;
    bool ok = false;
    const qlonglong value = option.toLongLong(&ok);
    if (!ok)
        return option.startsWith(u'-') ? 0 : rows;
    return std::clamp<qlonglong>(value, 0, rows);
}

} // namespace

//! The monitors of one run: each reports its outcome here when it ends.
class FolderBatchMonitors : public QObject
{
    Q_OBJECT
public:
    QList<bool> outcomes; //!< finished and not yet collected
    int running = 0;
Q_SIGNALS:
    void finished();
};

void AppModel::updateSongRow(int index, const std::function<void(SongItem&)>& change)
{
    // Rows are addressed by position; a list chosen anew meanwhile may be shorter.
    if (index < 0 || index >= songs->size())
        return;
    QList<SongItem> rows = songs;
    change(rows[index]);
    songs = std::move(rows);
}

void AppModel::chooseSource()
{
    const QString folder = m_env.desktop->chooseFolder(u"选择歌词文件夹"_s, false, QString());
    if (folder.isEmpty())
        return;
    sourceFolder = folder;
    if (outputFolder().isEmpty())
        outputFolder = QDir(folder).filePath(u"Quorvel成品"_s);
    detach(listSourceFolder(folder), u"读取歌词目录"_s);
}

QCoro::Task<void> AppModel::listSourceFolder(QString folder)
{
    auto listing = onThreadPool([folder] { return listLyricFiles(folder); });
    QList<QUrl> files;
    try {
        files = (co_await listing).take();
    } catch (const StudioError& e) {
        showGenerationAlert(u"读取歌词目录失败："_s + e.message());
        co_return;
    }
    QList<SongItem> rows;
    for (const QUrl& file : std::as_const(files))
        rows.append(SongItem(file));
    songs = rows;
    summary = u"已找到 %1 个根目录 TXT 文件"_s.arg(rows.size());
    appendLog(u"已读取歌词目录：%1 首（不会读取子文件夹）"_s.arg(rows.size()));
}

void AppModel::chooseOutput()
{
    const QString folder = m_env.desktop->chooseFolder(u"选择成品文件夹"_s, true, QString());
    if (!folder.isEmpty())
        outputFolder = folder;
}

void AppModel::start()
{
    if (!isAuthenticated() || apiKey().isEmpty()) {
        showGenerationAlert(u"请先使用Quorvel网站账号登录"_s);
        return;
    }
    if (songs->isEmpty()) {
        showGenerationAlert(u"请先选择包含 TXT 歌词的文件夹"_s);
        return;
    }
    if (outputFolder().isEmpty()) {
        showGenerationAlert(u"请选择成品文件夹"_s);
        return;
    }
    saveSettings();
    m_env.defaults->setString(u"outputFolder"_s, outputFolder());
    m_stopRequested = false;
    isRunning = true;
    detach(runBatch(), u"批量生成"_s);
}

void AppModel::stop()
{
    m_stopRequested = true;
    summary = u"正在停止；当前请求结束后停止…"_s;
}

QCoro::Task<void> AppModel::runBatch()
{
    try {
        const qint64 balance = co_await fetchBalance();
        balanceText = u"可用积分："_s + QString::number(balance);
    } catch (const StudioError& e) {
        showGenerationAlert(u"QuorvelAPI连接或密钥验证失败："_s + e.message());
        isRunning = false;
        co_return;
    }

    const qsizetype limit = rowLimit(countOption(), songs->size());
    const QString output = outputFolder();
    if (!QDir().mkpath(output)) {
        showGenerationAlert(u"无法创建成品目录："_s + u"无法创建文件夹：%1"_s.arg(output));
        isRunning = false;
        co_return;
    }

    auto monitors = std::make_shared<FolderBatchMonitors>();
    qsizetype unsubmitted = 0; // rows left when the login ended
    bool loginEnded = false;
    int submitted = 0;
    int succeeded = 0;
    int submissionFailures = 0;
    int monitorFailures = 0;
    auto collectOne = [&monitors, &succeeded, &monitorFailures] {
        (monitors->outcomes.takeFirst() ? succeeded : monitorFailures) += 1;
    };

    for (qsizetype i = 0; i < limit && !m_stopRequested; ++i) {
        const QDateTime rowStart = QDateTime::currentDateTimeUtc();
        if (i >= songs->size())
            break; // the rows were replaced by a shorter list
        const SongItem row = songs->at(i);
        const QString title = row.title();
        const QString recordID = FileIO::newUuid();
        const int index = int(i);
        updateSongRow(index, [](SongItem& r) { r.status = SongItemStatus::submitting; });
        summary = u"提交 %1/%2：《%3》"_s.arg(i + 1).arg(limit).arg(title);

        QString failure;
        bool refusedLogin = false;
        bool lostAnswer = false;
        bool recorded = false;
        try {
            const QString path = row.url.toLocalFile();
            auto reading = onThreadPool([path] { return readLyrics(path); });
            const QString lyrics = (co_await reading).take();
            if (lyrics.trimmed().isEmpty())
                throw PelinoAppError(u"歌词文件为空"_s);
            // The record's first write holds all a restart needs: a program ended before it leaves the file
            // without a record, one ended after it leaves a song that a sync re-submits under the same id (not
            // charged again) and finishes. A record saved before the text was read would be picked by nothing.
            GenerationRecord record {recordID, title, GenerationStatus::submitting, rowStart};
            record.lyrics = lyrics;
            record.processingStartedAt = QDateTime::currentDateTimeUtc();
            record.dailyStyle = style();
            record.workflow = true;
            insertRecord(std::move(record));
            saveGenerationRecords();
            recorded = true;

            QString taskId;
            {
                // The polling loop leaves the record to this submission until it has its task id.
                m_activeRecordSyncs.insert(recordID);
                const auto submitted = qScopeGuard([this, recordID] { m_activeRecordSyncs.remove(recordID); });
                taskId = co_await generate(title, lyrics, recordID, std::nullopt, std::nullopt);
            }
            keepTaskId(recordID, taskId);
            updateSongRow(index, [taskId](SongItem& r) {
                r.taskId = taskId;
                r.status = SongItemStatus::submitted;
            });
            ++submitted;
            appendLog(u"📤 %1/%2《%3》已提交到QuorvelAPI，任务：%4"_s.arg(i + 1).arg(limit).arg(title, taskId));
            ++monitors->running;
            detach(runMonitor(monitors, index, recordID, taskId, output), u"跟踪《%1》"_s.arg(title));
            if (monitors->running + monitors->outcomes.size() >= maxOpenMonitors) {
                while (monitors->outcomes.isEmpty()) {
                    SignalWait finished(monitors.get(), &FolderBatchMonitors::finished);
                    co_await finished;
                }
                collectOne();
            }
        } catch (const StudioError& e) {
            failure = e.message();
            // A file that could not be read has no record yet: the failure below is its first write.
            if (!recorded)
                insertRecord(GenerationRecord {recordID, title, GenerationStatus::submitting, rowStart});
            refusedLogin = GenerationFailurePolicy::loginRefused(e);
            // The service may have taken and charged the song: it waits and is asked again under its request id.
            lostAnswer = !refusedLogin && GenerationFailurePolicy::answerLost(e);
            const std::optional<GenerationRecord> snapshot = findRecord(recordID);
            if (lostAnswer && snapshot)
                handleSyncFailure(recordID, *snapshot, e, true);
        }
        if (lostAnswer) {
            const QString status = findRecord(recordID).value_or(GenerationRecord()).status;
            updateSongRow(index, [status](SongItem& r) { r.status = status; });
            appendLog(u"⏳ 《%1》：提交的回答未收到，将按同一请求号再次询问平台"_s.arg(title));
            ++monitors->running;
            detach(runMonitor(monitors, index, recordID, QString(), output), u"跟踪《%1》"_s.arg(title));
        }
        if (refusedLogin) {
            // The refused request cost nothing and the song is not at fault: it goes to the service under the
            // same request id after the next login, followed like the submitted rows. The rows after it would
            // only be refused too, so submitting stops here.
            updateSongRow(index, [](SongItem& r) { r.status = SongItemStatus::awaitingLogin; });
            const QString tags = style();
            if (updateRecord(recordID, [tags](GenerationRecord& r) {
                    r.workflow = true;
                    r.dailyStyle = tags;
                    r.status = GenerationStatus::awaitingSubmission;
                    r.error.reset();
                    // Its time limit starts when it is submitted after the new login.
                    r.processingStartedAt.reset();
                }))
                saveGenerationRecords();
            appendLog(
                u"⏸ 《%1》：登录已失效，重新登录后提交；其余文件不再提交"_s.arg(title));
            loginEnded = true;
            unsubmitted = limit - i - 1;
            ++monitors->running;
            detach(runMonitor(monitors, index, recordID, QString(), output), u"跟踪《%1》"_s.arg(title));
            break;
        }
        if (!failure.isEmpty() && !lostAnswer) {
            updateSongRow(index, [failure](SongItem& r) { r.status = SongItemStatus::submitFailed(failure); });
            const QString tags = style();
            if (updateRecord(recordID, [failure, tags](GenerationRecord& r) {
                    r.workflow = true;
                    r.dailyStyle = tags;
                    r.status = GenerationStatus::awaitingAutoRetry;
                    r.error = failure;
                }))
                saveGenerationRecords();
            startRecordPolling();
            ++submissionFailures;
            appendLog(u"❌ 《%1》：%2"_s.arg(title, failure));
        }

        if (i + 1 < limit && !m_stopRequested) {
            const double elapsed = double(rowStart.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
            const double wait = std::max(0.0, double(submitInterval()) - elapsed);
            summary = u"已提交 %1/%2，按 %3 秒间隔继续提交"_s.arg(submitted).arg(limit).arg(submitInterval());
            if (wait > 0) {
                try {
                    co_await sleepFor(std::chrono::milliseconds(qint64(wait * 1000.0)), CancelToken());
                } catch (const CancelledError&) {
                    // Nothing cancels the pause; the loop goes on.
                }
            }
        }
    }

    const QString loginNote = loginEnded ? u"；Quorvel账号登录已失效，未提交 %1 首"_s.arg(unsubmitted) : QString();
    bool collected = false;
    bool loginLapsed = loginEnded; // the songs waited for a new login meanwhile
    // While logged out the monitors ask nothing: the line says so, and what brings the songs on.
    const auto monitoringLine = [&] {
        const QString progress = collected
            ? u"已提交 %1 首；已完成 %2，失败 %3"_s.arg(submitted).arg(succeeded).arg(submissionFailures + monitorFailures)
            : u"已提交 %1 首"_s.arg(submitted);
        if (!isAuthenticated())
            return progress + (loginEnded ? loginNote : u"；Quorvel账号登录已失效"_s) + u"；重新登录后继续生成和下载"_s;
        if (collected)
            return progress + loginNote;
        return progress + (loginLapsed ? u"，重新登录后继续生成和下载中…"_s : u"，后台并行生成和下载中…"_s) + loginNote;
    };
    const Subscription loginWatch = isAuthenticated.observe(this, [&](const bool& loggedIn, const bool&) {
        if (!loggedIn && !loginLapsed) {
            loginLapsed = true;
            appendLog(u"⏸ Quorvel账号登录已失效：已提交的歌曲暂停生成和下载，重新登录后继续"_s);
        }
        if (!m_stopRequested)
            summary = monitoringLine();
    });
    summary = monitoringLine();
    while (monitors->running > 0 || !monitors->outcomes.isEmpty()) {
        while (monitors->outcomes.isEmpty()) {
            SignalWait finished(monitors.get(), &FolderBatchMonitors::finished);
            co_await finished;
        }
        collectOne();
        collected = true;
        summary = monitoringLine();
    }

    isRunning = false;
    summary = (m_stopRequested || loginEnded ? u"已停止"_s : u"批量完成"_s)
        + u"：成功 %1，失败 %2"_s.arg(succeeded).arg(submissionFailures + monitorFailures) + loginNote;
    appendLog(summary() + u"。成品目录："_s + displayPath(output));
}

QCoro::Task<void> AppModel::runMonitor(
    std::shared_ptr<FolderBatchMonitors> monitors, int index, QString recordID, QString jobId, QString output)
{
    const QPointer<AppModel> alive(this);
    bool succeeded = false;
    try {
        succeeded = co_await monitorAndDownload(index, recordID, jobId, output);
    } catch (const std::exception& e) {
        if (alive)
            appendLog(u"⚠️ 跟踪生成记录失败：%1"_s.arg(QString::fromUtf8(e.what())));
    }
    --monitors->running;
    monitors->outcomes.append(succeeded);
    Q_EMIT monitors->finished();
}

QCoro::Task<bool> AppModel::monitorAndDownload(int index, QString recordID, QString jobId, QString output)
{
    Q_UNUSED(jobId) // synchronisation finds the task in the record
    Q_UNUSED(output) // and decides the song folder itself
    const QPointer<AppModel> alive(this);
    const QString tags = style();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (updateRecord(recordID, [tags, now](GenerationRecord& r) {
            r.workflow = true;
            r.dailyStyle = tags;
            // A song still to be submitted (refused with the ended login) starts its clock at its submission.
            if (!r.processingStartedAt && r.apiJobId)
                r.processingStartedAt = now;
        }))
        saveGenerationRecords();

    for (;;) {
        if (m_stopRequested) {
            const QDateTime stoppedAt = QDateTime::currentDateTimeUtc();
            if (updateRecord(recordID, [stoppedAt](GenerationRecord& r) {
                    r.status = GenerationStatus::stopped;
                    r.error.reset();
                    r.finishedAt = stoppedAt;
                }))
                saveGenerationRecords();
            co_return false;
        }
        // While logged out nothing is asked: the song waits for the next login, its row as it is.
        if (!isAuthenticated()) {
            try {
                co_await sleepFor(m_env.timing.recordPollInterval, CancelToken());
            } catch (const CancelledError&) {
                // Nothing cancels the pause.
            }
            if (!alive)
                co_return false;
            continue;
        }
        co_await syncRecord(recordID);
        if (!alive)
            co_return false;
        const std::optional<GenerationRecord> record = findRecord(recordID);
        if (!record)
            co_return false;
        const QString status = record->status;
        updateSongRow(index, [status](SongItem& r) { r.status = status; });
        if (status == GenerationStatus::succeeded) {
            const QString first = record->audioFiles.value(0);
            updateSongRow(index, [first](SongItem& r) { r.localFile = first; });
            co_return true;
        }
        if (status == GenerationStatus::skipped || status == GenerationStatus::stopped)
            co_return false;
        try {
            co_await sleepFor(m_env.timing.recordPollInterval, CancelToken());
        } catch (const CancelledError&) {
            // Nothing cancels the pause.
        }
        if (!alive)
            co_return false;
    }
}

#include "folder_batch.moc"
