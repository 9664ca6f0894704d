/*
 * Runs a fake creator site in a headless Chromium and checks the pages, dialogs, works list and
 * server records it produces. A test opens a path with a JSON scenario that sets delays, failures
 * and data, then acts through clicks, file choices, scripts or raw DevTools commands. It compares
 * what the DOM shows with the page's own log and with the events and reads kept by the server. The
 * browser is shared by the run, and cleanup closes the page after a test function or data row.
 * Since pages answer asynchronously, most steps first wait for a visible sign of the previous one,
 * and counts of server events are taken relative to a number read beforehand.
 */
#include "release/automation/chrome_upload_session.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <optional>

#include "fake_site_page.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// The path comes from the upload session class, so a change there moves these tests with it. The
// redirect test also builds its second target from this value.
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
const QString worksPath = u"/creator/music/finished/ugc"_s;

// The probes the DevTools client runs on upload tabs, as it writes them.
const QString contractStepProbe = u"[...document.querySelectorAll('button')].some(b => b.getClientRects().length && "
                                  "['合同生成中','跳转授权'].includes(b.textContent.trim()))"_s;
// Works on both sides of a submission: song names of the authorisation step win if there are any,
// otherwise the non-empty values of the form's name inputs are returned. With rows 晴天 and 雨天 it
// gives the same two titles before and after submitForm().
const QString titleProbe
    = uR"((()=>{const a=[...document.querySelectorAll('.auth-right-item .song-name')].map(e=>e.textContent.trim());return a.length?a:[...document.querySelectorAll('input[placeholder*="作品名称"]')].map(e=>e.value).filter(Boolean)})())"_s;

// All three texts must be there together. innerText leaves out text that is not rendered, so a
// step that is in the DOM but hidden counts as not shown.
const QString authorisationShown
    = u"['选择签约模式', '非独家授权', '录音授权比例'].every(t => document.body.innerText.includes(t))"_s;

// Visible dialog whose text contains the given text, as a page expression.
QString dialogWith(const QString& text)
{
    // An element without client rects is not rendered, so a closed dialog left in the DOM is
    // passed over. With no match the expression yields undefined, which the tests see as a null
    // value; a match need only be non-null.
    return u"[...document.querySelectorAll('.arco-modal')].find(m => m.getClientRects().length && "
           "m.innerText.includes(%1))"_s.arg(FakeSitePage::jsText(text));
}

// First visible button of the page (or of `within`) whose trimmed text is exactly `text`.
QString button(const QString& text, const QString& within = u"document"_s)
{
    // `within` is itself a page expression. If it finds nothing, querySelectorAll is called on
    // undefined and the script throws, so callers wait for a dialog before looking for a button in
    // it. Both arguments go into one arg() call, which replaces them in a single pass, so a
    // percent sign in the inserted text is not taken for a placeholder.
    return u"[...(%1).querySelectorAll('button')].find(b => b.getClientRects().length && b.textContent.trim() === %2)"_s
        .arg(within, FakeSitePage::jsText(text));
}

// The works view as a reader finds it: whether its Spin is loading, whether a spinner shows over the table, and
// the first cell of each body row ("暂无数据" for a visible empty state).
const QString worksState = uR"((() => {
  const spin = document.querySelector('#works-view .arco-spin');
  const layer = spin && spin.querySelector(':scope > .arco-spin-loading-layer');
  const icon = layer && layer.querySelector('.arco-spin-icon');
  const rows = [...document.querySelectorAll('#works-view tbody tr')].map(r => {
    const empty = r.querySelector('.arco-empty');
    return empty ? (empty.getClientRects().length ? '暂无数据' : '') : r.cells[0].innerText.trim(); });
  return [!!spin && spin.classList.contains('arco-spin-loading'),
    !!layer && layer.getClientRects().length > 0 && !!icon && icon.getClientRects().length > 0, rows];
})())"_s;

// The works view's pagination: "<" and ">" for the controls, "*" after the active item, "-" after a disabled one;
// then the total text.
const QString worksPagination = uR"((() => {
  const items = [...document.querySelectorAll('#works-view .arco-pagination .arco-pagination-list > li.arco-pagination-item')]
    .map(li => (li.classList.contains('arco-pagination-item-prev') ? '<'
        : li.classList.contains('arco-pagination-item-next') ? '>' : li.textContent)
      + (li.classList.contains('arco-pagination-item-active') && li.getAttribute('aria-current') === 'page' ? '*' : '')
      + (li.classList.contains('arco-pagination-item-disabled') ? '-' : ''));
  const total = document.querySelector('#works-view .arco-pagination > .arco-pagination-total-text');
  return [items, total ? total.innerText : null];
})())"_s;

// Shows the works list in place, as the site's own navigation does.
const QString toWorksView = u"history.pushState({}, '', '/creator/music/finished/ugc'); "
                            "window.dispatchEvent(new PopStateEvent('popstate'))"_s;

// Texts as the page answers them.
QJsonArray textArray(const QStringList& texts)
{
    // Order counts when the result is compared, so expected rows must be listed as the page draws
    // them.
    return QJsonArray::fromStringList(texts);
}

// The React value array of a people field's select.
QString peopleValue(const QString& fieldID)
{
    // Reads the value React holds rather than the text drawn. React ends the property's key with a
    // suffix that differs between loads, so the key is found by its prefix.
    return u"(() => { const s = document.getElementById('%1').querySelector('[role=combobox]'); "
           "return s[Object.keys(s).find(k => k.startsWith('__reactProps$'))].value; })()"_s.arg(fieldID);
}
} // namespace

//! The fake creator site in headless Chromium, driven with plain DevTools commands as the browser gets them.
class FakeFanqieSiteTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls initTestCase() once before the first test and cleanup() after each test
    // function, or after each row of a data-driven one. Both names are fixed by the framework.
    void initTestCase();
    void cleanup();

    // Qt Test pairs a slot ending in _data with the slot of the same name without it and runs that
    // slot once for each row. The pairing goes by name alone, so both must be renamed together.
    void fileAreasShowUploadThenResult_data();
    void fileAreasShowUploadThenResult();
    void chooserInputLivesOutsideTheRow();
    void controlWithoutChooser();
    void tickedArtistAndSelfAreBound_data();
    void tickedArtistAndSelfAreBound();
    void coverCropThenUpload_data();
    void coverCropThenUpload();
    void cropErrorKeepsPictureUnloaded();
    void coverUploadFails();
    void songRulesHoldOneSong();
    void formRefusesSubmission();
    void formControls();
    void virtualListRemountsRows();
    void submitShowsAuthorisationInPlace();
    void noticesFailSubmissions();
    void gatewayAnswersSubmissionsBeforeTheSite_data();
    void gatewayAnswersSubmissionsBeforeTheSite();
    void worksRowEditReopensAuthorisation();
    void worksRowLayouts_data();
    void worksRowLayouts();
    void worksSearchLetterCase_data();
    void worksSearchLetterCase();
    void worksHighlightMarksMatches_data();
    void worksHighlightMarksMatches();
    void worksDrawnLateUnderSpinner();
    void worksPages_data();
    void worksPages();
    void newWorksListedLate_data();
    void newWorksListedLate();
    void signingReachesServerFirst_data();
    void signingReachesServerFirst();
    void lostSigningAnswerKeepsThePreview_data();
    void lostSigningAnswerKeepsThePreview();
    void identitiesAndCompanies();
    void clockScaleAndOtherPages();
    void serverSeesFilesAndSubmissions();
    void uploadPathRedirects_data();
    void uploadPathRedirects();

private:
    // A test may call this more than once, as formRefusesSubmission() does to look at two
    // scenarios in turn.
    void open(const QString& path, const QJsonObject& scenario) { m_page.open(path, scenario); }
    // A promise is awaited: clockScaleAndOtherPages() receives the array its promise resolves
    // with. A missing element or undefined result compares equal to a default QJsonValue.
    QJsonValue eval(const QString& expression) { return m_page.eval(expression); }
    QJsonObject command(const QString& method, const QJsonObject& params = {})
    {
        return m_page.command(method, params);
    }
    // Takes a page expression that yields an element, not a selector, so a node stored earlier,
    // such as window.__company, can be clicked as well.
    void click(const QString& element) { m_page.click(element); }
    // The first argument is an expression for the file input. It can't be used where the row has
    // no input; chooserInputLivesOutsideTheRow() goes through the node ID instead.
    void setFile(const QString& inputExpression, const QString& path) { m_page.setFile(inputExpression, path); }
    // Several tests compare this list whole, so one more click or file choice in such a test also
    // changes the expected log.
    QStringList pageLog() { return m_page.log(); }
    void submitForm();
    void confirmCrop();
    //! An Enter in the works list's search field holding `text`.
    void searchWorks(const QString& text);
    //! From now on `window.__states` holds every state (worksState) the works view passes through, in order.
    void recordWorksStates();
    //! The first cell of each body row once the `reads`-th read of the works list is drawn (worksDrawDelayMs given).
    QJsonValue drawnWorkRows(qsizetype reads);
    //! From the authorisation step: non-exclusive, "个人", "下一步" (the sync question answered "取消") until the
    //! preview shows "确认签署".
    void preparePreview(bool syncDialog);

    // Gives access to the DevTools session through session() and to the server side through
    // site(). It outlives the single test, which is why event counts are taken as a difference
    // from an earlier count.
    FakeSitePage m_page;
};

// QSKIP inside initTestCase() keeps Qt Test from running any of the test functions, so a machine
// where the browser does not start reports a skip instead of one failure per test.
void FakeFanqieSiteTest::initTestCase()
{
    // One browser for the whole run; every test opens its own window.
    if (!m_page.start())
        QSKIP("no Chromium installed");
}

// Runs after a failed test too. A failing check returns from the test body at once, so closing the
// page at the end of each body would miss those cases.
void FakeFanqieSiteTest::cleanup()
{
    m_page.close();
}

void FakeFanqieSiteTest::fileAreasShowUploadThenResult_data()
{
    // `area` is the element ID of the upload field, `fail` lists the kinds of upload that are to
    // fail, and `shown` is the text at the end: the file's name on success, 上传失败 on failure.
    QTest::addColumn<QString>("area");
    QTest::addColumn<QJsonArray>("fail");
    QTest::addColumn<QString>("shown");

    QTest::newRow("audio uploads") << u"songs_0_songFile"_s << QJsonArray() << u"晴天.mp3"_s;
    QTest::newRow("audio fails") << u"songs_0_songFile"_s << QJsonArray {u"audio"_s} << u"上传失败"_s;
    // Audio is set to fail here although a lyric is uploaded, so the row also proves that a
    // failure rule for one kind leaves the other alone.
    QTest::newRow("lyric uploads") << u"songs_0_lyricFile"_s << QJsonArray {u"audio"_s} << u"晴天.txt"_s;
}

