/*
 * Chooses and applies the suffixes that tell a song's versions apart. The free functions work on
 * plain text: suffixes are normalised first, then compared, drawn or put behind the base title.
 * The job methods write a choice into a job, but only while it still waits for its name. The
 * manager methods gather the suffixes a record already uses under one account, so that a new or
 * renamed version is checked against them, and they leave the jobs alone while an upload is
 * working or starting.
 */
#include "release/release_naming.h"

#include "release/fanqie_records.h"
#include "release/fanqie_upload_manager.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// needsCheck is left out here, although restoreFirstVersionNames accepts it.
bool isWaitingForName(const FanqieUploadJob& job)
{
    // A job the site may hold keeps the name it was submitted under: the works list is searched by it.
    return !job.officialWorkID && !job.submissionMarkedAt
        && (job.state == FanqieJobState::waitingUpload || job.state == FanqieJobState::incomplete
            || job.state == FanqieJobState::preflightPassed);
}

} // namespace

namespace ReleaseNaming {

const QStringList& scriptSuffixes()
{
    static const QStringList pool {u"DJ版"_s, u"DJ舞曲"_s, u"dj金曲"_s, u"广场舞金曲"_s, u"DJ广场舞"_s, u"广场舞版"_s,
        u"车载DJ"_s, u"伤感版"_s, u"深情版"_s};
    return pool;
}

QString suffix(const QString& text)
{
    // Brackets go wherever they stand, so "（DJ版）", "(DJ版)" and " DJ版 " all become "DJ版" and
    // compare as equal.
    QString s = text;
    s.remove(u'（').remove(u'）').remove(u'(').remove(u')');
    return s.trimmed();
}

std::optional<QString> randomSuffix(const QSet<QString>& excluding, const QStringList& pool, QRandomGenerator* random)
{
    // Exclusions are normalised like the pool entries; otherwise an excluded "（DJ版）" would not
    // stop "DJ版" from being drawn.
    QSet<QString> excluded;
    for (const QString& text : excluding)
        excluded.insert(suffix(text));
    QStringList candidates;
    for (const QString& entry : pool) {
        const QString s = suffix(entry);
        if (!s.isEmpty() && s != noSuffixWord && !excluded.contains(s))
            candidates.append(s);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    // bounded(n) yields 0 to n - 1, so with three candidates the index is 0, 1 or 2; the empty
    // case has returned above.
    return candidates.at(random->bounded(static_cast<int>(candidates.size())));
}

std::optional<QString> nextSuffix(bool random, const QString&, const QString& second, qint64 version,
    const QSet<QString>& used, const QStringList& pool, QRandomGenerator* generator)
{
    // The empty suffix is a real answer here, meaning the plain title, while nullopt means that no
    // name is free. A null and an empty QString are equal, so either form in the set counts as
    // used.
    if (version == 0)
        return used.contains(QString()) ? std::nullopt : std::optional<QString>(QString());
    if (random)
        return randomSuffix(used, pool, generator);
    const QString s = suffix(second);
    if (s.isEmpty())
        return std::nullopt;
    for (const QString& text : used) {
        if (suffix(text) == s)
            return std::nullopt;
    }
    return s;
}

bool pair(const QString&, const QString& second)
{
    // The first suffix plays no part, because version 0 goes without one.
    return !suffix(second).isEmpty();
}

QString title(const QString& base, const QString& suffixText)
{
    const QString b = base.trimmed();
    const QString s = suffix(suffixText);
    // For example, " 晚风 " with "(DJ版)" gives "晚风（DJ版）", and with "()" just "晚风".
    return s.isEmpty() ? b : b + u"（"_s + s + u"）"_s;
}

QMap<QString, QString> uploadNames(const QString& base, const QString& audioExtension, const QString& coverName)
{
    // Only half-width brackets take their content with them: "晚风 (Live)" becomes "晚风", while
    // "晚风（DJ版）" loses just the brackets and becomes "晚风DJ版".
    static const QRegularExpression note(u"\\([^)]*\\)"_s);
    static const QRegularExpression notLetterOrNumber(u"[^\\p{L}\\p{N}]"_s);
    QString n = base;
    n.remove(note).remove(notLetterOrNumber);
    // A title made only of symbols or a bracketed note would leave a file name with nothing before
    // the dot.
    if (n.isEmpty())
        n = u"歌曲"_s;
    return {{u"audio"_s, n + u"."_s + audioExtension}, {u"lyric"_s, n + u".txt"_s}, {u"cover"_s, coverName}};
}

bool hasPlaceholderSuffix(const QString& title)
{
    // At least one digit is needed, and nothing may follow the closing bracket: "晚风（后缀2）" matches,
    // "晚风（后缀）" does not.
    static const QRegularExpression placeholder(u"[（(]后缀[0-9]+[）)]$"_s);
    return placeholder.match(title).hasMatch();
}

QStringList parsePool(const QString& text)
{
    static const QRegularExpression lineBreak(u"\\r\\n|[\\n\\r\\x{2028}\\x{2029}\\x{0085}\\x{000B}\\x{000C}]"_s);
    QStringList pool;
    for (const QString& line : text.split(lineBreak)) {
        // Normalising before the lookup makes "DJ版" and "（DJ版）" on two lines one entry.
        const QString s = suffix(line);
        if (!s.isEmpty() && !pool.contains(s))
            pool.append(s);
    }
    return pool;
}

} // namespace ReleaseNaming

void FanqieUploadJob::applyRandomNaming(
    const QSet<QString>& excluding, const QStringList& pool, QRandomGenerator* random)
{
    if (!isWaitingForName(*this))
        return;
    QString chosen;
    // Version 0 makes no draw: it takes the empty suffix, or stays unchanged when that one is
    // excluded.
    if (version == 0) {
        if (excluding.contains(QString()))
            return;
    } else {
        const std::optional<QString> drawn = ReleaseNaming::randomSuffix(excluding, pool, random);
        if (!drawn)
            return;
        chosen = *drawn;
    }
    // The base must be kept before the title is overwritten. Later namings start from it, so
    // "晚风（DJ版）" redrawn as "伤感版" becomes "晚风（伤感版）" rather than carrying both suffixes.
    baseTitle = baseTitle.value_or(title);
    namingSuffix = chosen;
    title = ReleaseNaming::title(*baseTitle, chosen);
}

void FanqieUploadJob::applyNaming(const QString&, const QString& second)
{
    if (!isWaitingForName(*this))
        return;
    // An empty second suffix leaves version 0 unnamed as well, since this check comes before the
    // version is looked at.
    const QString s = ReleaseNaming::suffix(second);
    if (s.isEmpty())
        return;
    baseTitle = baseTitle.value_or(title);
    namingSuffix = version == 0 ? QString() : s;
    title = ReleaseNaming::title(*baseTitle, *namingSuffix);
}

QStringList FanqieUploadManager::suffixPool() const
{
    return ReleaseNaming::parsePool(suffixPoolText);
}

std::optional<QString> FanqieUploadManager::suffixForNewVersion(
    const QString& recordID, const QString& accountID, qint64 version, const QList<FanqieUploadJob>& madeNow)
{
    const auto account = std::find_if(
        accounts->cbegin(), accounts->cend(), [&accountID](const FanqieAccount& a) { return a.id == accountID; });
    if (account == accounts->cend())
        return std::nullopt;
    QSet<QString> used;
    for (const qsizetype position : m_jobIndex.ofRecord(jobs, recordID)) {
        const FanqieUploadJob& job = jobs->at(position);
        if (job.accountID == accountID)
            used.insert(job.usedSuffix());
    }
    // Jobs made in the same go count as well, so two versions created together do not get the same
    // suffix.
    for (const FanqieUploadJob& job : madeNow) {
        if (job.recordID == recordID && job.accountID == accountID)
            used.insert(job.usedSuffix());
    }
    // An account without settings of its own draws at random from the built-in pool.
    return ReleaseNaming::nextSuffix(account->randomNaming.value_or(true), QString(),
        account->secondVersionSuffix.value_or(u"后缀2"_s), version, used,
        account->suffixPool.value_or(ReleaseNaming::scriptSuffixes()), m_random);
}

void FanqieUploadManager::restoreFirstVersionNames()
{
    if (isWorking || uploadStarting)
        return;
    int count = 0;
    jobs.modify([this, &count](JobList& list) {
        const auto restorable = [this](const FanqieUploadJob& job) {
            const bool waiting = job.state == FanqieJobState::waitingUpload || job.state == FanqieJobState::needsCheck
                || job.state == FanqieJobState::incomplete || job.state == FanqieJobState::preflightPassed;
            // Without a stored base title there is nothing to restore, and the dereference below
            // relies on this check.
            return job.accountID == selectedAccountID.get() && job.version == 0 && !job.officialWorkID
                && !job.submissionMarkedAt && waiting && job.baseTitle;
        };
        list.updateWhere(restorable, [&](FanqieUploadJob& job) {
            job.title = *job.baseTitle;
            job.namingSuffix = QString();
            // The name has changed, so a job that had passed preflight goes back to waiting for
            // it.
            job.state = FanqieJobState::waitingUpload;
            job.detail = u"版本1恢复原歌名，等待正式预检"_s;
            ++count;
        });
    });
    persist();
    message = u"已恢复 %1 个版本1原歌名；版本2需设置正式后缀"_s.arg(count);
}

void FanqieUploadManager::applyPendingNaming()
{
    if (isWorking || uploadStarting)
        return;
    // In fixed mode this guarantees a non-empty suffix for the later versions named below.
    if (!randomNaming && !ReleaseNaming::pair(firstVersionSuffix, secondVersionSuffix)) {
        message = u"两个版本的自定义后缀必须不同"_s;
        return;
    }
    auto isPending = [this](const FanqieUploadJob& job) {
        return job.accountID == selectedAccountID.get() && isWaitingForName(job);
    };
    QMap<QString, QSet<QString>> used; // record id -> suffixes of its versions already on their way
    // Pending jobs are left out, because their present names are about to be replaced and should
    // not block the new choice.
    for (const FanqieUploadJob& job : jobs.get()) {
        if (job.accountID == selectedAccountID.get() && !isPending(job))
            used[job.recordID].insert(job.usedSuffix());
    }
    const QStringList pool = suffixPool();
    bool conflict = false;
    jobs.modify([&](JobList& list) {
        list.updateWhere(isPending, [&](FanqieUploadJob& job) {
            // A reference, so each name given is seen by the record's next pending job: once one
            // version takes "DJ版", the next cannot draw it.
            QSet<QString>& taken = used[job.recordID];
            if (randomNaming) {
                job.applyRandomNaming(taken, pool, m_random);
            } else {
                const QString s = job.version == 0 ? QString() : ReleaseNaming::suffix(secondVersionSuffix);
                if (taken.contains(s)) {
                    conflict = true;
                    // Leaves only this job as it was; the remaining pending jobs are still named.
                    return;
                }
                job.applyNaming(firstVersionSuffix, secondVersionSuffix);
            }
            // Read back from the job, so a job that kept its name because the pool had run out
            // still reserves it.
            taken.insert(job.usedSuffix());
        });
    });
    persist();
    message = conflict ? u"自定义后缀与该歌曲已进入发行流程的版本重复，请换一个后缀"_s
                       : u"已更新尚未上传的版本名称；重试时保持名称不变"_s;
}
