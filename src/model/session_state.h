#pragma once

#include "model/published.h"

#include <QString>

class UserDefaults;
struct AppEnvironment;

namespace SessionText {
//! Shown once the service refused the session's token, wherever that refusal came from.
inline const QString loginExpired = QStringLiteral("登录已失效，请重新登录");
} // namespace SessionText

//! The login with the Quorvel service, the balance and the creative prices.
struct SessionState
{
    SessionState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment& env);

    Published<QString> apiKey; //!< the service token; "" when logged out
    Published<bool> isAuthenticated;
    Published<bool> checkingSession; //!< true until the launch restore or the login gate's limit ends it
    Published<QString> loginEmail; //!< "loginEmail"
    Published<QString> loginPassword; //!< never persisted
    Published<QString> balanceText;
    Published<bool> creativePricingLoaded;
    Published<qint64> lyricPrice;
    Published<qint64> musicPrice;
};
