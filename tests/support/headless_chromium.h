#pragma once

#include "model/app_environment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class ChromeUploadSession;

//! Real headless Chromium for tests: points the environment at the installed browser (the test flags come
//! from TestEnvironment), hands out sessions, and at the end stops every browser its sessions launched, by
//! process id, and removes their profiles. A browser ends with the test even when the test is killed (see
//! TestProcesses::leashedChromium).
class HeadlessChromium
{
public:
    //! Changes `env` in place; it must outlive this object.
    explicit HeadlessChromium(AppEnvironment& env);
    ~HeadlessChromium();
    Q_DISABLE_COPY_MOVE(HeadlessChromium)

    //! False when no browser is installed.
    bool available() const;
    //! Gone, or a zombie nobody has reaped yet.
    static bool processEnded(qint64 pid);

    std::shared_ptr<ChromeUploadSession> session(const QString& accountID);
    //! Stops the browser this session launched at once (SIGKILL) and waits until it is gone.
    void kill(const std::shared_ptr<ChromeUploadSession>& session);
    //! Stops every browser launched so far and removes every profile.
    void endAll();
    //! Stops these browsers (SIGTERM, then SIGKILL) and waits until no helper of theirs holds a profile.
    static void end(const QList<qint64>& processes, const QStringList& profiles);
    //! Notes the browser the session launched last, so endAll() ends it too (a session relaunches after its
    //! browser went away).
    void remember(const std::shared_ptr<ChromeUploadSession>& session);

private:

    AppEnvironment& m_env;
    QList<std::shared_ptr<ChromeUploadSession>> m_sessions;
    QList<qint64> m_processes;
    QStringList m_profiles;
};