void FakeFanqieSiteTest::fileAreasShowUploadThenResult()
{
    QFETCH(QString, area);
    QFETCH(QJsonArray, fail);
    QFETCH(QString, shown);
    // An observer callback runs after the changes of a task are done and sees only the last of
    // them. The one-second delay keeps 上传中 on the page long enough to be recorded as a text of its
    // own.
    open(uploadPath, {{u"upload"_s, QJsonObject {{u"delayMs"_s, 1000}, {u"fail"_s, fail}}}});
    // Every text the area shows, in order, as the page's own observer sees it.
    eval(u"(() => { const a = document.getElementById('%1'); window.__seen = []; "
         "new MutationObserver(() => { const t = a.querySelector('.upload-status').innerText; "
         "if (window.__seen.at(-1) !== t) window.__seen.push(t); })"
         ".observe(a, {subtree: true, childList: true, characterData: true}); })()"_s.arg(area));

    // The name must agree with the data row, because a finished upload shows the file's name:
    // 晴天.mp3 for the song area, 晴天.txt for the lyric area.
    const QString name = area.endsWith(u"songFile"_s) ? u"晴天.mp3"_s : u"晴天.txt"_s;
    const QString file = m_page.writeFile(name, "not really audio");
    setFile(u"document.querySelector('#%1 input[type=file]')"_s.arg(area), file);
    // Waits for the final text first; only then is the recorded sequence complete and fit for the
    // exact comparison that follows.
    QTRY_COMPARE(eval(u"document.querySelector('#%1 .upload-status').innerText"_s.arg(area)), QJsonValue(shown));
    QCOMPARE(eval(u"window.__seen"_s), QJsonValue(QJsonArray {u"上传中"_s, shown}));
    const QString outcome = shown == u"上传失败"_s ? u"upload-failed "_s : u"upload-done "_s;
    // The whole log is compared, so a second upload or a missing outcome would show even when the
    // final text is right.
    QCOMPARE(pageLog(), (QStringList {u"file %1 %2"_s.arg(area, name), outcome + area}));
}

void FakeFanqieSiteTest::chooserInputLivesOutsideTheRow()
{
    // In this mode the row has no file input to address, so the file must be given through the
    // browser's file chooser event.
    open(uploadPath, {{u"fileInputs"_s, u"chooser"_s}});
    QCOMPARE(eval(u"document.querySelectorAll('#songs_0_songFile input[type=file]').length"_s), QJsonValue(0));
    // Order matters: page events are enabled and interception is on before the click, so that the
    // chooser is reported as an event instead of opening a dialog.
    command(u"Page.enable"_s);
    command(u"Page.setInterceptFileChooserDialog"_s, {{u"enabled"_s, true}});
    // The old node ID is cleared before the session is armed. A leftover one would satisfy the
    // wait below before this click had opened anything.
    m_page.session()->setChooserNodeID(std::nullopt);
    m_page.session()->setChooserArmed(true);
    click(u"document.querySelector('#songs_0_songFile .upload-input-container')"_s);
    QTRY_VERIFY(m_page.session()->chooserNodeID().has_value());
    const QString file = m_page.writeFile(u"雨天.mp3"_s, "audio");
    // The backend node ID names the input directly, so it doesn't matter that no selector inside
    // the row reaches it.
    command(u"DOM.setFileInputFiles"_s,
        {{u"files"_s, QJsonArray {file}}, {u"backendNodeId"_s, QJsonValue(*m_page.session()->chooserNodeID())}});
    // Disarmed once the file is given, and interception is turned off again, so that later clicks
    // don't go through this path.
    m_page.session()->setChooserArmed(false);
    command(u"Page.setInterceptFileChooserDialog"_s, {{u"enabled"_s, false}});

    QTRY_COMPARE(
        eval(u"document.querySelector('#songs_0_songFile .upload-status').innerText"_s), QJsonValue(u"雨天.mp3"_s));
    // The chooser's input stays behind in the body, outside every row.
    QCOMPARE(eval(u"[...document.querySelectorAll('input[type=file]')].filter(i => !i.closest('.song-item')).length"_s),
        QJsonValue(1));
}

void FakeFanqieSiteTest::controlWithoutChooser()
{
    // In this mode neither the audio nor the lyric area has an input, and a click on them opens
    // nothing.
    open(uploadPath, {{u"fileInputs"_s, u"none"_s}});
    QCOMPARE(eval(u"document.querySelectorAll('input[type=file]').length"_s), QJsonValue(1)); // the cover's
    command(u"Page.enable"_s);
    command(u"Page.setInterceptFileChooserDialog"_s, {{u"enabled"_s, true}});
    m_page.session()->setChooserNodeID(std::nullopt);
    m_page.session()->setChooserArmed(true);
    click(u"document.querySelector('#songs_0_lyricFile .common-file-upload-wrapper')"_s);
    // The log entry proves the click arrived. Without it, the half second of silence checked next
    // could also mean that the click had missed the control.
    QTRY_VERIFY(pageLog().contains(u"chooser songs_0_lyricFile"_s));
    // The click is taken, but no chooser is reported.
    QVERIFY(!QTest::qWaitFor([this] { return m_page.session()->chooserNodeID().has_value(); }, 500));
    m_page.session()->setChooserArmed(false);
    command(u"Page.setInterceptFileChooserDialog"_s, {{u"enabled"_s, false}});
}

void FakeFanqieSiteTest::tickedArtistAndSelfAreBound_data()
{
    // When set, ticking an option opens a detail dialog, and the artist is bound only after 确认选择.
    QTest::addColumn<bool>("detailDialog");
    QTest::newRow("ticked") << false;
    QTest::newRow("confirmed in the detail dialog") << true;
}

void FakeFanqieSiteTest::tickedArtistAndSelfAreBound()
{
    QFETCH(bool, detailDialog);
    // Two artists share the name 林间 and their IDs differ in the last digit alone, so a choice by
    // name could bind the wrong one. 海风 is there to show that the search leaves others out.
    const QJsonArray musicians {QJsonObject {{u"id"_s, u"1234567891"_s}, {u"name"_s, u"林间"_s}},
        QJsonObject {{u"id"_s, u"1234567890"_s}, {u"name"_s, u"林间"_s}},
        QJsonObject {{u"id"_s, u"5550000001"_s}, {u"name"_s, u"海风"_s}}};
    open(uploadPath,
        {{u"selfId"_s, u"9876543210"_s}, {u"musicians"_s, musicians}, {u"artistDetailDialog"_s, detailDialog}});

    // The click gives the input the focus, since Input.insertText types into whatever element has
    // it.
    click(u"document.querySelector('#songs_0_singer_id_list input[placeholder*=\"搜索或选择艺人\"]')"_s);
    command(u"Input.insertText"_s, {{u"text"_s, u"林间"_s}});
    // Both namesakes, in the list the combobox points at.
    const QString options
        = u"(() => { const c = document.querySelector('#songs_0_singer_id_list [role=combobox]'); "
          "const list = document.getElementById(c.getAttribute('aria-controls')); "
          "return list ? [...list.querySelectorAll('.arco-select-option')].map(o => o.innerText) : []; })()"_s;
    // Polled because the list is filled after the typing. Both namesakes come in the order of the
    // scenario's array, with the ID on a second line.
    QTRY_COMPARE(
        eval(options), QJsonValue(QJsonArray {u"林间\n艺人 ID：1234567891"_s, u"林间\n艺人 ID：1234567890"_s}));

    // Each option carries its artist in its React record.
    QCOMPARE(eval(u"[...document.querySelectorAll('.arco-select-option')].map(o => "
                  "o[Object.keys(o).find(k => k.startsWith('__reactProps$'))].artist.id)"_s),
        QJsonValue(QJsonArray {u"1234567891"_s, u"1234567890"_s}));

    // Picks the second namesake by the ID in its text and clicks the checkbox mark inside the
    // option, not the option's label.
    click(u"[...document.querySelectorAll('.arco-select-option-wrapper')].find(w => "
          "w.innerText.includes('艺人 ID：1234567890')).querySelector('.arco-checkbox-mask')"_s);
    // While the dialog is open the field's value must still be empty; a client that read it at
    // this point would find no artist bound.
    if (detailDialog) {
        QTRY_VERIFY(!eval(dialogWith(u"艺人详情"_s)).isNull());
        QCOMPARE(eval(peopleValue(u"songs_0_singer_id_list"_s)), QJsonValue(QJsonArray()));
        click(button(u"确认选择"_s));
    }
    QTRY_COMPARE(eval(peopleValue(u"songs_0_singer_id_list"_s)), QJsonValue(QJsonArray {u"1234567890"_s}));
    // The field's props are reached through its React fiber. They hold the bound IDs next to the
    // account's own ID, and the exact comparison fails if further values appear among them.
    QCOMPARE(
        eval(u"(() => { const f = document.getElementById('songs_0_singer_id_list'); "
             "return f[Object.keys(f).find(k => k.startsWith('__reactFiber$'))].memoizedProps.children.props; })()"_s),
        QJsonValue(QJsonObject {
            {u"value"_s, QJsonArray {u"1234567890"_s}}, {u"selfInfo"_s, QJsonObject {{u"id"_s, u"9876543210"_s}}}}));

    // Adding oneself binds the scenario's selfId, 9876543210, to the lyricist field. The composer
    // field is checked as well, to show that the control acts on its own field and not on its
    // neighbours.
    click(u"document.querySelector('#songs_0_lyricist_id_list .add-self-inside')"_s);
    QTRY_COMPARE(eval(peopleValue(u"songs_0_lyricist_id_list"_s)), QJsonValue(QJsonArray {u"9876543210"_s}));
    QCOMPARE(eval(peopleValue(u"songs_0_composer_id_list"_s)), QJsonValue(QJsonArray()));
}

void FakeFanqieSiteTest::coverCropThenUpload_data()
{
    // `picture` is the side of the chosen file in pixels, `cropSize` the side of the dialog's
    // picture or 0 to leave it unset, and `shown` the side expected in the dialog.
    QTest::addColumn<int>("picture");
    QTest::addColumn<int>("cropSize");
    QTest::addColumn<int>("shown");

    QTest::newRow("the chosen picture") << 1200 << 0 << 1200;
    // The crop dialog may show a picture of another size than the file: a file of 1200 by 1200
    // appears as 800 by 800.
    QTest::newRow("a crop picture of 800") << 1200 << 800 << 800;
}

