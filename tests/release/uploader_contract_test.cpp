/*
 * Drives the uploader script from the filled form through the contract choices to signing, and
 * from the works list back to a waiting batch. A test opens a page with a JSON scenario, installs
 * the script and evaluates calls on window.qvUploader. The result word is then compared together
 * with counts of the site's log lines, such as next, confirm-upload and sign, which show how often
 * the site was really touched. The contract choices live in the tab's sessionStorage: preparing a
 * contract stores them, and confirming it compares them with its own arguments. The page in m_page
 * is shared by the test functions, so cleanup closes it between them.
 */
#include "release/automation/chrome_upload_session.h"

#include <QJsonArray>
#include <QTest>

#include <algorithm>

#include "fake_site_page.h"

using namespace Qt::StringLiterals;
using JsonFixtures::merged;

namespace {
const QString uploadPath = QString::fromLatin1(ChromeUploadSession::uploadPagePath);
// Also tells advanceFromFiles which way to open the page: a row with this path starts at the
// authorisation step, and the others start at the form.
const QString worksPath = u"/creator/music/finished/ugc"_s;
// Kept as text because the number is above 2^53, about 9.007e15, and would be rounded as a JSON or
// JavaScript number.
const QString workID = u"7300000000000000001"_s;

// Two rows, matching the expectedCount of 2 that advance() passes and the two titles in the batch
// that work() builds.
const QJsonArray twoSongs {QJsonObject {{u"title"_s, u"晴天"_s}}, QJsonObject {{u"title"_s, u"雨天"_s}}};

// One entry of the works list. Its batch holds the same two titles as twoSongs, which
// resumeContract later expects to see on the authorisation step. Further fields, such as editable,
// come in through more.
QJsonObject work(const QString& id, const QString& state, const QJsonObject& more = {})
{
    return merged(
        {{u"id"_s, id}, {u"title"_s, u"晴天"_s}, {u"state"_s, state}, {u"batch"_s, QJsonArray {u"晴天"_s, u"雨天"_s}}},
        more);
}

// The works list with one batch waiting for authorisation.
QJsonObject waitingWork(const QJsonObject& more = {})
{
    return merged({{u"works"_s, QJsonArray {work(workID, u"待授权"_s)}}}, more);
}

// The keys must be spelled like the variables in prepareBody, since the expression refers to the
// values by these names.
QJsonObject contractArguments(
    const QString& mode, const QString& knownMode, const QString& identity, const QString& company)
{
    return {{u"mode"_s, mode}, {u"knownMode"_s, knownMode}, {u"identity"_s, identity}, {u"company"_s, company}};
}

const QString prepareBody = u"return await window.qvUploader.prepareContract(mode, knownMode, identity, company)"_s;
// Reads identity, company and mode in this order, which the stored column follows. getItem gives
// null for a key that is not set, so a choice that was not stored compares equal to a default
// QJsonValue.
const QString storedChoices = u"['qvSigningIdentity', 'qvSigningCompany', 'qvAuthorizationMode']"
                              ".map(k => sessionStorage.getItem(k))"_s;
} // namespace

//! The uploader script's members for the step to authorisation and the contract, in headless Chromium on the
//! fake creator site, called with the expressions the program writes.
class UploaderContractTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void advanceFromFiles_data();
    void advanceFromFiles();
    void noticeThatStaysKeepsTheUploads();
    void briefNoticeIsTheAnswer();
    void prepareContract_data();
    void prepareContract();
    void manualChoiceInvalidatesPreview();
    void confirmContractSignsOnce_data();
    void confirmContractSignsOnce();
    void confirmContractRefuses();
    void resumeContract_data();
    void resumeContract();

private:
    //! Opens the works list, installs the uploader and reopens the waiting batch's authorisation step by hand.
    void openAuthorisation(const QJsonObject& scenario);
    //! The program's `advanceFromFiles` call for two songs as its attempt'th call after submissions the site did
    //! not answer: its result word, or the text of what it threw.
    QString advance(int attempt = 0);
    QJsonValue prepareContract(const QJsonObject& arguments);
    QJsonValue confirm(const QString& identity, const QString& company, const QString& mode);
    int logged(const QString& line);

    // Started once for the whole class. The pages in it are opened per test row and closed again
    // in cleanup.
    FakeSitePage m_page;
    // Longest advance() call so far, in milliseconds of the page's clock.
    qint64 m_slowest = 0;
    // Stays empty until a call has measured more than 0 ms, which is how cleanupTestCase knows
    // whether there is anything to report.
    QString m_slowestRow;
};

