/*
 * Checks what a release manager makes of its stores when it starts, and how it names the versions
 * of a song. A test writes accounts, jobs or receipts in an old, interrupted or damaged form and
 * then makes the manager, which loads them, migrates them and writes back what it changed. The
 * live job list is then compared with the file, read only after the manager's background writes
 * are done. Job ids such as ACC-R-0 follow from account, record and version, and the receipts and
 * expected lists rely on that form.
 */
#include "record_printing.h"
#include "release/release_receipt_store.h"

#include "release_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Initialised from an inline variable that the header defines earlier in this translation unit, so
// it is ready by the time it is copied here.
const QString account = ReleaseFixture::account;

FanqieAccount storedAccount(const QString& id = account)
{
    return ReleaseFixture::storedAccount(id);
}

// One version of song R of the account, named as creation names it; its audio does not exist.
FanqieUploadJob jobOf(qint64 version, const QString& state, const QString& record = u"R"_s)
{
    // Versions 0, 1 and 2 get no suffix, DJ版 and 伤感版. A higher version would get an empty suffix,
    // because value() returns a default past the end.
    static const QStringList suffixes {QString(), u"DJ版"_s, u"伤感版"_s};
    const QString suffix = suffixes.value(version);
    return FanqieUploadJob {.id = u"%1-%2-%3"_s.arg(account, record).arg(version),
        .accountID = account,
        .recordID = record,
        .version = version,
        .title = ReleaseNaming::title(u"晚风"_s, suffix),
        .audioPath = u"/nonexistent/%1/%2.mp3"_s.arg(record).arg(version),
        .lyrics = u"词"_s,
        .state = state,
        .detail = u"原说明"_s,
        .createdAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC),
        .baseTitle = u"晚风"_s,
        .namingSuffix = suffix};
}

// The same job as the file of an older version held it: no base title and no suffix.
FanqieUploadJob unnamed(FanqieUploadJob job)
{
    // The title goes back to the bare song name as well. An absent suffix is not the same as an
    // empty one: empty means the plain name was chosen, absent means no name was settled yet.
    job.title = u"晚风"_s;
    job.baseTitle.reset();
    job.namingSuffix.reset();
    return job;
}

// An unknown id ends the whole test program, so callers need no check. qFatal() does not return,
// which is why no return follows the loop.
FanqieUploadJob findJob(const JobList& jobs, const QString& id)
{
    for (const FanqieUploadJob& job : jobs) {
        if (job.id == id)
            return job;
    }
    qFatal("no job %s", qPrintable(id));
}

} // namespace

// The private helpers below hand straight on to the fixture, so the tests can call them without
// naming it.
class ReleaseManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void emptyFoldersStoreOneAccount();
    void accountsAreMigratedAtLoad();
    void mirrorsLoadFromTheAccount_data();
    void mirrorsLoadFromTheAccount();
    void mirrorAssignmentsSaveTheAccount();
    void interruptedBatchIsSetAside();
    void receiptsAreAppliedAtLoad();
    void contractModeIsDerived_data();
    void contractModeIsDerived();
    void legacyJobsValueIsReadOnlyWithoutAFile();
    void unreadableStoresAreKeptAside();
    void aYearOfJobsLoadsWholeOrNotAtAll_data();
    void aYearOfJobsLoadsWholeOrNotAtAll();
    void derivedCountsFollowTheSelectedAccount();
    void batchCandidate_data();
    void batchCandidate();
    void migrationNamesUnnamedVersions();
    void migrationRedrawsTheLaterOfTwoEqualSuffixes();
    void migrationFixesPlaceholdersAndTwins_data();
    void migrationFixesPlaceholdersAndTwins();
    void migrationCleansBracketedSuffixes();
    void migrationFindsLyricsAndWritesThemBeside();
    void restoreFirstVersionNames();
    void applyPendingNamingRefusesAConflictingFixedSuffix();
    void applyPendingNamingGivesLaterVersionsDifferentSuffixes();

private:
    // The seed feeds the generator the manager is given for its random suffixes, so a given seed
    // repeats the same draws.
    std::shared_ptr<FanqieUploadManager> makeManager(quint32 seed = 1) { return m_f->makeManager(seed); }
    void storeAccounts(const QList<FanqieAccount>& accounts, const QString& selected = account)
    {
        m_f->storeAccounts(accounts, selected);
    }
    void storeJobs(const QList<FanqieUploadJob>& jobs) { m_f->storeJobs(jobs); }
    QList<FanqieUploadJob> jobsOnDisk() const { return m_f->jobsOnDisk(); }
    QList<FanqieAccount> accountsInDefaults() const { return m_f->storedAccounts(); }
    QString jobsPath() const { return m_f->jobsPath(); }
    QString receiptsPath() const { return m_f->receiptsPath(); }

    std::unique_ptr<ReleaseFixture> m_f;
};

void ReleaseManagerTest::init()
{
    m_f = std::make_unique<ReleaseFixture>();
}

