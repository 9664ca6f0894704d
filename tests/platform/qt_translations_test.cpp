/*
 * Checks the Chinese texts that an operator gets to see: Qt's transport errors after
 * installQtTranslations, and the dates and sizes made by shownDateTime and shownDataSize. The
 * error is provoked by a server that hangs up in the middle of an answer, and the formatting is
 * repeated under several default locales.
 */
#include "fake_http_server.h"
#include "platform/http.h"
#include "platform/qt_translations.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QTest>

#include "async_wait.h"

using namespace Qt::StringLiterals;

class QtTranslationsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void transportErrorsReadInChinese();
    void shownFormsIgnoreTheMachineLocale_data();
    void shownFormsIgnoreTheMachineLocale();
};

// Qt's own texts reach the operator as failure details, so they are Chinese like the rest.
void QtTranslationsTest::transportErrorsReadInChinese()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeResponse cut = FakeResponse::text("{\"balance\":", 200, "application/json");
    // Promises 100 bytes while the body has 11, so the hang-up leaves the answer incomplete and
    // the client reports a closed connection.
    cut.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("100")));
    cut.hangUp = true;
    server.route("GET", u"/cut"_s, cut);
    QNetworkAccessManager network;
    const QNetworkRequest request(server.url(u"/cut"_s));

    const HttpResponse untranslated = awaitTask(sendHttp(&network, request, "GET"));
    QCOMPARE(untranslated.error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(untranslated.errorString, u"Connection closed"_s);

    // Translations apply to the whole application, so the English text has to be fetched before
    // this call.
    QVERIFY(installQtTranslations());
    const HttpResponse translated = awaitTask(sendHttp(&network, request, "GET"));
    QCOMPARE(translated.error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(translated.errorString, u"连接已关闭"_s);
}

void QtTranslationsTest::shownFormsIgnoreTheMachineLocale_data()
{
    QTest::addColumn<QString>("machine");
    QTest::newRow("C") << u"C"_s;
    QTest::newRow("English") << u"en_GB"_s;
    QTest::newRow("German") << u"de_DE"_s;
}

// Dates and sizes beside Chinese texts read in Chinese on any machine.
void QtTranslationsTest::shownFormsIgnoreTheMachineLocale()
{
    QFETCH(QString, machine);
    const QLocale before;
    QLocale::setDefault(QLocale(machine));
    // The default locale is global, and a failing QCOMPARE returns early; the guard restores it on
    // that path too.
    const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });

    const QDateTime moment(QDate(2026, 12, 14), QTime(17, 24, 12));
    // The moment is made in local time and passed as UTC, so the expected 17:24 shows the
    // conversion back to local time, whatever the machine's zone. Seconds are dropped.
    QCOMPARE(shownDateTime(moment.toUTC()), u"2026/12/14 17:24"_s);
    QCOMPARE(shownDataSize(0), u"0 字节"_s);
    // 1536 / 1024 = 1.5, shown with two decimals.
    QCOMPARE(shownDataSize(1536), u"1.50 KiB"_s);
}

QTEST_GUILESS_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