void UploaderContractTest::initTestCase()
{
    // A skip in initTestCase makes Qt Test skip the test functions as well, so a machine without
    // the browser reports skips and not failures.
    if (!m_page.start())
        QSKIP("no Chromium installed");
}

void UploaderContractTest::cleanupTestCase()
{
    // Nothing is printed when advance() was not run, for instance when a single other test was
    // picked on the command line.
    if (!m_slowestRow.isEmpty())
        qInfo("advanceFromFiles, slowest call: %lld ms of page time (%s)", m_slowest, qPrintable(m_slowestRow));
}

// Qt Test calls this after each data row, also after a failed one, so a row does not inherit the
// page, its log or its sessionStorage values from the row before.
void UploaderContractTest::cleanup()
{
    m_page.close();
}

// The common start of the contract tests. The script is installed before the click, so its
// listeners are in place when the step opens. The scenario needs a row with an enabled icon, which
// waitingWork() provides.
void UploaderContractTest::openAuthorisation(const QJsonObject& scenario)
{
    m_page.open(worksPath, scenario);
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    // The :not part passes over disabled icons; querySelector then takes the first enabled one in
    // the document.
    m_page.click(u"document.querySelector('tr.arco-table-tr .icon-general:not(.icon-disable)')"_s);
    // The step appears some time after the click, so its heading is polled for. Without this wait
    // a test could call the script while the works list is still showing.
    QTRY_COMPARE(m_page.eval(u"document.body.innerText.includes('选择签约模式')"_s), QJsonValue(true));
}

// Turns both outcomes into text, so a test can compare a thrown message just like a result word.
// The timing is taken on the way and affects no check.
QString UploaderContractTest::advance(int attempt)
{
    // Timed in page time, also when the call throws.
    QString result;
    try {
        // The finally block writes the duration before the result or the exception leaves the
        // page, so a separate read afterwards works for both. Date.now() runs in the page and
        // therefore follows the page's clock and not the test's.
        result = m_page
                     .eval(FakeSitePage::asyncCall(u"const started = Date.now(); try { return await "
                                                   "window.qvUploader.advanceFromFiles(expectedCount, attempt); } "
                                                   "finally { window.__advanceMs = Date.now() - started; }"_s,
                         {{u"expectedCount"_s, 2}, {u"attempt"_s, attempt}}))
                     .toString();
    } catch (const StudioError& e) {
        result = e.message();
    }
    // A missing value converts to 0, which cannot pass the comparison below and so is not
    // recorded.
    const qint64 took = qint64(m_page.eval(u"window.__advanceMs"_s).toDouble());
    if (took > m_slowest) {
        m_slowest = took;
        // currentDataTag() is null in a test without data rows, such as briefNoticeIsTheAnswer;
        // the function's name is used there.
        m_slowestRow
            = QString::fromUtf8(QTest::currentDataTag() ? QTest::currentDataTag() : QTest::currentTestFunction());
    }
    return result;
}

// Does not catch StudioError, unlike advance(): the contract tests expect result words, so an
// exception here ends the test as a failure.
QJsonValue UploaderContractTest::prepareContract(const QJsonObject& arguments)
{
    return m_page.eval(FakeSitePage::asyncCall(prepareBody, arguments));
}

// The three values go in as JavaScript literals made by jsText. They are passed to a single arg()
// call, which replaces all markers in one pass, so a percent sign in a company name is not taken
// for another marker.
QJsonValue UploaderContractTest::confirm(const QString& identity, const QString& company, const QString& mode)
{
    return m_page.eval(u"window.qvUploader.confirmContract(%1, %2, %3)"_s.arg(
        FakeSitePage::jsText(identity), FakeSitePage::jsText(company), FakeSitePage::jsText(mode)));
}

// Counts entries equal to the whole line, so next does not also count auth-next.
int UploaderContractTest::logged(const QString& line)
{
    return int(m_page.log().count(line));
}

