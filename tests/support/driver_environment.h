#pragma once

#include "model/app_environment.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"

#include <QString>
#include <QUrl>

#include <memory>

//! The program's environment in a driver process that a kill test starts and kills: Application Support in
//! <root>/support, Downloads at <root>, the settings in <root>/config, the given service, secrets in memory,
//! the real desktop services and the installed audio tools.
inline AppEnvironment driverEnvironment(const QString& root, const QUrl& serviceOrigin)
{
    AppEnvironment env;
    env.applicationSupportRoot = root + QStringLiteral("/support");
    env.downloadsFolder = root;
    env.defaults = std::make_shared<UserDefaults>(root + QStringLiteral("/config/defaults.json"));
    env.serviceOrigin = serviceOrigin;
    env.secrets = std::make_shared<InMemorySecretStore>();
    env.desktop = std::make_shared<SystemDesktopServices>();
    env.tools.ffmpeg = AppEnvironment::findTool(QStringLiteral("ffmpeg"));
    env.tools.ffprobe = AppEnvironment::findTool(QStringLiteral("ffprobe"));
    env.tools.lame = AppEnvironment::findTool(QStringLiteral("lame"));
    return env;
}
