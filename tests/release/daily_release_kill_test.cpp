#include "model/app_environment.h"
#include "platform/user_defaults.h"
#include "release/fanqie_records.h"
#include "release/release_receipt_store.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "async_wait.h"
#include "fake_fanqie_site.h"
#include "fixture_audio.h"
#include "headless_chromium.h"
#include "test_files.h"
#include "test_processes.h"

#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;

namespace {

const QString account = u"0B7F3C2A-5D1E-4A8B-9C6D-2E4F6A8B0C1D"_s; // names the browser profile: a UUID
const QString musicianID = u"1234567890"_s;
const QStringList baseTitles {u"春夜"_s, u"秋河"_s};

QString jobsPath(const QTemporaryDir& root)
{
    return root.filePath(u"support/Quorvel音乐/fanqie-upload-jobs.json"_s);
}

QString receiptsPath(const QTemporaryDir& root)
{
    return root.filePath(u"support/Quorvel音乐/release-receipts.json"_s);
}

//! The songs' saved versions the driver's records name, and the account with its musician.
void prepareWorld(const QTemporaryDir& root)
{
    for (qsizetype n = 0; n < baseTitles.size(); ++n) {
        for (int version = 1; version <= 2; ++version) {
            const QString folder = root.filePath(u"out/R%1/版本%2"_s.arg(n).arg(version));
            QDir().mkpath(folder);
            if (!FixtureAudio::make(folder + u"/a.mp3"_s, FixtureAudio::Format::Mp3, 2.0, 440 + 30 * int(n) + version))
                qFatal("no fixture audio");
            QImage cover(1440, 1440, QImage::Format_RGB32);
            cover.fill(Qt::darkBlue);
            cover.save(folder + u"/封面.png"_s, "PNG");
        }
    }
    QDir().mkpath(root.filePath(u"tmp"_s));
    UserDefaults defaults(root.filePath(u"config/defaults.json"_s));
    FanqieAccount a {.id = account, .label = u"主账号"_s, .aiDefaultNoApplied = true};
    a.musicianName = u"歌手"_s;
    a.musicianID = musicianID;
    a.musicians = QList<FanqieMusician> {{musicianID, u"歌手"_s}};
    defaults.setData(u"fanqieAccounts"_s, QJsonDocument(FanqieAccount::listToJson({a})).toJson(QJsonDocument::Compact));
    defaults.setString(u"fanqieSelectedAccountID"_s, account);
    awaitTask(defaults.flush());
}

//! The form on a page clock ten times faster, binding the account's musician.
QJsonObject scenario()
{
    const QJsonObject musician {{u"id"_s, musicianID}, {u"name"_s, u"歌手"_s}};
    return {{u"clockScale"_s, 10}, {u"selfId"_s, u"9876543210"_s}, {u"musicians"_s, QJsonArray {musician}},
        {u"upload"_s, QJsonObject {{u"delayMs"_s, 200}}}};
}

QList<FanqieUploadJob> jobsOnDisk(const QTemporaryDir& root)
{
    return FanqieUploadJob::listFromJson(Json::parseArray(TestFiles::read(jobsPath(root))));
}

} // namespace

//! The daily release of a run killed at any moment and started again on the same files: the site's events tell
//! what reached it. The browser outlives the drivers, as the program leaves it.
class DailyReleaseKillTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void receiptsAloneKeepTheSignedBatch();
    void killedReleaseSubmitsAndSignsEachTitleOnce();

private:
    enum class End {
        Killed, //!< at the event
        Released, //!< it said "released" first
        Stopped, //!< it ended by itself or neither acted nor ended for two minutes
    };
    //! One driver's life: killed when the site receives the `target`-th event of `kind` (while the page waits for
    //! the answer), or at its "released" line.
    End live(const QString& kind, int target);
    //! Starts a driver; reads its lines as they come.
    void start(QProcess& driver, bool stay);
    //! Every store decodes; no title is in two submissions or two signatures, and no title's files reach the site
    //! after its submission.
    void checkInvariants();
    //! Titles named so far by the site's events of `kind`, one entry per event that named it.
    QStringList titlesOf(const QString& kind) const;

    std::unique_ptr<FakeFanqieSite> m_site;
    std::unique_ptr<QTemporaryDir> m_root;
    std::optional<qint64> m_chromium; //!< printed by the driver that started the browser
    bool m_released = false;
    int m_operatorSteps = 0;
};

void DailyReleaseKillTest::initTestCase()
{
    if (AppEnvironment::findTool(u"chromium"_s).isEmpty())
        QSKIP("no Chromium installed");
}

void DailyReleaseKillTest::init()
{
    m_site = std::make_unique<FakeFanqieSite>();
    QVERIFY(m_site->listen());
    m_site->setScenario(scenario());
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    prepareWorld(*m_root);
    m_chromium.reset();
    m_released = false;
    m_operatorSteps = 0;
}

