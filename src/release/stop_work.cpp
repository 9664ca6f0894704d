#include "release/fanqie_upload_manager.h"

#include "release/automation/chrome_upload_session.h"

void FanqieUploadManager::stopAllWork()
{
    stopBatchRequested = true;
    if (batchOperation)
        batchOperation->cancel();
    m_workToken.cancel();
    // Shut, not only disconnected: a step that catches the interruption must not reattach and go on.
    for (const std::shared_ptr<ChromeUploadSession>& session : std::as_const(chromeSessions))
        session->shutDown();
    log(QStringLiteral("已停止全部发行任务"));
}
