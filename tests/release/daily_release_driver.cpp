// Releases the daily run of two finished songs (four jobs) on the fake creator site the way the workflow tick
// does, and continues the run whenever its sentence asks for "继续执行", as the operator would. It prints
// "chromium <pid>" once it started the browser itself, "operator <sentence>" when the site needs a step of
// the operator, and "released" when every job is released; then it exits 0, or with "stay" waits to be
// killed. A run that stops with another sentence prints it and exits 1.
// The release kill test kills it at chosen moments and starts it again on the same files.
#include "records/record_list.h"
#include "release/automation/chrome_upload_session.h"
#include "release/fanqie_upload_manager.h"

#include <QCoreApplication>
#include <QTimer>

#include "driver_environment.h"
#include "release_fixture.h"
#include "test_environment.h"

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

//! Sentences after which nothing goes on without the operator.
const QStringList dead {u"未找到唯一的本批页面"_s, u"官网合同与本批歌曲不一致"_s, u"未找到可确认的本批素材草稿"_s,
    u"已有授权草稿的签约设置与任务不一致"_s};
const QString modeUnknown = u"当前合同的授权方式无法确认"_s;

void say(const QString& line)
{
    std::puts(qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && !(args.size() == 4 && args.at(3) == u"stay"_s)) {
        std::fputs("usage: daily_release_driver <root> <site origin> [stay]\n", stderr);
        return 2;
    }
    const QString root = args.at(1);
    const bool stay = args.size() == 4;
    AppEnvironment env = driverEnvironment(root, QUrl(u"http://127.0.0.1:9"_s));
    {
        // The test browser's flags and the tests' short waits, without the scratch world's folders.
        const TestEnvironment scratch;
        env.tools.chromium = scratch.env.tools.chromium;
        env.tools.chromiumTestArguments = scratch.env.tools.chromiumTestArguments;
        env.electronicSignHost = scratch.env.electronicSignHost;
        env.timing = scratch.env.timing;
    }
    env.fanqieOrigin = QUrl(args.at(2));
    env.timing.processDeadline = 60s;
    ReleaseFixture::fakeSiteWaits(env.timing);

    const QString account = u"0B7F3C2A-5D1E-4A8B-9C6D-2E4F6A8B0C1D"_s; // names the browser profile: a UUID
    DailyMusicPlan plan;
    plan.id = u"P"_s;
    plan.accountID = account;
    plan.musicianID = u"1234567890"_s;
    plan.autoUpload = true;
    plan.secondSuffixPool = QStringList {u"（二）"_s};
    const QList<DailyMusicPlan> plans {plan};
    DailyMusicRun run {.id = u"RUN"_s, .planID = plan.id};
    RecordList records;
    const QStringList titles {u"春夜"_s, u"秋河"_s};
    for (qsizetype n = 0; n < titles.size(); ++n) {
        GenerationRecord record {u"R%1"_s.arg(n), titles.at(n), u"生成成功"_s, QDateTime::currentDateTimeUtc()};
        for (int version = 1; version <= 2; ++version)
            record.audioFiles.append(root + u"/out/%1/版本%2/a.mp3"_s.arg(record.id).arg(version));
        record.lyrics = u"第一行\n第二行"_s;
        record.dailyPlanID = plan.id;
        record.releaseAccountID = account;
        record.releaseMusicianID = plan.musicianID;
        run.requestIDs.append(record.id);
        records.append(record);
    }

    FanqieUploadManager::Options options;
    options.log = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    const auto manager = std::make_shared<FanqieUploadManager>(env, options);
    bool browserTold = false;
    QString lastSentence;
    QString lastStatus;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        FanqieUploadManager& m = *manager;
        if (!browserTold) {
            if (const auto session = m.chromeSessions.value(account); session && session->processID()) {
                say(u"chromium %1"_s.arg(*session->processID()));
                browserTold = true;
            }
        }
        const bool busy = m.isWorking || m.uploadStarting;
        if (!busy && m.artistRunComplete(run, records, true)) {
            tick.stop();
            say(u"released"_s);
            if (!stay)
                QCoreApplication::exit(0);
            return;
        }
        const QString status = m.dailyUploadStatus.get() + u" | "_s + m.message.get();
        if (status != lastStatus) {
            lastStatus = status; // what the run waits for, for a failing test's output
            std::fprintf(stderr, "%s\n", qPrintable(status));
        }
        const QString message = m.message;
        if (!busy && message != lastSentence) {
            lastSentence = message;
            if (message.startsWith(modeUnknown))
                say(u"operator "_s + message);
            for (const QString& start : dead) {
                if (message.startsWith(start)) {
                    std::fprintf(stderr, "release stopped: %s\n", qPrintable(message));
                    QCoreApplication::exit(1);
                    return;
                }
            }
        }
        // The workflow tick's release calls, then the operator's button where the run's sentence asks for it.
        m.reconcileDaily(records, plans, QString());
        m.processDailyUploads({plan.id}, plans, {run}, records);
        if (!m.isWorking && !m.uploadStarting && !m.resumeRequestedRunIDs.contains(run.id)
            && m.artistRunBlocker(run, records, true).contains(u"继续执行"_s))
            m.continueArtistRun(run, plans, records, QString());
    });
    tick.start(100);
    return QCoreApplication::exec();
}
