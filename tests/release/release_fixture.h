#pragma once

#include "platform/user_defaults.h"
#include "release/fanqie_upload_manager.h"

#include "fixture_audio.h"
#include "test_environment.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <memory>

//! A temporary world for one release manager: its stores written before it starts, its log collected.
class ReleaseFixture
{
public:
    inline static const QString account = QStringLiteral("ACC");
    inline static const QString musicianID = QStringLiteral("1234567890");
    inline static const QString musicianName = QStringLiteral("歌手");

    TestEnvironment t;
    QStringList log;

    ~ReleaseFixture()
    {
        if (!m_held.isEmpty())
            releaseFFprobe(); // a held check must not outlive its test
    }

    //! A stored account; with `withMusician` its current musician is collected and confirmed.
    static FanqieAccount storedAccount(const QString& id = account, bool withMusician = false)
    {
        FanqieAccount a {.id = id, .label = QStringLiteral("主账号"), .aiDefaultNoApplied = true};
        if (withMusician) {
            a.musicianName = musicianName;
            a.musicianID = musicianID;
            a.musicians = QList<FanqieMusician> {{musicianID, musicianName}};
        }
        return a;
    }

    std::shared_ptr<FanqieUploadManager> makeManager(quint32 seed = 1)
    {
        m_random = std::make_unique<QRandomGenerator>(seed);
        FanqieUploadManager::Options options;
        options.log = [this](const QString& line) { log.append(line); };
        options.random = m_random.get();
        // A restart reads the file the last manager may still be writing.
        if (const std::shared_ptr<FanqieUploadManager> before = m_manager.lock())
            before->waitForJobWrites();
        auto manager = std::make_shared<FanqieUploadManager>(t.env, options);
        m_manager = manager;
        return manager;
    }

    void storeAccounts(const QList<FanqieAccount>& accounts, const QString& selected = account)
    {
        t.defaults().setData(QStringLiteral("fanqieAccounts"),
            QJsonDocument(FanqieAccount::listToJson(accounts)).toJson(QJsonDocument::Compact));
        t.defaults().setString(QStringLiteral("fanqieSelectedAccountID"), selected);
    }

    QList<FanqieAccount> storedAccounts() const
    {
        return FanqieAccount::listFromJson(
            Json::parseArray(t.defaults().data(QStringLiteral("fanqieAccounts")).value_or(QByteArray())));
    }

    QString jobsPath() const { return t.env.appSupportFolder() + QStringLiteral("/fanqie-upload-jobs.json"); }
    QString receiptsPath() const { return t.env.appSupportFolder() + QStringLiteral("/release-receipts.json"); }

    void storeJobs(const QList<FanqieUploadJob>& jobs) const
    {
        TestFiles::write(jobsPath(), QJsonDocument(FanqieUploadJob::listToJson(jobs)).toJson());
    }

    //! The jobs file's bytes once the newest manager's writes are done.
    QByteArray jobsFile() const
    {
        if (const std::shared_ptr<FanqieUploadManager> manager = m_manager.lock())
            manager->waitForJobWrites();
        return TestFiles::read(jobsPath());
    }
    QList<FanqieUploadJob> jobsOnDisk() const
    {
        return FanqieUploadJob::listFromJson(Json::parseArray(jobsFile()));
    }
    //! The receipts file by job id; empty while there is none.
    QMap<QString, QString> receiptsOnDisk() const
    {
        QMap<QString, QString> receipts;
        if (!QFileInfo(receiptsPath()).isFile())
            return receipts;
        const QJsonObject object = Json::parseObject(TestFiles::read(receiptsPath()));
        for (auto it = object.begin(); it != object.end(); ++it)
            receipts.insert(it.key(), it.value().toString());
        return receipts;
    }

    //! A song version's folder "out/<record>/版本<n>" with a 2-second MP3 tone of the version's own and a
    //! 1440 × 1439 cover "封面.png"; the audio's path.
    QString savedVersion(const QString& record, qint64 version) const
    {
        return FixtureAudio::savedVersion(
            t.path(QStringLiteral("out/%1/版本%2").arg(record).arg(version + 1)), 440 + 10 * int(version));
    }

    //! The waiting job of a song's first version under the stored account and musician, as the queue makes it.
    static FanqieUploadJob waitingJob(const QString& record, const QString& title, const QString& audio)
    {
        return FanqieUploadJob {.id = FanqieUploadJob::makeID(account, record, 0),
            .accountID = account,
            .recordID = record,
            .version = 0,
            .title = title,
            .audioPath = audio,
            .lyrics = QStringLiteral("第一行\n第二行"),
            .musicianName = musicianName,
            .musicianID = musicianID,
            .state = QStringLiteral("待上传"),
            .detail = QStringLiteral("等待发行预检")};
    }

    //! Managers made after this call probe with an ffprobe that waits for releaseFFprobe() (the file "go" in
    //! the returned folder) before it runs; it writes "started" there first, and gives up when the test ends.
    QString holdFFprobe()
    {
        m_held = t.path(QStringLiteral("held"));
        const QString script = m_held + QStringLiteral("/ffprobe");
        TestFiles::write(script,
            QStringLiteral("#!/bin/sh\ntouch '%1/started'\nwhile [ ! -e '%1/go' ]; do kill -0 $PPID || exit 1; "
                           "sleep 0.02; done\nexec '%2' \"$@\"\n")
                .arg(m_held, t.env.tools.ffprobe)
                .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        t.env.tools.ffprobe = script;
        return m_held;
    }
    bool ffprobeStarted() const { return QFileInfo::exists(m_held + QStringLiteral("/started")); }
    void releaseFFprobe() const { TestFiles::write(m_held + QStringLiteral("/go"), {}); }

    //! Page waits of an upload on the fake site at test speed, on the site at `origin`.
    void useFakeSite(const QUrl& origin)
    {
        fakeSiteWaits(t.env.timing);
        t.env.fanqieOrigin = origin;
    }

    //! The page waits of an upload at the fake site's speed.
    static void fakeSiteWaits(Timing& timing)
    {
        using namespace std::chrono_literals;
        timing.uploadPageCheck = 20ms;
        timing.scopeCheck = 50ms;
        timing.coverScopeCheck = 20ms;
        timing.coverConfirmationCheck = 20ms;
        timing.cropAnomaly = 200ms;
        timing.contractSubmissionPoll = 20ms;
    }

    //! The fake site's upload form on which the stored musician and the account holder can be bound.
    static QJsonObject bindingScenario()
    {
        const QJsonObject musician {{QStringLiteral("id"), musicianID}, {QStringLiteral("name"), musicianName}};
        return {{QStringLiteral("selfId"), QStringLiteral("9876543210")},
            {QStringLiteral("musicians"), QJsonArray {musician}},
            {QStringLiteral("upload"), QJsonObject {{QStringLiteral("delayMs"), 300}}}};
    }

    static QStringList ids(const QList<FanqieUploadJob>& jobs)
    {
        QStringList list;
        for (const FanqieUploadJob& job : jobs)
            list.append(job.id);
        return list;
    }

    //! Each job's id, state and detail, one per line, for a failure message.
    static QByteArray describe(const JobList& jobs)
    {
        QString text;
        for (const FanqieUploadJob& job : jobs)
            text += job.id + QStringLiteral(" ") + job.state + QStringLiteral(" ") + job.detail + QStringLiteral("\n");
        return text.toUtf8();
    }

private:
    std::unique_ptr<QRandomGenerator> m_random;
    QString m_held; //!< the held ffprobe's folder
    std::weak_ptr<FanqieUploadManager> m_manager; //!< the newest made
};
