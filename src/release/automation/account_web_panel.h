#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "model/app_environment.h"

//! A page of the electronic-signature service: https, its host exactly (no sub-domain), a path under
//! "/v2/open/sign". An empty service host matches nothing.
bool isElectronicSignURL(const std::optional<QUrl>& url, const QString& electronicSignHost);

//! The web panel of one release account. It holds what the panel shows, the static status HTML or the address
//! of an electronic-signature page, and answers a page's request for a new window. No window shows it, so it
//! renders nothing itself.
class AccountWebPanel : public QObject
{
    Q_OBJECT
public:
    AccountWebPanel(QString accountID, std::shared_ptr<DesktopServices> desktop, QString electronicSignHost);
    Q_DISABLE_COPY_MOVE(AccountWebPanel)

    const QString& accountID() const { return m_accountID; }
    //! The status HTML shown; empty while a page is shown.
    const QString& html() const { return m_html; }
    //! The address of what is shown: the HTML's base address, or the page.
    const QUrl& url() const { return m_url; }

    void loadHTML(const QString& html, const QUrl& baseURL = {});
    void load(const QUrl& url);

    //! A page asks for a new window. An electronic-signature page becomes this panel's page; another web
    //! address opens in the default browser; anything else is dropped. Never makes a second panel.
    void requestNewWindow(const std::optional<QUrl>& url);

Q_SIGNALS:
    void changed();

private:
    QString m_accountID;
    std::shared_ptr<DesktopServices> m_desktop;
    QString m_electronicSignHost;
    QString m_html;
    QUrl m_url;
};

//! A new, empty panel for the account.
std::shared_ptr<AccountWebPanel> makeWebView(const QString& accountID, const AppEnvironment& env);