// The two counts separate how far a call got. For example, 1 next click with 0 submissions means
// the form was left but the site was sent nothing, while 1 and 1 means the batch went out.
void UploaderContractTest::advanceFromFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("nextClicks");
    QTest::addColumn<int>("submissions");
    QTest::addColumn<int>("calls"); // the program's, each after a submission it found the site did not take

    const QJsonObject form {{u"rows"_s, twoSongs}};
    QTest::newRow("filled form") << uploadPath << form << u"authorization"_s << 1 << 1 << 1;
    // The page already stands where the call should lead, so the answer comes without a click on
    // the form.
    QTest::newRow("authorisation already shown") << worksPath << waitingWork() << u"authorization"_s << 0 << 0 << 1;
    // A 下一步 button that is not the primary one is reported as missing, not clicked.
    QTest::newRow("no primary 下一步") << uploadPath << merged(form, {{u"nextPrimary"_s, false}})
                                       << u"next-button-missing"_s << 0 << 0 << 1;
    // Told apart from a missing button by its own word, and again nothing is clicked.
    QTest::newRow("disabled 下一步") << uploadPath << merged(form, {{u"nextDisabled"_s, true}})
                                     << u"next-button-disabled"_s << 0 << 0 << 1;
    // The next click opens the dialog, hence 1 click; without a button in it the submission cannot
    // happen.
    QTest::newRow("confirmation dialog without its button")
        << uploadPath << merged(form, {{u"confirmButton"_s, false}}) << u"confirmation-button-missing"_s << 1 << 0 << 1;
    // The click is made and the form answers with a message. The call reports that after one
    // click, unlike the inert button below, which is clicked 3 times.
    QTest::newRow("validation message") << uploadPath << merged(form, {{u"validation"_s, u"请填写作品名称"_s}})
                                        << u"form-validation-failed"_s << 1 << 0 << 1;
    // Nothing was submitted: the page asks its form again by itself.
    QTest::newRow("下一步 that does nothing")
        << uploadPath << merged(form, {{u"nextInert"_s, true}}) << u"authorization-not-confirmed"_s << 3 << 0 << 1;
    // The site took the batch and its answer was lost: the page never submits again by itself, the program reads
    // the site first.
    QTest::newRow("lost answer") << uploadPath
                                 << merged(form,
                                        {{u"lostAnswer"_s,
                                            QJsonObject {{u"text"_s, u"网络异常，请稍后重试"_s}, {u"delayMs"_s, 1000},
                                                {u"choicesDelayMs"_s, 20000}}}})
                                 << u"submission-unanswered"_s << 1 << 1 << 1;
    // Silence must give the same word as a lost answer. The clock factor of 10 lets the page's own
    // waiting run out in about a tenth of the real time.
    QTest::newRow("no answer at all") << uploadPath
                                      << merged(form,
                                             {{u"clockScale"_s, 10},
                                                 {u"lostAnswer"_s,
                                                     QJsonObject {{u"text"_s, QString()}, {u"delayMs"_s, u"never"_s}}}})
                                      << u"submission-unanswered"_s << 1 << 1 << 1;
    // The program found the first two refused submissions missing from the site and asked for them again.
    QTest::newRow("notices on the first two submissions")
        << uploadPath
        << merged(form,
               {{u"notices"_s,
                   QJsonArray {QJsonObject {{u"text"_s, u"网络异常，请稍后重试"_s}, {u"submissions"_s, 2}}}}})
        << u"authorization"_s << 3 << 3 << 3;
}

// Makes the row's calls in sequence on one page, as the program would. All but the last must end
// unanswered with the site's notice kept, and the last must give the row's result.
void UploaderContractTest::advanceFromFiles()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, result);
    QFETCH(int, nextClicks);
    QFETCH(int, submissions);
    QFETCH(int, calls);
    // openAuthorisation has already installed the script, so for that row the install below is a
    // repeated one and must still answer true.
    if (path == worksPath)
        openAuthorisation(scenario);
    else
        m_page.open(path, scenario);
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    // With calls at 3 this runs attempts 0 and 1, and the last call below is attempt 2. With calls
    // at 1 the loop is skipped and the last call is attempt 0.
    for (int attempt = 0; attempt + 1 < calls; ++attempt) {
        QCOMPARE(advance(attempt), u"submission-unanswered"_s);
        // The text is fixed here, so a row with more than one call has to use this same notice.
        QCOMPARE(m_page.eval(u"window.qvUploader.notice"_s), QJsonValue(u"网络异常，请稍后重试"_s));
    }
    QCOMPARE(advance(calls - 1), result);
    // Totals over the row's calls: three calls that submit once each give 3 clicks and 3
    // submissions.
    QCOMPARE(logged(u"next"_s), nextClicks);
    QCOMPARE(logged(u"confirm-upload"_s), submissions);
}

