#pragma once

#include "model/app_environment.h"
#include "platform/user_defaults.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

//! A player that only keeps its state; every player made is listed by its URL.
class RecordingAudioPlayer : public AudioPlayer
{
public:
    void play() override
    {
        playing = !failureOnPlay;
        if (failureOnPlay && stopped)
            stopped(*failureOnPlay);
    }
    void pause() override { playing = false; }
    bool isPlaying() const override { return playing; }
    //! Stops by itself as the backend would: the end of the media (empty) or a failure.
    void stopBySelf(const QString& failure)
    {
        playing = false;
        if (stopped)
            stopped(failure);
    }
    bool playing = false;
    std::optional<QString> failureOnPlay; //!< play() fails with this sentence, from inside the call
};

//! Records desktop actions instead of doing them; the Trash is a folder of the test's own.
class RecordingDesktopServices : public DesktopServices
{
public:
    explicit RecordingDesktopServices(QString trashFolder);

    void showAlert(const QString& message, const QString& informativeText) override;
    bool moveToTrash(const QString& path) override;
    void reveal(const QString& path) override;
    bool open(const QUrl& url) override;
    //! Takes the next answer of `chosenFiles` (cancelled when none is left) and records the panel's title.
    std::optional<QString> chooseFile(const QString& title, const QStringList& nameFilters) override;
    QString chooseFolder(const QString& title, bool canCreateFolders, const QString& startFolder) override;
    std::unique_ptr<AudioPlayer> makePlayer(const QUrl& url) override;

    QStringList folderAnswers; //!< what the next open panels answer, in order; empty: cancelled
    QList<QPair<QString, bool>> panels; //!< title and whether folders could be created
    QStringList folderStarts; //!< the folder each folder panel opened in (empty: the panel's own choice)
    QList<QUrl> playerURLs; //!< one per player made
    RecordingAudioPlayer* lastPlayer = nullptr; //!< owned by whoever holds the player
    std::optional<QString> playerRefusal; //!< makePlayer throws it, as without an audio output
    std::optional<QString> nextPlayerFailure; //!< the next player made fails in play() with it

    QString trashFolder;
    bool trashFails = false;
    QList<QPair<QString, QString>> alerts;
    QStringList trashed; //!< original paths
    QStringList revealed;
    QList<QUrl> opened;
    QList<std::optional<QString>> chosenFiles;
    QStringList panelTitles;
    int offMainThreadCalls = 0; //!< desktop services are the main thread's alone

private:
    void noteThread();
};

//! A fresh temporary world per test: Application Support, Downloads and the settings file inside one
//! temporary folder, the in-memory secret store, recorded desktop actions and timing shortened 100-fold
//! (request time-outs to a few seconds).
class TestEnvironment
{
public:
    TestEnvironment();

    QString path(const QString& relative = {}) const;
    //! Limits roomy enough for real downloads, ffprobe and conversion on a loaded machine.
    void allowRealDownloads();
    //! Re-reads the settings file, as a new start of the program would.
    void reloadDefaults();

    QTemporaryDir root;
    AppEnvironment env;
    std::shared_ptr<InMemorySecretStore> secrets;
    std::shared_ptr<RecordingDesktopServices> desktop;
    UserDefaults& defaults() const { return *env.defaults; }
};