void FakeFanqieSiteTest::coverCropThenUpload()
{
    QFETCH(int, picture);
    QFETCH(int, cropSize);
    QFETCH(int, shown);
    QJsonObject crop;
    // With 0 the key is left out altogether, and the dialog then shows the chosen picture in its
    // own size.
    if (cropSize > 0)
        crop.insert(u"imageSize"_s, cropSize);
    open(uploadPath, {{u"crop"_s, crop}});
    const QString cover = u"document.getElementById('songs_0_coverImage_input')"_s;
    // The field's upload entries as React holds them, an array that starts empty. The expression
    // ends in a call, so further access such as [0]?.status can be appended to it.
    const QString value = u"(e => e[Object.keys(e).find(k => k.startsWith('__reactProps$'))].value)(%1)"_s.arg(cover);
    QCOMPARE(eval(value), QJsonValue(QJsonArray()));

    setFile(cover + u".querySelector('input[type=file]')"_s, m_page.writePicture(u"封面.png"_s, picture));
    // Gives null while there is no crop dialog, so polling can begin before it opens. Afterwards
    // each picture is listed as loaded flag, width and height, for example [true, 800, 800].
    const QString cropImages
        = u"(() => { const d = %1; return d ? [...d.querySelectorAll('img')].map(i => [i.complete, i.naturalWidth, "
          "i.naturalHeight]) : null; })()"_s.arg(dialogWith(u"裁剪"_s));
    // The loaded flag is part of the comparison, so this doubles as the wait for the picture that
    // has to come before the click on 确定.
    QTRY_COMPARE(eval(cropImages), QJsonValue(QJsonArray {QJsonArray {true, shown, shown}}));

    click(button(u"确定"_s, dialogWith(u"裁剪"_s)));
    // The optional access matters because the array has no entry until the upload begins, and
    // polling would otherwise throw.
    QTRY_COMPARE(eval(value + u"[0]?.status"_s), QJsonValue(u"success"_s));
    const QJsonObject entry = eval(value).toArray().first().toObject();
    QCOMPARE(entry.value(u"percent"_s), QJsonValue(100));
    QVERIFY(!entry.value(u"uri"_s).toString().isEmpty());
    QCOMPARE(entry.value(u"completeInfo"_s).toObject().value(u"stage"_s), QJsonValue(u"complete"_s));
    // A dialog left open would lie over the form, so its removal belongs to a finished upload.
    QCOMPARE(eval(u"document.querySelectorAll('.arco-modal').length"_s), QJsonValue(0));
    // The preview may appear later than the success status. The leading check makes a missing
    // picture yield null and the poll go on.
    QTRY_COMPARE(
        eval(u"(i => i && i.complete && i.naturalWidth > 0)(%1.querySelector('img'))"_s.arg(cover)), QJsonValue(true));
    QCOMPARE(pageLog(),
        (QStringList {u"file songs_0_coverImage_input 封面.png"_s, u"crop-open 0"_s, u"crop-confirm 0"_s,
            u"upload-done songs_0_coverImage_input"_s}));
}

void FakeFanqieSiteTest::cropErrorKeepsPictureUnloaded()
{
    open(uploadPath, {{u"crop"_s, QJsonObject {{u"error"_s, true}}}});
    setFile(u"document.querySelector('#songs_0_coverImage_input input[type=file]')"_s,
        m_page.writePicture(u"封面.png"_s, 1440));
    // The error text is searched in the whole body, not within the dialog, so it doesn't matter
    // where the page places it.
    QTRY_COMPARE(eval(u"/裁剪异常/.test(document.body?.innerText || '')"_s), QJsonValue(true));
    // The number 0 is a precise answer here: a picture still loading gives false, a loaded one its
    // width, and only a finished load without a picture gives 0.
    QTRY_COMPARE(eval(u"(i => i.complete && i.naturalWidth)(%1.querySelector('img'))"_s.arg(dialogWith(u"裁剪"_s))),
        QJsonValue(0));
}

void FakeFanqieSiteTest::coverUploadFails()
{
    // Only the upload itself fails; the crop dialog works as usual and has to be confirmed before
    // the failure can appear.
    open(uploadPath, {{u"upload"_s, QJsonObject {{u"fail"_s, QJsonArray {u"cover"_s}}}}});
    const QString cover = u"document.getElementById('songs_0_coverImage_input')"_s;
    setFile(cover + u".querySelector('input[type=file]')"_s, m_page.writePicture(u"封面.png"_s, 1440));
    confirmCrop();
    // The failed entry stays in the field's value with the status "error" instead of being
    // removed, so an empty value can't be used as the sign of a failure.
    QTRY_COMPARE(eval(cover + u".innerText.includes('上传失败')"_s), QJsonValue(true));
    QCOMPARE(
        eval(u"(e => e[Object.keys(e).find(k => k.startsWith('__reactProps$'))].value.map(v => v.status))(%1)"_s.arg(
            cover)),
        QJsonValue(QJsonArray {u"error"_s}));
    // A failed cover leaves no preview, which sets it apart from a successful one that shows a
    // picture in the same field.
    QCOMPARE(eval(cover + u".querySelector('img')"_s), QJsonValue());
}

// Rules by song name, else by row number: a held audio file, a failing lyric and a crop error, each for one song.
void FakeFanqieSiteTest::songRulesHoldOneSong()
{
    // Row 1 is titled 乙, so two rules could apply to it, one by name and one by number. The name
    // wins: its first audio upload is held and the next succeeds, while the audio failure under
    // "1" has no effect. Row 0 is titled 甲, has no rule by name and takes the one under "0".
    const QJsonObject songs {{u"乙"_s, QJsonObject {{u"stall"_s, QJsonObject {{u"audio"_s, 1}}},
                                           {u"fail"_s, QJsonArray {u"lyric"_s}}}},
        {u"0"_s, QJsonObject {{u"cropError"_s, true}}}, {u"1"_s, QJsonObject {{u"fail"_s, QJsonArray {u"audio"_s}}}}};
    open(uploadPath,
        {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"甲"_s}}, QJsonObject {{u"title"_s, u"乙"_s}}}},
            {u"upload"_s, QJsonObject {{u"delayMs"_s, 100}}}, {u"songs"_s, songs}});
    // Reads the area's current text without waiting, so it is used within a polling macro or after
    // another wait.
    const auto status = [this](const QString& area) {
        return eval(u"document.querySelector('#%1 .upload-status').innerText"_s.arg(area)).toString();
    };
    const auto input = [](const QString& area) { return u"document.querySelector('#%1 input[type=file]')"_s.arg(area); };

    // The first audio file of 乙 meets the held upload. The log entry is awaited because the text
    // 上传中 looks the same for a slow upload and a held one.
    setFile(input(u"songs_1_songFile"_s), m_page.writeFile(u"a.mp3"_s, "audio"));
    QTRY_VERIFY(pageLog().contains(u"upload-stalled songs_1_songFile"_s));
    QCOMPARE(status(u"songs_1_songFile"_s), u"上传中"_s);
    // Giving a second file replaces the held upload. It ends with b.mp3, which shows that the hold
    // of 1 is used up.
    setFile(input(u"songs_1_songFile"_s), m_page.writeFile(u"b.mp3"_s, "audio"));
    QTRY_COMPARE(status(u"songs_1_songFile"_s), u"b.mp3"_s);
    // The same kinds of file go through in row 0, so the rules for 乙 don't spread to its
    // neighbour.
    setFile(input(u"songs_0_songFile"_s), m_page.writeFile(u"c.mp3"_s, "audio"));
    QTRY_COMPARE(status(u"songs_0_songFile"_s), u"c.mp3"_s);
    setFile(input(u"songs_1_lyricFile"_s), m_page.writeFile(u"b.txt"_s, "lyric"));
    QTRY_COMPARE(status(u"songs_1_lyricFile"_s), u"上传失败"_s);
    setFile(input(u"songs_0_lyricFile"_s), m_page.writeFile(u"c.txt"_s, "lyric"));
    QTRY_COMPARE(status(u"songs_0_lyricFile"_s), u"c.txt"_s);
    // Both audio files of 乙 are in by now, and only one of them may have been held.
    QCOMPARE(pageLog().count(u"upload-stalled songs_1_songFile"_s), 1);

    setFile(input(u"songs_0_coverImage_input"_s), m_page.writePicture(u"封面.png"_s, 1440));
    QTRY_COMPARE(eval(u"/裁剪异常/.test(document.body?.innerText || '')"_s), QJsonValue(true));
}

void FakeFanqieSiteTest::formRefusesSubmission()
{
    // The scenario's text becomes a message on the form. The refusal comes right after 下一步, before
    // the confirmation dialog, which is why no dialog may exist and the log stops at the
    // validation entry.
    open(uploadPath, {{u"validation"_s, u"作品名称不能为空"_s}});
    click(button(u"下一步"_s));
    QTRY_COMPARE(
        eval(u"[...document.querySelectorAll('.arco-form-item-message')].filter(e => e.getClientRects().length)"
             ".map(e => e.innerText)"_s),
        QJsonValue(QJsonArray {u"作品名称不能为空"_s}));
    QCOMPARE(eval(u"document.querySelectorAll('.arco-modal').length"_s), QJsonValue(0));
    QCOMPARE(pageLog(), (QStringList {u"next"_s, u"validation 作品名称不能为空"_s}));

    // A second page in the same test, with the button unavailable from the start. Both the DOM
    // property and the style class are checked, as a client may go by either.
    open(uploadPath, {{u"nextDisabled"_s, true}});
    QCOMPARE(
        eval(
            u"(b => [b.disabled, b.classList.contains('arco-btn-disabled')])"
            "([...document.querySelectorAll('button.arco-btn-primary')].find(b => b.textContent.includes('下一步')))"_s),
        QJsonValue(QJsonArray {true, true}));
}

void FakeFanqieSiteTest::formControls()
{
    open(uploadPath, {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"旧歌"_s}}}}});
    // A title given for a row is already in its name input when the form opens.
    QCOMPARE(eval(u"document.getElementById('songs_0_name').value"_s), QJsonValue(u"旧歌"_s));

    // The add-row control adds an empty row after a moment.
    click(u"[...document.querySelectorAll('span')].find(s => s.textContent.trim() === '点击添加歌曲').parentElement"_s);
    // Row IDs count up from zero, so the added row is songs_1. The poll covers the moment before
    // it appears.
    QTRY_COMPARE(eval(u"[...document.querySelectorAll('input[placeholder*=\"作品名称\"]')].map(i => i.id)"_s),
        QJsonValue(QJsonArray {u"songs_0_name"_s, u"songs_1_name"_s}));

    // Enter in the producer input makes a tag; a synthetic keydown counts.
    eval(
        u"(() => { const i = document.querySelector('#songs_1_producers input'); "
        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '老周'); "
        "i.dispatchEvent(new Event('input', {bubbles: true})); "
        "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true})); })()"_s);
    // Enter has turned the typed text into a tag, and the input itself is empty again, ready for a
    // further name.
    QCOMPARE(eval(u"[...document.querySelectorAll('#songs_1_producers .arco-tag')].map(t => t.textContent)"_s),
        QJsonValue(QJsonArray {u"老周"_s}));
    QCOMPARE(eval(u"document.querySelector('#songs_1_producers input').value"_s), QJsonValue(u""_s));

    // The label is found by its visible text within row 1, since each row has a group of its own.
    click(
        u"[...document.querySelectorAll('#songs_1_ai_usage_type label.arco-radio')].find(l => l.innerText.trim() === '否')"_s);
    QCOMPARE(
        eval(
            u"[...document.querySelectorAll('#songs_1_ai_usage_type .arco-radio-checked')].map(l => l.innerText.trim())"_s),
        QJsonValue(QJsonArray {u"否"_s}));
    // The page logs the three actions in the order they were done; the radio entry also carries
    // the row number.
    QCOMPARE(pageLog(), (QStringList {u"add-row"_s, u"producer 老周"_s, u"ai 1 否"_s}));
}

