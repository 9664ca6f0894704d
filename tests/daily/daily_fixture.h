#pragma once

#include "model/app_model.h"

#include <QTest>

#include "daily_test_plan.h"
#include "fake_quorvel_service.h"
#include "test_environment.h"

#include <memory>

//! A logged-in model against the fake service, with six unused themes, a clock the test sets and short
//! pauses: enough for real daily batches of original-mode plans.
class DailyFixture
{
public:
    inline static const QString email = QStringLiteral("op@example.com"); //!< the e-mail of testPlan()
    inline static const QDate sunday {2026, 12, 13};
    inline static const QDate monday {2026, 12, 14};
    inline static const QString mondayKey = QStringLiteral("2026-12-14");
    inline static const QString manualDay = QStringLiteral("2026-12-14-6F9619FF-8B86-D011-B42D-00C04FC964FF");

    //! False when the fake service cannot listen.
    bool start()
    {
        using namespace std::chrono_literals;
        te = std::make_unique<TestEnvironment>();
        te->defaults().setBool(QStringLiteral("cacheCleanupPerformed"), true);
        service = std::make_unique<FakeQuorvelService>();
        if (!service->listen())
            return false;
        service->balance = 100;
        for (int i = 0; i < 6; ++i) {
            service->themes.append({QStringLiteral("theme-%1").arg(i), QStringLiteral("主题%1").arg(i),
                QStringLiteral("方向"), QStringLiteral("种子"), QStringLiteral("情感"), {}});
        }
        te->env.serviceOrigin = service->origin();
        te->env.timing.generationLimit = 60s;
        te->env.timing.recordPollInterval = 60s; // the batch submits; no polling pass gets in its way
        now = QDateTime(monday, QTime(10, 0)); // local time
        return true;
    }

    //! Waits for the end of a running batch, then drops the model before the service.
    void stop()
    {
        if (model)
            QTRY_VERIFY(!model->dailyRunning);
        model.reset();
        service.reset();
    }

    AppModel& makeModel()
    {
        model = std::make_unique<AppModel>(te->env);
        [this] { QTRY_VERIFY(!model->checkingSession); }();
        model->loginEmail = email;
        model->apiKey = service->issueToken();
        model->isAuthenticated = true;
        model->dailyClock = [this] { return now; };
        return *model;
    }

    //! A one-song original-mode plan "计划<id>" of musician "歌手<id>", due at `hour`:`minute` when scheduled.
    static DailyMusicPlan plan(const QString& id, bool scheduled = false, qint64 hour = 9, qint64 minute = 30)
    {
        DailyMusicPlan p = testPlan(QStringLiteral("/out"), 1);
        p.id = id;
        p.name = QStringLiteral("计划") + id;
        p.musicianName = QStringLiteral("歌手") + id;
        p.hour = hour;
        p.minute = minute;
        p.scheduled = scheduled;
        return p;
    }

    //! A run of one position, "<run id>#0", without a record.
    static DailyMusicRun run(const QString& planID, const QString& day, const QString& state)
    {
        DailyMusicRun r;
        r.id = planID + QStringLiteral("-") + day;
        r.planID = planID;
        r.day = day;
        r.requestIDs = QStringList {r.id + QStringLiteral("#0")};
        r.state = state;
        r.detail = QStringLiteral("之前的说明");
        r.lastAttempt = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
        return r;
    }

    std::optional<DailyMusicRun> runOf(const QString& planID, const QString& day) const
    {
        for (const DailyMusicRun& r : model->dailyRuns.get()) {
            if (r.planID == planID && r.day == day)
                return r;
        }
        return std::nullopt;
    }

    std::unique_ptr<TestEnvironment> te;
    std::unique_ptr<FakeQuorvelService> service;
    std::unique_ptr<AppModel> model;
    QDateTime now;
};
