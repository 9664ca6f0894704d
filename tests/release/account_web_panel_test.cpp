/*
 * Checks which addresses count as an electronic signing page and what the web panel does when its
 * page asks for a new window. The first tables call the free function with a fixed host. The
 * window table drives a panel made in a test environment and reads three places for the outcome:
 * the panel's address and HTML, its changed signal, and the list of addresses the fake desktop was
 * told to open.
 */
#include "release/automation/account_web_panel.h"

#include <QSignalSpy>
#include <QTest>

#include "test_environment.h"

using namespace Qt::StringLiterals;

// QTest columns take only types known to Qt's meta-type system. The optional keeps "no address"
// apart from an empty address, and both have rows below.
Q_DECLARE_METATYPE(std::optional<QUrl>)

class AccountWebPanelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void isElectronicSignURL_data();
    void isElectronicSignURL();
    void noServiceHostMatchesNothing();
    void newWindow_data();
    void newWindow();

private:
    std::unique_ptr<TestEnvironment> m_world;
};

// QTest runs this before each data row, so the desktop's list of opened addresses starts fresh and
// one row cannot leak into the next.
void AccountWebPanelTest::init()
{
    m_world = std::make_unique<TestEnvironment>();
}

void AccountWebPanelTest::isElectronicSignURL_data()
{
    QTest::addColumn<std::optional<QUrl>>("url");
    QTest::addColumn<bool>("expected");

    QTest::newRow("sign page, any case") << std::optional(QUrl(u"https://ESIGN.test/v2/open/sign/1"_s)) << true;
    QTest::newRow("sign path itself") << std::optional(QUrl(u"https://esign.test/v2/open/sign"_s)) << true;
    // The path is matched as a plain text prefix: "/v2/open/signature" passes because it begins
    // with "/v2/open/sign".
    QTest::newRow("with query") << std::optional(QUrl(u"https://esign.test/v2/open/signature?x=1"_s)) << true;
    QTest::newRow("www host") << std::optional(QUrl(u"https://www.esign.test/v2/open/sign"_s)) << false;
    QTest::newRow("other path") << std::optional(QUrl(u"https://esign.test/other"_s)) << false;
    QTest::newRow("path further down") << std::optional(QUrl(u"https://esign.test/x/v2/open/sign"_s)) << false;
    QTest::newRow("plain http") << std::optional(QUrl(u"http://esign.test/v2/open/sign"_s)) << false;
    QTest::newRow("host as a prefix") << std::optional(QUrl(u"https://esign.test.evil.test/v2/open/sign"_s)) << false;
    QTest::newRow("no host") << std::optional(QUrl(u"https:///v2/open/sign"_s)) << false;
    QTest::newRow("none") << std::optional<QUrl>() << false;
}

void AccountWebPanelTest::isElectronicSignURL()
{
    QFETCH(std::optional<QUrl>, url);
    QFETCH(bool, expected);
    // The leading :: is needed, since inside the class the bare name finds the test slot of the
    // same name.
    QCOMPARE(::isElectronicSignURL(url, u"esign.test"_s), expected);
}

void AccountWebPanelTest::noServiceHostMatchesNothing()
{
    // An unset service host must turn matching off. The second address has no host either, so a
    // bare comparison of two empty hosts would wrongly agree.
    QVERIFY(!::isElectronicSignURL(QUrl(u"https://esign.test/v2/open/sign"_s), QString()));
    QVERIFY(!::isElectronicSignURL(QUrl(u"https:/v2/open/sign"_s), QString()));
}

void AccountWebPanelTest::newWindow_data()
{
    QTest::addColumn<std::optional<QUrl>>("url");
    QTest::addColumn<bool>("shownInPanel");
    QTest::addColumn<bool>("opened"); // in the default browser

    QTest::newRow("sign page") << std::optional(QUrl(u"https://esign.test/v2/open/sign/9?t=1"_s)) << true << false;
    QTest::newRow("other web page") << std::optional(QUrl(u"https://example.test/y"_s)) << false << true;
    // The creator site's own pages leave the panel too; only signing pages stay in it.
    QTest::newRow("site page") << std::optional(QUrl(u"http://music.fanqie.test:9/creator"_s)) << false << true;
    QTest::newRow("sign page on www") << std::optional(QUrl(u"https://www.esign.test/v2/open/sign"_s)) << false << true;
    // Addresses that are not http or https neither load in the panel nor reach the browser.
    QTest::newRow("file") << std::optional(QUrl(u"file:///etc/passwd"_s)) << false << false;
    QTest::newRow("mail") << std::optional(QUrl(u"mailto:a@b"_s)) << false << false;
    QTest::newRow("script") << std::optional(QUrl(u"javascript:x"_s)) << false << false;
    QTest::newRow("empty address") << std::optional(QUrl()) << false << false;
    QTest::newRow("no address") << std::optional<QUrl>() << false << false;
}

void AccountWebPanelTest::newWindow()
{
    QFETCH(std::optional<QUrl>, url);
    QFETCH(bool, shownInPanel);
    QFETCH(bool, opened);
    const std::shared_ptr<AccountWebPanel> panel = makeWebView(u"A1"_s, m_world->env);
    panel->loadHTML(u"<p>已连接</p>"_s);
    // Created after the HTML is loaded, so the spy counts only what the window request causes.
    QSignalSpy changed(panel.get(), &AccountWebPanel::changed);

    panel->requestNewWindow(url);
    // Showing an address replaces the HTML, otherwise the panel stays as it was. The optional is
    // dereferenced only in rows that expect an address, so the row without one is never read
    // through.
    QCOMPARE(panel->url(), shownInPanel ? *url : QUrl());
    QCOMPARE(panel->html(), shownInPanel ? QString() : u"<p>已连接</p>"_s);
    QCOMPARE(changed.size(), shownInPanel ? 1 : 0);
    QCOMPARE(m_world->desktop->opened, opened ? QList<QUrl> {*url} : QList<QUrl>());
}

QTEST_GUILESS_MAIN(AccountWebPanelTest)
#include "account_web_panel_test.moc"