// A first start with nothing stored makes one account and saves it, but writes neither a selected
// account nor a jobs file.
void ReleaseManagerTest::emptyFoldersStoreOneAccount()
{
    const auto manager = makeManager();
    QCOMPARE(manager->accounts->size(), 1);
    QCOMPARE(manager->accounts->first().label, u"番茄账号 1"_s);
    QCOMPARE(manager->selectedAccountID.get(), manager->accounts->first().id);
    QCOMPARE(manager->accountLabel.get(), u"番茄账号 1"_s);
    QCOMPARE(accountsInDefaults(), manager->accounts.get());
    QVERIFY(!m_f->t.defaults().contains(u"fanqieSelectedAccountID"_s));
    // Without the wait, the check for a missing file could pass only because a write had not
    // happened yet.
    manager->waitForJobWrites();
    QVERIFY(!QFileInfo::exists(jobsPath()));
    QVERIFY(manager->jobs->isEmpty());
    QCOMPARE(manager->message.get(), u"登录番茄音乐后，在上传页面选择待上传歌曲。"_s);
}

void ReleaseManagerTest::accountsAreMigratedAtLoad()
{
    FanqieAccount first = storedAccount(u"A1"_s);
    // An absent flag marks an account that has not had its AI setting reset. The load switches
    // that setting off once and sets the flag; the second account has the flag already and keeps
    // its setting.
    first.aiDefaultNoApplied.reset();
    first.isAIWork = true;
    // An entry is dropped if it reads 无后缀版 once outer blanks and one pair of brackets, full-width
    // or ASCII, are taken off. The match is on the whole text, so the entry with X stays, and
    // entries that stay keep their blanks.
    first.suffixPool = QStringList {u"（无后缀版）"_s, u" 深情版 "_s, u"(无后缀版)"_s, u" 无后缀版 "_s, u"无后缀版X"_s};
    FanqieAccount second = storedAccount(u"A2"_s);
    second.isAIWork = true;
    // The selected id names no stored account. The manager falls back to the first one in memory
    // and leaves the stored id as it is.
    storeAccounts({first, second}, u"DELETED"_s);

    const auto manager = makeManager();
    QCOMPARE(manager->selectedAccountID.get(), u"A1"_s);
    QCOMPARE(m_f->t.defaults().string(u"fanqieSelectedAccountID"_s).value_or(QString()), u"DELETED"_s);
    const QList<FanqieAccount> stored = accountsInDefaults();
    QCOMPARE(stored.at(0).isAIWork, std::optional<bool>(false));
    QCOMPARE(stored.at(0).aiDefaultNoApplied, std::optional<bool>(true));
    QCOMPARE(stored.at(0).suffixPool.value(), (QStringList {u" 深情版 "_s, u"无后缀版X"_s}));
    QCOMPARE(stored.at(1).isAIWork, std::optional<bool>(true)); // the operator's choice after the reset
    // Loading the mirrors writes nothing back: the settings the account never had stay absent.
    QVERIFY(!stored.at(0).randomNaming);
    QVERIFY(!stored.at(1).suffixPool);
    QCOMPARE(manager->suffixPoolText.get(), u" 深情版 \n无后缀版X"_s);
}

// A stored limit is brought into 1 to 100 on loading, and an absent one becomes 10. The mode is
// matched with its exact case, so nonExclusive is read as exclusive.
void ReleaseManagerTest::mirrorsLoadFromTheAccount_data()
{
    QTest::addColumn<qint64>("storedLimit"); // -1: absent
    QTest::addColumn<QString>("storedMode"); // empty: absent
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("mode");
    QTest::newRow("limit 0, nonexclusive") << qint64(0) << u"nonexclusive"_s << qint64(1) << u"nonexclusive"_s;
    QTest::newRow("limit 250, mixed case") << qint64(250) << u"nonExclusive"_s << qint64(100) << u"exclusive"_s;
    QTest::newRow("absent") << qint64(-1) << QString() << qint64(10) << u"exclusive"_s;
}

void ReleaseManagerTest::mirrorsLoadFromTheAccount()
{
    QFETCH(qint64, storedLimit);
    QFETCH(QString, storedMode);
    QFETCH(qint64, limit);
    QFETCH(QString, mode);
    FanqieAccount a = storedAccount();
    // The optional is left unset for -1, and likewise for an empty mode below, so the absent row
    // stores neither setting.
    if (storedLimit >= 0)
        a.albumSongLimit = storedLimit;
    if (!storedMode.isEmpty())
        a.authorizationMode = storedMode;
    a.musicianID = u"1234567890"_s;
    // The cover size has to come from the profile filed under the current musician's ID; the
    // account itself is given none.
    a.musicianProfiles = QMap<QString, FanqieMusicProfile> {{u"1234567890"_s, {.coverSize = 3000}}};
    // The queue counts as on because a moment is stored.
    a.automaticQueueSince = QDateTime::currentDateTimeUtc();
    storeAccounts({a});

    const auto manager = makeManager();
    QCOMPARE(manager->albumSongLimit.get(), limit);
    QCOMPARE(manager->authorizationMode.get(), mode);
    QCOMPARE(manager->releaseCoverSize.get(), 3000);
    QVERIFY(manager->automaticQueue.get());
    QCOMPARE(manager->signingIdentity.get(), u"personal"_s);
    QCOMPARE(manager->secondVersionSuffix.get(), u"回响版"_s);
    // The clamped value is not written back: an account stored with 250 still holds 250 after the
    // load, though the manager shows 100.
    QCOMPARE(accountsInDefaults().first().albumSongLimit, a.albumSongLimit);
}

