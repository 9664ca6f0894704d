/*
 * Runs a batch of three topics from lyrics to saved audio files, with a fake service and a fake
 * media host at the far end. The batch ends once its songs are submitted; the polling loop then
 * carries the records to completion, so the test waits twice, first for creativeBusy to fall and
 * then for the records.
 */
#include "model/app_model.h"

#include <QFileInfo>
#include <QTest>

#include "fake_media.h"
#include "record_printing.h"
#include "writing_world.h"

using namespace Qt::StringLiterals;

// The creative batch handing its songs to the real generation pipeline: written, submitted, followed by
// the polling loop and saved as version folders.
class CreativePipelineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void batchEndsWithSongsOnDisk();

private:
    std::unique_ptr<WritingWorld> m_world;
    std::unique_ptr<FakeMediaHost> m_media;
};

void CreativePipelineTest::init()
{
    m_world = std::make_unique<WritingWorld>();
    m_media = std::make_unique<FakeMediaHost>();
    QVERIFY(m_media->listen());
    m_world->env->allowRealDownloads();
    // The finished state is built from the media host, so the host has to be listening first.
    // cleanup() goes the other way and drops the world before the host.
    m_world->service->newTaskState = FakeQuorvelService::completedOn(*m_media);
    QVERIFY(m_world->start());
    m_world->logIn();
}

void CreativePipelineTest::cleanup()
{
    if (m_world)
        m_world->endPolling();
    m_world.reset();
    m_media.reset();
}

void CreativePipelineTest::batchEndsWithSongsOnDisk()
{
    AppModel& model = *m_world->model;
    const QString out = m_world->env->path(u"out"_s);
    model.outputFolder = out;
    model.creativeMode = u"original"_s;
    model.originalSource = u"manual"_s;
    model.creativeTopic = u"晚风\n夜曲\n海岸"_s;
    model.batchCount = 3;
    model.submitCreativeBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!model.creativeBusy(), 30'000);
    QCOMPARE(model.creativeMessage(), u"已提交 3 首，生成状态请查看任务记录"_s);
    QVERIFY(model.recordPollingStarted());

    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QList<GenerationRecord> records = model.recordValues();
            // The size is checked first because all_of() is true for an empty list.
            return records.size() == 3 && std::all_of(records.cbegin(), records.cend(), [](const GenerationRecord& r) {
                return r.status == u"生成成功"_s && r.audioFiles.size() == 2;
            });
        }(),
        90'000);
    for (const QString& title : {u"晚风"_s, u"夜曲"_s, u"海岸"_s}) {
        for (int k = 1; k <= 2; ++k) {
            // %2 appears twice, giving for example out/晚风/版本1/晚风_1.mp3.
            QVERIFY2(QFileInfo::exists(u"%1/%2/版本%3/%2_%3.mp3"_s.arg(out, title).arg(k)), qPrintable(title));
            QVERIFY(QFileInfo::exists(u"%1/%2/版本%3/封面.jpg"_s.arg(out, title).arg(k)));
        }
    }
    QCOMPARE(m_world->service->lyricCharges(), 3);
    // Six audio files come from three charges: both versions of a song belong to one submission.
    QCOMPARE(m_world->service->charges(), 3);
}

QTEST_GUILESS_MAIN(CreativePipelineTest)
#include "creative_pipeline_test.moc"
