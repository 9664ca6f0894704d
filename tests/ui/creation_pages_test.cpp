/*
 * Checks the texts of the folder page and how the page follows a batch. The text rules are plain
 * functions tried row by row, without a page. The batch test builds the page on a real model,
 * changes the model's songs, folder, running flag and log directly, and reads the widgets by
 * object name; a choice in the count picker goes the other way, back into the model. Each test
 * gets a new environment and a model built on it.
 */
#include "model/app_model.h"
#include "ui/creation/folder_page.h"
#include "ui/shell/theme.h"

#include "screenshot.h"
#include "test_environment.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class CreationPagesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void folderPageTexts_data();
    void folderPageTexts();
    void folderPageFollowsTheBatch();

private:

    // The model is built from the environment and so is declared after it and destroyed before it.
    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<AppModel> m_model;
};

void CreationPagesTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
    m_model = std::make_unique<AppModel>(m_world->env);
}

void CreationPagesTest::cleanup()
{
    m_model.reset();
    m_world.reset();
}


// The functions are called while the table is built, so a row holds a finished result and the test
// itself only compares.
void CreationPagesTest::folderPageTexts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    // This name begins with the standard model's whole name, so matching on that beginning alone
    // would give the wrong version.
    QTest::newRow("wild") << FolderPageTexts::modelVersion(u"chirp-hawk-wild"_s) << u"V6 Wild"_s;
    QTest::newRow("mini") << FolderPageTexts::modelVersion(u"chirp-goose"_s) << u"V6 Mini"_s;
    QTest::newRow("standard") << FolderPageTexts::modelVersion(u"chirp-hawk"_s) << u"V6 标准"_s;
    QTest::newRow("mv empty") << FolderPageTexts::modelVersion(QString()) << u"V6 标准"_s;
    QTest::newRow("male") << FolderPageTexts::voice(u"male"_s) << u"男声"_s;
    QTest::newRow("female") << FolderPageTexts::voice(u"female"_s) << u"女声"_s;
    QTest::newRow("auto") << FolderPageTexts::voice(u"auto"_s) << u"自动"_s;
    // The match is case-sensitive: "Male" is not "male" and falls back to automatic.
    QTest::newRow("voice other") << FolderPageTexts::voice(u"Male"_s) << u"自动"_s;
    QTest::newRow("interval 0") << FolderPageTexts::interval(0) << u"0 秒"_s;
    QTest::newRow("style empty") << FolderPageTexts::styleLine(QString()) << u"编曲提示词：未设置"_s;
    QTest::newRow("style") << FolderPageTexts::styleLine(u"流行"_s) << u"编曲提示词：流行"_s;
}

void CreationPagesTest::folderPageTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void CreationPagesTest::folderPageFollowsTheBatch()
{
    // The page refers to the model; as a local it is gone before cleanup() destroys the model.
    FolderPage page(*m_model);
    page.setStyleSheet(Theme::shellStyleSheet()); // as inside the shell
    page.resize(1100, 700);
    page.show();
    const auto label = [&](const QString& name) { return page.findChild<QLabel*>(name); };
    QCOMPARE(label(u"sourceFolderLabel"_s)->text(), u"尚未选择"_s);
    QVERIFY(label(u"songsEmptyState"_s)->isVisible());
    QVERIFY(!page.findChild<QPushButton*>(u"startButton"_s)->isEnabled());
    QVERIFY(!page.findChild<QPushButton*>(u"stopButton"_s)->isEnabled());
    QVERIFY(!page.findChild<QWidget*>(u"logGroup"_s)->isVisible()); // an empty log hides the group
    QCOMPARE(page.findChild<QComboBox*>(u"countCombo"_s)->currentText(), u"全部"_s);

    SongItem done(QUrl::fromLocalFile(u"/lyrics/晚风.txt"_s), u"生成成功"_s);
    // Only this song has a saved file, which is what gives a row its play button.
    done.localFile = u"/out/晚风/版本1/晚风_1.mp3"_s;
    const SongItem waiting(QUrl::fromLocalFile(u"/lyrics/雨.txt"_s), u"Pelino 生成中"_s);
    m_model->songs = QList<SongItem> {done, waiting};
    m_model->sourceFolder = u"/lyrics"_s;
    m_model->isRunning = true;
    m_model->appendLog(u"开始"_s);
    // The page follows the model with a delay, so the first check waits.
    QTRY_VERIFY(!label(u"songsEmptyState"_s)->isVisible());
    QCOMPARE(label(u"sourceFolderLabel"_s)->text(), u"/lyrics"_s);
    QVERIFY(!page.findChild<QPushButton*>(u"startButton"_s)->isEnabled());
    QVERIFY(page.findChild<QPushButton*>(u"stopButton"_s)->isEnabled());
    const QList<QLabel*> statuses = page.findChildren<QLabel*>(u"songStatusLabel"_s);
    QCOMPARE(statuses.size(), 2);
    // The page does not show the stored status as it is: its first word is replaced.
    QCOMPARE(statuses.at(1)->text(), u"Quorvel 生成中"_s);
    QCOMPARE(page.findChildren<QPushButton*>(u"playButton"_s).size(), 1); // only the saved song plays
    QVERIFY(page.findChild<QWidget*>(u"logGroup"_s)->isVisible());

    auto* count = page.findChild<QComboBox*>(u"countCombo"_s);
    count->setCurrentIndex(2);
    // Qt does not emit activated for a change made by code, so the test sends it as a user's
    // choice.
    Q_EMIT count->activated(2);
    QCOMPARE(m_model->countOption.get(), u"50"_s);

    // With a folder chosen and songs listed, the end of the run is what frees the start button.
    m_model->isRunning = false;
    QTRY_VERIFY(page.findChild<QPushButton*>(u"startButton"_s)->isEnabled());
    saveScreenshot(page, u"files-page"_s);
}

QTEST_MAIN(CreationPagesTest)
#include "creation_pages_test.moc"
