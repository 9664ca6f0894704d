#include "model/app_model.h"

#include <QTest>

#include "writing_world.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
const QString lyricsPath = u"/v1/workflow/lyrics"_s;
} // namespace

class CreativeFlowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void draftFillsEditor_data();
    void draftFillsEditor();
    void draftAnswerWithoutFields();
    void draftFailureKeepsEditor();

private:
    //! Starts a draft and waits until it has ended.
    void draft()
    {
        m_world->model->draftCreativeLyrics();
        QVERIFY(m_world->model->creativeBusy());
        QTRY_VERIFY(!m_world->model->creativeBusy());
    }

    std::unique_ptr<WritingWorld> m_world;
};

void CreativeFlowTest::init()
{
    m_world = std::make_unique<WritingWorld>();
    QVERIFY(m_world->start());
    m_world->logIn();
    AppModel& model = *m_world->model;
    model.style = u"民谣"_s;
    model.creativeTopic = u"雨夜"_s;
    model.draftTitle = u"想要的歌名"_s;
    model.selectedReference = ReferenceSong {u"hash"_s, u"原曲"_s, u"原唱"_s};
    model.referenceLyrics = u"原词"_s;
}

void CreativeFlowTest::cleanup()
{
    m_world.reset();
}

void CreativeFlowTest::draftFillsEditor_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("sentTitle");
    QTest::addColumn<QString>("sentArtist");
    QTest::addColumn<QString>("sentLyrics");
    QTest::addColumn<QString>("title");

    QTest::newRow("original") << u"original"_s << u"想要的歌名"_s << QString() << QString() << u"想要的歌名"_s;
    QTest::newRow("copywrite") << u"copywrite"_s << u"原曲"_s << u"原唱"_s << u"原词"_s << u"新原曲"_s;
}

// The editor's topic, title (original only), reference and its lyrics go out; the answer fills the editor.
void CreativeFlowTest::draftFillsEditor()
{
    QFETCH(QString, mode);
    QFETCH(QString, sentTitle);
    QFETCH(QString, sentArtist);
    QFETCH(QString, sentLyrics);
    QFETCH(QString, title);

    AppModel& model = *m_world->model;
    model.creativeMode = mode;
    draft();
    const QJsonObject sent = m_world->requestsTo(lyricsPath).last().json();
    QCOMPARE(sent.value(u"mode"_s).toString(), mode);
    QCOMPARE(sent.value(u"topic"_s).toString(), u"雨夜"_s);
    QCOMPARE(sent.value(u"style"_s).toString(), u"民谣"_s);
    QCOMPARE(sent.value(u"original_title"_s).toString(), sentTitle);
    QCOMPARE(sent.value(u"original_artist"_s).toString(), sentArtist);
    QCOMPARE(sent.value(u"original_lyrics"_s).toString(), sentLyrics);

    QCOMPARE(model.draftTitle(), title);
    QCOMPARE(model.draftLyrics(), u"[主歌]\n%1\n[副歌]\n雨夜"_s.arg(title));
    QCOMPARE(model.draftStyle(), u"民谣"_s);
    QCOMPARE(model.creativeMessage(), u"歌词已生成，请检查后提交"_s);
}

void CreativeFlowTest::draftAnswerWithoutFields()
{
    AppModel& model = *m_world->model;
    model.draftLyrics = u"旧词"_s;
    model.draftStyle = u"旧风格"_s;
    m_world->service->respondInstead("POST", lyricsPath,
        FakeResponse::json(QJsonObject {{u"title"_s, 5}, {u"lyrics"_s, u"新词"_s}, {u"stylePrompt"_s, QJsonValue()}}));
    draft();
    QCOMPARE(model.draftTitle(), QString());
    QCOMPARE(model.draftLyrics(), u"新词"_s);
    QCOMPARE(model.draftStyle(), u"民谣"_s);
}

void CreativeFlowTest::draftFailureKeepsEditor()
{
    AppModel& model = *m_world->model;
    model.draftLyrics = u"旧词"_s;
    m_world->service->respondInstead(
        "POST", lyricsPath, FakeResponse::json(QJsonObject {{u"detail"_s, u"Pelino 写词失败"_s}}, 500));
    draft();
    QCOMPARE(model.creativeMessage(), u"Quorvel 写词失败"_s);
    QCOMPARE(model.draftTitle(), u"想要的歌名"_s);
    QCOMPARE(model.draftLyrics(), u"旧词"_s);
}

QTEST_GUILESS_MAIN(CreativeFlowTest)
#include "creative_flow_test.moc"
