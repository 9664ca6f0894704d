/*
 * Adds, selects and deletes release accounts and edits the musicians, credits and cover that
 * belong to them. selectAccount does the central work: it parks the outgoing account's web panel
 * and contract state under the old ID, then restores or rebuilds those of the incoming account and
 * loads its profile. addAccount and deleteAccount rely on it to move the selection. Methods that
 * change the account list, the selection or the musicians refuse to run while work or an upload
 * start is under way. Single field assignments save through their observers, while grouped ones
 * set switchingAccount and write the result explicitly.
 */
#include "release/fanqie_upload_manager.h"

#include "release/automation/account_web_panel.h"
#include "release/automation/chrome_upload_session.h"
#include "release/release_support.h"

#include "platform/user_defaults.h"

#include <QFile>
#include <QImage>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 maxCoverBytes = 10 * 1024 * 1024;
constexpr int minCoverEdge = 1440;

// A job without a pause setting counts as not paused.
bool isReleasedOrPaused(const FanqieUploadJob& job)
{
    return job.isReleased() || job.automaticUploadPaused == true;
}

} // namespace

void FanqieUploadManager::addAccount()
{
    // selectAccount refuses under the same conditions, so without this test a new account could be
    // stored but not selected.
    if (isWorking || uploadStarting || autoProbeInFlight)
        return;
    const FanqieAccount added = FanqieAccount::make(accounts->size() + 1);
    accounts.modify([&added](QList<FanqieAccount>& list) { list.append(added); });
    persistAccounts();
    // Comes after the append because selectAccount rejects an ID that is not in the list.
    selectAccount(added.id);
}

void FanqieUploadManager::selectAccount(const QString& accountID)
{
    const bool known = std::any_of(
        accounts->cbegin(), accounts->cend(), [&accountID](const FanqieAccount& a) { return a.id == accountID; });
    // Selecting the current account again must do nothing, as the steps below would reset its
    // connection status and progress text.
    if (!known || accountID == selectedAccountID.get() || isWorking || uploadStarting || autoProbeInFlight)
        return;

    // Parking uses selectedAccountID as the key, so the panel and the contract state have to be
    // stored before the ID changes.
    if (webView.get())
        accountWebViews.insert(selectedAccountID, webView.get());
    accountContracts.insert(
        selectedAccountID, AccountContract {authorizationJobIDs, contractReady, contractAuthorizationMode});
    selectedAccountID = accountID;
    chromeConnected = false;
    chromeLoginStatus = u"尚未检查登录状态"_s;
    m_env.defaults->setString(u"fanqieSelectedAccountID"_s, accountID);
    // The map holds the panels of the accounts not selected: the incoming one leaves it.
    std::shared_ptr<AccountWebPanel> incoming = accountWebViews.take(accountID);
    if (!incoming)
        incoming = makeWebView(accountID, m_env);
    // Asked before the move, which leaves `incoming` empty.
    const bool loaded = !incoming->url().isEmpty();
    webView = std::move(incoming);
    portalLoaded = loaded;
    focusedJobID = std::nullopt;

    const std::optional<AccountContract> parked
        = accountContracts.contains(accountID) ? std::optional(accountContracts.value(accountID)) : std::nullopt;
    if (parked) {
        authorizationJobIDs = parked->ids;
    } else {
        // With nothing parked, the batch is rebuilt from the account's jobs that await
        // authorization and have no official work ID yet.
        QStringList waiting;
        for (const FanqieUploadJob& job : jobs.get()) {
            if (job.accountID == accountID && job.state == FanqieJobState::awaitingAuthorization && !job.officialWorkID)
                waiting.append(job.id);
        }
        authorizationJobIDs = waiting;
    }
    // A rebuilt batch starts as not ready; only parked state can bring readiness back.
    contractReady = parked && parked->ready;
    if (parked && parked->mode) {
        contractAuthorizationMode = parked->mode;
    } else {
        // The mode is taken from the batch only when its jobs agree: two exclusive jobs give
        // exclusive, one of each kind gives none. Jobs without a mode are ignored.
        QSet<QString> modes;
        for (const FanqieUploadJob& job : jobs.get()) {
            if (authorizationJobIDs.contains(job.id) && job.authorizationMode)
                modes.insert(*job.authorizationMode);
        }
        contractAuthorizationMode = modes.size() == 1 ? std::optional<QString>(*modes.cbegin()) : std::nullopt;
    }
    batchProgress = QString();
    // Needs the new selectedAccountID to find the record. It assigns under switchingAccount, so
    // the contractReady value set above survives.
    loadProfile();
    tellMusicians(u"已切换账号。音乐人资料已载入，点击打开浏览器可继续登录或采集。"_s);
}

