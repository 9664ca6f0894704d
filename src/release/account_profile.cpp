/*
 * Keeps the editable profile fields and the stored record of the selected account in step.
 * Assigning a field runs the observers set up by observeMirrors, and saveCurrentProfile then
 * copies the fields into the record and persists the account list; loadProfile goes the other way.
 * Both depend on selectedAccountID to find the record. The shared flag switchingAccount suspends
 * saving and contract invalidation while several fields are replaced together.
 */
#include "release/fanqie_upload_manager.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 defaultCoverSize = 1440;

// Forces the limit into 1 to 100: 0 becomes 1 and 250 becomes 100. It is applied on load and on
// save, but saving does not put the clamped number back into the field.
qint64 clampedSongLimit(qint64 limit)
{
    return std::clamp<qint64>(limit, 1, 100);
}

// The observer ignores the assigned value, because the save method reads the fields again and
// writes the whole profile.
template <typename T>
void saveOnAssign(Published<T>& mirror, FanqieUploadManager* manager, void (FanqieUploadManager::*save)())
{
    mirror.observe(manager, [manager, save](const T&, const T&) { (manager->*save)(); }).keepWhileReceiverLives();
}

} // namespace

void FanqieUploadManager::observeMirrors()
{
    // The signing settings first invalidate a prepared contract, then save like every other mirror.
    authorizationMode.observe(this, [this](const QString& value, const QString& old) {
        // Assigning the same mode keeps a prepared contract. The flag matters because
        // selectAccount restores contractReady before loadProfile assigns these settings, which
        // would otherwise clear it again.
        if (!switchingAccount && value != old)
            contractReady = false;
    }).keepWhileReceiverLives();
    signingIdentity.observe(this, [this](const QString& value, const QString& old) {
        if (!switchingAccount && value != old)
            contractReady = false;
    }).keepWhileReceiverLives();
    signingCompany.observe(this, [this](const QString&, const QString&) {
        if (!switchingAccount)
            contractReady = false;
    }).keepWhileReceiverLives();

    const auto save = &FanqieUploadManager::saveCurrentProfile;
    saveOnAssign(accountLabel, this, save);
    saveOnAssign(artist, this, save);
    saveOnAssign(selectedMusicianID, this, save);
    saveOnAssign(lyricist, this, save);
    saveOnAssign(composer, this, save);
    saveOnAssign(producer, this, save);
    saveOnAssign(coverPath, this, save);
    saveOnAssign(releaseCoverSize, this, save);
    saveOnAssign(automaticQueue, this, save);
    saveOnAssign(randomNaming, this, save);
    saveOnAssign(suffixPoolText, this, save);
    saveOnAssign(firstVersionSuffix, this, save);
    saveOnAssign(secondVersionSuffix, this, save);
    saveOnAssign(albumSongLimit, this, save);
    saveOnAssign(isAIWork, this, save);
    saveOnAssign(fastReleaseMode, this, save);
    saveOnAssign(keepElectronicSignPage, this, save);
    saveOnAssign(automaticSubmit, this, save);
    saveOnAssign(useAccountSelf, this, save);
    saveOnAssign(authorizationMode, this, save);
    saveOnAssign(signingIdentity, this, save);
    saveOnAssign(signingCompany, this, save);
}