// Assigning a property saves the account at once. The signing settings also decide whether a
// prepared contract still holds, and the ready flag falls when they change.
void ReleaseManagerTest::mirrorAssignmentsSaveTheAccount()
{
    storeAccounts({storedAccount()});
    const auto manager = makeManager();
    manager->lyricist = u"甲"_s;
    QCOMPARE(accountsInDefaults().first().lyricist, u"甲"_s);
    manager->albumSongLimit = 0;
    QCOMPARE(manager->albumSongLimit.get(), 0);
    QCOMPARE(accountsInDefaults().first().albumSongLimit, std::optional<qint64>(1));

    // Set by hand before each group of assignments, since a reset leaves it false and a later
    // check would then prove nothing.
    manager->contractReady = true;
    manager->authorizationMode = u"exclusive"_s; // unchanged
    manager->signingIdentity = u"personal"_s; // unchanged
    QVERIFY(manager->contractReady.get());
    // The company resets the flag even when the same value is assigned, unlike the mode and the
    // identity above.
    manager->signingCompany = QString(); // unchanged, still a reset
    QVERIFY(!manager->contractReady.get());
    manager->contractReady = true;
    manager->signingIdentity = u"company"_s;
    QVERIFY(!manager->contractReady.get());
    QCOMPARE(accountsInDefaults().first().signingIdentity, std::optional<QString>(u"company"_s));
}

// A job still in processing at start means its batch was cut off. That job goes to manual checking
// and is paused; a queued job of the same batch keeps its state but is paused too.
void ReleaseManagerTest::interruptedBatchIsSetAside()
{
    storeAccounts({storedAccount()});
    FanqieUploadJob running = jobOf(0, u"处理中"_s);
    running.uploadBatchID = u"B"_s;
    FanqieUploadJob queued = jobOf(1, u"待上传"_s);
    queued.uploadBatchID = u"B"_s;
    // Belongs to the interrupted batch but is already submitted, so it must come through the load
    // unchanged.
    FanqieUploadJob submitted = jobOf(0, u"已提交"_s, u"S"_s);
    submitted.uploadBatchID = u"B"_s;
    // Waits in another batch with no running job, so it must not be paused.
    FanqieUploadJob otherBatch = jobOf(1, u"待上传"_s, u"S"_s);
    otherBatch.uploadBatchID = u"C"_s;
    storeJobs({running, queued, submitted, otherBatch});

    const auto manager = makeManager();
    const QList<FanqieUploadJob> jobs = manager->jobs->values();
    QCOMPARE(jobs.at(0).state, u"待核对"_s);
    QCOMPARE(jobs.at(0).detail, u"上次上传中断；请核对番茄草稿或作品记录后再操作，避免重复上传"_s);
    QCOMPARE(jobs.at(0).automaticUploadPaused, std::optional<bool>(true));
    QCOMPARE(jobs.at(1).state, u"待上传"_s);
    QCOMPARE(jobs.at(1).automaticUploadPaused, std::optional<bool>(true));
    QCOMPARE(jobs.at(2), submitted);
    QCOMPARE(jobs.at(3), otherBatch);

    // Rewritten at start, with dates as seconds since 2001.
    QCOMPARE(jobsOnDisk(), jobs);
    const QJsonObject first = Json::parseArray(m_f->jobsFile()).first().toObject();
    // The fixed creation time is 2 January 2025, 03:04:05 UTC: 8767 days of 86400 seconds after
    // the start of 2001 plus 11045 seconds, which makes 757479845.
    QCOMPARE(first.value(u"createdAt"_s).toDouble(), 757479845.0);
    QVERIFY(!manager->hasUnresolvedDraft()); // the interrupted job is paused
}

// Receipts override the state stored with a job: confirmed makes it submitted and marked released,
// pending makes it wait for authorisation.
void ReleaseManagerTest::receiptsAreAppliedAtLoad()
{
    storeAccounts({storedAccount()});
    storeJobs({jobOf(0, u"已上架"_s), jobOf(1, u"待上传"_s)});
    // The last entry belongs to no stored job. It changes no job, yet it stays among the receipts,
    // which is why three are expected below.
    TestFiles::write(receiptsPath(), R"({"ACC-R-0":"confirmed","ACC-R-1":"pending","OLD-0":"pending"})");

    const auto manager = makeManager();
    const FanqieUploadJob x = manager->jobs->at(0);
    const FanqieUploadJob y = manager->jobs->at(1);
    QCOMPARE(x.state, u"已提交"_s);
    QCOMPARE(x.releaseMark, std::optional<QString>(u"已发行"_s));
    QCOMPARE(y.state, u"等待授权"_s);
    QCOMPARE(manager->submissionReceipts.size(), 3);
    // The pending job joins the list for signing, although its stored state was only waiting to
    // upload.
    QCOMPARE(manager->authorizationJobIDs, QStringList {u"ACC-R-1"_s});
    QVERIFY(manager->hasUnresolvedDraft());
    QCOMPARE(jobsOnDisk(), manager->jobs.get());
}