// Checks that giving up costs no uploaded file. Six files are uploaded, the submission meets a
// notice that does not go away, and a second call must throw without submitting again while the
// six statuses stay done.
void UploaderContractTest::noticeThatStaysKeepsTheUploads()
{
    // The notice time of 10,000,000 ms is 1,000 seconds even on a clock running ten times faster,
    // far longer than the test lasts. The 99 submissions likewise exceed what the test can make.
    m_page.open(uploadPath,
        {{u"rows"_s, twoSongs}, {u"clockScale"_s, 10}, {u"crop"_s, QJsonObject {{u"imageSize"_s, 1200}}},
            {u"upload"_s, QJsonObject {{u"delayMs"_s, 100}}}, {u"noticeMs"_s, 10000000},
            {u"notices"_s, QJsonArray {QJsonObject {{u"text"_s, u"网络异常"_s}, {u"submissions"_s, 99}}}}});
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    // Runs parallel to names, index by index. The cover stands last so that its crop dialog opens
    // after the other two files are handed over.
    const QStringList kinds {u"audio"_s, u"lyric"_s, u"cover"_s};
    const QStringList names {u"%1.mp3"_s, u"%1.txt"_s, u"%1.png"_s};
    // Gives six statuses, row 0 first, in the order audio, lyric, cover. The %1 in this text is
    // replaced by the page's own replace() and not by QString::arg. The cover is asked for without
    // a file name.
    const QString status
        = u"[0, 1].flatMap(i => [['audio', '%1.mp3'], ['lyric', '%1.txt'], ['cover', '']]"
          ".map(([k, n]) => window.qvUploader.scopeStatus(i, k, n.replace('%1', ['晴天', '雨天'][i]))))"_s;
    for (int row = 0; row < 2; ++row) {
        const QString title = row == 0 ? u"晴天"_s : u"雨天"_s;
        for (qsizetype k = 0; k < kinds.size(); ++k)
            m_page.handOver(row, kinds.at(k), names.at(k).arg(title));
        // The crop has to be confirmed before the next row's cover is handed over, since the cover
        // upload follows the confirmation.
        QCOMPARE(m_page.confirmCrop(), QJsonValue(true));
        // Waits for this row's cover, so the uploads of the two rows' covers do not overlap.
        QTRY_VERIFY(m_page.log().contains(u"upload-done songs_%1_coverImage_input"_s.arg(row)));
    }
    const QJsonArray allDone {u"done"_s, u"done"_s, u"done"_s, u"done"_s, u"done"_s, u"done"_s};
    // The cover's log line says nothing about audio and lyric, so the statuses are polled until
    // the six agree.
    QTRY_COMPARE(m_page.eval(status), QJsonValue(allDone));

    // The first call is the one submission this test allows.
    QCOMPARE(advance(), u"submission-unanswered"_s);
    // The program found the site without the batch and asks again: the notice never goes, nothing is sent.
    const QString thrown = advance(1);
    // The message ends with the site's own notice, which is how the operator learns the reason.
    // advance() has turned the exception into this text.
    QCOMPARE(thrown, u"作品信息提交重试两次仍失败；素材及页面已保留：网络异常"_s);
    QCOMPARE(logged(u"confirm-upload"_s), 1);
    // The same expression as before the submissions, so a form that was reset or mounted anew
    // without its files would show here.
    QCOMPARE(m_page.eval(status), QJsonValue(allDone));
}