void FanqieUploadManager::loadProfile()
{
    // With no matching account the fields keep their present values.
    const auto found = std::find_if(accounts->cbegin(), accounts->cend(),
        [this](const FanqieAccount& a) { return a.id == selectedAccountID.get(); });
    if (found == accounts->cend())
        return;
    const FanqieAccount a = *found; // the assignments below must not read through a changing list

    // Without the flag, assigning the label would already save, and the previous account's
    // remaining fields would land in the newly selected record.
    switchingAccount = true;
    accountLabel = a.label;
    artist = a.musicianName;
    selectedMusicianID = a.musicianID;
    lyricist = a.lyricist;
    composer = a.composer;
    producer = a.producer.value_or(QString());
    coverPath = a.coverPath;
    std::optional<qint64> size;
    // The cover size is kept per musician rather than on the account; no profile under this ID, or
    // a profile without a size, gives the default.
    if (a.musicianProfiles && a.musicianProfiles->contains(a.musicianID))
        size = a.musicianProfiles->value(a.musicianID).coverSize;
    releaseCoverSize = size.value_or(defaultCoverSize);
    // The switch has no stored value of its own: it is on when a start time exists.
    automaticQueue = a.automaticQueueSince.has_value();
    // An absent setting counts as off here, while those read with value_or(true) count as on.
    automaticSubmit = a.automaticSubmit == true;
    useAccountSelf = a.useAccountSelf == true;
    randomNaming = a.randomNaming.value_or(true);
    suffixPoolText = a.suffixPool.value_or(ReleaseNaming::scriptSuffixes()).join(u'\n');
    firstVersionSuffix = a.firstVersionSuffix.value_or(QString());
    secondVersionSuffix = a.secondVersionSuffix.value_or(u"回响版"_s);
    // No stored limit gives 10; a stored one is clamped, so 500 loads as 100.
    albumSongLimit = a.albumSongLimit ? clampedSongLimit(*a.albumSongLimit) : 10;
    isAIWork = a.isAIWork == true;
    fastReleaseMode = a.fastReleaseMode.value_or(true);
    keepElectronicSignPage = a.keepElectronicSignPage.value_or(true);
    // Everything but nonexclusive, an absent value included, loads as exclusive.
    authorizationMode = a.authorizationMode == AuthorizationMode::nonexclusive ? AuthorizationMode::nonexclusive
                                                                               : AuthorizationMode::exclusive;
    signingIdentity = a.signingIdentity.value_or(u"personal"_s);
    signingCompany = a.signingCompany.value_or(QString());
    portalAccountName = a.portalName;
    // Saving checks the artist and ID against this list, so the flag stays set until it is
    // replaced; a save before that would compare them with the previous account's musicians and
    // drop the ID.
    musicianCandidates = a.musicians.value_or(QList<FanqieMusician>());
    switchingAccount = false;
}

void FanqieUploadManager::saveCurrentProfile()
{
    if (switchingAccount)
        return;
    // Finds a position rather than an iterator, since the change below is made through the list
    // that modify hands over.
    const qsizetype index = [this] {
        for (qsizetype i = 0; i < accounts->size(); ++i) {
            if (accounts->at(i).id == selectedAccountID.get())
                return i;
        }
        return qsizetype(-1);
    }();
    if (index < 0)
        return;

    // The musician counts as confirmed only when the collected list holds exactly this id and name.
    QString confirmedID;
    for (const FanqieMusician& m : musicianCandidates.get()) {
        if (m.id == selectedMusicianID.get() && m.name == artist.get()) {
            confirmedID = m.id;
            break;
        }
    }

    accounts.modify([&](QList<FanqieAccount>& list) {
        FanqieAccount& a = list[index];
        a.label = accountLabel;
        a.musicianName = artist;
        // Empty when unconfirmed, so typing another artist name clears the stored ID although
        // selectedMusicianID keeps its value.
        a.musicianID = confirmedID;
        a.lyricist = lyricist;
        a.composer = composer;
        a.producer = producer.get();
        a.coverPath = coverPath;
        // An unconfirmed empty artist would otherwise create a profile under an empty key.
        if (!artist->isEmpty()) {
            if (!a.musicianProfiles)
                a.musicianProfiles = QMap<QString, FanqieMusicProfile>();
            // A confirmed musician is filed by ID, another artist by name. selectMusician looks up
            // both in that order, so credits saved under a name are still found when a musician of
            // that name is chosen later.
            const QString key = confirmedID.isEmpty() ? artist.get() : confirmedID;
            a.musicianProfiles->insert(key,
                FanqieMusicProfile {.lyricist = lyricist,
                    .composer = composer,
                    .producer = producer,
                    .coverPath = coverPath,
                    .coverSize = releaseCoverSize.get()});
        }
        a.automaticSubmit = automaticSubmit.get();
        a.randomNaming = randomNaming.get();
        a.suffixPool = suffixPool();
        a.firstVersionSuffix = firstVersionSuffix.get();
        a.secondVersionSuffix = secondVersionSuffix.get();
        a.albumSongLimit = clampedSongLimit(albumSongLimit);
        a.isAIWork = isAIWork.get();
        a.fastReleaseMode = fastReleaseMode.get();
        a.keepElectronicSignPage = keepElectronicSignPage.get();
        a.useAccountSelf = useAccountSelf.get();
        a.authorizationMode = authorizationMode.get();
        a.signingIdentity = signingIdentity.get();
        a.signingCompany = signingCompany.get();
        // The moment marks when the automatic queue was last switched on.
        if (!automaticQueue)
            a.automaticQueueSince.reset();
        else if (!a.automaticQueueSince)
            a.automaticQueueSince = QDateTime::currentDateTimeUtc();
    });
    persistAccounts();
}
