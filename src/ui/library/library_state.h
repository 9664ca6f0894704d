#pragma once

#include "model/published.h"
#include "records/record_list.h"
#include "ui/library/library_track.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class AppModel;
class FanqieUploadManager;

//! The finished-song library of one main window: the synthetic records of the last scan, the search,
//! the selection and the status line, and the library's actions. Lives and dies with the shell; nothing
//! of it is saved.
class LibraryState : public ModelObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LibraryState)
public:
    //! The scan of the output folder; tests hold it to finish scans in an order of their choosing.
    using Scanner = std::function<QList<GenerationRecord>(const QString& root, const RecordList& records)>;

    LibraryState(
        AppModel& app, std::shared_ptr<FanqieUploadManager> fanqie, QObject* parent = nullptr, Scanner scanner = {});
    ~LibraryState() override;

    Published<QList<GenerationRecord>> discoveredRecords; //!< newest first
    Published<QString> librarySearch;
    Published<QSet<QString>> selectedLibraryIDs;
    Published<QString> libraryMessage;

    //! Rescans the output folder on a worker and applies the result here; a newer rescan supersedes this
    //! one, and then this completes once the newer result is applied. The selection is pruned after.
    QCoro::Task<void> refreshLibrary();

    //! All tracks: the model's records first, then the synthetic ones. Rebuilt after the records change,
    //! after a scan and after invalidateTracks(), not on every read.
    const QList<LibraryTrack>& libraryTracks();
    QList<LibraryTrack> filteredLibraryTracks();
    QList<LibrarySong> filteredLibrarySongs();
    //! The files on disk may have changed (the page comes on screen): the next read checks them again.
    void invalidateTracks();
    //! Grows whenever the track list goes stale (records, a scan, invalidateTracks()), so a list built
    //! elsewhere can be told current or not.
    quint64 tracksSerial() const { return m_tracksSerial; }
    bool tracksCurrent() const { return !m_tracksStale; }
    //! Keeps a track list built on a worker from the records and discoveredRecords of this serial; a list of
    //! an older serial is dropped.
    void adoptTracks(QList<LibraryTrack> tracks, quint64 serial);

    //! Ids of the tracks released under the selected account (a released job of that account for the
    //! track's record and version); jobs of other accounts do not count.
    QSet<QString> releasedTrackIDs() const;

    void selectAllFiltered();
    void clearSelection();
    void toggleTrack(const QString& trackID);
    //! Adds every track of the record to the selection; what was selected stays.
    void selectRecord(const QString& recordID);
    //! Deselects the song when all its tracks are selected, else selects them all.
    void toggleSong(const LibrarySong& song);
    //! The picker's choice: the manager selects the account and the status line clears.
    void selectAccount(const QString& accountID);

    //! When selected versions belong to a stopped release of the selected account, says so and names the press
    //! that goes on with it ("继续执行" on the release records page, which is asked for) and returns true: such a
    //! version goes on only through that press, which reads the site first.
    bool refuseStoppedSelection();
    //! One line for each selected version that some account already submitted or released
    //! ("《title》版本 n：<account> · <state>"); a release of those asks the operator first.
    QStringList earlierReleasesOfSelection();
    //! Queues each selected track under the selected account, empties the selection, asks for the release
    //! records page and starts the batch of those versions; an immediate refusal stays in the status line.
    void launchLibraryRelease();
    //! Queues each selected track under the selected account and marks its job released; the status line
    //! names each version left unmarked and why. While a release works, nothing is queued or marked.
    void markLibraryReleased();
    //! Moves the selected versions' files to the Trash unless a job of any account is busy with one.
    QCoro::Task<void> deleteLibrarySelection();

    //! markLibraryReleased runs: what the manager says meanwhile (queueing each version) is the mark's answer,
    //! as libraryMessage is, and concerns the library page alone.
    bool marking() const { return m_marking; }

    //! "所选歌曲仍在合同或上传处理中，请先完成或取消该批次".
    static const QString busyRefusal;
    //! "已标记所选版本为已发行。" when every version was marked; else the versions left unmarked, each with
    //! its reason, after how many were marked.
    static QString markOutcome(qsizetype marked, const QStringList& unmarked);

Q_SIGNALS:
    //! A release was started here: the window shows the release records page.
    void releasePageRequested();

private:
    QList<LibraryTrack> selectedTracks();
    //! The track's record as the release reads it. A path whose bytes are not UTF-8 is out of reach of every
    //! later step (preflight, probe, upload): its audio, lyrics and chosen cover go as a twin, linked under
    //! readable names into the data folder ("发行副本"), and the record keeps its id. Throws FileError when the
    //! twin cannot be made.
    GenerationRecord releasableRecord(const LibraryTrack& track);
    void markTracksStale();

    AppModel& m_app;
    std::shared_ptr<FanqieUploadManager> m_fanqie;
    Scanner m_scanner;
    QList<LibraryTrack> m_tracks;
    bool m_tracksStale = true;
    quint64 m_tracksSerial = 1;
    quint64 m_scanSerial = 0; //!< the newest scan started
    quint64 m_appliedSerial = 0; //!< the newest scan applied
    QFuture<QList<GenerationRecord>> m_scan; //!< the newest scan's result
    Subscription m_recordsWatch;
    bool m_marking = false; //!< markLibraryReleased runs
};