// The site refuses the submission with a notice that shows for a moment only: the refusal is its answer all the
// same, and the page reports it as the site wrote it, however seldom it looks.
void UploaderContractTest::briefNoticeIsTheAnswer()
{
    // Used as the scenario's notice and as the expected value, so the check covers the wording and
    // not just the presence of a notice.
    const QString refusal = u"作品信息提交失败"_s;
    // At 1 ms the notice is normally gone before a periodic look at the page could find it, so the
    // script has to catch it as it appears.
    m_page.open(uploadPath,
        {{u"rows"_s, twoSongs}, {u"noticeMs"_s, 1},
            {u"notices"_s, QJsonArray {QJsonObject {{u"text"_s, refusal}, {u"submissions"_s, 1}}}}});
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    QCOMPARE(advance(), u"submission-unanswered"_s);
    QCOMPARE(m_page.eval(u"window.qvUploader.notice"_s), QJsonValue(refusal));
    // The refusal is reported to the caller and not answered with another submission inside the
    // same call.
    QCOMPARE(logged(u"confirm-upload"_s), 1);
}

// The last two columns show how far a refused call went. A count of 0 for auth-next means the
// authorisation step was not left, and 0 for an identity or mode line means that option was not
// clicked.
void UploaderContractTest::prepareContract_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QJsonArray>("stored"); // identity, company, mode
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("lines"); // how often the line was logged

    // Expected after a refusal: no choice may be remembered that a later confirmContract could
    // match.
    const QJsonArray nothing {QJsonValue(), QJsonValue(), QJsonValue()};
    const auto company = [](const QString& name, bool disabled = false) {
        return QJsonObject {{u"name"_s, name}, {u"disabled"_s, disabled}};
    };
    const QJsonObject twoCompanies {{u"companies"_s, QJsonArray {company(u"晴川文化"_s), company(u"雨巷传媒"_s)}}};

    // The site asks about syncing twice, and the dialog has to be cancelled both times before the
    // preview is reached. The company slot stays null, since a personal contract names none.
    QTest::newRow("personal, exclusive, sync asked twice")
        << waitingWork({{u"contract"_s, QJsonObject {{u"syncDialog"_s, 2}}}})
        << contractArguments(u"exclusive"_s, QString(), u"personal"_s, QString()) << u"contract-preview"_s
        << QJsonArray {u"personal"_s, QJsonValue(), u"exclusive"_s} << u"sync 取消"_s << 2;
    // With two selectable companies the script may not pick one itself and hands the decision
    // back.
    QTest::newRow("company without a name, two to choose")
        << waitingWork(twoCompanies) << contractArguments(u"nonexclusive"_s, QString(), u"company"_s, QString())
        << u"company-selection-required"_s << nothing << u"auth-next"_s << 0;
    // The disabled company does not count as a choice, which leaves one. It is selected and stored
    // under its real name, although the call passed an empty one.
    QTest::newRow("company without a name, one selectable")
        << waitingWork({{u"companies"_s, QJsonArray {company(u"晴川文化"_s), company(u"雨巷传媒"_s, true)}}})
        << contractArguments(u"nonexclusive"_s, QString(), u"company"_s, QString()) << u"contract-preview"_s
        << QJsonArray {u"company"_s, u"晴川文化"_s, u"nonexclusive"_s} << u"company 晴川文化"_s << 1;
    // A name that is not offered is refused, not replaced by one of the two companies on the page.
    QTest::newRow("company not offered") << waitingWork(twoCompanies)
                                         << contractArguments(u"nonexclusive"_s, QString(), u"company"_s, u"山海影业"_s)
                                         << u"company-not-found"_s << nothing << u"auth-next"_s << 0;
    // The option exists but is not certified, so it is refused before it is clicked.
    QTest::newRow("uncertified personal identity")
        << waitingWork({{u"identities"_s,
               QJsonArray {QJsonObject {{u"label"_s, u"个人"_s}, {u"certified"_s, false}},
                   QJsonObject {{u"label"_s, u"企业"_s}}}}})
        << contractArguments(u"exclusive"_s, QString(), u"personal"_s, QString()) << u"signing-identity-not-certified"_s
        << nothing << u"identity 个人"_s << 0;
    // The mode is valid here, yet its option must stay unclicked: a bad identity is refused before
    // the page is changed.
    QTest::newRow("unknown identity") << waitingWork()
                                      << contractArguments(u"exclusive"_s, QString(), u"boss"_s, QString())
                                      << u"invalid-signing-identity"_s << nothing << u"auth-mode exclusive"_s << 0;
    // An unknown mode must not fall back to exclusive, hence the count of 0 for that option.
    QTest::newRow("unknown mode") << waitingWork()
                                  << contractArguments(u"shared"_s, QString(), u"personal"_s, QString())
                                  << u"invalid-authorization-mode"_s << nothing << u"auth-mode exclusive"_s << 0;
}

