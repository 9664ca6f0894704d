#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include "fake_fanqie_site.h"
#include "headless_chromium.h"
#include "json_fixtures.h"
#include "test_environment.h"

class ChromeUploadSession;

//! Headless Chromium on the fake creator site, for tests of the page scripts: one browser for a whole test
//! run, one window per view, and the page driven with plain DevTools commands as the program drives it.
class FakeSitePage
{
public:
    FakeSitePage();
    ~FakeSitePage();
    Q_DISABLE_COPY_MOVE(FakeSitePage)

    //! Starts the site and the browser; false when no Chromium is installed. `adjust` may change the
    //! environment the page's session is made with (its timing, say).
    bool start(const std::function<void(AppEnvironment&)>& adjust = {});
    //! Closes the window of the last `open`.
    void close();
    //! A new client of the same browser in place of one that was shut, as the manager of a new login makes.
    void renewSession();

    //! Sets the scenario (`clockScale` 10 unless it says otherwise), opens `path` in a new window and waits
    //! for the page to render.
    void open(const QString& path, QJsonObject scenario);
    //! Evaluates the uploader script; its value.
    QJsonValue installUploader();

    //! Evaluates through the client, as the program does.
    QJsonValue eval(const QString& expression);
    //! The failure text of an evaluation; empty when it succeeded.
    QString failure(const QString& expression);
    //! `body` as the body of an async page function with these named arguments, the names in sorted order.
    static QString asyncCall(const QString& body, const QJsonObject& arguments);
    QJsonObject command(const QString& method, const QJsonObject& params = {});
    //! A real mouse click in the middle of the element the expression names, scrolled into view first.
    void click(const QString& element);
    //! Hands a file to the input element the expression names, without evaluating by value.
    void setFile(const QString& inputExpression, const QString& path);
    //! Hands a file of this kind ("audio", "lyric", "cover": a 1200-pixel picture) to the input that the
    //! uploader's `fileInput` finds for the row, as the program does; a cover then waits for its crop dialog.
    void handOver(int row, const QString& kind, const QString& name);
    //! Waits until the crop dialog's picture has loaded, then calls `confirmCoverCrop` once; its answer.
    QJsonValue confirmCrop();
    //! The fake's page log.
    QStringList log();

    //! A file of the test run's own; its path.
    QString writeFile(const QString& name, const QByteArray& bytes);
    QString writePicture(const QString& name, int size);

    //! The visible crop dialog, as a page expression.
    static const QString visibleCrop;
    //! The JSON string literal of a text, for pasting into an expression.
    static QString jsText(const QString& text);

    FakeFanqieSite& site() { return *m_site; }
    //! The environment of the page's session: its application folder receives the upload failure record.
    const AppEnvironment& env() const { return m_world->env; }
    const std::shared_ptr<ChromeUploadSession>& session() const { return m_session; }

private:
    QStringList listedTabs();
    //! The body of a GET of the browser's DevTools HTTP interface.
    QByteArray browserRequest(const QString& path);

    std::unique_ptr<TestEnvironment> m_world;
    std::unique_ptr<FakeFanqieSite> m_site;
    std::unique_ptr<HeadlessChromium> m_chromium;
    std::shared_ptr<ChromeUploadSession> m_session;
    QTemporaryDir m_files;
    std::optional<QString> m_opened; //!< the window of the last `open`, until it is gone from the browser
};