void DailyReleaseKillTest::cleanup()
{
    // The browser the first driver started, ended by its id; its profile goes with the folder.
    if (m_chromium) {
        ::kill(pid_t(*m_chromium), SIGKILL);
        QTRY_VERIFY(HeadlessChromium::processEnded(*m_chromium));
    }
    m_root.reset();
    m_site.reset();
}

void DailyReleaseKillTest::start(QProcess& driver, bool stay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, m_root->filePath(u"tmp"_s)); // material folders of killed drivers stay here
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    TestProcesses::endWithTest(driver);
    connect(&driver, &QProcess::readyReadStandardOutput, this, [this, &driver] {
        while (driver.canReadLine()) {
            const QString line = QString::fromUtf8(driver.readLine()).trimmed();
            if (line.startsWith(u"chromium "_s) && !m_chromium)
                m_chromium = line.mid(9).toLongLong();
            else if (line.startsWith(u"operator "_s)) {
                // The operator goes back to the mode choice on the site, as the sentence asks.
                m_site->requestModeChoice();
                ++m_operatorSteps;
            } else if (line == u"released"_s)
                m_released = true;
        }
    });
    QStringList arguments {m_root->path(), m_site->origin().toString()};
    if (stay)
        arguments.append(u"stay"_s);
    driver.start(QStringLiteral(DAILY_RELEASE_DRIVER), arguments);
    QVERIFY(driver.waitForStarted());
}