void UploaderContractTest::prepareContract()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, result);
    QFETCH(QJsonArray, stored);
    QFETCH(QString, line);
    QFETCH(int, lines);
    openAuthorisation(scenario);
    QCOMPARE(prepareContract(arguments), QJsonValue(result));
    // Checked after refusals too, where the three values have to be null.
    QCOMPARE(m_page.eval(storedChoices), QJsonValue(stored));
    QCOMPARE(logged(line), lines);
}

// Shows that a preview is reused while the remembered choices match, and loses that standing once
// someone clicks an option by hand. After that neither preparing nor confirming may go ahead.
void UploaderContractTest::manualChoiceInvalidatesPreview()
{
    openAuthorisation(waitingWork());
    const QJsonObject personal = contractArguments(u"nonexclusive"_s, QString(), u"personal"_s, QString());
    QCOMPARE(prepareContract(personal), QJsonValue(u"contract-preview"_s));
    // The log at the moment of the preview; an equal log after the second call means it caused no
    // logged action.
    const QStringList before = m_page.log();
    QJsonObject known = personal;
    // Tells the script which mode the program believes is already set, equal to the mode it asks
    // for.
    known.insert(u"knownMode"_s, u"nonexclusive"_s);
    // The preview with matching choices: nothing is clicked again.
    QCOMPARE(prepareContract(known), QJsonValue(u"contract-preview"_s));
    QCOMPARE(m_page.log(), before);

    // The operator clicks an option of some select of the tab.
    m_page.eval(u"(() => { const o = document.createElement('div'); o.className = 'arco-select-option'; "
                "o.id = 'fx-test-option'; o.innerHTML = '<span>企业</span>'; document.body.append(o); })()"_s);
    // The click lands on the inner span and not on the option, so the script's listener has to
    // look outward from the event's target.
    m_page.click(u"document.querySelector('#fx-test-option span')"_s);
    QCOMPARE(prepareContract(known), QJsonValue(u"contract-mode-unverified"_s));
    // The click removed the stored identity, so even the values that were right for the preview no
    // longer match.
    QCOMPARE(confirm(u"personal"_s, QString(), u"nonexclusive"_s), QJsonValue(u"contract-identity-mismatch"_s));
    QCOMPARE(logged(u"sign"_s), 0);
}

// The two ways the site can go on after the sign click, each with the state word the script must
// report for it.
void UploaderContractTest::confirmContractSignsOnce_data()
{
    QTest::addColumn<bool>("handoff");
    QTest::addColumn<QString>("state");

    QTest::newRow("contract generating") << false << u"contract-generating"_s;
    QTest::newRow("handed to the signing page") << true << u"contract-ready"_s;
}

// Goes through a whole signing and then confirms again. The second call must give the same answer
// while the log still holds one sign click.
void UploaderContractTest::confirmContractSignsOnce()
{
    QFETCH(bool, handoff);
    QFETCH(QString, state);
    openAuthorisation(waitingWork({{u"contract"_s, QJsonObject {{u"handoff"_s, handoff}}}}));
    QCOMPARE(prepareContract(contractArguments(u"exclusive"_s, QString(), u"personal"_s, QString())),
        QJsonValue(u"contract-preview"_s));
    // Before the click the state is an empty text, so a caller can tell that no submission has
    // begun.
    QCOMPARE(m_page.eval(u"window.qvUploader.contractSubmissionState()"_s), QJsonValue(u""_s));
    QCOMPARE(confirm(u"personal"_s, QString(), u"exclusive"_s), QJsonValue(u"signing"_s));
    // confirm() answers before the site has reacted, so the outcome has to be polled.
    QTRY_COMPARE(m_page.eval(u"window.qvUploader.contractSubmissionState()"_s), QJsonValue(state));
    // Signing under way: answered without a second click.
    QCOMPARE(confirm(u"personal"_s, QString(), u"exclusive"_s), QJsonValue(u"signing"_s));
    QCOMPARE(logged(u"sign"_s), 1);
}