void FakeFanqieSiteTest::virtualListRemountsRows()
{
    // Three rows are enough for this mode to replace a row's elements when it is scrolled to.
    open(uploadPath, {{u"virtualList"_s, true}, {u"rows"_s, QJsonArray {QJsonObject(), QJsonObject(), QJsonObject()}}});
    // The value is set with the prototype's setter because React puts a tracking property on the
    // input itself; going round it lets the following input event count as a change. The old node
    // is kept in window.__old so that its fate can be checked after the scroll.
    eval(u"(() => { const i = document.getElementById('songs_2_name'); "
         "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '第三首'); "
         "i.dispatchEvent(new Event('input', {bubbles: true})); "
         "window.__old = document.getElementById('songs_2_songFile'); "
         "window.__old.scrollIntoView({block: 'center'}); })()"_s);
    // The kept node has left the document, while a new one answers to the same ID and the typed
    // name is still there. References to elements therefore don't last across a scroll and must be
    // looked up again by ID.
    QTRY_COMPARE(eval(u"window.__old.isConnected"_s), QJsonValue(false));
    QCOMPARE(eval(u"document.getElementById('songs_2_songFile') !== null"_s), QJsonValue(true));
    QCOMPARE(eval(u"document.getElementById('songs_2_name').value"_s), QJsonValue(u"第三首"_s));
}

// The dialog grows by the picture once it has loaded: a click placed before that lands on the picture.
void FakeFanqieSiteTest::confirmCrop()
{
    // Both conditions are needed: the dialog must exist and its pictures must have loaded with a
    // real width. A picture that fails to load keeps this waiting until it times out, so the
    // helper doesn't suit a scenario with a crop error.
    QTRY_COMPARE(eval(u"(d => !!d && [...d.querySelectorAll('img')].every(i => i.complete && i.naturalWidth > 0))(%1)"_s
                          .arg(dialogWith(u"裁剪"_s))),
        QJsonValue(true));
    click(button(u"确定"_s, dialogWith(u"裁剪"_s)));
}

// Presses 下一步, waits for the confirmation dialog and confirms it there. It returns without waiting
// for the result, because callers expect different ones: the authorisation step, a notice, or a
// request that failed.
void FakeFanqieSiteTest::submitForm()
{
    click(button(u"下一步"_s));
    QTRY_VERIFY(!eval(dialogWith(u"确认上传"_s)).isNull());
    // The search is limited to the dialog, and the wait above makes sure that it exists.
    click(button(u"确认上传"_s, dialogWith(u"确认上传"_s)));
}

void FakeFanqieSiteTest::submitShowsAuthorisationInPlace()
{
    open(uploadPath,
        {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"晴天"_s}}, QJsonObject {{u"title"_s, u"雨天"_s}}}}});
    // The time origin is set anew with each document load. An equal value afterwards proves that
    // the step was drawn into the same page without navigation.
    const QJsonValue origin = eval(u"performance.timeOrigin"_s);
    // The titles come from the name inputs at this point. After the submission the same probe
    // reads them from the authorisation step, and the result must not change.
    QCOMPARE(eval(titleProbe), QJsonValue(QJsonArray {u"晴天"_s, u"雨天"_s}));

    submitForm();
    QTRY_COMPARE(eval(authorisationShown), QJsonValue(true));
    QCOMPARE(eval(u"document.querySelectorAll('.auth-type-card').length"_s), QJsonValue(2));
    QCOMPARE(eval(titleProbe), QJsonValue(QJsonArray {u"晴天"_s, u"雨天"_s}));
    QCOMPARE(eval(u"performance.timeOrigin"_s), origin);
    // The address doesn't change either, so a client can't tell the authorisation step from the
    // form by its path.
    QCOMPARE(eval(u"location.pathname"_s), QJsonValue(uploadPath));
    QCOMPARE(pageLog(), (QStringList {u"next"_s, u"confirm-upload"_s, u"authorization"_s}));
}

void FakeFanqieSiteTest::noticesFailSubmissions()
{
    // The rule covers two submissions: the first and second end in the notice, the third goes
    // through.
    open(uploadPath,
        {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"晴天"_s}}}},
            {u"notices"_s, QJsonArray {QJsonObject {{u"text"_s, u"网络异常，请稍后重试"_s}, {u"submissions"_s, 2}}}}});
    // Every notice the page shows, as its own observer sees it appear.
    eval(u"(() => { window.__notices = []; new MutationObserver(records => { for (const r of records) "
         "for (const n of r.addedNodes) if (n.classList?.contains('arco-message-error') && n.getClientRects().length) "
         "window.__notices.push(n.textContent.trim()); }).observe(document.getElementById('fx-messages'), "
         "{childList: true}); })()"_s);
    // Counts the notices on the page now, while window.__notices keeps those that have come and
    // gone.
    const QString notice = u"document.querySelectorAll('.arco-message-error').length"_s;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        submitForm();
        // A notice removes itself after a while, so a look at the page could come too late; the
        // recorded list can't miss it.
        QTRY_COMPARE(eval(u"window.__notices.length"_s), QJsonValue(attempt));
        QCOMPARE(eval(authorisationShown), QJsonValue(false));
        // The next attempt waits until the notice is gone, so that a leftover isn't mistaken for
        // the answer to the new submission.
        QTRY_COMPARE(eval(notice), QJsonValue(0));
    }
    QCOMPARE(
        eval(u"window.__notices"_s), QJsonValue(QJsonArray {u"网络异常，请稍后重试"_s, u"网络异常，请稍后重试"_s}));
    submitForm();
    QTRY_COMPARE(eval(authorisationShown), QJsonValue(true));
    QCOMPARE(pageLog().filter(u"notice"_s).size(), 2);
}

void FakeFanqieSiteTest::gatewayAnswersSubmissionsBeforeTheSite_data()
{
    QTest::addColumn<QJsonObject>("site");
    QTest::addColumn<QStringList>("outcomes"); // of each submission in turn
    QTest::addColumn<QStringList>("listed"); // the works list's rows afterwards

    // Without a count, one submission is answered by the gateway, as the first row shows: the
    // second attempt is already taken.
    const QJsonObject unreached {{u"submitAnswer"_s, u"unreached"_s}};
    const QJsonArray notice {QJsonObject {{u"text"_s, u"网络异常，请稍后重试"_s}, {u"submissions"_s, 1}}};
    QTest::newRow("one answered by the gateway, then the site takes it")
        << unreached << QStringList {u"gateway"_s, u"taken"_s} << QStringList {u"晚风原创"_s};
    QTest::newRow("every one answered by the gateway")
        << QJsonObject {{u"submitAnswer"_s, u"unreached"_s}, {u"submitUnreachedCount"_s, u"all"_s}}
        << QStringList {u"gateway"_s, u"gateway"_s, u"gateway"_s} << QStringList {u"暂无数据"_s};
    // The rules are used up in turn: submissions 1 and 2 end at the gateway, 3 meets the site's
    // notice, and 4 is taken.
    QTest::newRow("two answered by the gateway, then the site's notice")
        << QJsonObject {{u"submitAnswer"_s, u"unreached"_s}, {u"submitUnreachedCount"_s, 2}, {u"notices"_s, notice}}
        << QStringList {u"gateway"_s, u"gateway"_s, u"notice"_s, u"taken"_s} << QStringList {u"晚风原创"_s};
    // Here the site does take the second submission, but the page shows a notice in place of the
    // authorisation step. The work is listed all the same, which is the only difference a reader
    // can find from a plain notice.
    QTest::newRow("the gateway, then the site takes it and the answer is lost")
        << QJsonObject {{u"submitAnswer"_s, u"unreached"_s},
               {u"lostAnswer"_s, QJsonObject {{u"text"_s, u"网络异常，请稍后重试"_s}, {u"delayMs"_s, u"never"_s}}}}
        << QStringList {u"gateway"_s, u"lost"_s} << QStringList {u"晚风原创"_s};
}

// A gateway's 503 is a request that failed before the site saw it: the page stays on its form without a notice,
// the site takes nothing, and the attempt is a "submit" event all the same.
void FakeFanqieSiteTest::gatewayAnswersSubmissionsBeforeTheSite()
{
    QFETCH(QJsonObject, site);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, listed);
    // The row's scenario is copied and completed with what the cases share: one song, the badge
    // for taken works, and a works list whose Spin tells when it is drawn.
    QJsonObject scenario = site;
    scenario.insert(u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"晚风"_s}}});
    scenario.insert(u"takenBadge"_s, u"原创"_s);
    scenario.insert(u"worksDrawDelayMs"_s, 0);
    open(uploadPath, scenario);
    const QString noticeShown = u"document.querySelectorAll('.arco-message-error').length"_s;
    // Events may already be there from earlier tests, so the checks below go by the increase.
    const qsizetype before = m_page.site().events(u"submit"_s, 0).size();
    QList<bool> taken;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        const QString& outcome = outcomes.at(i);
        const QString attempt = u"submission %1: %2"_s.arg(i + 1).arg(outcome);
        submitForm();
        // The server records an event for any of the outcomes. With `before` at 3, the third
        // submission has to bring the count to 6.
        QTRY_COMPARE(m_page.site().events(u"submit"_s, 0).size(), before + i + 1);
        // "taken" and "lost" both mean that the site has the batch; what the page shows doesn't
        // enter into it.
        taken.append(outcome != u"gateway"_s && outcome != u"notice"_s);
        if (outcome == u"gateway"_s) {
            // Compares with the gateway outcomes up to this attempt: for gateway, gateway, notice
            // the expected counts are 1 and then 2.
            QTRY_COMPARE(pageLog().count(u"submit-event-failed"_s), outcomes.mid(0, i + 1).count(outcome));
            QVERIFY2(eval(noticeShown) == QJsonValue(0), qPrintable(attempt));
            QVERIFY2(eval(authorisationShown) == QJsonValue(false), qPrintable(attempt));
            // The form keeps its input after a failed request, so the next submitForm() sends the
            // same song again.
            QCOMPARE(eval(u"document.getElementById('songs_0_name').value"_s), QJsonValue(u"晚风"_s));
        }
        // From the page, a notice and a lost answer look the same. No row has more than one of
        // them, hence the fixed count of 1.
        if (outcome == u"notice"_s || outcome == u"lost"_s) {
            QTRY_COMPARE(pageLog().count(u"notice 网络异常，请稍后重试"_s), 1);
            QVERIFY2(eval(authorisationShown) == QJsonValue(false), qPrintable(attempt));
            // Waits for the notice to go before the loop submits again, so the next attempt's
            // check for no notice isn't upset.
            QTRY_COMPARE(eval(noticeShown), QJsonValue(0));
        }
        if (outcome == u"taken"_s)
            QTRY_COMPARE(eval(authorisationShown), QJsonValue(true));
    }
    QList<bool> recorded;
    // Skips the events from before this test and reads the server's own verdict on each attempt,
    // to be compared with the outcomes the row predicts.
    for (const QJsonObject& event : m_page.site().events(u"submit"_s, 0).mid(before)) {
        QCOMPARE(event.value(u"songs"_s), QJsonValue(QJsonArray {u"晚风"_s}));
        recorded.append(event.value(u"taken"_s).toBool());
    }
    QCOMPARE(recorded, taken);
    // The list of works agrees with the verdicts: a batch refused with a notice or stopped at the
    // gateway leaves nothing behind.
    QCOMPARE(m_page.site().submittedWorks().size(), taken.count(true));
    QCOMPARE(pageLog().count(u"submit-event-failed"_s), outcomes.count(u"gateway"_s));

    // Only a batch the site took is listed, with the badge it gives taken works.
    eval(toWorksView);
    // The form read no works, so showing the list makes the first read.
    QCOMPARE(drawnWorkRows(1), QJsonValue(textArray(listed)));
}

