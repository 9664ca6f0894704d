#include "model/app_model.h"

#include "kugou/kugou_session.h"

#include <QPointer>

using namespace Qt::StringLiterals;

// Shows the stored Kugou login; it never writes the session.
QCoro::Task<void> AppModel::loadKugouSessionAtLaunch()
{
    const QPointer<AppModel> alive(this);
    try {
        const KugouSession session = co_await KugouSessionStore::load(m_env.secrets); // never fails itself
        if (!alive)
            co_return;
        kugouLoggedIn = session.isLoggedIn();
        kugouNickname = session.nickname;
        if (kugouLoggedIn)
            loadReferenceRanks();
    } catch (const std::exception& e) {
        if (alive)
            appendLog(u"⚠️ 读取酷狗登录信息失败：%1"_s.arg(QString::fromUtf8(e.what())));
    }
}
