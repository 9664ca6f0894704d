#include "release/fanqie_upload_manager.h"

#include "release/automation/chrome_upload_session.h"

std::shared_ptr<ChromeUploadSession> FanqieUploadManager::chrome()
{
    const QString accountID = selectedAccountID;
    if (const auto found = chromeSessions.constFind(accountID); found != chromeSessions.cend())
        return *found;
    // Starts no browser: the first command does. A malformed id fails there, with the session's own text.
    auto session = std::make_shared<ChromeUploadSession>(accountID, m_env);
    if (m_workToken.isCancelled())
        session->shutDown(); // stopped for good: no browser starts for this manager again
    chromeSessions.insert(accountID, session);
    return session;
}