void FakeFanqieSiteTest::worksRowEditReopensAuthorisation()
{
    // The first work belongs to a batch of two songs, though only 晴天 has a row of its own. The
    // second is marked as not editable.
    const QJsonArray works {QJsonObject {{u"id"_s, u"1234567890"_s}, {u"title"_s, u"晴天"_s}, {u"state"_s, u"待授权"_s},
                                {u"batch"_s, QJsonArray {u"晴天"_s, u"雨天"_s}}},
        QJsonObject {
            {u"id"_s, u"2234567890"_s}, {u"title"_s, u"阴天"_s}, {u"state"_s, u"审核中"_s}, {u"editable"_s, false}}};
    open(worksPath, {{u"works"_s, works}});
    const QJsonValue origin = eval(u"performance.timeOrigin"_s);
    // Row texts and state cells as a reader of the table finds them.
    QCOMPARE(
        eval(u"[...document.querySelectorAll('tr')].map(r => [(r.innerText.match(/作品\\s*ID\\s*[:：]\\s*(\\d{10,})/i) "
             "|| [])[1], [...r.querySelectorAll('td')].map(c => c.innerText.trim()).find(t => "
             "['待授权','审核中','已上架','未通过','已下架'].includes(t))]).filter(p => p[0] && p[1])"_s),
        QJsonValue(QJsonArray {QJsonArray {u"1234567890"_s, u"待授权"_s}, QJsonArray {u"2234567890"_s, u"审核中"_s}}));

    // Finds a row by the ID in its text, so the order of the rows doesn't matter, and takes the
    // edit icon in it.
    const QString icon = u"[...document.querySelectorAll('tr.arco-table-tr')].find(r => r.innerText.includes('%1'))"
                         ".querySelector('.icon-general')"_s;
    // The icon of the row that can't be edited is clicked first. The log at the end has no entry
    // for it, which proves that the click did nothing.
    eval(icon.arg(u"2234567890"_s) + u".dispatchEvent(new MouseEvent('click', {bubbles: true}))"_s);
    eval(icon.arg(u"1234567890"_s) + u".dispatchEvent(new MouseEvent('click', {bubbles: true}))"_s);
    QTRY_COMPARE(
        eval(u"document.body.innerText.includes('选择签约模式') && document.body.innerText.includes('录音授权比例')"_s),
        QJsonValue(true));
    // The authorisation step covers the whole batch, so 雨天 appears as well although the row
    // clicked was that of 晴天.
    QCOMPARE(eval(titleProbe), QJsonValue(QJsonArray {u"晴天"_s, u"雨天"_s}));
    // The path changes from the works list to the upload page within the same document, as the
    // unchanged time origin shows.
    QCOMPARE(eval(u"location.pathname"_s), QJsonValue(uploadPath));
    QCOMPARE(eval(u"performance.timeOrigin"_s), origin);
    QCOMPARE(pageLog(), (QStringList {u"edit 1234567890"_s, u"authorization"_s}));
}

void FakeFanqieSiteTest::searchWorks(const QString& text)
{
    // Sets the text with the native setter and sends only the Enter key, without an input event,
    // so the search depends on the value the field holds at that moment. An empty text asks for
    // the unfiltered list again.
    eval(
        u"(() => { const i = document.querySelector('input[placeholder=\"搜索作品\"]'); "
        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, %1); "
        "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true})); })()"_s
            .arg(FakeSitePage::jsText(text)));
}

void FakeFanqieSiteTest::recordWorksStates()
{
    // The present state is noted before the observer starts, so entry 0 is the state before any
    // change. Repeats are dropped by comparing their JSON. Attributes are observed too, because
    // loading shows as a class on the Spin. Changes made within one task end up as a single state.
    eval(u"(() => { window.__states = []; const note = () => { const s = %1; "
         "if (JSON.stringify(s) !== JSON.stringify(window.__states.at(-1))) window.__states.push(s); }; note(); "
         "new MutationObserver(note).observe(document.getElementById('app'), "
         "{subtree: true, childList: true, attributes: true, characterData: true}); })()"_s.arg(worksState));
}

void FakeFanqieSiteTest::worksRowLayouts_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QStringList>("cells");

    // The ID as the cell shows it, with its label. The expected cells below are built from it, and
    // a space or a line break before it tells the layouts apart.
    const QString id = u"作品ID：7412345678901234567"_s;
    const QString none;
    QTest::newRow("title and id on one line")
        << u"inline"_s << u"落日未寄出"_s << none << none << QStringList {u"落日未寄出 "_s + id, u"待授权"_s, u"✎"_s};
    QTest::newRow("tag beside the title, id on its line")
        << u"inline"_s << u"晚风"_s << u"原创"_s << none << QStringList {u"晚风 原创 "_s + id, u"待授权"_s, u"✎"_s};
    // In this layout the ID has a cell of its own, so the row has four cells instead of three, and
    // the state is no longer in the second.
    QTest::newRow("tag in the title's cell")
        << u"cells"_s << u"晚风"_s << u"原创"_s << none << QStringList {u"晚风 原创"_s, id, u"待授权"_s, u"✎"_s};
    QTest::newRow("tag on the title's line, id below")
        << u"stacked"_s << u"晚风"_s << u"原创"_s << none << QStringList {u"晚风 原创\n"_s + id, u"待授权"_s, u"✎"_s};
    QTest::newRow("stacked without a tag")
        << u"stacked"_s << u"晚风"_s << none << none << QStringList {u"晚风\n"_s + id, u"待授权"_s, u"✎"_s};
    // A badge joins the title without a space, as 晚风原创, while a tag stands apart, as 晚风 原创. A
    // reader of the text alone can't separate the badge from the title.
    QTest::newRow("badge against the title, id on its line")
        << u"inline"_s << u"晚风"_s << none << u"原创"_s << QStringList {u"晚风原创 "_s + id, u"待授权"_s, u"✎"_s};
    QTest::newRow("badge in the title's cell")
        << u"cells"_s << u"晚风"_s << none << u"原创"_s << QStringList {u"晚风原创"_s, id, u"待授权"_s, u"✎"_s};
    QTest::newRow("badge on the title's line, id below")
        << u"stacked"_s << u"晚风"_s << none << u"原创"_s << QStringList {u"晚风原创\n"_s + id, u"待授权"_s, u"✎"_s};
    // With both, the badge comes first and touches the title; the tag follows after a space.
    QTest::newRow("badge, then the tag") << u"cells"_s << u"晚风"_s << u"Live"_s << u"原创"_s
                                         << QStringList {u"晚风原创 Live"_s, id, u"待授权"_s, u"✎"_s};
}

// Each cell's text as the page lays it out: what stands on one line and what on a line of its own.
void FakeFanqieSiteTest::worksRowLayouts()
{
    QFETCH(QString, layout);
    QFETCH(QString, title);
    QFETCH(QString, tag);
    QFETCH(QString, badge);
    QFETCH(QStringList, cells);
    // The ID is given as a string because its 19 digits are more than a JavaScript number can hold
    // exactly.
    QJsonObject work {{u"id"_s, u"7412345678901234567"_s}, {u"title"_s, title}, {u"state"_s, u"待授权"_s}};
    // An empty column means that the work has no tag or badge at all, so the key is left out
    // rather than set to an empty text.
    if (!tag.isEmpty())
        work.insert(u"tag"_s, tag);
    if (!badge.isEmpty())
        work.insert(u"badge"_s, badge);
    open(worksPath, {{u"works"_s, QJsonArray {work}}, {u"worksLayout"_s, layout}});
    // innerText follows the layout, with line breaks where the page breaks lines, which
    // textContent would not show.
    QCOMPARE(eval(u"[...document.querySelector('#works-view tbody tr').cells].map(c => c.innerText)"_s),
        QJsonValue(textArray(cells)));
    // Tags are elements of their own class. With only a badge set, this list must stay empty.
    QCOMPARE(eval(u"[...document.querySelectorAll('#works-view tbody .arco-tag')].map(t => t.innerText)"_s),
        QJsonValue(tag.isEmpty() ? QJsonArray() : QJsonArray {tag}));
    // The badge is a small element of its own on the title's line, right after the title's text.
    QCOMPARE(
        eval(u"[...document.querySelectorAll('#works-view tbody .fx-badge')].map(b => [b.innerText, "
             "b.previousSibling?.nodeType === Node.TEXT_NODE && b.previousSibling.textContent, "
             "parseFloat(getComputedStyle(b).fontSize) < parseFloat(getComputedStyle(b.parentElement).fontSize)])"_s),
        QJsonValue(badge.isEmpty() ? QJsonArray() : QJsonArray {QJsonArray {badge, title, true}}));
}

QJsonValue FakeFanqieSiteTest::drawnWorkRows(qsizetype reads)
{
    // Both parts are needed: the server must have had the read, and the Spin must have stopped
    // loading. The first alone would be true while the old rows still stand; the second alone
    // could be true before the read began.
    const auto drawn
        = [&] { return m_page.site().worksReads().size() >= reads && !eval(worksState).toArray().at(0).toBool(); };
    // Qt Test's checks return without a value and can't be used in a function that returns one. A
    // timeout therefore gives a text such as "read 2 not drawn", which fails the caller's
    // comparison and names the reason.
    if (!QTest::qWaitFor(drawn, 5000))
        return QJsonValue(u"read %1 not drawn"_s.arg(reads));
    return eval(worksState).toArray().at(2);
}

void FakeFanqieSiteTest::worksSearchLetterCase_data()
{
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");

    // The three titles that differ in letter case and in an addition; a search that keeps case
    // finds just the first.
    const QStringList morning {u"Morning Light"_s, u"morning light（dj金曲）"_s, u"MORNING LIGHT"_s};
    QTest::newRow("case kept") << false << u"Morning Light"_s << QStringList {u"Morning Light"_s};
    QTest::newRow("case ignored") << true << u"Morning Light"_s << morning;
    QTest::newRow("upper-case text") << true << u"MORNING"_s << morning;
    QTest::newRow("Chinese text alone") << true << u"金曲"_s << QStringList {u"morning light（dj金曲）"_s};
    // Lower-casing ΟΔΟΣ turns the Σ at the end of the word into ς. The search therefore finds οδος
    // and not οδοσ, which is among the titles too.
    QTest::newRow("a word's final sigma") << true << u"ΟΔΟΣ"_s << QStringList {u"οδος"_s};
    // The lower-case form of İ is two characters, i and a combining dot, so the text grows by one
    // when its case is dropped and still has to match.
    QTest::newRow("dotted capital I") << true << u"İSTANBUL"_s << QStringList {u"i\u0307stanbul"_s};
}

