/*
 * Gives session and cleanup properties their starting values and the owner that each assignment
 * marks changed.
 */
#include "model/cleanup_state.h"
#include "model/session_state.h"

#include "model/app_environment.h"
#include "platform/user_defaults.h"

using namespace Qt::StringLiterals;

// Only loginEmail is read from the stored defaults, empty if absent; both prices stay 1 until
// fetched.
SessionState::SessionState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment&)
    : apiKey(owner)
    , isAuthenticated(owner, false)
    , checkingSession(owner, true)
    , loginEmail(owner, defaults.string(u"loginEmail"_s).value_or(QString()))
    , loginPassword(owner)
    , balanceText(owner, u"尚未验证"_s)
    , creativePricingLoaded(owner, false)
    , lyricPrice(owner, 1)
    , musicPrice(owner, 1)
{
}

CleanupState::CleanupState(ModelObject* owner, const UserDefaults&, const AppEnvironment&)
    : cleanupMessage(owner)
    , cleanupBusy(owner, false)
{
}