// The mode is taken from the waiting jobs that have one. Jobs without a mode do not count against
// it, but two different modes leave none.
void ReleaseManagerTest::contractModeIsDerived_data()
{
    QTest::addColumn<QString>("first"); // empty: no mode
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("expected"); // empty: none
    QTest::newRow("one mode and none") << u"exclusive"_s << QString() << u"exclusive"_s;
    QTest::newRow("two modes") << u"exclusive"_s << u"nonexclusive"_s << QString();
    QTest::newRow("both nonexclusive") << u"nonexclusive"_s << u"nonexclusive"_s << u"nonexclusive"_s;
}

void ReleaseManagerTest::contractModeIsDerived()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, expected);
    storeAccounts({storedAccount(), storedAccount(u"OTHER"_s)});
    FanqieUploadJob a = jobOf(0, u"等待授权"_s);
    FanqieUploadJob b = jobOf(1, u"等待授权"_s);
    if (!first.isEmpty())
        a.authorizationMode = first;
    if (!second.isEmpty())
        b.authorizationMode = second;
    // This job has a work ID and the next one belongs to another account, so neither may be
    // counted. Both are nonexclusive: counting either would turn the first row's single mode into
    // two, and the result would be none.
    FanqieUploadJob bound = jobOf(0, u"等待授权"_s, u"S"_s);
    bound.officialWorkID = u"1234567890"_s;
    bound.authorizationMode = u"nonexclusive"_s;
    FanqieUploadJob elsewhere = jobOf(1, u"等待授权"_s, u"S"_s);
    elsewhere.accountID = u"OTHER"_s;
    elsewhere.authorizationMode = u"nonexclusive"_s;
    storeJobs({a, b, bound, elsewhere});

    const auto manager = makeManager();
    QCOMPARE(manager->authorizationJobIDs, (QStringList {a.id, b.id}));
    // No mode is turned into the empty string, which is how the table writes it.
    QCOMPARE(manager->contractAuthorizationMode->value_or(QString()), expected);
}

// Jobs once kept in the user defaults are read only while no jobs file exists. They are migrated
// like jobs from the file, and the old value stays where it was.
void ReleaseManagerTest::legacyJobsValueIsReadOnlyWithoutAFile()
{
    storeAccounts({storedAccount()});
    const QByteArray legacy = QJsonDocument(FanqieUploadJob::listToJson({jobOf(0, u"处理中"_s)})).toJson();
    m_f->t.defaults().setData(u"fanqieUploadJobs"_s, legacy);
    {
        // The block ends this manager before the file it has written is replaced below.
        const auto manager = makeManager();
        QCOMPARE(manager->jobs->size(), 1);
        QCOMPARE(manager->jobs->first().state, u"待核对"_s);
        QCOMPARE(jobsOnDisk(), manager->jobs.get());
        QCOMPARE(m_f->t.defaults().data(u"fanqieUploadJobs"_s).value(), legacy);
    }

    // A file that reads but does not decode: no jobs, the old value is not consulted, nothing written.
    TestFiles::write(jobsPath(), R"([{"id": 1}])");
    // The old value is still in the defaults here, so an empty job list shows that a file which
    // exists is the only source, even when it does not decode.
    const auto manager = makeManager();
    QVERIFY(manager->jobs->isEmpty());
    QCOMPARE(m_f->jobsFile(), QByteArray(R"([{"id": 1}])"));
}

// A store that cannot be read loads as empty but is not lost: before the manager writes over it,
// its bytes are copied aside under a name containing unreadable.
void ReleaseManagerTest::unreadableStoresAreKeptAside()
{
    // The three stores fail in different ways: a job without its other fields, a receipt that is a
    // number instead of text, and account text cut off in the middle.
    const QByteArray badJobs = R"([{"id": "x"}])";
    const QByteArray badReceipts = R"({"ACC-R-0": 1})";
    const QByteArray badAccounts = "[{\"id\":";
    TestFiles::write(jobsPath(), badJobs);
    TestFiles::write(receiptsPath(), badReceipts);
    m_f->t.defaults().setData(u"fanqieAccounts"_s, badAccounts);

    const auto manager = makeManager();
    QVERIFY(manager->submissionReceipts.isEmpty());
    QCOMPARE(manager->accounts->size(), 1);
    QCOMPARE(m_f->jobsFile(), badJobs); // nothing loaded, nothing written at start
    QVERIFY(!manager->message->isEmpty());

    // There is no job to rename, but the call still saves the empty list, and that save is what
    // must first put the damaged bytes aside.
    manager->restoreFirstVersionNames(); // persists
    const QDir folder(m_f->t.env.appSupportFolder());
    // Returns the copy's bytes only if there is exactly one. With none or several it returns a
    // marker text, so each comparison below checks the count as well.
    auto asideOf = [&folder](const QString& name) {
        const QStringList found = folder.entryList({name + u".unreadable-*"_s}, QDir::Files | QDir::Hidden);
        return found.size() == 1 ? TestFiles::read(folder.filePath(found.first())) : QByteArray("<not one copy>");
    };
    QCOMPARE(asideOf(u"fanqie-upload-jobs.json"_s), badJobs);
    QCOMPARE(asideOf(u"release-receipts.json"_s), badReceipts);
    // The accounts live in the defaults, not in a file, yet their copy goes into the same folder,
    // named after their key.
    QCOMPARE(asideOf(u"fanqieAccounts"_s), badAccounts);
    QCOMPARE(m_f->jobsFile(), QByteArray("[]"));
    // With no receipts to save, no new file takes the place of the damaged one.
    QVERIFY(!QFileInfo::exists(receiptsPath()));
    QCOMPARE(accountsInDefaults(), manager->accounts.get());
    QCOMPARE(m_f->log.filter(u"unreadable-"_s).size(), 3);

    manager->restoreFirstVersionNames(); // once: no second copy
    QCOMPARE(asideOf(u"fanqie-upload-jobs.json"_s), badJobs);
}

