#include "fake_http_server.h"
#include "platform/http.h"
#include "platform/qt_translations.h"

#include <QNetworkAccessManager>
#include <QTest>

#include "async_wait.h"

using namespace Qt::StringLiterals;

class QtTranslationsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void transportErrorsReadInChinese();
};

// Qt's own texts reach the operator as failure details, so they are Chinese like the rest.
void QtTranslationsTest::transportErrorsReadInChinese()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeResponse cut = FakeResponse::text("{\"balance\":", 200, "application/json");
    cut.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("100")));
    cut.hangUp = true;
    server.route("GET", u"/cut"_s, cut);
    QNetworkAccessManager network;
    const QNetworkRequest request(server.url(u"/cut"_s));

    const HttpResponse untranslated = awaitTask(sendHttp(&network, request, "GET"));
    QCOMPARE(untranslated.error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(untranslated.errorString, u"Connection closed"_s);

    QVERIFY(installQtTranslations());
    const HttpResponse translated = awaitTask(sendHttp(&network, request, "GET"));
    QCOMPARE(translated.error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(translated.errorString, u"连接已关闭"_s);
}

QTEST_GUILESS_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
