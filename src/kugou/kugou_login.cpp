/*
 * Runs the Kugou QR login and the logout of the app model as detached coroutines. Starting a login
 * fetches a code, publishes its picture and hands the code to a polling loop, which ends when the
 * login is confirmed, the code expires, a check fails or the poll is cancelled. A confirmed poll
 * reads the session back from the secret store and starts loading the charts. Login and logout
 * both cancel the latest poll through the token held in the model.
 */
#include "model/app_model.h"

#include "kugou/kugou_client.h"
#include "kugou/kugou_session.h"
#include "platform/errors.h"

using namespace Qt::StringLiterals;

namespace {
// Each check is followed by one wait, so a code counts as expired after about 90 poll intervals
// plus the time of the requests.
constexpr int maximumQRChecks = 90;
}

KugouConnection AppModel::kugouConnection()
{
    return KugouConnection {network(), m_env.secrets, m_env.kugou, m_env.timing.kugouRequest};
}

void AppModel::startKugouLogin()
{
    if (m_kugouPollTask)
        m_kugouPollTask->cancel();
    kugouLoginStatus = u"正在生成酷狗登录二维码…"_s;
    detach(createKugouLoginCode(), u"酷狗扫码登录"_s);
}

QCoro::Task<void> AppModel::createKugouLoginCode()
{
    KugouQRCode code;
    try {
        code = co_await KugouClient::createQR(kugouConnection());
    } catch (const StudioError& e) {
        kugouLoginStatus = publicText(e.message()); // the QR picture shown before stays
        co_return;
    }
    kugouQRCode = code.image;
    kugouLoginStatus = u"请用酷狗音乐 App 扫码"_s;
    // A poll started by an earlier login keeps running until it ends by itself; only the latest is held.
    const CancelToken poll;
    // Stored before the poll starts, so that a logout or a newer login can reach it; this relies
    // on copies of a token sharing one cancelled state.
    m_kugouPollTask = poll;
    detach(pollKugouLogin(code.code, poll), u"酷狗扫码登录"_s);
}

// A cancelled poll (a newer login or a logout) writes nothing more: its text would replace the newer one's.
QCoro::Task<void> AppModel::pollKugouLogin(QString code, CancelToken cancel)
{
    for (int checks = 0; !cancel.isCancelled(); ++checks) {
        KugouQRState state = KugouQRState::Waiting;
        try {
            state = co_await KugouClient::checkQR(kugouConnection(), code, cancel);
        } catch (const StudioError& e) {
            if (!cancel.isCancelled())
                kugouLoginStatus = publicText(e.message());
            co_return;
        }
        // Tested again after the await, because a logout or a newer login can run while this
        // coroutine is suspended.
        if (cancel.isCancelled())
            co_return;

        if (state == KugouQRState::Confirmed) {
            const KugouSession session = co_await KugouSessionStore::load(m_env.secrets);
            if (cancel.isCancelled())
                co_return;
            kugouLoggedIn = true;
            kugouNickname = session.nickname;
            kugouQRCode = std::nullopt;
            kugouLoginStatus = u"酷狗已登录："_s + session.nickname;
            loadReferenceRanks();
            co_return;
        }
        if (state == KugouQRState::Expired) {
            kugouLoginStatus = u"二维码已过期，请刷新"_s;
            co_return;
        }
        if (state == KugouQRState::Scanned)
            kugouLoginStatus = u"已扫码，请在手机上确认"_s;

        try {
            co_await sleepFor(m_env.timing.kugouQRPoll, cancel);
        } catch (const CancelledError&) {
            co_return;
        }
        // checks starts at 0, so this holds when it is 89, after the 90th check and its wait. A
        // code that was scanned but not confirmed ends here too.
        if (checks + 1 == maximumQRChecks) {
            kugouLoginStatus = u"二维码已过期，请刷新"_s;
            co_return;
        }
    }
}

void AppModel::logoutKugou()
{
    if (m_kugouPollTask)
        m_kugouPollTask->cancel();
    detach(runKugouLogout(), u"退出酷狗"_s);
}

QCoro::Task<void> AppModel::runKugouLogout()
{
    try {
        KugouSession session = co_await KugouSessionStore::load(m_env.secrets);
        // The device fields guid, mid, dev and dfid are saved back unchanged, so a later login
        // presents the same device.
        session.token.clear();
        session.userID.clear();
        session.nickname.clear();
        co_await KugouSessionStore::save(m_env.secrets, session);
    } catch (const StudioError& e) {
        kugouLoginStatus = publicText(e.message());
        co_return;
    }
    // The model is reset only once the save has succeeded; after a failed save it still shows the
    // user as logged in.
    if (m_rankLoadTask)
        m_rankLoadTask->cancel();
    m_rankLoadEpoch = QUuid::createUuid(); // chart results still under way are dropped
    rankCache.clear();
    // Lowered here because a chart load with a stale epoch leaves the flag alone, and a raised
    // flag would block the load after the next login.
    rankLoading = false;
    kugouLoggedIn = false;
    kugouNickname = QString();
    kugouQRCode = std::nullopt;
    referenceRanks = QList<ReferenceRank>();
    references = QList<ReferenceSong>();
    selectedReference = std::nullopt;
    selectedReferenceIDs = QSet<QString>();
    selectedReferences = QList<ReferenceSong>();
    referenceLyrics = QString();
    kugouLoginStatus = u"已退出酷狗"_s;
}
