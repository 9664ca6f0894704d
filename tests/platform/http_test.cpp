/*
 * Sends real requests with sendHttp to a FakeHttpServer and checks both ends: the HttpResponse the
 * client gets and what the server counted. Tests script a route first, then send; a held route
 * keeps its request open until it is released or the client gives up. Time-outs, size caps and
 * HTTP errors come back as fields of the response, while cancelling throws CancelledError out of
 * the awaited task.
 */
#include "fake_http_server.h"
#include "platform/errors.h"
#include "platform/http.h"

#include <QNetworkAccessManager>
#include <QTest>

#include "async_wait.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class HttpTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void scriptedAnswerArrives();
    void delayBeyondTimeoutAborts();
    void cancelAbortsRequest();
    void bodyCapAbortsLargeAnswer();
    void peakOfOpenRequests();

private:
    std::unique_ptr<FakeHttpServer> m_server;
    QNetworkAccessManager m_network;
};

void HttpTest::init()
{
    // Runs before each test function, so routes, recorded requests and counters start afresh; the
    // exact counts checked below depend on that. The network manager is shared by all tests.
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->listen());
}

void HttpTest::scriptedAnswerArrives()
{
    // Answers 201 rather than the usual 200, so the check below shows that the scripted status
    // came through.
    m_server->route("POST", u"/v1/echo"_s, [](const FakeRequest& r) {
        return FakeResponse::json(QJsonObject {{u"got"_s, r.json().value(u"name"_s)}}, 201);
    });
    QNetworkRequest request(m_server->url(u"/v1/echo?x=1"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer t");
    const HttpResponse r = awaitTask(sendHttp(&m_network, request, "POST", R"({"name":"晚风"})"));
    QCOMPARE(r.status, 201);
    QCOMPARE(r.body, QByteArray(R"({"got":"晚风"})"));
    QCOMPARE(r.header("content-type"), QByteArray("application/json"));

    QCOMPARE(m_server->requests().size(), 1);
    const FakeRequest seen = m_server->requests().first();
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.path, u"/v1/echo"_s);
    QCOMPARE(seen.query.queryItemValue(u"x"_s), u"1"_s);
    QCOMPARE(seen.header("authorization"), QByteArray("Bearer t"));

    // A path without a route gives 404, and that is an ordinary response, not an exception.
    const HttpResponse missing = awaitTask(sendHttp(&m_network, QNetworkRequest(m_server->url(u"/none"_s)), "GET"));
    QCOMPARE(missing.status, 404);
}

void HttpTest::delayBeyondTimeoutAborts()
{
    m_server->route("GET", u"/slow"_s, FakeResponse::json(QJsonObject {}));
    m_server->hold("GET", u"/slow"_s); // never answered; the time-out leaves the request time to arrive
    const HttpResponse r = awaitTask(
        sendHttp(&m_network, QNetworkRequest(m_server->url(u"/slow"_s)), "GET", {}, HttpOptions {.timeout = 2s}));
    QCOMPARE(r.error, QNetworkReply::OperationCanceledError); // how Qt reports a transfer time-out
    QVERIFY(r.isTimeout());
    QVERIFY(!r.answered());
    // The server notices the dropped connection through its own events, perhaps after the client's
    // task has ended, so the count is polled.
    QTRY_COMPARE(m_server->abortedRequests(), 1);
}

void HttpTest::cancelAbortsRequest()
{
    m_server->route("GET", u"/slow"_s, FakeResponse::json(QJsonObject {}));
    m_server->hold("GET", u"/slow"_s);
    CancelToken cancel;
    // Cancelling from requestReceived makes sure that the request is open at the server by then.
    // The lambda holds a copy of the token, which works because copies share one cancelled state.
    connect(m_server.get(), &FakeHttpServer::requestReceived, this, [cancel] { cancel.cancel(); });
    QVERIFY_THROWS_EXCEPTION(CancelledError,
        awaitTask(sendHttp(&m_network, QNetworkRequest(m_server->url(u"/slow"_s)), "GET", {}, {}, cancel)));
    QTRY_COMPARE(m_server->abortedRequests(), 1);
}

void HttpTest::bodyCapAbortsLargeAnswer()
{
    m_server->route("GET", u"/big"_s, FakeResponse::text(QByteArray(4096, 'x')));
    const HttpResponse capped = awaitTask(
        sendHttp(&m_network, QNetworkRequest(m_server->url(u"/big"_s)), "GET", {}, HttpOptions {.maxBytes = 4095}));
    // The body has 4096 bytes and the cap is 4095, so a single byte too many is enough. What had
    // arrived is dropped: the body is empty rather than cut short.
    QVERIFY(capped.tooLarge);
    QVERIFY(capped.transferFailed());
    QVERIFY(!capped.isTimeout());
    QVERIFY(capped.body.isEmpty());
    QCOMPARE(NetworkError::from(capped).message(), u"服务器返回的内容超过 4095 字节，已停止接收。"_s);
    // The cap is inclusive: 4096 bytes under a cap of 4096 arrive whole.
    const HttpResponse exact = awaitTask(
        sendHttp(&m_network, QNetworkRequest(m_server->url(u"/big"_s)), "GET", {}, HttpOptions {.maxBytes = 4096}));
    QCOMPARE(exact.body.size(), 4096);
}

void HttpTest::peakOfOpenRequests()
{
    m_server->route("GET", u"/slow"_s, FakeResponse::json(QJsonObject {}));
    m_server->hold("GET", u"/slow"_s);
    auto first = sendHttp(&m_network, QNetworkRequest(m_server->url(u"/slow"_s)), "GET");
    auto second = sendHttp(&m_network, QNetworkRequest(m_server->url(u"/slow"_s)), "GET");
    // Both requests must be held before the release; otherwise the first could finish before the
    // second arrives, and the peak would be 1.
    QTRY_COMPARE(m_server->heldRequests(), 2);
    m_server->release("GET", u"/slow"_s);
    QCOMPARE(awaitTask(std::move(first)).status, 200);
    QCOMPARE(awaitTask(std::move(second)).status, 200);
    QCOMPARE(m_server->peakOpenRequests(), 2);
    QCOMPARE(m_server->openRequests(), 0);
}

QTEST_GUILESS_MAIN(HttpTest)
#include "http_test.moc"