// The site's search (on the server) matches titles in their case or ignoring it; rows show each work's own title.
void FakeFanqieSiteTest::worksSearchLetterCase()
{
    QFETCH(bool, ignoreCase);
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    QJsonArray works;
    const QStringList titles {u"Morning Light"_s, u"morning light（dj金曲）"_s, u"MORNING LIGHT"_s, u"晚风"_s,
        u"οδος"_s, u"οδοσ"_s, u"i\u0307stanbul"_s};
    // IDs count up from 1234567890, so each work has its own ten-digit ID.
    for (qsizetype i = 0; i < titles.size(); ++i) {
        works.append(QJsonObject {
            {u"id"_s, QString::number(1234567890 + i)}, {u"title"_s, titles.at(i)}, {u"state"_s, u"已上架"_s}});
    }
    open(worksPath, {{u"works"_s, works}, {u"worksSearchIgnoresCase"_s, ignoreCase}, {u"worksDrawDelayMs"_s, 0}});
    searchWorks(text);
    // Opening the list was the first read, so the search is the second.
    QCOMPARE(drawnWorkRows(2), QJsonValue(textArray(rows)));
    // The server receives the text as it was typed; its case isn't changed on the way.
    QCOMPARE(m_page.site().worksReads(), (QStringList {QString(), text}));
}

void FakeFanqieSiteTest::worksHighlightMarksMatches_data()
{
    QTest::addColumn<bool>("highlight");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("drawn"); // the title element's HTML after the search

    const QString none;
    // The title is split into what stands before, in and after the match: 夜, 晚风 and 吹.
    QTest::newRow("inside a longer title") << true << false << u"cells"_s << u"夜晚风吹"_s << none << u"晚风"_s
                                           << u"<span>夜</span><mark>晚风</mark><span>吹</span>"_s;
    QTest::newRow("the whole title") << true << false << u"inline"_s << u"晚风"_s << none << u"晚风"_s
                                     << u"<mark>晚风</mark>"_s;
    // The text between two matches becomes a chunk of its own, and no empty chunks are drawn at
    // the ends.
    QTest::newRow("every match") << true << false << u"stacked"_s << u"晚风与晚风"_s << none << u"晚风"_s
                                 << u"<mark>晚风</mark><span>与</span><mark>晚风</mark>"_s;
    // The mark holds the title's spelling, not the search text's: a search for morning light marks
    // Morning Light.
    QTest::newRow("the title's own letters")
        << true << true << u"cells"_s << u"Morning Light（DJ）"_s << none << u"morning light"_s
        << u"<mark>Morning Light</mark><span>（DJ）</span>"_s;
    // The badge stays outside the chunks as the last element, so it doesn't become part of the
    // title's text.
    QTest::newRow("badge after the chunks")
        << true << false << u"cells"_s << u"夜晚风"_s << u"原创"_s << u"晚风"_s
        << u"<span>夜</span><mark>晚风</mark><span class=\"fx-badge\">原创</span>"_s;
    QTest::newRow("not highlighted") << false << false << u"cells"_s << u"夜晚风吹"_s << none << u"晚风"_s
                                     << u"夜晚风吹"_s;
}

// Search pages draw the matched text as element chunks inside the title's element; a read of "" draws it plain.
void FakeFanqieSiteTest::worksHighlightMarksMatches()
{
    QFETCH(bool, highlight);
    QFETCH(bool, ignoreCase);
    QFETCH(QString, layout);
    QFETCH(QString, title);
    QFETCH(QString, badge);
    QFETCH(QString, text);
    QFETCH(QString, drawn);
    QJsonObject work {{u"id"_s, u"1234567890"_s}, {u"title"_s, title}, {u"state"_s, u"已上架"_s}};
    if (!badge.isEmpty())
        work.insert(u"badge"_s, badge);
    open(worksPath,
        {{u"works"_s, QJsonArray {work}}, {u"worksHighlight"_s, highlight}, {u"worksSearchIgnoresCase"_s, ignoreCase},
            {u"worksLayout"_s, layout}, {u"worksDrawDelayMs"_s, 0}});
    // The title has an element of its own in some layouts; otherwise the first cell holds it, and
    // the expression falls back to that.
    const QString titleElement
        = u"(r => r.querySelector('.fx-work-title') || r.cells[0])(document.querySelector('#works-view tbody tr'))"_s;
    // Before a search the title is bare text, followed by the badge's element if there is one.
    const QString plain = badge.isEmpty() ? title : title + u"<span class=\"fx-badge\">%1</span>"_s.arg(badge);
    QCOMPARE(eval(titleElement + u".innerHTML"_s), QJsonValue(plain));

    searchWorks(text);
    QCOMPARE(drawnWorkRows(2).toArray().size(), 1);
    QCOMPARE(eval(titleElement + u".innerHTML"_s), QJsonValue(drawn));
    // The marks change the markup only. The visible text is the same as before the search, title
    // and badge without a gap.
    QCOMPARE(eval(titleElement + u".innerText"_s), QJsonValue(title + badge));
}

// An answer drawn late leaves the table as it was, under the Spin's spinner; only the latest read is drawn.
void FakeFanqieSiteTest::worksDrawnLateUnderSpinner()
{
    const auto work = [](const QString& id, const QString& title) {
        return QJsonObject {{u"id"_s, id}, {u"title"_s, title}, {u"state"_s, u"已上架"_s}};
    };
    // With two seconds between an answer and its drawing, the loading state lasts long enough to
    // be looked at.
    open(worksPath,
        {{u"works"_s,
             QJsonArray {work(u"1234567890"_s, u"晚风"_s), work(u"2234567890"_s, u"海潮"_s),
                 work(u"3234567890"_s, u"晚风（旧版）"_s)}},
            {u"worksDrawDelayMs"_s, 2000}});
    // The shape worksState gives: loading, spinner visible, rows. It is compared without waiting,
    // so the test relies on open() returning after the first list is drawn.
    const QJsonArray drawn {false, false, textArray({u"晚风"_s, u"海潮"_s, u"晚风（旧版）"_s})};
    QCOMPARE(eval(worksState), QJsonValue(drawn));

    // The list shown anew: the empty table loads under the spinner until the first answer is drawn.
    recordWorksStates();
    eval(toWorksView);
    // Three states make the full course: the old rows, the empty table under the spinner, and the
    // rows again.
    QTRY_COMPARE(eval(u"window.__states.length"_s), QJsonValue(3));
    QCOMPARE(eval(u"window.__states"_s),
        QJsonValue(QJsonArray {drawn, QJsonArray {true, true, textArray({u"暂无数据"_s})}, drawn}));

    // An answer that is in but not drawn: the rows from before the search stay under the spinner.
    eval(u"window.__fxConfig.worksDrawDelayMs = 1e9"_s);
    // The delay was just raised to 1e9 ms, more than eleven days, so this answer arrives but isn't
    // drawn while the test runs.
    searchWorks(u"晚风"_s);
    // The browser's resource timing shows a response end only once the answer is in. That
    // separates an answer waiting to be drawn from one still on its way.
    QTRY_COMPARE(eval(u"performance.getEntriesByType('resource').some(e => e.name.endsWith("
                      "'/__fx/works?title=' + encodeURIComponent('晚风')) && e.responseEnd > 0)"_s),
        QJsonValue(true));
    const QJsonArray loading {true, true, drawn.at(2)};
    QCOMPARE(eval(worksState), QJsonValue(loading));

    // A later search is drawn in its place; the earlier answer never shows.
    eval(u"window.__fxConfig.worksDrawDelayMs = 2000"_s);
    searchWorks(u"海潮"_s);
    const QJsonArray found {false, false, textArray({u"海潮"_s})};
    QTRY_COMPARE(eval(u"window.__states.at(-1)"_s), QJsonValue(found));
    // States 0 to 2 belong to the reload above. Both searches share one loading entry, because the
    // view didn't change between them, and no state shows the rows for 晚风 alone.
    QCOMPARE(eval(u"window.__states.slice(3)"_s), QJsonValue(QJsonArray {loading, found}));
    QCOMPARE(eval(u"document.body.dataset.fxReady"_s), QJsonValue(u"1"_s));
    // Four reads in order: opening, showing the list anew, and the two searches. The search that
    // was not drawn reached the server as well.
    QCOMPARE(m_page.site().worksReads(), (QStringList {QString(), QString(), u"晚风"_s, u"海潮"_s}));
}

void FakeFanqieSiteTest::worksPages_data()
{
    QTest::addColumn<int>("drawDelay");
    // A negative value means that no draw delay is set in the scenario; see the insert below.
    QTest::newRow("drawn as answered") << -1;
    QTest::newRow("drawn late under the spinner") << 1500;
}

