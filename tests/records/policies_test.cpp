/*
 * Table-driven checks of the rules that decide when a failed generation may be tried again, how a
 * service error is classed, when a daily plan may run and when its songs may be uploaded. Qt Test
 * calls a _data slot first and then runs the slot of the same name once per row, which fetches the
 * columns by their quoted names. Where a record or plan is needed, it starts from a shared
 * fixture, takes the row's change and goes to the policy. The current time, the day and the login
 * are passed in as arguments, so no expected result depends on the clock.
 */
#include "records/daily_task_policy.h"
#include "records/generation_failure_policy.h"

#include "platform/errors.h"
#include "platform/http.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using PlanChange = std::function<void(DailyMusicPlan&)>;
// Test columns travel through QVariant, so their types have to be known to Qt's meta-type system.
// The macro specialises a Qt template and therefore has to stand outside any namespace.
Q_DECLARE_METATYPE(PlanChange)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(GenerationRecord)
Q_DECLARE_METATYPE(std::shared_ptr<StudioError>)

namespace {

// A fixed instant, a Monday, in UTC so that the local time zone can't shift the elapsed times.
const QDateTime now = QDateTime(QDate(2024, 6, 10), QTime(12, 0), Qt::UTC);

// The values are given by position, so they must follow the order of fields in GenerationRecord.
// The optional ones start absent, and a test sets what it needs on the returned copy.
GenerationRecord recordWith(const QString& id, const QString& status, const QStringList& audioFiles = {})
{
    return GenerationRecord {
        id, u"晚风"_s, status, now.addSecs(-60), std::nullopt, std::nullopt, audioFiles, std::nullopt};
}

//! Valid, scheduled at 08:30 every day, uploading by itself for a@example.com.
DailyMusicPlan scheduledPlan()
{
    DailyMusicPlan plan;
    // Forced runs in canRun_data name this id to mean this plan, and "p2" to mean another.
    plan.id = u"p1"_s;
    plan.name = u"歌手 · 原创"_s;
    plan.accountID = u"acc"_s;
    plan.musicianID = u"m1"_s;
    plan.musicianName = u"歌手"_s;
    // This mode is valid with neither references nor a chart id; the validConfiguration rows
    // expect "copywrite" to need one of them.
    plan.mode = u"original"_s;
    plan.outputFolder = u"/music"_s;
    // shouldFinishUpload is expected to match the login against this text exactly, letter case and
    // spaces included.
    plan.quorvelEmail = u"a@example.com"_s;
    plan.count = 10;
    // With the minute below this is 8 * 60 + 30 = 510 minutes into the day, the boundary between
    // the canRun rows at 509 and 510.
    plan.hour = 8;
    plan.minute = 30;
    plan.enabled = true;
    plan.autoUpload = true;
    // The field can be reset to absent, which is how canRun_data makes a plan that runs only when
    // forced.
    plan.scheduled = true;
    return plan;
}

// Weekdays count from Monday as 1. Sunday is 0 here, as the "Sundays only" row shows, and not 7 as
// in QDate::dayOfWeek().
const QList<qint64> mondayToFriday {1, 2, 3, 4, 5};

} // namespace

// Qt Test pairs slots by name: a _data slot isn't run as a test of its own but feeds the slot
// without the suffix. Renaming one of a pair means renaming the other, or the test runs without
// its rows.
class PoliciesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void retryAndExpiry_data();
    void retryAndExpiry();
    void requestID_data();
    void requestID();
    void answerLost_data();
    void answerLost();
    void validConfiguration_data();
    void validConfiguration();
    void canRun_data();
    void canRun();
    void readyToUpload_data();
    void readyToUpload();
    void shouldFinishUpload_data();
    void shouldFinishUpload();
};