bool FanqieUploadManager::deleteAccount(const QString& accountID)
{
    if (isWorking || uploadStarting || autoProbeInFlight)
        return false;
    if (std::none_of(
            accounts->cbegin(), accounts->cend(), [&accountID](const FanqieAccount& a) { return a.id == accountID; }))
        return false;
    for (const FanqieUploadJob& job : jobs.get()) {
        // A paused job does not block deletion, even one that awaits authorization; it is
        // cancelled below with the other unreleased jobs.
        if (job.accountID != accountID || isReleasedOrPaused(job))
            continue;
        if (job.state == FanqieJobState::awaitingAuthorization || job.state == FanqieJobState::processing) {
            tellMusicians(u"该账号还有上传或待签署批次，请先完成或取消后删除。"_s);
            return false;
        }
    }

    // Released jobs keep their state and details as a record. The others are cancelled and also
    // paused.
    jobs.modify([&accountID](JobList& list) {
        const auto unreleased
            = [&accountID](const FanqieUploadJob& job) { return job.accountID == accountID && !job.isReleased(); };
        list.updateWhere(unreleased, [](FanqieUploadJob& job) {
            job.state = FanqieJobState::cancelled;
            job.automaticUploadPaused = true;
            job.detail = u"发行账号已从本地删除，已停止自动发行"_s;
        });
    });
    // Deleting the last account puts a fresh one in its place, so first() below has an element to
    // return.
    accounts.modify([&accountID](QList<FanqieAccount>& list) {
        list.removeIf([&accountID](const FanqieAccount& a) { return a.id == accountID; });
        if (list.isEmpty())
            list.append(FanqieAccount::make(1));
    });
    if (selectedAccountID.get() == accountID)
        selectAccount(accounts->first().id);
    // Its browser and profile folder stay on disk; only this program's connection to them goes.
    if (const std::shared_ptr<ChromeUploadSession> session = chromeSessions.take(accountID))
        session->disconnect();
    // Has to follow selectAccount, which parks the deleted account's panel and contract under its
    // ID when that account was selected.
    accountWebViews.remove(accountID);
    accountContracts.remove(accountID);
    persistAccounts();
    persist();
    tellMusicians(u"账号已从本地列表删除；成品、发行记录和 Chrome 登录资料保留。"_s);
    return true;
}

bool FanqieUploadManager::addKnownMusician(const QString& accountID, const QString& name, const QString& musicianID)
{
    const QString trimmedName = name.trimmed();
    const QString id = musicianID.trimmed();
    const qsizetype index = [this, &accountID] {
        for (qsizetype i = 0; i < accounts->size(); ++i) {
            if (accounts->at(i).id == accountID)
                return i;
        }
        return qsizetype(-1);
    }();
    // The trimmed ID needs at least ten characters, all of them numbers: "1234567890" passes and
    // "123456789" does not. A refusal because of running work shows the same message.
    if (isWorking || uploadStarting || trimmedName.isEmpty() || id.size() < 10
        || !ReleaseSupport::allNumberCharacters(id) || index < 0) {
        tellMusicians(u"请选择账号并填写音乐人名称及官网艺人ID。"_s);
        return false;
    }

    QList<FanqieMusician> musicians = accounts->at(index).musicians.value_or(QList<FanqieMusician>());
    const FanqieMusician added {id, trimmedName};
    // A known ID is overwritten in place, so adding it again with another name renames the entry
    // without moving or doubling it.
    const auto same
        = std::find_if(musicians.begin(), musicians.end(), [&id](const FanqieMusician& m) { return m.id == id; });
    if (same != musicians.end())
        *same = added;
    else
        musicians.append(added);
    accounts.modify([index, &musicians](QList<FanqieAccount>& list) { list[index].musicians = musicians; });
    // The visible list belongs to the selected account, so adding to another account must leave it
    // alone.
    if (accountID == selectedAccountID.get())
        musicianCandidates = musicians;
    persistAccounts();
    tellMusicians(u"音乐人资料已添加；请确保该艺人属于所选番茄账号。"_s);
    return true;
}

void FanqieUploadManager::deleteCollectedMusician(const QString& musicianID)
{
    const auto selected = std::find_if(accounts->cbegin(), accounts->cend(),
        [this](const FanqieAccount& a) { return a.id == selectedAccountID.get(); });
    const auto entry = std::find_if(musicianCandidates->cbegin(), musicianCandidates->cend(),
        [&musicianID](const FanqieMusician& m) { return m.id == musicianID; });
    if (isWorking || uploadStarting || selected == accounts->cend() || entry == musicianCandidates->cend())
        return;
    // Name and index are copied now because `entry` and `selected` point into lists that are
    // replaced below.
    const QString name = entry->name;
    const qsizetype index = selected - accounts->cbegin();

    QList<FanqieMusician> remaining = musicianCandidates;
    remaining.removeIf([&musicianID](const FanqieMusician& m) { return m.id == musicianID; });
    musicianCandidates = remaining;
    accounts.modify([index, &remaining](QList<FanqieAccount>& list) { list[index].musicians = remaining; });
    if (selectedMusicianID.get() == musicianID) {
        // Unguarded, clearing the ID would save at once while the old artist name is still set,
        // and would file the credits under that name. The record is cleared directly instead. The
        // musician's saved profile stays, so selecting the same ID after it is collected again
        // brings the credits back.
        switchingAccount = true;
        selectedMusicianID = QString();
        artist = QString();
        accounts.modify([index](QList<FanqieAccount>& list) {
            list[index].musicianID.clear();
            list[index].musicianName.clear();
        });
        switchingAccount = false;
    }
    persistAccounts();
    tellMusicians(u"已从本地列表删除“%1”；可重新采集恢复，官网资料和已有发行记录不受影响。"_s.arg(name));
}

