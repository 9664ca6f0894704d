#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

//! A "chromium" first on PATH for the real program, which starts its release browser by itself: the installed
//! browser, headless, without the sandbox that root cannot have, every host name resolving to loopback (the
//! fake site's host among them). It notes each browser it starts; the real program never stops them, so
//! end() or the destructor does, by process id, and the browser leash does when the test is killed.
class ChromiumOnPath
{
public:
    ChromiumOnPath();
    ~ChromiumOnPath();
    Q_DISABLE_COPY_MOVE(ChromiumOnPath)

    //! False when no browser is installed or the wrapper could not be written.
    bool isValid() const { return m_valid; }
    //! The browsers started so far, by process id.
    QList<qint64> processes() const;
    //! Stops every browser started so far and waits until none of their helpers holds a profile below
    //! `profileRoot`.
    void end(const QString& profileRoot);

private:
    QTemporaryDir m_folder;
    QByteArray m_path;
    bool m_valid = false;
};
