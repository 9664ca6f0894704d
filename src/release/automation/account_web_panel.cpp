/*
 * Holds what an account's panel shows, either HTML text or a page address, and emits changed()
 * after each replacement. A request for a new window is sorted by isElectronicSignURL(): a signing
 * page goes through load() into the same panel, other web addresses go to the desktop services.
 */
#include "release/automation/account_web_panel.h"

#include "model/app_environment.h"

using namespace Qt::StringLiterals;

bool isElectronicSignURL(const std::optional<QUrl>& url, const QString& electronicSignHost)
{
    // Only https: the page carries the account's signature session.
    if (!url || electronicSignHost.isEmpty() || url->scheme() != u"https"_s || url->host().isEmpty())
        return false;
    return url->host().toLower() == electronicSignHost.toLower() && url->path().startsWith(u"/v2/open/sign"_s);
}

AccountWebPanel::AccountWebPanel(
    QString accountID, std::shared_ptr<DesktopServices> desktop, QString electronicSignHost)
    : m_accountID(std::move(accountID))
    , m_desktop(std::move(desktop))
    , m_electronicSignHost(std::move(electronicSignHost))
{
}

void AccountWebPanel::loadHTML(const QString& html, const QUrl& baseURL)
{
    m_html = html;
    m_url = baseURL;
    Q_EMIT changed();
}

void AccountWebPanel::load(const QUrl& url)
{
    // Both fields change before the signal, so a directly connected slot never sees the new
    // address with the old HTML.
    m_html.clear();
    m_url = url;
    Q_EMIT changed();
}

void AccountWebPanel::requestNewWindow(const std::optional<QUrl>& url)
{
    // Tested first, since a signing address is also https and would otherwise open outside the
    // panel. A match implies that url holds a value.
    if (isElectronicSignURL(url, m_electronicSignHost)) {
        load(*url);
        return;
    }
    // Other schemes (files, mail, scripts) never leave the page.
    if (url && url->isValid() && (url->scheme() == u"https"_s || url->scheme() == u"http"_s) && m_desktop)
        m_desktop->open(*url);
}

std::shared_ptr<AccountWebPanel> makeWebView(const QString& accountID, const AppEnvironment& env)
{
    return std::make_shared<AccountWebPanel>(accountID, env.desktop, env.electronicSignHost);
}
