#pragma once

#include <QJsonArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

#include "fake_http_server.h"

class ChromeUploadSession;

//! The fake Fanqie creator site on a loopback server (contract: fake_fanqie_site/README.md). It serves the
//! pages, hands the scenario to them as `window.__fxConfig`, and records what they post to "/__fx/event".
class FakeFanqieSite : public QObject
{
    Q_OBJECT
public:
    explicit FakeFanqieSite(QObject* parent = nullptr);
    ~FakeFanqieSite() override;
    Q_DISABLE_COPY_MOVE(FakeFanqieSite)

    //! Listens on a free loopback port; false when it cannot.
    bool listen();
    quint16 port() const;
    //! "http://music.fanqie.test:<port>": the host the test browser maps to this server.
    QUrl origin() const;
    //! For routes of other fakes on the same origin.
    FakeHttpServer& server() { return m_server; }

    //! What pages loaded from now on read as `window.__fxConfig`; the works of earlier submissions are gone.
    void setScenario(const QJsonObject& scenario)
    {
        m_scenario = scenario;
        m_submittedWorks = QJsonArray();
        m_submittedAt.clear();
        m_worksReads.clear();
        m_worksReadPages.clear();
        m_submissionsUnreached = 0;
    }
    const QJsonObject& scenario() const { return m_scenario; }
    //! The works list's entries of the batches the site took, in submission order, listed or not yet.
    const QJsonArray& submittedWorks() const { return m_submittedWorks; }

    //! The text of each read of the works list since the scenario was set, in order ("" for every work).
    const QStringList& worksReads() const { return m_worksReads; }
    //! The page each of those reads asked for; 0 for a read of every work at once.
    const QList<int>& worksReadPages() const { return m_worksReadPages; }

    //! How long "/__fx/event" holds its answer; the page waits for it.
    void setEventAnswerDelay(std::chrono::milliseconds delay) { m_eventAnswerDelay = delay; }
    //! Bodies posted to "/__fx/event", in order.
    const QList<QJsonObject>& events() const { return m_events; }
    //! Those of `type` among the bodies from index `from` on.
    QList<QJsonObject> events(const QString& type, qsizetype from) const;

    //! The next answer of "/__fx/control" takes a waiting contract preview back to the mode choice.
    void requestModeChoice() { m_modeChoiceRequested = true; }
    //! Answers of "/__fx/control" that carried the mode choice.
    int modeChoicesTaken() const { return m_modeChoicesTaken; }

    //! The page's `window.__fx.log`; empty when the page has none.
    static QCoro::Task<QStringList> log(std::shared_ptr<ChromeUploadSession> session);

Q_SIGNALS:
    //! Emitted before the answer is written, while the page still waits for it.
    void eventReceived(const QJsonObject& event);

private:
    FakeResponse page(const FakeRequest& request) const;
    FakeResponse asset(const FakeRequest& request);
    //! The works a read lists now: the scenario's, then those of taken batches whose listing delay has passed.
    QJsonArray listedWorks() const;
    FakeResponse readWorks(const FakeRequest& request);
    FakeResponse recordEvent(const FakeRequest& request);
    //! Whether the gateway answers this submission in the site's place (`submitAnswer` "unreached"); counts it.
    bool gatewayTakesSubmission();
    FakeResponse control();

    FakeHttpServer m_server;
    QJsonObject m_scenario;
    QJsonArray m_submittedWorks;
    QList<QElapsedTimer> m_submittedAt; //!< per entry of m_submittedWorks: since its submission arrived
    QStringList m_worksReads;
    QList<int> m_worksReadPages;
    QList<QJsonObject> m_events;
    std::chrono::milliseconds m_eventAnswerDelay {0};
    qint64 m_submissionsUnreached = 0;
    bool m_modeChoiceRequested = false;
    int m_modeChoicesTaken = 0;
};