void ReleaseManagerTest::aYearOfJobsLoadsWholeOrNotAtAll_data()
{
    // The file holds 4500 jobs, so positions run from 0 to 4499; the broken rows pick one well
    // inside and the very last.
    QTest::addColumn<int>("broken"); // position of the one undecodable job, -1 for none
    QTest::addColumn<bool>("badText"); // the last job's text is not JSON
    QTest::newRow("every job decodes") << -1 << false;
    QTest::newRow("one job in a later slice does not") << 4100 << false;
    QTest::newRow("the very last job does not") << 4499 << false;
    QTest::newRow("the last slice is not JSON") << -1 << true;
}

// A file of thousands of jobs is parsed and decoded in slices: the jobs come back in stored order, and one job
// that does not decode, or text that is not JSON, keeps the whole file from loading, as it does in a short file.
void ReleaseManagerTest::aYearOfJobsLoadsWholeOrNotAtAll()
{
    QFETCH(int, broken);
    QFETCH(bool, badText);
    storeAccounts({storedAccount()});
    QList<FanqieUploadJob> jobs;
    // 2250 songs with two versions each give 4500 jobs with distinct ids, which the order check at
    // the end relies on.
    for (int n = 0; n < 2250; ++n) {
        for (qint64 v = 0; v < 2; ++v)
            jobs.append(jobOf(v, u"已提交"_s, u"R%1"_s.arg(n)));
    }
    QJsonArray stored = FanqieUploadJob::listToJson(jobs);
    // An object with nothing but an id is valid JSON but not a valid job, so parsing succeeds and
    // decoding fails.
    if (broken >= 0)
        stored[broken] = QJsonObject {{u"id"_s, u"x"_s}};
    QByteArray bytes = QJsonDocument(stored).toJson(QJsonDocument::Compact);
    // Slices are half a megabyte: the file is cut at least twice.
    QVERIFY2(bytes.size() > 1024 * 1024, "too short to be read in slices");
    if (badText) {
        // Both quotes of the last job's state dropped: the slices are cut as before, and only the last one fails
        // to parse.
        const QByteArray quoted = u"\"已提交\""_s.toUtf8();
        const qsizetype at = bytes.lastIndexOf(quoted);
        // Makes sure the damage falls in the last tenth of the file, where only the end of the
        // reading can meet it.
        QVERIFY(at > bytes.size() * 9 / 10);
        // Replaces the eleven bytes of the quoted state with the nine between the quotes.
        bytes.replace(at, quoted.size(), quoted.sliced(1, quoted.size() - 2));
    }
    TestFiles::write(jobsPath(), bytes);

    const auto manager = makeManager();
    if (broken >= 0 || badText) {
        QVERIFY(manager->jobs->isEmpty());
        QVERIFY(!manager->message->isEmpty());
        QCOMPARE(m_f->jobsFile(), bytes); // kept as it is until a change has set it aside
        return;
    }
    QCOMPARE(manager->jobs->size(), jobs.size());
    for (qsizetype i = 0; i < jobs.size(); ++i)
        QCOMPARE(manager->jobs->at(i).id, jobs.at(i).id);
    QCOMPARE(m_f->jobsFile(), bytes); // nothing changed: nothing written
}

// The counts cover the selected account only: of the six stored jobs, five are visible, and the
// one under OTHER is not.
void ReleaseManagerTest::derivedCountsFollowTheSelectedAccount()
{
    storeAccounts({storedAccount(), storedAccount(u"OTHER"_s)});
    FanqieUploadJob markedPassed = jobOf(0, u"预检通过"_s, u"M"_s);
    markedPassed.releaseMark = u"已发行"_s;
    FanqieUploadJob elsewhere = jobOf(0, u"待上传"_s, u"E"_s);
    elsewhere.accountID = u"OTHER"_s;
    FanqieUploadJob refused = jobOf(0, u"资料不全"_s, u"F"_s);
    refused.preflightIssues = QStringList {u"本地音频已不存在"_s};
    storeJobs({jobOf(0, u"待重试"_s), jobOf(1, u"资料不全"_s), markedPassed, elsewhere,
        jobOf(0, u"待网页提交"_s, u"W"_s), refused});

    const auto manager = makeManager();
    QCOMPARE(manager->visibleJobs().size(), 5);
    // The retry job and the incomplete job without findings count. The one marked released, the
    // one waiting on the web page and the one refused at preflight do not.
    QCOMPARE(manager->batchReadyCount(), 2);
    QCOMPARE(manager->stagedJobs().size(), 1);
    // The job staged for submission on the web page does not count as an unresolved draft.
    QVERIFY(!manager->hasUnresolvedDraft());
}

