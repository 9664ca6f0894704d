#include "release/fanqie_upload_manager.h"

#include "records/song_artifact_store.h"
#include "release/release_receipt_store.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Two jobs share an account when both ids are absent or both are equal; an absent one means S for keys.
QString accountOf(const FanqieUploadJob& job, const QString& selected)
{
    return job.accountID.value_or(selected);
}

bool hasBracket(const QString& text)
{
    return text.contains(u'（') || text.contains(u'）') || text.contains(u'(') || text.contains(u')');
}

} // namespace

QList<FanqieUploadJob> FanqieUploadManager::migrateLoadedJobs(const QList<FanqieUploadJob>& decoded)
{
    const QString selected = selectedAccountID;
    const QStringList builtIn = ReleaseNaming::scriptSuffixes();

    QSet<QString> interruptedBatches;
    for (const FanqieUploadJob& job : decoded) {
        if (job.state == FanqieJobState::processing && job.uploadBatchID)
            interruptedBatches.insert(*job.uploadBatchID);
    }

    // Pass 1: repair every job.
    QList<FanqieUploadJob> out;
    out.reserve(decoded.size());
    for (const FanqieUploadJob& original : decoded) {
        FanqieUploadJob job = original;
        if (!job.accountID)
            job.accountID = selected;
        if (job.uploadBatchID && interruptedBatches.contains(*job.uploadBatchID) && !job.isReleased())
            job.automaticUploadPaused = true;
        if (job.state == FanqieJobState::processing) {
            job.state = FanqieJobState::needsCheck;
            job.automaticUploadPaused = true;
            job.detail = u"上次上传中断；请核对番茄草稿或作品记录后再操作，避免重复上传"_s;
        }
        if (!job.baseTitle) {
            // Looks at the list as decoded, so two unnamed versions may draw alike; pass 2 settles that.
            QSet<QString> used;
            for (const FanqieUploadJob& other : decoded) {
                if (other.recordID == job.recordID && other.version != job.version
                    && accountOf(other, selected) == *job.accountID)
                    used.insert(other.usedSuffix());
            }
            job.applyRandomNaming(used, builtIn, m_random);
        }
        const QString name = job.baseTitle.value_or(job.title);
        if (job.lyrics.trimmed().isEmpty()) {
            if (const std::optional<QString> found = findLyrics(name, job.audioPath)) {
                job.lyrics = *found;
                if (job.state == FanqieJobState::waitingUpload || job.state == FanqieJobState::incomplete) {
                    job.state = FanqieJobState::waitingUpload;
                    job.detail = u"已找到同名歌词，等待上传"_s;
                }
            }
        }
        if (QFileInfo(job.audioPath).isFile()) {
            try {
                SongArtifactStore::saveCompanions(name, job.lyrics, QFileInfo(job.audioPath).absolutePath());
            } catch (const StudioError& e) {
                log(u"⚠️ 歌词文件未写入：%1"_s.arg(e.message()));
            }
        }
        ReleaseReceiptStore::restore(job, submissionReceipts);
        out.append(std::move(job));
    }

    // Pass 2: a suffix repeated within one song keeps the first job's; a later name drawn in this load
    // is drawn again.
    QHash<QString, QSet<QString>> usedByRecord;
    for (FanqieUploadJob& job : out) {
        const QString key = accountOf(job, selected) + u":"_s + job.recordID;
        if (!job.namingSuffix)
            continue;
        QSet<QString>& used = usedByRecord[key];
        if (used.contains(*job.namingSuffix)) {
            const auto before = std::find_if(
                decoded.cbegin(), decoded.cend(), [&job](const FanqieUploadJob& d) { return d.id == job.id; });
            if (before == decoded.cend() || !before->baseTitle)
                job.applyRandomNaming(used, builtIn, m_random);
        }
        used.insert(job.usedSuffix());
    }

    // A job the site may hold keeps its submitted name, as one with a work id does.
    auto isSelectedAndOpen = [&selected](const FanqieUploadJob& job) {
        return job.accountID == selected && !job.officialWorkID && !job.submissionMarkedAt;
    };

    // Pass 3: placeholder suffixes and later versions that repeat an earlier version's title.
    if (randomNaming) {
        // The jobs of each song of each account, so that a start costs what the list holds, not its square.
        QHash<std::pair<QString, QString>, QList<qsizetype>> songs;
        for (qsizetype i = 0; i < out.size(); ++i)
            songs[{out.at(i).accountID.value_or(QString()), out.at(i).recordID}].append(i);
        for (qsizetype i = 0; i < out.size(); ++i) {
            const FanqieUploadJob& job = out.at(i);
            if (!isSelectedAndOpen(job) || !uploadableStates().contains(job.state))
                continue;
            const QList<qsizetype>& song = songs.value({job.accountID.value_or(QString()), job.recordID});
            const bool placeholder = ReleaseNaming::hasPlaceholderSuffix(job.title);
            const bool twin = job.version >= 1 && std::any_of(song.cbegin(), song.cend(), [&out, &job](qsizetype k) {
                return out.at(k).version < job.version && out.at(k).title == job.title;
            });
            if (!placeholder && !twin)
                continue;
            QSet<QString> used;
            for (const qsizetype k : song) {
                if (out.at(k).id != job.id)
                    used.insert(out.at(k).usedSuffix());
            }
            FanqieUploadJob& target = out[i];
            target.applyRandomNaming(used, builtIn, m_random);
            target.state = FanqieJobState::waitingUpload;
            target.detail = u"正式随机发行后缀已固定，等待预检"_s;
        }
    }

    // Pass 4: suffixes stored with brackets become clean, with the title in full-width brackets.
    static const QSet<QString> bracketStates {FanqieJobState::waitingUpload, FanqieJobState::incomplete,
        FanqieJobState::preflightPassed, FanqieJobState::needsCheck, FanqieJobState::awaitingWebSubmit,
        FanqieJobState::uploadInChrome};
    for (FanqieUploadJob& job : out) {
        if (!isSelectedAndOpen(job) || !bracketStates.contains(job.state) || !job.namingSuffix
            || !hasBracket(*job.namingSuffix))
            continue;
        const QString old = *job.namingSuffix;
        job.namingSuffix = ReleaseNaming::suffix(old);
        job.title = ReleaseNaming::title(job.baseTitle.value_or(job.title), old);
        job.state = FanqieJobState::waitingUpload;
        job.detail = u"未提交作品名称已规范为中文括号后缀，将重新准备官方上传表单"_s;
    }
    return out;
}