// Each page is a read of its own; the pagination shows the drawn answer's pages and total.
void FakeFanqieSiteTest::worksPages()
{
    QFETCH(int, drawDelay);
    // Five works at two to a page make three pages. The search for 晚风 matches the first four and
    // so makes two.
    const QStringList titles {u"晚风吹（一）"_s, u"晚风吹（二）"_s, u"晚风吹"_s, u"晚风"_s, u"海潮"_s};
    QJsonArray works;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        works.append(QJsonObject {
            {u"id"_s, QString::number(1234567890 + i)}, {u"title"_s, titles.at(i)}, {u"state"_s, u"已上架"_s}});
    }
    QJsonObject scenario {{u"works"_s, works}, {u"worksPageSize"_s, 2}};
    if (drawDelay >= 0)
        scenario.insert(u"worksDrawDelayMs"_s, drawDelay);
    open(worksPath, scenario);
    recordWorksStates();
    // Rows, pagination and total must fit together at one moment, and the Spin must be at rest.
    // Otherwise old rows beside a new page number could pass.
    const auto shows = [this](const QStringList& rows, const QStringList& items, const QString& total) {
        const QJsonArray state = eval(worksState).toArray();
        return !state.at(0).toBool() && state.at(2) == textArray(rows)
            && eval(worksPagination) == QJsonArray {textArray(items), total};
    };
    // Takes a JavaScript condition on `li` and gives the first pagination item that meets it.
    const auto item = [](const QString& which) {
        return u"[...document.querySelectorAll('#works-view .arco-pagination-item')].find(li => %1)"_s.arg(which);
    };
    // On the first page "<" is disabled, page 1 is active, and the total counts works, not pages.
    QVERIFY(shows({u"晚风吹（一）"_s, u"晚风吹（二）"_s}, {u"<-"_s, u"1*"_s, u"2"_s, u"3"_s, u">"_s}, u"共 5 条"_s));

    click(item(u"li.classList.contains('arco-pagination-item-next')"_s));
    QTRY_VERIFY(shows({u"晚风吹"_s, u"晚风"_s}, {u"<"_s, u"1"_s, u"2*"_s, u"3"_s, u">"_s}, u"共 5 条"_s));
    click(item(u"li.textContent === '3'"_s));
    // The last page holds the single work left over, and now ">" is the disabled one.
    QTRY_VERIFY(shows({u"海潮"_s}, {u"<"_s, u"1"_s, u"2"_s, u"3*"_s, u">-"_s}, u"共 5 条"_s));
    // A disabled control and the active item read nothing.
    click(item(u"li.classList.contains('arco-pagination-item-next')"_s));
    click(item(u"li.textContent === '3'"_s));

    // A new search starts again at its first page.
    searchWorks(u"晚风"_s);
    // The search was made from page 3, yet it shows page 1 of its own result, with the total down
    // from 5 to 4.
    QTRY_VERIFY(shows({u"晚风吹（一）"_s, u"晚风吹（二）"_s}, {u"<-"_s, u"1*"_s, u"2"_s, u">"_s}, u"共 4 条"_s));
    click(item(u"li.classList.contains('arco-pagination-item-next')"_s));
    QTRY_VERIFY(shows({u"晚风吹"_s, u"晚风"_s}, {u"<"_s, u"1"_s, u"2*"_s, u">-"_s}, u"共 4 条"_s));
    // A search that finds nothing shows the empty state and no pagination.
    searchWorks(u"山谷"_s);
    // Compares the whole state, so the empty text counts only when the spinner is gone.
    QTRY_COMPARE(eval(worksState), QJsonValue(QJsonArray {false, false, textArray({u"暂无数据"_s})}));
    QCOMPARE(eval(u"document.querySelector('.arco-pagination')"_s), QJsonValue());

    QCOMPARE(
        m_page.site().worksReads(), (QStringList {QString(), QString(), QString(), u"晚风"_s, u"晚风"_s, u"山谷"_s}));
    // Together with the texts this gives the course: pages 1, 2 and 3 of the full list, 1 and 2 of
    // the search, and page 1 of the search without a match. The two idle clicks added no read.
    QCOMPARE(m_page.site().worksReadPages(), (QList<int> {1, 2, 3, 1, 2, 1}));
    QCOMPARE(pageLog(),
        (QStringList {
            u"works-page 2"_s, u"works-page 3"_s, u"works-search 晚风"_s, u"works-page 2"_s, u"works-search 山谷"_s}));
    // Rows change only as a loading Spin ends.
    const QJsonArray states = eval(u"window.__states"_s).toArray();
    // Checked only with a draw delay, which is what gives the Spin a state to end. The loop starts
    // at 1 because each state is compared with the one before it.
    for (qsizetype i = 1; drawDelay >= 0 && i < states.size(); ++i) {
        const QJsonArray before = states.at(i - 1).toArray();
        const QJsonArray after = states.at(i).toArray();
        if (before.at(2) != after.at(2))
            QVERIFY2(before.at(0).toBool() && !after.at(0).toBool(), qPrintable(QString::number(i)));
    }
}

void FakeFanqieSiteTest::newWorksListedLate_data()
{
    QTest::addColumn<int>("listedDelay");
    QTest::addColumn<QString>("expected");

    QTest::newRow("listed at once") << 0 << u"first read lists"_s;
    // Ten minutes is far longer than the test runs, so the work can't turn up in the list by
    // chance.
    QTest::newRow("not yet listed") << 600000 << u"first read does not list"_s;
    // The delay is longer than a first read takes and short enough for the repeated searches below
    // to see it pass.
    QTest::newRow("listed once the delay has passed") << 1500 << u"a later read lists"_s;
}

// A search index behind the site: a batch it took shows in the list's reads only after a while.
void FakeFanqieSiteTest::newWorksListedLate()
{
    QFETCH(int, listedDelay);
    QFETCH(QString, expected);
    const QJsonArray works {
        QJsonObject {{u"id"_s, u"1234567890"_s}, {u"title"_s, u"海潮"_s}, {u"state"_s, u"已上架"_s}}};
    // The Spin tells when a read is drawn: a read the server has and a Spin that no longer loads.
    open(uploadPath,
        {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"晚风"_s}}}}, {u"works"_s, works},
            {u"worksListedDelayMs"_s, listedDelay}, {u"worksDrawDelayMs"_s, 0}});
    submitForm();
    QTRY_COMPARE(eval(authorisationShown), QJsonValue(true));
    // The site has the batch at once, whatever the listing delay is.
    QCOMPARE(m_page.site().submittedWorks().size(), 1);

    eval(toWorksView);
    // The number of reads the test has caused so far; it must go up with each new search for
    // drawnRows() to wait for the right one.
    qsizetype reads = 1;
    // Makes the same check as drawnWorkRows(), but looks once and returns nothing if the read
    // isn't drawn yet, so it can be used within a polling condition.
    const auto drawnRows = [&]() -> std::optional<QJsonValue> {
        const QJsonArray state = eval(worksState).toArray();
        if (m_page.site().worksReads().size() < reads || state.at(0).toBool())
            return std::nullopt;
        return state.at(2);
    };
    QTRY_VERIFY(drawnRows().has_value());
    const QJsonValue first = *drawnRows();
    // The work that was there comes first and the new one after it.
    const QJsonValue listed = textArray({u"海潮"_s, u"晚风"_s});
    if (expected == u"first read lists"_s)
        QCOMPARE(first, listed);
    if (expected == u"first read does not list"_s) {
        QCOMPARE(first, QJsonValue(textArray({u"海潮"_s})));
        // The list and the server disagree on purpose here: a work missing from the list has still
        // been submitted.
        QCOMPARE(m_page.site().submittedWorks().first().toObject().value(u"title"_s), QJsonValue(u"晚风"_s));
    }
    if (expected == u"a later read lists"_s) {
        // Searched again, each search once the last one is drawn, until the site lists it.
        const auto listedNow = [&] {
            const std::optional<QJsonValue> rows = drawnRows();
            // Covers two cases in one return: nothing drawn yet gives false and polling goes on;
            // the expected rows give true.
            if (!rows || *rows == listed)
                return rows.has_value();
            // Reached only when a drawn list still lacks the new work. The empty text reads the
            // whole list again, and the raised count makes the next check wait for that read.
            searchWorks(QString());
            ++reads;
            return false;
        };
        // The condition has a side effect, but once the work is listed a further call starts no
        // new search and gives true again, so the macro can evaluate it as often as it likes.
        QTRY_VERIFY(listedNow());
    }
}

void FakeFanqieSiteTest::signingReachesServerFirst_data()
{
    // `handoff` sends the page on to the signing page instead of showing a contract being
    // generated, `syncDialog` adds a question on the way to the preview, and `shown` is the button
    // text expected at the end.
    QTest::addColumn<bool>("handoff");
    QTest::addColumn<bool>("syncDialog");
    QTest::addColumn<QString>("shown");

    QTest::newRow("contract generating") << false << false << u"合同生成中"_s;
    QTest::newRow("handed to the signing page, sync asked") << true << true << u"跳转授权"_s;
}

void FakeFanqieSiteTest::preparePreview(bool syncDialog)
{
    // The step needs both a mode card and an identity before it goes on; identitiesAndCompanies()
    // shows it stopping without the card.
    click(u"[...document.querySelectorAll('.auth-type-card')].find(c => c.innerText.includes('非独家授权'))"_s);
    click(u"document.querySelector('input[placeholder=\"请选择签约身份\"]')"_s);
    const QString personal
        = u"[...document.querySelectorAll('.arco-select-option')].find(o => o.textContent.trim() === '个人')"_s;
    // The options appear only after the select is opened, so the option is awaited before the
    // click.
    QTRY_VERIFY(!eval(personal).isNull());
    click(personal);
    // The choice must show in the select before 下一步 is pressed, or the step could be left with the
    // identity still unset.
    QTRY_COMPARE(
        eval(
            u"document.querySelector('input[placeholder=\"请选择签约身份\"]').closest('.arco-select').innerText.trim()"_s),
        QJsonValue(u"个人"_s));
    click(button(u"下一步"_s));
    // The dialog comes only if the scenario asks for it, so waiting for it otherwise would run
    // into the timeout.
    if (syncDialog) {
        QTRY_VERIFY(!eval(dialogWith(u"是否同步发布至番茄畅听"_s)).isNull());
        click(button(u"取消"_s, dialogWith(u"是否同步发布至番茄畅听"_s)));
    }
    QTRY_VERIFY(!eval(button(u"确认签署"_s)).isNull());
}

void FakeFanqieSiteTest::signingReachesServerFirst()
{
    QFETCH(bool, handoff);
    QFETCH(bool, syncDialog);
    QFETCH(QString, shown);
    open(worksPath,
        {{u"works"_s,
             QJsonArray {QJsonObject {{u"id"_s, u"1234567890"_s}, {u"title"_s, u"晴天"_s}, {u"state"_s, u"待授权"_s}}}},
            {u"contract"_s, QJsonObject {{u"handoff"_s, handoff}, {u"syncDialog"_s, syncDialog}}}});
    // Goes in through the edit icon of the works list, which leads to the same authorisation step
    // as a submission.
    click(u"document.querySelector('tr.arco-table-tr .icon-general')"_s);
    QTRY_COMPARE(eval(authorisationShown), QJsonValue(true));
    preparePreview(syncDialog);

    // The answer is held: the page has signed, and shows nothing of the contract until the site answered.
    m_page.site().setEventAnswerDelay(1000ms);
    // The spy is set up before the click, so the signal can't be missed.
    QSignalSpy received(&m_page.site(), &FakeFanqieSite::eventReceived);
    click(button(u"确认签署"_s));
    QTRY_COMPARE(received.count(), 1);
    // Checked within the second for which the answer is held: the server has the signature, yet
    // the page shows neither of the contract texts.
    QCOMPARE(eval(contractStepProbe), QJsonValue(false));
    QVERIFY(!pageLog().contains(u"sign-event-answered"_s));
    // The full content of the event. The company is an empty text because the identity is 个人, and
    // the songs are those of the edited work.
    const QJsonObject signing {{u"type"_s, u"sign"_s}, {u"mode"_s, u"nonexclusive"_s}, {u"identity"_s, u"个人"_s},
        {u"company"_s, u""_s}, {u"songs"_s, QJsonArray {u"晴天"_s}}};
    QCOMPARE(received.first().first().value<QJsonObject>(), signing);
    QCOMPARE(m_page.site().events().last(), signing);

    // The probe turns true once the held answer arrives, and the button for this row must be the
    // one it found.
    QTRY_COMPARE(eval(contractStepProbe), QJsonValue(true));
    QVERIFY(!eval(button(shown)).isNull());
    QCOMPARE(eval(u"document.body.innerText.includes('已跳转签约页')"_s), QJsonValue(handoff));
    const QStringList log = pageLog();
    // Entries from opening the authorisation step come first in the log, so the comparison starts
    // at "sign".
    const qsizetype sign = log.indexOf(u"sign"_s);
    QVERIFY2(sign >= 0, qPrintable(log.join(u", "_s)));
    QCOMPARE(log.mid(sign),
        (QStringList {
            u"sign"_s, u"sign-event-answered"_s, handoff ? u"contract-handoff"_s : u"contract-generating"_s}));
}

