#pragma once

// What the real-program checks of daily plans share: the operator's login at the fake service, and the service's
// answer to a plan's songs.

#include "fake_quorvel_service.h"

#include <QString>

namespace RealDaily {

inline const QString email = QStringLiteral("singer@example.test");
inline const QString password = QStringLiteral("secret-pass");
inline const QString lyricsPath = QStringLiteral("/v1/workflow/lyrics");
inline const QString generationsPath = QStringLiteral("/v1/generations");

//! The operator's account with credit for a few songs, and six original topics for a plan to draw from.
inline void serveSinger(FakeQuorvelService& service)
{
    service.addAccount(email, password);
    service.balance = 500;
    for (int i = 0; i < 6; ++i) {
        service.themes.append({QStringLiteral("t%1").arg(i), QStringLiteral("夜色%1").arg(i), QStringLiteral("温柔"),
            QStringLiteral("种子"), QStringLiteral("情感"), {}});
    }
}

} // namespace RealDaily
