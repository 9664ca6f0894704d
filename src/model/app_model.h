#pragma once

#include "model/app_environment.h"
#include "model/published.h"

#include <QObject>
#include <QString>

class QNetworkAccessManager;

//! The application model: one observable object whose members are defined by the subsystem folders.
//! Sections below name the file that defines their members.
class AppModel : public ModelObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppModel)
public:
    explicit AppModel(AppEnvironment environment, QObject* parent = nullptr);
    ~AppModel() override;

    const AppEnvironment& environment() const { return m_env; }

    // ── Construction, stored properties, launch tasks (model/app_model.cpp) ──

    // ── Generation settings (model/generation_settings.cpp) ──

    // ── Log and public text (model/log.cpp) ──

    // ── Service requests and login session (model/service_session.cpp) ──

    // ── Records file and import of existing audio (generation/records_file.cpp, generation/audio_import.cpp) ──

    // ── Kugou session at launch (kugou/) ──

    // ── Daily state store (daily/daily_state.cpp) ──

    // ── Cache cleanup and library deletion (model/cache_cleanup.cpp) ──

private:
    AppEnvironment m_env;
};
