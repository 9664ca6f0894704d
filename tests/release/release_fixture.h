#pragma once

#include "platform/user_defaults.h"
#include "release/fanqie_upload_manager.h"

#include "test_environment.h"
#include "test_files.h"

#include <QFile>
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

    ReleaseFixture()
    {
        // ffprobe answers in milliseconds, but a loaded machine must not turn that into a failed check.
        t.env.timing.processDeadline = std::chrono::seconds(60);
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
        return std::make_shared<FanqieUploadManager>(t.env, options);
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

    //! Managers made after this call probe with an ffprobe that waits until the file "go" appears in the
    //! returned folder; it writes "started" there first.
    QString holdFFprobe()
    {
        const QString held = t.path(QStringLiteral("held"));
        const QString script = held + QStringLiteral("/ffprobe");
        TestFiles::write(script,
            QStringLiteral("#!/bin/sh\ntouch '%1/started'\nwhile [ ! -e '%1/go' ]; do sleep 0.02; done\nexec '%2' \"$@\"\n")
                .arg(held, t.env.tools.ffprobe)
                .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        t.env.tools.ffprobe = script;
        return held;
    }

    QString jobsPath() const { return t.env.appSupportFolder() + QStringLiteral("/fanqie-upload-jobs.json"); }
    QString receiptsPath() const { return t.env.appSupportFolder() + QStringLiteral("/release-receipts.json"); }

    void storeJobs(const QList<FanqieUploadJob>& jobs) const
    {
        TestFiles::write(jobsPath(), QJsonDocument(FanqieUploadJob::listToJson(jobs)).toJson());
    }

    QList<FanqieUploadJob> jobsOnDisk() const
    {
        return FanqieUploadJob::listFromJson(Json::parseArray(TestFiles::read(jobsPath())));
    }

    //! Each job's id, state and detail, one per line, for a failure message.
    static QByteArray describe(const QList<FanqieUploadJob>& jobs)
    {
        QString text;
        for (const FanqieUploadJob& job : jobs)
            text += job.id + QStringLiteral(" ") + job.state + QStringLiteral(" ") + job.detail + QStringLiteral("\n");
        return text.toUtf8();
    }

private:
    std::unique_ptr<QRandomGenerator> m_random;
};