void FakeFanqieSiteTest::lostSigningAnswerKeepsThePreview_data()
{
    QTest::addColumn<QString>("signAnswer");
    QTest::addColumn<QString>("state"); // of the batch's work once the signing request failed

    // The two rows end the same on the page and differ only in the state the site gives the work.
    QTest::newRow("the site signed, its answer lost") << u"lost"_s << u"审核中"_s;
    QTest::newRow("a gateway answered, the site never saw it") << u"unreached"_s << u"待授权"_s;
}

// The signing request is answered 503: the page never hears of a contract and stays on its preview, whether or not
// the site took the signature; only the works list tells. The button is still there for a second click.
void FakeFanqieSiteTest::lostSigningAnswerKeepsThePreview()
{
    QFETCH(QString, signAnswer);
    QFETCH(QString, state);
    open(uploadPath,
        {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"晴天"_s}}}},
            {u"contract"_s, QJsonObject {{u"signAnswer"_s, signAnswer}}}});
    submitForm();
    QTRY_COMPARE(eval(authorisationShown), QJsonValue(true));
    preparePreview(false);
    // Signing events are counted from here, as earlier tests may have left some.
    const qsizetype before = m_page.site().events(u"sign"_s, 0).size();

    click(button(u"确认签署"_s));
    QTRY_VERIFY(pageLog().contains(u"sign-event-failed"_s));
    // The failure follows directly on the signing, with no answered entry and no contract entry
    // between or after them.
    QCOMPARE(pageLog().mid(pageLog().indexOf(u"sign"_s)), (QStringList {u"sign"_s, u"sign-event-failed"_s}));
    QCOMPARE(eval(contractStepProbe), QJsonValue(false));
    QVERIFY(!eval(button(u"确认签署"_s)).isNull());
    // The attempt is recorded even when the site didn't take the signature, so an event alone
    // doesn't prove a signed work.
    QCOMPARE(m_page.site().events(u"sign"_s, 0).size(), before + 1);
    QCOMPARE(m_page.site().submittedWorks().size(), 1);
    // This is where the two cases part: 审核中 if the signature was taken, 待授权 if it wasn't.
    QCOMPARE(m_page.site().submittedWorks().first()[u"state"_s].toString(), state);

    click(button(u"确认签署"_s));
    // A second event proves that the button still works and isn't just drawn.
    QTRY_COMPARE(m_page.site().events(u"sign"_s, 0).size(), before + 2);
}

void FakeFanqieSiteTest::identitiesAndCompanies()
{
    // Only 个体工商户 is marked as not certified; the two without that key count as certified.
    const QJsonArray identities {QJsonObject {{u"label"_s, u"个人"_s}},
        QJsonObject {{u"label"_s, u"个体工商户"_s}, {u"certified"_s, false}}, QJsonObject {{u"label"_s, u"企业"_s}}};
    const QJsonArray companies {QJsonObject {{u"name"_s, u"晴川文化有限公司"_s}},
        QJsonObject {{u"name"_s, u"旧壳公司"_s}, {u"disabled"_s, true}}};
    open(worksPath,
        {{u"works"_s,
             QJsonArray {QJsonObject {{u"id"_s, u"1234567890"_s}, {u"title"_s, u"晴天"_s}, {u"state"_s, u"待授权"_s}}}},
            {u"identities"_s, identities}, {u"companies"_s, companies}});
    click(u"document.querySelector('tr.arco-table-tr .icon-general')"_s);
    QTRY_COMPARE(eval(authorisationShown), QJsonValue(true));

    // Lists the visible options with their disabled flag. The filter leaves out options that are
    // in the DOM but not shown.
    const QString options
        = u"[...document.querySelectorAll('.arco-select-option')].filter(o => o.getClientRects().length)"
          ".map(o => [o.textContent.trim(), o.classList.contains('arco-select-option-disabled')])"_s;
    click(u"document.querySelector('input[placeholder=\"请选择签约身份\"]')"_s);
    // An identity without certification stays in the list, disabled and with 未认证 added to its
    // text, so its text isn't equal to the bare label.
    QTRY_COMPARE(eval(options),
        QJsonValue(QJsonArray {
            QJsonArray {u"个人"_s, false}, QJsonArray {u"个体工商户 未认证"_s, true}, QJsonArray {u"企业"_s, false}}));
    // There is no company field until 企业 is chosen; the check after the choice finds it.
    QCOMPARE(eval(u"document.querySelector('input[placeholder=\"请选择公司主体\"]')"_s), QJsonValue());

    // The select shows a choice in place: an input taken before the choice shows it afterwards.
    eval(u"window.__identity = document.querySelector('input[placeholder=\"请选择签约身份\"]')"_s);
    click(u"[...document.querySelectorAll('.arco-select-option')].find(o => o.textContent.trim() === '企业')"_s);
    QTRY_COMPARE(eval(u"window.__identity.closest('.arco-select').innerText.trim()"_s), QJsonValue(u"企业"_s));
    QVERIFY(!eval(u"document.querySelector('input[placeholder=\"请选择公司主体\"]')"_s).isNull());
    // Kept in the page for the same reason as the identity input, so the choice can be read
    // through the node taken beforehand.
    eval(u"window.__company = document.querySelector('input[placeholder=\"请选择公司主体\"]')"_s);
    click(u"window.__company"_s);
    // Only the companies are listed here, so the identity options are out of sight by now.
    QTRY_COMPARE(eval(options),
        QJsonValue(QJsonArray {QJsonArray {u"晴川文化有限公司"_s, false}, QJsonArray {u"旧壳公司"_s, true}}));
    click(
        u"[...document.querySelectorAll('.arco-select-option')].find(o => o.textContent.trim() === '晴川文化有限公司')"_s);
    QTRY_COMPARE(
        eval(u"window.__company.closest('.arco-select').innerText.trim()"_s), QJsonValue(u"晴川文化有限公司"_s));

    // Without a mode card the step does not go on.
    click(button(u"下一步"_s));
    QTRY_COMPARE(
        eval(u"document.querySelector('.arco-form-item-message')?.innerText"_s), QJsonValue(u"请选择签约身份"_s));
    // The step hasn't moved on: the message is there and the signing button doesn't exist.
    QCOMPARE(eval(button(u"确认签署"_s)), QJsonValue());
}

void FakeFanqieSiteTest::clockScaleAndOtherPages()
{
    open(u"/creator/music/account/artist"_s, {{u"clockScale"_s, 20}});
    // The artist page exists but has no content, which a client must be able to tell from a
    // missing page.
    QCOMPARE(eval(u"document.getElementById('artist-page')?.childElementCount"_s), QJsonValue(0));
    // A script evaluated later waits two seconds of page time, on a clock twenty times faster than real time.
    const QJsonArray elapsed = eval(u"new Promise(r => { const d = Date.now(), p = performance.now(); "
                                    "setTimeout(() => r([Date.now() - d, performance.now() - p]), 2000); })"_s)
                                   .toArray();
    // Ten milliseconds short of the two seconds asked for are allowed, for rounding in the timer.
    QVERIFY2(elapsed.at(0).toDouble() >= 1990, qPrintable(QString::number(elapsed.at(0).toDouble())));
    // Date.now() runs on the fast clock, performance.now() doesn't: 2000 ms of page time should
    // take about 100 ms. The bound of a tenth, 200 ms, leaves room for a slow machine.
    QVERIFY2(elapsed.at(1).toDouble() * 10 < elapsed.at(0).toDouble(),
        qPrintable(QString::number(elapsed.at(1).toDouble())));

    // A path the site doesn't know gives a page that says so.
    open(u"/creator/music/nothing"_s, {});
    QCOMPARE(eval(u"document.body.innerText.includes('页面不存在')"_s), QJsonValue(true));
}

// Tests count what reached the site on the server; a cover the site renames shows in the submission.
void FakeFanqieSiteTest::serverSeesFilesAndSubmissions()
{
    // The cover changes the song's name: once it is uploaded, the site puts 阴天 in place of 晴天.
    open(uploadPath, {{u"rows"_s, QJsonArray {QJsonObject {{u"title"_s, u"晴天"_s}}}}, {u"rewriteTitle"_s, u"阴天"_s}});
    const qsizetype before = m_page.site().events().size();
    // Each file's event is a request of its own: the next file is given once the server has the last one's, so
    // that the order below is the page's, not the network's.
    setFile(u"document.querySelector('#songs_0_songFile input[type=file]')"_s, m_page.writeFile(u"a1.mp3"_s, "a"));
    QTRY_COMPARE(m_page.site().events().size(), before + 1);
    setFile(u"document.querySelector('#songs_0_lyricFile input[type=file]')"_s, m_page.writeFile(u"a1.txt"_s, "l"));
    QTRY_COMPARE(m_page.site().events().size(), before + 2);
    setFile(u"document.querySelector('#songs_0_coverImage_input input[type=file]')"_s,
        m_page.writePicture(u"c1.png"_s, 600));
    confirmCrop();
    // The new name must be in the form before it is submitted, as the submission carries the name
    // the form holds at that time.
    QTRY_COMPARE(eval(u"document.getElementById('songs_0_name').value"_s), QJsonValue(u"阴天"_s));

    submitForm();
    QTRY_COMPARE(eval(authorisationShown), QJsonValue(true));
    const auto file = [](const QString& area, const QString& name) {
        return QJsonObject {{u"type"_s, u"file"_s}, {u"area"_s, area}, {u"name"_s, name}};
    };
    // The list must match exactly, so confirming the crop brings no event of its own, and the
    // submission names 阴天, the title after the change.
    QCOMPARE(m_page.site().events().mid(before),
        (QList<QJsonObject> {file(u"songs_0_songFile"_s, u"a1.mp3"_s), file(u"songs_0_lyricFile"_s, u"a1.txt"_s),
            file(u"songs_0_coverImage_input"_s, u"c1.png"_s),
            QJsonObject {{u"type"_s, u"submit"_s}, {u"songs"_s, QJsonArray {u"阴天"_s}}, {u"taken"_s, true}}}));
}

void FakeFanqieSiteTest::uploadPathRedirects_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("shown");

    QTest::newRow("to the login page") << u"/creator/login"_s << u"请登录番茄音乐人"_s;
    // The added slash makes another path that still shows the form, so a client can't conclude
    // from a changed path alone that it has been logged out.
    QTest::newRow("to the form on another path") << uploadPath + u"/"_s << u"点击添加歌曲"_s;
}

void FakeFanqieSiteTest::uploadPathRedirects()
{
    QFETCH(QString, target);
    QFETCH(QString, shown);
    open(uploadPath, {{u"uploadRedirect"_s, target}});
    // The browser has followed the redirect by the time open() returns, so the path and the text
    // are compared without polling.
    QCOMPARE(eval(u"location.pathname"_s), QJsonValue(target));
    QCOMPARE(eval(u"document.body.innerText.includes(%1)"_s.arg(FakeSitePage::jsText(shown))), QJsonValue(true));
}

// The test needs an event loop but no windows of its own, so it runs on a QCoreApplication. The
// include after it is needed because a Q_OBJECT class in a .cpp file has its moc output compiled
// into that file.
QTEST_GUILESS_MAIN(FakeFanqieSiteTest)
#include "fake_fanqie_site_test.moc"