DailyReleaseKillTest::End DailyReleaseKillTest::live(const QString& kind, int target)
{
    QProcess driver;
    bool killed = false;
    int seen = 0;
    const QMetaObject::Connection watch
        = connect(m_site.get(), &FakeFanqieSite::eventReceived, this, [&](const QJsonObject& event) {
              if (killed || event.value(u"type"_s).toString() != kind || ++seen < target)
                  return;
              // Before the site answers: the page goes on with the answer, the driver is gone.
              if (driver.state() == QProcess::Running && driver.processId() > 0) {
                  ::kill(pid_t(driver.processId()), SIGKILL);
                  killed = true;
              }
          });
    start(driver, true);
    const bool released = m_released;
    static_cast<void>(QTest::qWaitFor(
        [&] { return killed || m_released != released || driver.state() == QProcess::NotRunning; }, 120'000));
    disconnect(watch);
    const bool endedByItself = driver.state() == QProcess::NotRunning && !killed;
    if (driver.state() != QProcess::NotRunning && !killed)
        driver.kill(); // idle after "released", or hung
    driver.waitForFinished(-1);
    if (killed)
        return End::Killed;
    if (m_released != released && !endedByItself)
        return End::Released;
    qWarning("the driver %s (exit code %d)", endedByItself ? "ended by itself" : "hung", driver.exitCode());
    return End::Stopped;
}

QStringList DailyReleaseKillTest::titlesOf(const QString& kind) const
{
    QStringList titles;
    for (const QJsonObject& event : m_site->events(kind, 0)) {
        for (const QJsonValue& song : event.value(u"songs"_s).toArray())
            titles.append(song.toString());
    }
    return titles;
}

void DailyReleaseKillTest::checkInvariants()
{
    if (QFileInfo::exists(jobsPath(*m_root)))
        jobsOnDisk(*m_root); // throws when it does not decode
    if (QFileInfo::exists(receiptsPath(*m_root)))
        Json::parseObject(TestFiles::read(receiptsPath(*m_root)));
    for (const QString& kind : {u"submit"_s, u"sign"_s}) {
        const QStringList titles = titlesOf(kind);
        QVERIFY2(QSet<QString>(titles.cbegin(), titles.cend()).size() == titles.size(),
            qPrintable(u"a title in two events \"%1\": %2"_s.arg(kind, titles.join(u", "_s))));
    }

    // A song's files are named after its base title; after a submission naming one of its versions, none may come.
    QSet<QString> submittedBases;
    for (const QJsonObject& event : m_site->events()) {
        const QString type = event.value(u"type"_s).toString();
        if (type == u"submit"_s) {
            for (const QJsonValue& song : event.value(u"songs"_s).toArray()) {
                for (const QString& base : baseTitles) {
                    if (song.toString().startsWith(base))
                        submittedBases.insert(base);
                }
            }
        } else if (type == u"file"_s) {
            const QString name = QFileInfo(event.value(u"name"_s).toString()).completeBaseName();
            QVERIFY2(!submittedBases.contains(name), qPrintable(u"files of %1 after its submission"_s.arg(name)));
        }
    }
}

// Only the receipts survived the kill at the signature: the restarted driver uploads nothing and signs nothing
// again, and the continuation confirms the batch through the live check.
void DailyReleaseKillTest::receiptsAloneKeepTheSignedBatch()
{
    QCOMPARE(live(u"sign"_s, 1), End::Killed);
    const qsizetype eventsAtKill = m_site->events().size();
    QList<FanqieUploadJob> jobs = jobsOnDisk(*m_root);
    QCOMPARE(jobs.size(), 4);
    for (FanqieUploadJob& job : jobs) {
        QCOMPARE(job.state, u"等待授权"_s);
        job.state = u"待网页提交"_s; // as if the last writes of the jobs file were lost
    }
    TestFiles::write(jobsPath(*m_root), QJsonDocument(FanqieUploadJob::listToJson(jobs)).toJson());
    const QJsonObject receipts = Json::parseObject(TestFiles::read(receiptsPath(*m_root)));
    QCOMPARE(receipts.size(), 4);
    for (const QJsonValue& value : receipts)
        QCOMPARE(value.toString(), ReleaseReceiptStore::pending);

    QProcess driver;
    start(driver, false);
    QTRY_VERIFY_WITH_TIMEOUT(driver.state() == QProcess::NotRunning, 120'000);
    QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
    QCOMPARE(driver.exitCode(), 0);

    // Nothing reached the site after the kill: no file, no submission, no second signature.
    QCOMPARE(m_site->events().size(), eventsAtKill);
    for (const FanqieUploadJob& job : jobsOnDisk(*m_root)) {
        QCOMPARE(job.state, u"已提交"_s);
        QCOMPARE(job.detail, u"已恢复：本批官网合同已开始生成"_s);
    }
    for (const QJsonValue& value : Json::parseObject(TestFiles::read(receiptsPath(*m_root))))
        QCOMPARE(value.toString(), ReleaseReceiptStore::confirmed);
    checkInvariants();
}

// Kills land on the site's events: files arriving, then, once, the form's submission, the request of the contract
// preview and the signature. Every restart continues the run from what the files say; at the end each title was
// submitted once and signed once, and no restart needed the operator.
void DailyReleaseKillTest::killedReleaseSubmitsAndSignsEachTitleOnce()
{
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("random seed %u", seed);
    QRandomGenerator random(seed);
    // A batch's upload sends twelve files and a restart uploads an unsubmitted batch whole: a file kill always
    // lands. Once the site took the batch only its contract steps are left, each killed once.
    const QStringList lastSteps {u"submit"_s, u"preview"_s, u"sign"_s};
    const int fileKills = 27;
    int kills = 0;
    QMap<QString, int> killedAt;
    for (int life = 0; !m_released; ++life) {
        QVERIFY2(life < 200, qPrintable(u"%1 lives and the run is not released"_s.arg(life)));
        QString kind = lastSteps.value(kills - fileKills, lastSteps.last());
        int target = 1;
        if (kills < fileKills) {
            kind = u"file"_s;
            target = 1 + int(random.bounded(8));
        }
        const End end = live(kind, target);
        QVERIFY2(end != End::Stopped, "the release stopped short of the site");
        if (end == End::Killed) {
            ++kills;
            ++killedAt[kind];
        }
        checkInvariants();
    }
    QVERIFY2(kills >= fileKills + int(lastSteps.size()), qPrintable(u"only %1 kills"_s.arg(kills)));

    // A last driver without kills finds the run released.
    QProcess finisher;
    start(finisher, false);
    QTRY_VERIFY_WITH_TIMEOUT(finisher.state() == QProcess::NotRunning, 120'000);
    QCOMPARE(finisher.exitCode(), 0);
    qInfo("%d kills (%d at files, %d at submissions, %d at previews, %d at signatures), %d operator steps", kills,
        killedAt.value(u"file"_s), killedAt.value(u"submit"_s), killedAt.value(u"preview"_s), killedAt.value(u"sign"_s),
        m_operatorSteps);
    // The mode the batch asked for is on disk before the preview's request: a restart signs in it by itself.
    QCOMPARE(m_operatorSteps, 0);

    const QList<FanqieUploadJob> jobs = jobsOnDisk(*m_root);
    QCOMPARE(jobs.size(), 4);
    QStringList titles;
    for (const FanqieUploadJob& job : jobs) {
        QCOMPARE(job.state, u"已提交"_s);
        titles.append(job.title);
    }
    const QJsonObject receipts = Json::parseObject(TestFiles::read(receiptsPath(*m_root)));
    QCOMPARE(receipts.size(), 4);
    for (const QJsonValue& value : receipts)
        QCOMPARE(value.toString(), ReleaseReceiptStore::confirmed);
    titles.sort();
    for (const QString& kind : {u"submit"_s, u"sign"_s}) {
        QStringList once = titlesOf(kind);
        once.sort();
        QCOMPARE(once, titles);
    }
    checkInvariants();
}

QTEST_GUILESS_MAIN(DailyReleaseKillTest)
#include "daily_release_kill_test.moc"