void UploaderContractTest::confirmContractRefuses()
{
    // Matching choices on the authorisation step, where no sign button is shown.
    openAuthorisation(waitingWork());
    // The choices are written straight into storage without prepareContract, so they match while
    // the page is still short of the preview.
    m_page.eval(u"sessionStorage.setItem('qvSigningIdentity', 'company'); sessionStorage.setItem('qvSigningCompany', "
                "'晴川文化'); sessionStorage.setItem('qvAuthorizationMode', 'exclusive')"_s);
    // The choices are equal, so the refusal comes from the absent button. The calls below change
    // one value and must fail on the comparison.
    QCOMPARE(confirm(u"company"_s, u"晴川文化"_s, u"exclusive"_s), QJsonValue(u"sign-button-unavailable"_s));
    QCOMPARE(confirm(u"company"_s, u"雨巷传媒"_s, u"exclusive"_s), QJsonValue(u"contract-identity-mismatch"_s));
    QCOMPARE(confirm(u"company"_s, u"晴川文化"_s, u"nonexclusive"_s), QJsonValue(u"contract-identity-mismatch"_s));
    // Every plain JavaScript object inherits a property named constructor, so a careless lookup by
    // identity would find something for this word. It must count as a mismatch.
    QCOMPARE(confirm(u"constructor"_s, QString(), u"exclusive"_s), QJsonValue(u"contract-identity-mismatch"_s));
}

void UploaderContractTest::resumeContract_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("result");

    QTest::newRow("one waiting row") << waitingWork() << u"authorization"_s;
    // Two rows with the same ID leave it open which one is meant, so the answer is the same as for
    // none.
    QTest::newRow("listed twice") << QJsonObject {{u"works"_s,
        QJsonArray {work(workID, u"待授权"_s), work(workID, u"待授权"_s)}}}
                                  << u"pending-work-not-found"_s;
    // The ID is right, but a batch in another state than 待授权 may not be opened.
    QTest::newRow("in review") << QJsonObject {{u"works"_s, QJsonArray {work(workID, u"审核中"_s)}}}
                               << u"pending-work-not-found"_s;
    // The row itself qualifies; its disabled icon gives a separate word, so the caller knows the
    // batch was found.
    QTest::newRow("only a disabled icon")
        << QJsonObject {{u"works"_s, QJsonArray {work(workID, u"待授权"_s, {{u"editable"_s, false}})}}}
        << u"edit-entry-missing"_s;
    // The click succeeds but the step does not appear, so the call has to stop waiting and say so.
    QTest::newRow("step never opens") << waitingWork({{u"editDelayMs"_s, u"never"_s}}) << u"batch-not-restored"_s;
}

void UploaderContractTest::resumeContract()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, result);
    // Opens the list directly and not through openAuthorisation, because clicking the row's icon
    // is what resumeContract itself has to do here.
    m_page.open(worksPath, scenario);
    QCOMPARE(m_page.installUploader(), QJsonValue(true));
    QCOMPARE(m_page.eval(FakeSitePage::asyncCall(
                 u"return await window.qvUploader.resumeContract(workID)"_s, {{u"workID"_s, workID}})),
        QJsonValue(result));
    // The checks below describe an opened step and do not apply to the refused rows.
    if (result != u"authorization"_s)
        return;
    // Opened in place, on the upload path, with the batch's songs.
    QCOMPARE(m_page.eval(u"location.pathname"_s), QJsonValue(uploadPath));
    // The script object would be gone after a page load, so reading its version shows that the
    // same document is still in place.
    QCOMPARE(m_page.eval(u"window.qvUploader.version"_s), QJsonValue(41));
    QCOMPARE(m_page.eval(u"[...document.querySelectorAll('.auth-right-item .song-name')].map(e => e.textContent)"_s),
        QJsonValue(QJsonArray {u"晴天"_s, u"雨天"_s}));
}

// Runs the tests with a QCoreApplication, without a display for Qt. The moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(UploaderContractTest)
#include "uploader_contract_test.moc"