// The two answers differ in one row only: a job refused at preflight is passed over by a general
// start but taken when its record is named. A released mark rules a job out either way, while a
// failed mark does not.
void ReleaseManagerTest::batchCandidate_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("mark"); // empty: none
    QTest::addColumn<bool>("findings"); // preflight's findings on the job
    QTest::addColumn<bool>("counted"); // by the start button, and taken by the whole account's start
    QTest::addColumn<bool>("whenNamed"); // taken by a start that names the job's record
    QTest::newRow("waiting") << u"待上传"_s << QString() << false << true << true;
    QTest::newRow("passed") << u"预检通过"_s << QString() << false << true << true;
    QTest::newRow("retry") << u"待重试"_s << QString() << false << true << true;
    QTest::newRow("incomplete, no findings") << u"资料不全"_s << QString() << false << true << true;
    QTest::newRow("refused at preflight") << u"资料不全"_s << QString() << true << false << true;
    QTest::newRow("passed, marked released") << u"预检通过"_s << u"已发行"_s << false << false << false;
    QTest::newRow("marked failed, waiting") << u"待上传"_s << u"发行失败"_s << false << true << true;
    QTest::newRow("submitted") << u"已提交"_s << QString() << false << false << false;
    QTest::newRow("awaiting authorisation") << u"等待授权"_s << QString() << false << false << false;
}

void ReleaseManagerTest::batchCandidate()
{
    QFETCH(QString, state);
    QFETCH(QString, mark);
    QFETCH(bool, findings);
    QFETCH(bool, counted);
    QFETCH(bool, whenNamed);
    FanqieUploadJob job = jobOf(0, state);
    if (!mark.isEmpty())
        job.releaseMark = mark;
    if (findings)
        job.preflightIssues = QStringList {u"缺少歌词 TXT"_s};
    // The check is static and looks at the job alone, so no store or manager is needed.
    QCOMPARE(FanqieUploadManager::batchCandidate(job, false), counted);
    QCOMPARE(FanqieUploadManager::batchCandidate(job, true), whenNamed);
}

// Naming is settled over two starts here: the first names the second version, and only then is the
// plain name free for the first version.
void ReleaseManagerTest::migrationNamesUnnamedVersions()
{
    storeAccounts({storedAccount()});
    storeJobs({unnamed(jobOf(0, u"待上传"_s)), unnamed(jobOf(1, u"待上传"_s))});

    const auto manager = makeManager();
    const FanqieUploadJob v0 = manager->jobs->at(0);
    const FanqieUploadJob v1 = manager->jobs->at(1);
    QVERIFY(ReleaseNaming::scriptSuffixes().contains(v1.namingSuffix.value_or(QString())));
    QCOMPARE(v1.title, u"晚风（%1）"_s.arg(*v1.namingSuffix));
    QCOMPARE(v1.baseTitle, std::optional<QString>(u"晚风"_s));
    // The other version's missing suffix counts as the plain name this version would take.
    QVERIFY(!v0.namingSuffix);
    QVERIFY(!v0.baseTitle);

    // Reads what the first start wrote; makeManager() waits for those writes. The second version
    // now has a stored suffix, so the first gets an empty one, and the second is not drawn again.
    const auto restarted = makeManager();
    QCOMPARE(restarted->jobs->at(0).namingSuffix, std::optional<QString>(QString()));
    QCOMPARE(restarted->jobs->at(1).title, v1.title);
}

void ReleaseManagerTest::migrationRedrawsTheLaterOfTwoEqualSuffixes()
{
    // Both versions draw while looking at the file as stored, so some seeds give them the same suffix.
    storeAccounts({storedAccount()});
    // Each round writes the unnamed jobs again, so every seed draws from the same start. Equal
    // draws must be settled by drawing again, never by leaving a suffix empty.
    for (quint32 seed = 1; seed <= 60; ++seed) {
        storeJobs({jobOf(0, u"待上传"_s), unnamed(jobOf(1, u"待上传"_s)), unnamed(jobOf(2, u"资料不全"_s))});
        const auto manager = makeManager(seed);
        const QString s1 = manager->jobs->at(1).namingSuffix.value_or(QString());
        const QString s2 = manager->jobs->at(2).namingSuffix.value_or(QString());
        // The seed is part of the failure text, so a failing draw can be repeated.
        QVERIFY2(!s1.isEmpty() && !s2.isEmpty() && s1 != s2, qPrintable(u"seed %1: %2 / %3"_s.arg(seed).arg(s1, s2)));
    }

    // A later job whose name was stored keeps it, even though the suffix repeats.
    FanqieUploadJob stored = jobOf(2, u"待上传"_s);
    // Gives version 2 the suffix version 1 already has. Both were stored, not drawn in this load,
    // so neither is changed.
    stored.namingSuffix = u"DJ版"_s;
    storeJobs({jobOf(1, u"待上传"_s), stored});
    const auto manager = makeManager();
    QCOMPARE(manager->jobs->at(1).namingSuffix, std::optional<QString>(u"DJ版"_s));
}

