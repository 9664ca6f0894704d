#include "release/job_index.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

FanqieUploadJob jobOf(int record, int version, const QString& state)
{
    const QString recordID = u"R%1"_s.arg(record);
    return FanqieUploadJob {.id = FanqieUploadJob::makeID(u"A"_s, recordID, version),
        .accountID = u"A"_s,
        .recordID = recordID,
        .version = version,
        .title = u"歌"_s,
        .audioPath = u"/a.mp3"_s,
        .state = state};
}

//! What the index must answer, read from every job.
struct Expected
{
    QHash<QString, qsizetype> byID;
    QHash<QString, QList<qsizetype>> byRecord;
    QList<qsizetype> unreleased;

    explicit Expected(const JobList& jobs)
    {
        for (qsizetype i = 0; i < jobs.size(); ++i) {
            const FanqieUploadJob& job = jobs.at(i);
            if (!byID.contains(job.id))
                byID.insert(job.id, i);
            byRecord[job.recordID].append(i);
            if (!job.isReleased())
                unreleased.append(i);
        }
    }
};

} // namespace

class JobIndexTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void followsEveryKindOfChange_data();
    void followsEveryKindOfChange();
};

void JobIndexTest::followsEveryKindOfChange_data()
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : {1u, 2u, 3u, 4u})
        QTest::addRow("seed %u", seed) << seed;
}

// A long run of the changes the manager makes (a state changes, jobs are appended, one goes, one is put first,
// two trade places), the index following each, made at once or on the thread pool: its answers match the
// list's own at every step.
void JobIndexTest::followsEveryKindOfChange()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const QStringList states {u"待上传"_s, u"已提交"_s, u"等待授权"_s, u"已上架"_s, u"处理中"_s};
    const auto anyState = [&] { return states.at(qsizetype(random.bounded(states.size()))); };

    JobList jobs;
    for (int r = 0; r < 600; ++r) {
        for (int v = 0; v < 2; ++v)
            jobs.append(jobOf(r, v, anyState()));
    }
    JobIndex index;
    if (seed % 2 == 0)
        index.prepare(jobs); // made on the thread pool, as at a start, and caught up at the first lookup
    int nextRecord = 600;
    for (int step = 0; step < 300; ++step) {
        if (step == 150)
            index.prepare(jobs);
        const JobList before = jobs;
        const qsizetype at = qsizetype(random.bounded(jobs.size()));
        switch (random.bounded(10)) {
        case 0:
            jobs.removeAt(at);
            break;
        case 1:
            jobs.prepend(jobOf(nextRecord++, 0, anyState()));
            break;
        case 2: {
            const FanqieUploadJob other = jobs.at(0);
            jobs.replace(0, jobs.at(at));
            jobs.replace(at, other);
            break;
        }
        case 3:
        case 4:
            for (int v = 0; v < 2; ++v)
                jobs.append(jobOf(nextRecord, v, anyState()));
            ++nextRecord;
            break;
        default: { // most changes: a few states at once, as one pass writes them
            for (int k = 0; k < 3; ++k) {
                const qsizetype i = qsizetype(random.bounded(jobs.size()));
                FanqieUploadJob changed = jobs.at(i);
                changed.state = anyState();
                jobs.replace(i, changed);
            }
        }
        }
        index.follow(jobs, before);
        if (step % 7 != 0)
            continue; // unread for a few changes, as between ticks
        const Expected expected(jobs);
        QCOMPARE(index.unreleased(jobs), expected.unreleased);
        for (int probe = 0; probe < 20; ++probe) {
            const FanqieUploadJob& job = jobs.at(qsizetype(random.bounded(jobs.size())));
            QCOMPARE(index.position(jobs, job.id), std::optional(expected.byID.value(job.id)));
            QCOMPARE(index.ofRecord(jobs, job.recordID), expected.byRecord.value(job.recordID));
        }
        QCOMPARE(index.position(jobs, u"absent"_s), std::nullopt);
    }
}

QTEST_GUILESS_MAIN(JobIndexTest)
#include "job_index_test.moc"
