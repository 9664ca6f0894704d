/*
 * Gives the Kugou properties their values for a fresh start: logged out, nothing loading, page 1
 * of an empty chart, and a status line asking for a scan; neither settings nor environment is
 * read.
 */
#include "kugou/kugou_state.h"

using namespace Qt::StringLiterals;

KugouState::KugouState(ModelObject* owner, const UserDefaults&, const AppEnvironment&)
    : referenceQuery(owner)
    , references(owner)
    , referenceRanks(owner)
    , rankLoading(owner, false)
    , rankLoadMessage(owner)
    , selectedRank(owner, 0)
    , rankPage(owner, 1)
    , rankTotal(owner, 0)
    , referenceSource(owner)
    , selectedReference(owner)
    , selectedReferenceIDs(owner)
    , selectedReferences(owner)
    , referenceLyrics(owner)
    , kugouLoggedIn(owner, false)
    , kugouNickname(owner)
    , kugouQRCode(owner)
    , kugouLoginStatus(owner, u"请使用酷狗音乐 App 扫码登录"_s)
{
}