void FanqieUploadManager::selectMusician(const QString& musicianID)
{
    const auto entry = std::find_if(musicianCandidates->cbegin(), musicianCandidates->cend(),
        [&musicianID](const FanqieMusician& m) { return m.id == musicianID; });
    const auto selected = std::find_if(accounts->cbegin(), accounts->cend(),
        [this](const FanqieAccount& a) { return a.id == selectedAccountID.get(); });
    if (isWorking || uploadStarting || musicianID.isEmpty() || entry == musicianCandidates->cend()
        || selected == accounts->cend())
        return;
    const FanqieMusician musician = *entry;
    const QMap<QString, FanqieMusicProfile> profiles
        = selected->musicianProfiles.value_or(QMap<QString, FanqieMusicProfile>());
    // A profile under the ID wins over one under the name; with neither, the credits and cover
    // path below become empty rather than keep the previous musician's values.
    std::optional<FanqieMusicProfile> profile;
    if (profiles.contains(musicianID))
        profile = profiles.value(musicianID);
    else if (profiles.contains(musician.name))
        profile = profiles.value(musician.name);

    // Turns seven assignments into one save. A save between them could write the previous
    // musician's credits into the new musician's profile.
    switchingAccount = true;
    selectedMusicianID = musicianID;
    artist = musician.name;
    lyricist = profile ? profile->lyricist : QString();
    composer = profile ? profile->composer : QString();
    producer = profile ? profile->producer : QString();
    coverPath = profile ? profile->coverPath : QString();
    releaseCoverSize = profile && profile->coverSize ? *profile->coverSize : 1440;
    switchingAccount = false;
    // Must come after the flag is cleared, since saveCurrentProfile returns at once while it is
    // set.
    saveCurrentProfile();
}

void FanqieUploadManager::useSelectedMusicianAsCredits()
{
    // ID and name must match the same entry, so an artist name edited by hand after the selection
    // is refused.
    const bool confirmed = std::any_of(musicianCandidates->cbegin(), musicianCandidates->cend(),
        [this](const FanqieMusician& m) { return m.id == selectedMusicianID.get() && m.name == artist.get(); });
    if (!confirmed || !ReleaseSupport::allNumberCharacters(selectedMusicianID)) {
        tellMusicians(u"请先从已采集的音乐人列表中选择对应 ID"_s);
        return;
    }
    const QString name = artist;
    lyricist = name;
    composer = name;
    producer = name;
    tellMusicians(u"已按%1（ID %2）填写作词、作曲与制作人，请核对后上传。"_s.arg(name, selectedMusicianID.get()));
}

void FanqieUploadManager::chooseCover()
{
    const std::optional<QString> path
        = m_env.desktop->chooseFile(u"选择番茄音乐上传封面"_s, {u"图片 (*.jpg *.jpeg *.png)"_s});
    if (!path)
        return;
    QFile file(*path);
    bool accepted = false;
    if (file.open(QIODevice::ReadOnly) && file.size() <= maxCoverBytes) {
        // Reads one byte past the limit, so a file that grew after the size test is still
        // recognised as too large.
        const QByteArray bytes = file.read(maxCoverBytes + 1);
        const QImage image = QImage::fromData(bytes);
        // The image must decode and be square: 1440×1440 passes, 1440×1441 and 1439×1439 do not. A
        // refused file leaves the previous cover path in place.
        accepted = file.error() == QFileDevice::NoError && bytes.size() <= maxCoverBytes && !image.isNull()
            && image.width() >= minCoverEdge && image.width() == image.height();
    }
    if (!accepted) {
        message = u"番茄封面请使用不超过 10 MB、至少 1440×1440 的正方形 PNG/JPG；也可留空让软件自动制作。"_s;
        return;
    }
    // The assignment's observer already writes the account back.
    coverPath = *path;
}

// An absent or unknown identity gets the label for a private person, in line with the "personal"
// default in loadProfile.
QString FanqieUploadManager::signingIdentityLabel(const std::optional<QString>& identity)
{
    if (identity == u"soleproprietor"_s)
        return u"个体工商户"_s;
    if (identity == u"company"_s)
        return u"企业"_s;
    return u"个人"_s;
}

QString FanqieUploadManager::authorizationLabel() const
{
    return authorizationMode.get() == AuthorizationMode::nonexclusive ? u"非独家"_s : u"独家"_s;
}

// Describes the batch's contract, which can differ from the mode now chosen in the profile; an
// undecided mode reads as exclusive.
QString FanqieUploadManager::contractAuthorizationLabel() const
{
    return contractAuthorizationMode.get() == AuthorizationMode::nonexclusive ? u"非独家"_s : u"独家"_s;
}
