#pragma once

// What the real-program checks of daily plans share: the operator's login at the fake service, the service's
// answer to a plan's songs, and pressing a plan row's button.

#include "accessibility_bus.h"
#include "fake_quorvel_service.h"
#include "xdotool_driver.h"

#include <QString>
#include <QTest>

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

//! Presses the button of the plan row. The window turns to the release records whenever the release side
//! starts working; the sidebar leads back (the closed sheet left no window focused, so the window first).
inline bool pressOnDailyPage(AccessibilityBus& bus, const QString& mainWindow, const QString& name)
{
    return QTest::qWaitFor(
        [&] {
            if (const std::optional<AccessibleRef> button = bus.find(name, QStringLiteral("push button")))
                return bus.press(*button);
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainWindow});
            if (const std::optional<AccessibleRef> entry = bus.find(QStringLiteral("音乐人任务"), QStringLiteral("check box")))
                bus.press(*entry);
            return false;
        },
        60000);
}

} // namespace RealDaily
