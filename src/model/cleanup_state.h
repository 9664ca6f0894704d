#pragma once

#include "model/published.h"

#include <QString>

class UserDefaults;
struct AppEnvironment;

//! The cache cleanup and library deletion.
struct CleanupState
{
    CleanupState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment& env);

    Published<QString> cleanupMessage;
    //! True while a cleanup or deletion works; record synchronisation leaves the records alone meanwhile.
    Published<bool> cleanupBusy;
};