// A retry is expected while less than the limit has elapsed and fewer than two retries were made.
// Expiry depends on the elapsed time alone.
void PoliciesTest::retryAndExpiry_data()
{
    QTest::addColumn<std::optional<qint64>>("retries");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("fromProcessingStart"); // startedAt an hour earlier still
    QTest::addColumn<qint64>("limitMs");
    QTest::addColumn<bool>("canRetry");
    QTest::addColumn<bool>("expired");

    // A record without a retry count must behave like one with a count of 0, so both are tried
    // just under the limit.
    const std::optional<qint64> absent;
    const qint64 limit = 300'000;
    QTest::newRow("no retry, 299.9 s") << absent << qint64(299'900) << false << limit << true << false;
    QTest::newRow("0 retries, 299.9 s") << std::optional<qint64>(0) << qint64(299'900) << false << limit << true
                                        << false;
    QTest::newRow("1 retry, 299.9 s") << std::optional<qint64>(1) << qint64(299'900) << false << limit << true << false;
    // The limit itself already counts as expired: 299,900 ms may be retried, 300,000 ms may not.
    QTest::newRow("exactly 300 s") << absent << qint64(300'000) << false << limit << false << true;
    // Both answers are false here. With its retries used up but only 10 s elapsed, the record
    // can't be retried and hasn't expired either, so neither answer is the negation of the other.
    QTest::newRow("2 retries made") << std::optional<qint64>(2) << qint64(10'000) << false << limit << false << false;
    QTest::newRow("processing start decides") << absent << qint64(10'000) << true << limit << true << false;
    QTest::newRow("processing start expired") << absent << qint64(300'000) << true << limit << false << true;
    // A start 5 s after the present, as after a clock change, counts as within the limit.
    QTest::newRow("start in the future") << absent << qint64(-5'000) << false << limit << true << false;
    // With the usual limit 3 s would be far from expiry, so this row fails if the limit argument
    // is ignored.
    QTest::newRow("shortened limit") << absent << qint64(3'000) << false << qint64(3'000) << false << true;
}

void PoliciesTest::retryAndExpiry()
{
    QFETCH(std::optional<qint64>, retries);
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, fromProcessingStart);
    QFETCH(qint64, limitMs);
    QFETCH(bool, canRetry);
    QFETCH(bool, expired);

    GenerationRecord record = recordWith(u"r"_s, GenerationStatus::generating);
    record.generationRetries = retries;
    // A negative elapsedMs puts the start after now.
    record.startedAt = now.addMSecs(-elapsedMs);
    if (fromProcessingStart) {
        // Copied before startedAt is moved back. In the 10 s row startedAt then lies 3,610 s back,
        // which would be expired, so the expected retry shows that the processing start is the one
        // measured from.
        record.processingStartedAt = record.startedAt;
        record.startedAt = record.startedAt.addSecs(-3600);
    }
    const std::chrono::milliseconds limit(limitMs);
    QCOMPARE(GenerationFailurePolicy::canRetry(record, now, limit), canRetry);
    QCOMPARE(GenerationFailurePolicy::expired(record, now, limit), expired);
}

// The expected id is the manual recovery id if there is one, otherwise the record's own id, with
// "-retry-N" added from the first retry on. Each attempt thus gets an id of its own, while the
// same attempt keeps the same id.
void PoliciesTest::requestID_data()
{
    QTest::addColumn<QString>("manualRecoveryID"); // empty: absent
    QTest::addColumn<std::optional<qint64>>("retries");
    QTest::addColumn<QString>("requestID");

    const QString manual = u"r-manual-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
    QTest::newRow("no retry") << QString() << std::optional<qint64>() << u"r"_s;
    QTest::newRow("0 retries") << QString() << std::optional<qint64>(0) << u"r"_s;
    QTest::newRow("1 retry") << QString() << std::optional<qint64>(1) << u"r-retry-1"_s;
    QTest::newRow("2 retries") << QString() << std::optional<qint64>(2) << u"r-retry-2"_s;
    QTest::newRow("manual, no retry") << manual << std::optional<qint64>(0) << manual;
    // The suffix is added to the manual id, not to "r", so a retry after a manual recovery can't
    // share an id with the record's earlier retries.
    QTest::newRow("manual, 1 retry") << manual << std::optional<qint64>(1) << manual + u"-retry-1"_s;
}

void PoliciesTest::requestID()
{
    QFETCH(QString, manualRecoveryID);
    QFETCH(std::optional<qint64>, retries);
    QFETCH(QString, requestID);

    GenerationRecord record = recordWith(u"r"_s, GenerationStatus::awaitingAutoRetry);
    // An empty column leaves the field as recordWith made it rather than setting it to an empty
    // string.
    if (!manualRecoveryID.isEmpty())
        record.manualRecoveryID = manualRecoveryID;
    record.generationRetries = retries;
    QCOMPARE(GenerationFailurePolicy::requestID(record), requestID);
}

// In these rows an error falls into at most one of lost, refused and serviceError. The credits
// column is a narrower mark on a refusal: only 402 has it.
void PoliciesTest::answerLost_data()
{
    QTest::addColumn<std::shared_ptr<StudioError>>("error");
    QTest::addColumn<bool>("lost");
    QTest::addColumn<bool>("refused"); // the request itself refused: nothing held under its id
    QTest::addColumn<bool>("serviceError"); // the service's own error: asked again, up to three in a row
    QTest::addColumn<bool>("credits"); // refused for want of credit: the account's state, not the work's

    // Builds an error for an HTTP status. The message is a dummy, since the rows differ by code
    // alone.
    auto status = [](int code) { return std::make_shared<APIRequestError>(code, u"x"_s); };
    // The conversion to the base pointer is needed because a streamed value must have exactly the
    // type its column was declared with.
    QTest::newRow("no answer") << std::shared_ptr<StudioError>(
        std::make_shared<NetworkError>(QNetworkReply::ConnectionRefusedError, u"x"_s))
                               << true << false << false << false;
    QTest::newRow("broke off after its status") << std::shared_ptr<StudioError>(
        std::make_shared<NetworkError>(QNetworkReply::RemoteHostClosedError, u"x"_s, true))
                                                << true << false << false << false;
    // These codes are expected to leave the outcome open, just like no answer at all. 502, 503 and
    // 504 are therefore not service errors, although they are 5xx codes.
    for (int code : {408, 429, 502, 503, 504})
        QTest::addRow("%d", code) << std::shared_ptr<StudioError>(status(code)) << true << false << false << false;
    for (int code : {400, 402, 404, 422}) {
        // The code becomes the row name, so a failure reports which status was classed wrongly.
        QTest::addRow("%d", code) << std::shared_ptr<StudioError>(status(code)) << false << true << false
                                  << (code == 402);
    }
    // The 5xx codes on either side of the group above, which pin down where that group ends.
    for (int code : {500, 501, 505})
        QTest::addRow("%d", code) << std::shared_ptr<StudioError>(status(code)) << false << false << true << false;
    // A 401 is the login's, handled apart.
    QTest::newRow("401") << std::shared_ptr<StudioError>(status(401)) << false << false << false << false;
    // An error that is neither a network error nor an HTTP status must match none of the four
    // questions.
    QTest::newRow("no task id in the answer")
        << std::shared_ptr<StudioError>(std::make_shared<PelinoAppError>(u"QuorvelAPI未返回任务号"_s)) << false << false
        << false << false;
}

void PoliciesTest::answerLost()
{
    QFETCH(std::shared_ptr<StudioError>, error);
    QFETCH(bool, lost);
    QFETCH(bool, refused);
    QFETCH(bool, serviceError);
    QFETCH(bool, credits);
    // All four questions are asked of the same error, so a code that slips into a second class is
    // caught too.
    QCOMPARE(GenerationFailurePolicy::answerLost(*error), lost);
    QCOMPARE(GenerationFailurePolicy::requestRefused(*error), refused);
    QCOMPARE(GenerationFailurePolicy::serviceFailed(*error), serviceError);
    QCOMPARE(GenerationFailurePolicy::creditsRefused(*error), credits);
}

// Each row changes the valid plan from scheduledPlan in one respect, so a false result can be put
// down to that change.
void PoliciesTest::validConfiguration_data()
{
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<bool>("valid");

    // Shows that the untouched fixture is valid. Without this row the false ones would prove
    // nothing.
    QTest::newRow("complete original plan") << PlanChange([](DailyMusicPlan&) {}) << true;
    QTest::newRow("no account") << PlanChange([](DailyMusicPlan& p) { p.accountID.clear(); }) << false;
    QTest::newRow("no musician id") << PlanChange([](DailyMusicPlan& p) { p.musicianID.clear(); }) << false;
    // The name isn't empty but holds only white space, which must count as missing.
    QTest::newRow("musician name of spaces")
        << PlanChange([](DailyMusicPlan& p) { p.musicianName = u"  \n "_s; }) << false;
    QTest::newRow("no output folder") << PlanChange([](DailyMusicPlan& p) { p.outputFolder.clear(); }) << false;
    QTest::newRow("unknown mode") << PlanChange([](DailyMusicPlan& p) { p.mode = u"remix"_s; }) << false;
    // The count may run from 1 to 200. Both ends are tested together with the value just outside.
    QTest::newRow("count 0") << PlanChange([](DailyMusicPlan& p) { p.count = 0; }) << false;
    QTest::newRow("count 1") << PlanChange([](DailyMusicPlan& p) { p.count = 1; }) << true;
    QTest::newRow("count 200") << PlanChange([](DailyMusicPlan& p) { p.count = 200; }) << true;
    QTest::newRow("count 201") << PlanChange([](DailyMusicPlan& p) { p.count = 201; }) << false;
    // The comma operator joins both assignments into one statement. 23:59 is the last valid time.
    QTest::newRow("hour 23, minute 59") << PlanChange([](DailyMusicPlan& p) { p.hour = 23, p.minute = 59; }) << true;
    QTest::newRow("hour 24") << PlanChange([](DailyMusicPlan& p) { p.hour = 24; }) << false;
    QTest::newRow("hour -1") << PlanChange([](DailyMusicPlan& p) { p.hour = -1; }) << false;
    QTest::newRow("minute 60") << PlanChange([](DailyMusicPlan& p) { p.minute = 60; }) << false;
    QTest::newRow("copywrite without a source")
        << PlanChange([](DailyMusicPlan& p) { p.mode = u"copywrite"_s; }) << false;
    // References are enough as a source; no chart id is set here.
    QTest::newRow("parody with references") << PlanChange([](DailyMusicPlan& p) {
        p.mode = u"parody"_s;
        p.references = {{u"h"_s, u"晚风"_s, u"歌手"_s}};
    }) << true;
    // A chart id is enough as well, without references.
    QTest::newRow("copywrite from a chart") << PlanChange([](DailyMusicPlan& p) {
        p.mode = u"copywrite"_s;
        p.sourceRankID = 8888;
    }) << true;
    // An absent chart id is fine in original mode, but one that is present must not be 0, even
    // where no source is needed.
    QTest::newRow("chart id 0, even original") << PlanChange([](DailyMusicPlan& p) { p.sourceRankID = 0; }) << false;
    // Without the last assignment this plan would be valid through its references; the 0 must
    // still make it invalid.
    QTest::newRow("chart id 0 beats references") << PlanChange([](DailyMusicPlan& p) {
        p.mode = u"copywrite"_s;
        p.references = {{u"h"_s, u"晚风"_s, u"歌手"_s}};
        p.sourceRankID = 0;
    }) << false;
}

void PoliciesTest::validConfiguration()
{
    QFETCH(PlanChange, change);
    QFETCH(bool, valid);
    // A fresh plan for each row, so no change carries over to the next one.
    DailyMusicPlan plan = scheduledPlan();
    change(plan);
    QCOMPARE(DailyTaskPolicy::validConfiguration(plan), valid);
}

// The rows cover the checks and their precedence: being disabled beats a force, a force for this
// plan beats schedule, time and weekday, and an existing run can still block a forced plan.
void PoliciesTest::canRun_data()
{
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<QString>("day");
    QTest::addColumn<int>("minuteOfDay");
    QTest::addColumn<QString>("forceID"); // null: not forced
    QTest::addColumn<QString>("runDay"); // null: no run yet
    QTest::addColumn<QString>("runState");
    QTest::addColumn<bool>("canRun");

    const PlanChange none = [](DailyMusicPlan&) {};
    const PlanChange weekdays = [](DailyMusicPlan& p) { p.weekdays = mondayToFriday; };
    const PlanChange manualOnly = [](DailyMusicPlan& p) { p.scheduled.reset(); };
    const PlanChange disabled = [](DailyMusicPlan& p) { p.enabled = false; };
    const QString monday = u"2024-06-10"_s;
    const QString sunday = u"2024-06-09"_s;
    const QString noForce;
    const QString noRun;

    // 8 * 60 + 29 = 509, one minute early.
    QTest::newRow("08:29 for 08:30") << none << monday << 509 << noForce << noRun << QString() << false;
    QTest::newRow("08:30 for 08:30") << none << monday << 510 << noForce << noRun << QString() << true;
    // Minute 1400 is 23:20, well past 08:30, so only the missing schedule can hold the plan back.
    QTest::newRow("not scheduled") << manualOnly << monday << 1400 << noForce << noRun << QString() << false;
    // Minute 0 is before the plan's time too, so the force overrides both the time and the missing
    // schedule.
    QTest::newRow("not scheduled, forced") << manualOnly << monday << 0 << u"p1"_s << noRun << QString() << true;
    // At 10:00 this plan would be due, yet a force aimed at another plan must keep it from
    // running.
    QTest::newRow("forced for another plan") << none << monday << 600 << u"p2"_s << noRun << QString() << false;
    QTest::newRow("disabled") << disabled << monday << 600 << noForce << noRun << QString() << false;
    QTest::newRow("disabled, forced") << disabled << monday << 600 << u"p1"_s << noRun << QString() << false;

    QTest::newRow("weekdays, Sunday") << weekdays << sunday << 600 << noForce << noRun << QString() << false;
    QTest::newRow("weekdays, Sunday, forced") << weekdays << sunday << 0 << u"p1"_s << noRun << QString() << true;
    QTest::newRow("weekdays, Sunday, forced elsewhere")
        << weekdays << sunday << 600 << u"p2"_s << noRun << QString() << false;
    QTest::newRow("weekdays, Monday") << weekdays << monday << 600 << noForce << noRun << QString() << true;
    QTest::newRow("Sundays only, Sunday") << PlanChange([](DailyMusicPlan& p) { p.weekdays = QList<qint64> {0}; })
                                          << sunday << 600 << noForce << noRun << QString() << true;
    // An empty list means no restriction, not that no day is allowed.
    QTest::newRow("empty weekday list, Sunday") << PlanChange([](DailyMusicPlan& p) { p.weekdays = QList<qint64>(); })
                                                << sunday << 600 << noForce << noRun << QString() << true;
    // The day key may carry a suffix after the date. The weekday must still come from the leading
    // 2024-06-10, a Monday.
    QTest::newRow("weekdays, manual batch key") << weekdays << monday + u"-6F9619FF-8B86-D011-B42D-00C04FC964FF"_s
                                                << 600 << noForce << noRun << QString() << true;
    // June has 30 days, so day 31 counts on to 1 July 2024, a Monday. QDate treats such a date as
    // invalid, so a plain QDate parse would fail this row.
    QTest::newRow("weekdays, June 31 rolls over to a Monday")
        << weekdays << u"2024-06-31"_s << 600 << noForce << noRun << QString() << true;
    // A day that can't be read matches no weekday, so the plan stays put; the next row shows that
    // a force still gets through.
    QTest::newRow("weekdays, unreadable day")
        << weekdays << u"someday"_s << 600 << noForce << noRun << QString() << false;
    QTest::newRow("weekdays, unreadable day, forced")
        << weekdays << u"someday"_s << 600 << u"p1"_s << noRun << QString() << true;

    // With a run already present its state decides: a pending or running one may go on, while the
    // other states listed here stop the plan.
    QTest::newRow("run pending") << none << monday << 600 << noForce << monday << u"待执行"_s << true;
    QTest::newRow("run running") << none << monday << 600 << noForce << monday << u"执行中"_s << true;
    QTest::newRow("run submitted") << none << monday << 600 << noForce << monday << u"已提交"_s << false;
    // Forced on purpose: even a force must not restart a run in this state.
    QTest::newRow("run needs attention") << none << monday << 600 << u"p1"_s << monday << u"需处理"_s << false;
    QTest::newRow("run skipped") << none << monday << 600 << noForce << monday << u"已跳过本批"_s << false;
    // The state would allow it, but the run belongs to Sunday and the day asked about is Monday.
    QTest::newRow("run of another day") << none << monday << 600 << noForce << sunday << u"待执行"_s << false;
}

void PoliciesTest::canRun()
{
    QFETCH(PlanChange, change);
    QFETCH(QString, day);
    QFETCH(int, minuteOfDay);
    QFETCH(QString, forceID);
    QFETCH(QString, runDay);
    QFETCH(QString, runState);
    QFETCH(bool, canRun);

    DailyMusicPlan plan = scheduledPlan();
    change(plan);
    std::optional<DailyMusicRun> run;
    // Null and not merely empty is the mark for no run, so the rows without one must stream a null
    // QString.
    if (!runDay.isNull())
        run = DailyMusicRun {u"p1-"_s + runDay, u"p1"_s, runDay, {u"A"_s}, 0, runState, QString(), now};
    // A null column becomes an absent value, so the policy sees no force at all rather than a
    // force with an empty id.
    const std::optional<QString> force = forceID.isNull() ? std::nullopt : std::optional(forceID);
    QCOMPARE(DailyTaskPolicy::canRun(plan, day, minuteOfDay, force, run), canRun);
}

// A batch is expected to be ready when each of its ids has a record that is either given up or
// finished with enough files. The number of remote links sets how many files are enough; without
// links it takes at least two.
void PoliciesTest::readyToUpload_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QList<GenerationRecord>>("records");
    QTest::addColumn<bool>("ready");

    const QString done = u"生成成功"_s;
    const QStringList two {u"v1.mp3"_s, u"v2.mp3"_s};
    const QStringList three {u"v1.mp3"_s, u"v2.mp3"_s, u"v3.mp3"_s};
    // Two files against the three links set below, so one download is still outstanding.
    GenerationRecord twoOfThree = recordWith(u"a"_s, done, two);
    twoOfThree.remoteAudioURLs = QStringList {u"l1"_s, u"l2"_s, u"l3"_s};
    GenerationRecord threeOfThree = twoOfThree;
    threeOfThree.audioFiles = three;
    const GenerationRecord givenUpA = recordWith(u"a"_s, u"失败已跳过"_s);
    const GenerationRecord givenUpB = recordWith(u"b"_s, u"失败已跳过"_s);

    // A finished record exists, but an empty set of ids must not count as ready merely because
    // nothing in it is unfinished.
    QTest::newRow("no ids") << QStringList() << QList<GenerationRecord> {recordWith(u"a"_s, done, two)} << false;
    // "x" has no record, and one unknown id holds back the whole batch.
    QTest::newRow("id without record") << QStringList {u"a"_s, u"x"_s}
                                       << QList<GenerationRecord> {recordWith(u"a"_s, done, two)} << false;
    QTest::newRow("2 files of 3 links") << QStringList {u"a"_s} << QList<GenerationRecord> {twoOfThree} << false;
    QTest::newRow("3 files of 3 links") << QStringList {u"a"_s} << QList<GenerationRecord> {threeOfThree} << true;
    // The same two files that fell short of three links above are enough when no links are known.
    QTest::newRow("2 files, no links") << QStringList {u"a"_s}
                                       << QList<GenerationRecord> {recordWith(u"a"_s, done, two)} << true;
    QTest::newRow("1 file, no links") << QStringList {u"a"_s}
                                      << QList<GenerationRecord> {recordWith(u"a"_s, done, {u"v1.mp3"_s})} << false;
    // Given-up songs no longer hold the batch back, even if none was finished.
    QTest::newRow("all given up") << QStringList {u"a"_s, u"b"_s} << QList<GenerationRecord> {givenUpA, givenUpB}
                                  << true;
    QTest::newRow("given up and finished")
        << QStringList {u"a"_s, u"b"_s} << QList<GenerationRecord> {threeOfThree, givenUpB} << true;
    QTest::newRow("still generating") << QStringList {u"a"_s, u"b"_s}
                                      << QList<GenerationRecord> {threeOfThree, recordWith(u"b"_s, u"生成中"_s)}
                                      << false;
    // With two records of the same id the first in the list decides. This row and the next hold
    // the same kinds of record in opposite order and expect opposite answers.
    QTest::newRow("first of two records counts, unfinished")
        << QStringList {u"a"_s} << QList<GenerationRecord> {recordWith(u"a"_s, u"保存待重试"_s), threeOfThree} << false;
    QTest::newRow("first of two records counts, finished")
        << QStringList {u"a"_s} << QList<GenerationRecord> {threeOfThree, recordWith(u"a"_s, u"保存待重试"_s)} << true;
}

void PoliciesTest::readyToUpload()
{
    QFETCH(QStringList, ids);
    QFETCH(QList<GenerationRecord>, records);
    QFETCH(bool, ready);
    // The policy takes a set, so the order in which a row lists its ids has no effect.
    QCOMPARE(DailyTaskPolicy::readyToUpload(QSet<QString>(ids.begin(), ids.end()), records), ready);
}

// The upload is finished only for a plan that uploads by itself, and only when the login is the
// plan's own address, character for character. No case folding or trimming is expected.
void PoliciesTest::shouldFinishUpload_data()
{
    QTest::addColumn<bool>("autoUpload");
    QTest::addColumn<QString>("loginEmail");
    QTest::addColumn<bool>("finish");

    QTest::newRow("owner logged in") << true << u"a@example.com"_s << true;
    QTest::newRow("manual upload") << false << u"a@example.com"_s << false;
    QTest::newRow("e-mail in another case") << true << u"A@example.com"_s << false;
    QTest::newRow("e-mail with a space") << true << u"a@example.com "_s << false;
}

void PoliciesTest::shouldFinishUpload()
{
    QFETCH(bool, autoUpload);
    QFETCH(QString, loginEmail);
    QFETCH(bool, finish);
    DailyMusicPlan plan = scheduledPlan();
    plan.autoUpload = autoUpload;
    QCOMPARE(DailyTaskPolicy::shouldFinishUpload(plan, loginEmail), finish);
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// a class with Q_OBJECT defined in a .cpp file needs it in the same translation unit.
QTEST_GUILESS_MAIN(PoliciesTest)
#include "policies_test.moc"