// The last column tells whether the load repairs the names, while the row called fixed naming has
// random naming switched off. A repair needs random naming, a state that can still be uploaded,
// and no work ID.
void ReleaseManagerTest::migrationFixesPlaceholdersAndTwins_data()
{
    QTest::addColumn<bool>("random");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("bound");
    QTest::addColumn<bool>("fixed");
    QTest::newRow("random naming") << true << u"预检通过"_s << false << true;
    QTest::newRow("fixed naming") << false << u"预检通过"_s << false << false;
    QTest::newRow("bound to a work id") << true << u"预检通过"_s << true << false;
    QTest::newRow("not uploadable") << true << u"等待授权"_s << false << false;
}

void ReleaseManagerTest::migrationFixesPlaceholdersAndTwins()
{
    QFETCH(bool, random);
    QFETCH(QString, state);
    QFETCH(bool, bound);
    QFETCH(bool, fixed);
    FanqieAccount a = storedAccount();
    a.randomNaming = random;
    storeAccounts({a});
    // Carries a numbered placeholder instead of a real suffix, in a title whose brackets do not
    // match.
    FanqieUploadJob placeholder = jobOf(1, state);
    placeholder.title = u"晚风(后缀2）"_s;
    placeholder.namingSuffix = u"后缀2"_s;
    // Has the same title as the first version of its song, so the two could not be told apart once
    // released.
    FanqieUploadJob twin = jobOf(1, state, u"T"_s);
    twin.title = u"晚风"_s;
    FanqieUploadJob first = jobOf(0, u"待上传"_s, u"T"_s);
    if (bound) {
        placeholder.officialWorkID = u"1234567890"_s;
        twin.officialWorkID = u"1234567891"_s;
    }
    storeJobs({placeholder, first, twin});

    const auto manager = makeManager();
    for (const FanqieUploadJob& before : {placeholder, twin}) {
        const FanqieUploadJob after = findJob(manager->jobs, before.id);
        if (!fixed) {
            QCOMPARE(after, before);
            continue;
        }
        // A repaired job that had passed preflight goes back to waiting, because it was checked
        // under the old name.
        QCOMPARE(after.state, u"待上传"_s);
        QCOMPARE(after.detail, u"正式随机发行后缀已固定，等待预检"_s);
        QVERIFY(ReleaseNaming::scriptSuffixes().contains(after.namingSuffix.value_or(QString())));
        QCOMPARE(after.title, u"晚风（%1）"_s.arg(*after.namingSuffix));
    }
    // The first version holds the plain title by right; the clash is settled by renaming the later
    // version.
    QCOMPARE(findJob(manager->jobs, first.id), first);
}

// A suffix stored with brackets is stripped of them and of outer blanks, and the title is rebuilt
// with full-width brackets. The job returns to waiting, but a submitted job keeps its name as it
// was sent.
void ReleaseManagerTest::migrationCleansBracketedSuffixes()
{
    storeAccounts({storedAccount()});
    FanqieUploadJob check = jobOf(1, u"待核对"_s);
    check.namingSuffix = u" (深情版)"_s;
    check.title = u"晚风(深情版)"_s;
    // The same badly bracketed name under another song and already submitted, so only the state
    // can explain why it is left alone.
    FanqieUploadJob submitted = check;
    submitted.id = u"ACC-S-1"_s;
    submitted.recordID = u"S"_s;
    submitted.state = u"已提交"_s;
    storeJobs({check, submitted});

    const auto manager = makeManager();
    const FanqieUploadJob cleaned = manager->jobs->at(0);
    QCOMPARE(cleaned.namingSuffix, std::optional<QString>(u"深情版"_s));
    QCOMPARE(cleaned.title, u"晚风（深情版）"_s);
    QCOMPARE(cleaned.state, u"待上传"_s);
    QCOMPARE(cleaned.detail, u"未提交作品名称已规范为中文括号后缀，将重新准备官方上传表单"_s);
    QCOMPARE(manager->jobs->at(1), submitted);
}

// A job without lyrics is repaired at load when a text file named after the song lies in the
// folder above the audio. The text is also saved as 歌词.txt beside the audio.
void ReleaseManagerTest::migrationFindsLyricsAndWritesThemBeside()
{
    storeAccounts({storedAccount()});
    const QString folder = m_f->t.path(u"out/晚风/版本1"_s);
    TestFiles::write(folder + u"/a.mp3"_s, "audio");
    TestFiles::write(folder + u"/../晚风.txt"_s, "找到的词");
    FanqieUploadJob blank = jobOf(0, u"资料不全"_s);
    blank.audioPath = folder + u"/a.mp3"_s;
    // Blanks and a line break alone count as no lyrics.
    blank.lyrics = u" \n"_s;
    // Its audio path leads nowhere, so there is nothing to find and the job stays incomplete.
    FanqieUploadJob missing = jobOf(1, u"资料不全"_s);
    missing.lyrics = QString();
    storeJobs({blank, missing});

    const auto manager = makeManager();
    const FanqieUploadJob found = manager->jobs->at(0);
    QCOMPARE(found.lyrics, u"找到的词"_s);
    QCOMPARE(found.state, u"待上传"_s);
    QCOMPARE(found.detail, u"已找到同名歌词，等待上传"_s);
    QCOMPARE(TestFiles::read(folder + u"/歌词.txt"_s), QByteArray("找到的词"));
    QCOMPARE(manager->jobs->at(1).state, u"资料不全"_s);
}

