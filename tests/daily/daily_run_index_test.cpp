#include "daily/daily_run_index.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

//! What the index must answer, read from every run.
struct Expected
{
    QHash<QString, qsizetype> byID;
    QHash<QString, QList<qsizetype>> byRequest;

    explicit Expected(const QList<DailyMusicRun>& runs)
    {
        for (qsizetype i = 0; i < runs.size(); ++i) {
            if (!byID.contains(runs.at(i).id))
                byID.insert(runs.at(i).id, i);
            for (const QString& id : runs.at(i).requestIDs) {
                if (!byRequest[id].contains(i))
                    byRequest[id].append(i);
            }
        }
    }
};

} // namespace

class DailyRunIndexTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void followsEveryKindOfChange_data();
    void followsEveryKindOfChange();
};

void DailyRunIndexTest::followsEveryKindOfChange_data()
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : {1u, 2u, 3u, 4u})
        QTest::addRow("seed %u", seed) << seed;
}

// A long run of the changes the model makes to its runs (a run's state and count change, a position gets a new
// request id, new runs come, one of them sharing a song with an older run, the list is read anew) and of ones it
// does not make (a run goes, one is put first, two trade places), the index following each: its answers match the
// list's own at every step.
void DailyRunIndexTest::followsEveryKindOfChange()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    int nextRun = 0;
    int nextSong = 0;
    const auto newRun = [&] {
        DailyMusicRun run;
        run.id = u"RUN-%1"_s.arg(nextRun++);
        run.planID = u"PLAN-%1"_s.arg(random.bounded(5));
        run.day = u"2026-03-01"_s;
        run.state = DailyRunState::submitted;
        run.lastAttempt = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        for (int p = 0; p < 4; ++p)
            run.requestIDs.append(u"SONG-%1"_s.arg(nextSong++));
        return run;
    };

    QList<DailyMusicRun> runs;
    for (int r = 0; r < 300; ++r)
        runs.append(newRun());
    DailyRunIndex index;
    for (int step = 0; step < 300; ++step) {
        const QList<DailyMusicRun> before = runs;
        const qsizetype at = qsizetype(random.bounded(runs.size()));
        switch (random.bounded(12)) {
        case 0:
            runs.removeAt(at);
            break;
        case 1:
            runs.prepend(newRun());
            break;
        case 2:
            runs.swapItemsAt(0, at);
            break;
        case 3: { // read anew: equal runs that share nothing with the list before
            QList<DailyMusicRun> decoded = DailyMusicRun::listFromJson(DailyMusicRun::listToJson(runs));
            runs = std::move(decoded);
            break;
        }
        case 4:
        case 5:
            runs.append(newRun());
            break;
        case 6: { // a song that two runs hold
            DailyMusicRun run = newRun();
            run.requestIDs[1] = runs.at(at).requestIDs.at(random.bounded(runs.at(at).requestIDs.size()));
            runs.append(run);
            break;
        }
        case 7:
        case 8: { // a replacement: the position's song is failed, a new id takes its place
            const qsizetype position = random.bounded(runs.at(at).requestIDs.size());
            runs[at].failedRequestIDs = QStringList {runs.at(at).requestIDs.at(position)};
            runs[at].requestIDs[position] = u"SONG-%1"_s.arg(nextSong++);
            break;
        }
        case 9: // the same list assigned again
            break;
        default: // most changes: a run's count and detail
            runs[at].submitted += 1;
            runs[at].detail = u"已提交 %1"_s.arg(runs.at(at).submitted);
        }
        index.follow(runs, before);
        if (step % 5 != 0)
            continue; // unread for a few changes, as between answers
        const Expected expected(runs);
        for (int probe = 0; probe < 20; ++probe) {
            const DailyMusicRun& run = runs.at(qsizetype(random.bounded(runs.size())));
            QCOMPARE(index.position(runs, run.id), std::optional(expected.byID.value(run.id)));
            for (const QString& id : run.requestIDs)
                QCOMPARE(index.ofRequest(runs, id), expected.byRequest.value(id));
            for (const QString& failed : run.failedRequestIDs.value_or(QStringList()))
                QCOMPARE(index.ofRequest(runs, failed), expected.byRequest.value(failed));
        }
        QCOMPARE(index.position(runs, u"absent"_s), std::nullopt);
        QCOMPARE(index.ofRequest(runs, u"absent"_s), QList<qsizetype>());
    }
}

QTEST_GUILESS_MAIN(DailyRunIndexTest)
#include "daily_run_index_test.moc"