void ReleaseManagerTest::restoreFirstVersionNames()
{
    storeAccounts({storedAccount()});
    FanqieUploadJob suffixed = jobOf(0, u"待核对"_s);
    suffixed.title = u"晚风（DJ版）"_s;
    suffixed.namingSuffix = u"DJ版"_s;
    // The leading blank is deliberate: the base title is put back exactly as stored, without
    // trimming.
    suffixed.baseTitle = u" 晚风"_s;
    FanqieUploadJob noBase = unnamed(jobOf(0, u"待核对"_s, u"N"_s)); // not renamed by the load
    noBase.title = u"晚风（DJ版）"_s;
    // A later version needs its suffix, so it is not among those restored.
    FanqieUploadJob later = jobOf(1, u"待上传"_s);
    storeJobs({suffixed, noBase, later});
    const auto manager = makeManager();
    // Taken after the load, so the comparison below sees only what the call does, not what the
    // migration did.
    const QList<FanqieUploadJob> before = manager->jobs->values();

    // While the manager is working the call must change nothing; the same call goes through once
    // the flag is cleared.
    manager->isWorking = true;
    manager->restoreFirstVersionNames();
    QCOMPARE(manager->jobs.get(), before);

    manager->isWorking = false;
    manager->restoreFirstVersionNames();
    // One job is counted: the second has no base title to go back to, and the third is not a first
    // version.
    QCOMPARE(manager->message.get(), u"已恢复 1 个版本1原歌名；版本2需设置正式后缀"_s);
    const FanqieUploadJob restored = manager->jobs->at(0);
    QCOMPARE(restored.title, u" 晚风"_s);
    QCOMPARE(restored.namingSuffix, std::optional<QString>(QString()));
    QCOMPARE(restored.state, u"待上传"_s);
    QCOMPARE(restored.detail, u"版本1恢复原歌名，等待正式预检"_s);
    QCOMPARE(manager->jobs->at(1).title, u"晚风（DJ版）"_s);
    QCOMPARE(jobsOnDisk(), manager->jobs.get());
}

// With fixed naming each later version gets the same configured suffix. A song whose released
// version already uses it must not get it twice, while other songs are still renamed.
void ReleaseManagerTest::applyPendingNamingRefusesAConflictingFixedSuffix()
{
    FanqieAccount a = storedAccount();
    a.randomNaming = false;
    a.secondVersionSuffix = u"回响版"_s;
    storeAccounts({a});
    FanqieUploadJob released = jobOf(1, u"已提交"_s);
    released.namingSuffix = u"回响版"_s;
    released.title = u"晚风（回响版）"_s;
    // The configured suffix is taken by the submitted version of this song, so this job has to
    // stay exactly as it was.
    FanqieUploadJob third = jobOf(2, u"待上传"_s);
    FanqieUploadJob otherSong = jobOf(1, u"资料不全"_s, u"O"_s);
    storeJobs({jobOf(0, u"待上传"_s), released, third, otherSong});
    const auto manager = makeManager();

    manager->applyPendingNaming();
    QCOMPARE(manager->message.get(), u"自定义后缀与该歌曲已进入发行流程的版本重复，请换一个后缀"_s);
    QCOMPARE(manager->jobs->at(2), third);
    // The other song has no such clash and is renamed although the message reports the conflict;
    // being renamed does not lift its incomplete state.
    QCOMPARE(manager->jobs->at(3).title, u"晚风（回响版）"_s);
    QCOMPARE(manager->jobs->at(3).state, u"资料不全"_s);

    // Without its brackets this suffix is empty, which would leave a later version with the same
    // name as the first.
    manager->secondVersionSuffix = u"（）"_s;
    manager->applyPendingNaming();
    QCOMPARE(manager->message.get(), u"两个版本的自定义后缀必须不同"_s);
}

void ReleaseManagerTest::applyPendingNamingGivesLaterVersionsDifferentSuffixes()
{
    FanqieAccount a = storedAccount();
    // Two names for two later versions: each name has to be used exactly once, whichever is drawn
    // first.
    a.suffixPool = QStringList {u"甲版"_s, u"乙版"_s};
    storeAccounts({a});
    storeJobs({jobOf(0, u"待上传"_s), jobOf(1, u"待上传"_s), jobOf(2, u"预检通过"_s)});
    // The jobs are not stored again between rounds, so each new manager starts from the names the
    // previous one gave.
    for (quint32 seed = 1; seed <= 10; ++seed) {
        const auto manager = makeManager(seed);
        manager->applyPendingNaming();
        QCOMPARE(manager->message.get(), u"已更新尚未上传的版本名称；重试时保持名称不变"_s);
        // Equal suffixes would collapse into one element, so comparing with a set of two also
        // proves that they differ.
        const QSet<QString> suffixes {*manager->jobs->at(1).namingSuffix, *manager->jobs->at(2).namingSuffix};
        QCOMPARE(suffixes, (QSet<QString> {u"甲版"_s, u"乙版"_s}));
        QCOMPARE(manager->jobs->at(0).title, u"晚风"_s);
    }
}

QTEST_GUILESS_MAIN(ReleaseManagerTest)
#include "release_manager_test.moc"
