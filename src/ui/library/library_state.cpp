/*
 * Holds the library's scan result, search, selection and message, and carries out release, marking
 * and deletion for the selected versions. The track list is a cache over the app's records and the
 * discovered ones: a change marks it stale and raises its serial, and the next read rebuilds it.
 * Actions take their tracks from selectedTracks() and hand them to the upload manager or the app,
 * then report in libraryMessage. The coroutines can outlive this object, so they check a QPointer
 * after each wait before touching a member.
 */
#include "ui/library/library_state.h"

#include "model/app_model.h"
#include "platform/errors.h"
#include "platform/file_names.h"
#include "release/fanqie_upload_manager.h"
#include "release/release_support.h"
#include "ui/library/library_scan.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

const QString LibraryState::busyRefusal = u"所选歌曲仍在合同或上传处理中，请先完成或取消该批次"_s;

// A caller may pass its own scanner. Whichever is used gets called on a worker thread by
// refreshLibrary(), so it works only on the folder and records handed to it.
LibraryState::LibraryState(AppModel& app, std::shared_ptr<FanqieUploadManager> fanqie, QObject* parent, Scanner scanner)
    : ModelObject(parent)
    , discoveredRecords(this)
    , librarySearch(this)
    , selectedLibraryIDs(this)
    , libraryMessage(this)
    , m_app(app)
    , m_fanqie(std::move(fanqie))
    , m_scanner(scanner ? std::move(scanner) : [](const QString& root, const RecordList& records) {
        return LibraryScan::scan(root, records, QDateTime::currentDateTimeUtc());
    })
{
    // Only a flag here: the model is in the middle of its assignment, and the list is rebuilt when read.
    m_recordsWatch = m_app.generationRecords.observe(this, [this](const RecordList&, const RecordList&) {
        markTracksStale();
        markChanged();
    });
}

LibraryState::~LibraryState() = default;

// Each call starts a scan, and overlapping calls all wait for the newest. If a second call comes
// while scan 1 runs, the first caller finds serial 2 after its wait, loops and waits for scan 2.
// Whichever caller resumes first applies that result; the other returns with the list already up
// to date.
QCoro::Task<void> LibraryState::refreshLibrary()
{
    const QPointer<LibraryState> alive(this);
    ++m_scanSerial;
    // The lambda copies the scanner, folder and records, so the worker never reads this object,
    // which may change or be destroyed meanwhile.
    m_scan = QtConcurrent::run([scanner = m_scanner, root = m_app.outputFolder.get(),
                                   records = m_app.generationRecords.get()] { return scanner(root, records); });
    for (;;) {
        // The serial and the future are read with no wait between them, so they belong to the same
        // scan.
        const quint64 serial = m_scanSerial;
        QFuture<QList<GenerationRecord>> scan = m_scan;
        QList<GenerationRecord> found = co_await scan;
        if (!alive)
            co_return;
        if (serial != m_scanSerial)
            continue; // a newer scan started meanwhile: its result is the one to wait for
        if (m_appliedSerial == serial)
            co_return; // another caller applied it already
        m_appliedSerial = serial;
        discoveredRecords = std::move(found);
        markTracksStale();
        QSet<QString> ids;
        for (const LibraryTrack& track : libraryTracks())
            ids.insert(track.id());
        // Drops the ids of versions that no longer exist. This must follow markTracksStale(), or
        // the ids would come from the list before the scan.
        selectedLibraryIDs.modify([&ids](QSet<QString>& selected) { selected.intersect(ids); });
        co_return;
    }
}

// Rebuilding checks on disk that each file exists, so it is done only when the list is stale. The
// reference points at the cache itself, whose contents change with the next rebuild or
// adoptTracks().
const QList<LibraryTrack>& LibraryState::libraryTracks()
{
    if (m_tracksStale) {
        m_tracks = LibraryScan::tracks(m_app.generationRecords, discoveredRecords);
        m_tracksStale = false;
    }
    return m_tracks;
}

QList<LibraryTrack> LibraryState::filteredLibraryTracks()
{
    return LibraryScan::filtered(libraryTracks(), librarySearch);
}

QList<LibrarySong> LibraryState::filteredLibrarySongs()
{
    return LibraryScan::songs(filteredLibraryTracks());
}

void LibraryState::invalidateTracks()
{
    markTracksStale();
    markChanged();
}

// Takes a list built elsewhere, with the serial it was built for. A list for serial 7 is dropped
// once the serial is 8, because its sources have changed, and so is one that arrives after
// libraryTracks() has rebuilt the cache.
void LibraryState::adoptTracks(QList<LibraryTrack> tracks, quint64 serial)
{
    if (serial != m_tracksSerial || !m_tracksStale)
        return;
    m_tracks = std::move(tracks);
    m_tracksStale = false;
}

// The serial rises even when the list is stale already, so that a list still being built from the
// earlier data is recognised as outdated in adoptTracks().
void LibraryState::markTracksStale()
{
    m_tracksStale = true;
    ++m_tracksSerial;
}

// Counts releases under the selected account only. A job without an account never matches, since
// an empty optional equals no string.
QSet<QString> LibraryState::releasedTrackIDs() const
{
    QSet<QString> released;
    const QString account = m_fanqie->selectedAccountID;
    for (const FanqieUploadJob& job : m_fanqie->jobs.get()) {
        if (job.accountID == account && job.isReleased())
            released.insert(LibraryTrack::idOf(job.recordID, job.version));
    }
    return released;
}

// Adds to the selection: versions selected earlier stay so even if the present search hides them.
void LibraryState::selectAllFiltered()
{
    QSet<QString> selected = selectedLibraryIDs;
    for (const LibraryTrack& track : filteredLibraryTracks())
        selected.insert(track.id());
    selectedLibraryIDs = std::move(selected);
}

void LibraryState::clearSelection()
{
    selectedLibraryIDs = QSet<QString>();
}

void LibraryState::toggleTrack(const QString& trackID)
{
    selectedLibraryIDs.modify([&trackID](QSet<QString>& selected) {
        if (!selected.remove(trackID))
            selected.insert(trackID);
    });
}

// Goes through the unfiltered list, so versions hidden by the search are selected too.
void LibraryState::selectRecord(const QString& recordID)
{
    selectedLibraryIDs.modify([&](QSet<QString>& selected) {
        for (const LibraryTrack& track : libraryTracks()) {
            if (track.record.id == recordID)
                selected.insert(track.id());
        }
    });
}

// With two of three versions selected, the first call selects all three and the next clears them.
// The choice is made before the set changes, so it holds for every track. Only the tracks in
// `song` are touched; one from filteredLibrarySongs() holds just those the search let through.
void LibraryState::toggleSong(const LibrarySong& song)
{
    const bool allSelected = std::all_of(song.tracks.cbegin(), song.tracks.cend(),
        [this](const LibraryTrack& track) { return selectedLibraryIDs->contains(track.id()); });
    selectedLibraryIDs.modify([&](QSet<QString>& selected) {
        for (const LibraryTrack& track : song.tracks) {
            if (allSelected)
                selected.remove(track.id());
            else
                selected.insert(track.id());
        }
    });
}

void LibraryState::selectAccount(const QString& accountID)
{
    m_fanqie->selectAccount(accountID);
    libraryMessage = QString();
}

// Follows the order of the track list, not of the set, and leaves out ids that have no track at
// present.
QList<LibraryTrack> LibraryState::selectedTracks()
{
    QList<LibraryTrack> selected;
    for (const LibraryTrack& track : libraryTracks()) {
        if (selectedLibraryIDs->contains(track.id()))
            selected.append(track);
    }
    return selected;
}

// Looks at jobs under every account, not only the selected one, and gives one line per matching
// job. Versions count from 0 inside and from 1 in the text.
QStringList LibraryState::earlierReleasesOfSelection()
{
    const QList<LibraryTrack> tracks = selectedTracks();
    QStringList recordIDs;
    for (const LibraryTrack& track : tracks)
        recordIDs.append(track.record.id);
    QHash<QString, QString> labels;
    for (const FanqieAccount& account : m_fanqie->accounts.get())
        labels.insert(account.id, account.label);
    QStringList lines;
    for (const FanqieUploadJob& job : m_fanqie->jobsOfRecords(recordIDs)) {
        // Submitted: the site holds it from the form on, whatever happened after.
        const bool went = job.isReleased() || job.submittedAt || job.officialWorkID
            || job.state == FanqieJobState::awaitingAuthorization;
        if (!went)
            continue;
        // The jobs were fetched by record, so this narrows them to the versions that are really
        // selected.
        const auto track = std::find_if(tracks.cbegin(), tracks.cend(),
            [&job](const LibraryTrack& t) { return t.record.id == job.recordID && t.version == job.version; });
        if (track == tracks.cend())
            continue;
        const QString account = labels.value(job.accountID.value_or(QString()), u"未知账号"_s);
        lines.append(u"《%1》版本 %2：%3 · %4"_s.arg(job.title)
                         .arg(job.version + 1)
                         .arg(account, job.isReleased() ? u"已发行"_s : job.state));
    }
    return lines;
}

// Returns the record unchanged unless the path holds raw bytes. In that case the audio and its
// companion files are linked or copied under readable names into a folder of the app's own, and
// the returned copy of the record points there for this one version. The library's record keeps
// its path. Throws FileError when the folder or one of the files cannot be made.
GenerationRecord LibraryState::releasableRecord(const LibraryTrack& track)
{
    if (!FileNames::hasRawBytes(track.path) || track.version < 0 || track.version >= track.record.audioFiles.size())
        return track.record;
    const qsizetype slash = track.path.lastIndexOf(u'/');
    const QString folder = track.path.left(slash);
    const QString audioName = track.path.mid(slash + 1);
    // Hashing the folder's native bytes gives a plain ASCII name that is the same on each call, so
    // all versions from one folder share one twin.
    const QString twin = m_app.environment().appSupportFolder() + u"/发行副本/"_s
        + QString::fromLatin1(QCryptographicHash::hash(FileNames::toNative(folder), QCryptographicHash::Sha1).toHex());
    const QStringList companions {u"歌词.txt"_s, track.record.title + u".txt"_s, u"封面自选.png"_s, u"封面自选.jpg"_s,
        u"封面自选.jpeg"_s};
    bool made = QDir().mkpath(twin);
    for (const FileNames::Entry& entry : made ? FileNames::entries(folder) : QList<FileNames::Entry> {}) {
        const QString name = FileNames::readable(entry.name);
        if (entry.kind != FileNames::Kind::file || (entry.name != audioName && !companions.contains(name)))
            continue;
        // Linked afresh: the file may have been replaced since the last release.
        const QString to = twin + u'/' + name;
        QFile::remove(to);
        if (!FileNames::linkOrCopy(folder + u'/' + entry.name, to)) {
            made = false;
            break;
        }
    }
    if (!made)
        throw FileError(u"无法为发行准备《%1》的音频副本：%2"_s.arg(track.record.title, twin));
    GenerationRecord record = track.record;
    record.audioFiles[track.version] = twin + u'/' + FileNames::readable(audioName);
    return record;
}

// True means the launch must not go on; the message is then set and the release page requested.
// One stopped version among those selected is enough to refuse them all.
bool LibraryState::refuseStoppedSelection()
{
    QSet<QString> selected;
    for (const LibraryTrack& track : selectedTracks())
        selected.insert(track.id());
    qsizetype stopped = 0;
    for (const FanqieUploadJob& job : m_fanqie->stoppedJobs())
        stopped += selected.contains(LibraryTrack::idOf(job.recordID, job.version));
    if (stopped == 0)
        return false;
    libraryMessage = u"所选版本中 %1 首的发行已停止，未另行启动；请在“发行记录”"_s.arg(stopped)
        + ReleaseSupport::continueAfterFailureText;
    Q_EMIT releasePageRequested();
    return true;
}

void LibraryState::launchLibraryRelease()
{
    const QList<LibraryTrack> tracks = selectedTracks();
    // refuseStoppedSelection() comes last because it writes a message and emits a signal, which
    // must not happen when there is nothing to launch or a batch is running.
    if (m_fanqie->isWorking || tracks.isEmpty() || refuseStoppedSelection())
        return;
    QSet<QString> recordIDs;
    QSet<QString> versions; // record id and version of each selected track
    for (const LibraryTrack& track : tracks) {
        try {
            // The result is ignored, as a version already queued is picked up through
            // visibleJobs() below. An exception returns before the selection is cleared and before
            // anything is started.
            m_fanqie->enqueue(releasableRecord(track), track.version, m_app.sourceFolder);
        } catch (const StudioError& e) {
            libraryMessage = e.message();
            return;
        }
        recordIDs.insert(track.record.id);
        versions.insert(track.id());
    }
    selectedLibraryIDs = QSet<QString>();
    Q_EMIT releasePageRequested();
    QSet<QString> jobIDs;
    // A record can have jobs for versions that were not selected. With versions 0 and 2 queued and
    // only 2 selected, the record id alone would cover both; the job ids name just the second.
    for (const FanqieUploadJob& job : m_fanqie->visibleJobs()) {
        if (versions.contains(LibraryTrack::idOf(job.recordID, job.version)))
            jobIDs.insert(job.id);
    }
    // Only what the start says at once: its preflight answers later, in the manager's own line, and a copy
    // of the sentence before it would stand as the newest line while the batch is checked.
    std::optional<QString> answer;
    Subscription said
        = m_fanqie->message.observe(nullptr, [&answer](const QString& text, const QString&) { answer = text; });
    m_fanqie->startBatchUpload(recordIDs, jobIDs);
    said.reset();
    // When the start said nothing, this clears the sentence of an earlier action.
    libraryMessage = answer.value_or(QString());
}

// With 2 marked and 1 not, the text gives the count 2 and then lists the one with its reason; with
// none marked it gives the list alone.
QString LibraryState::markOutcome(qsizetype marked, const QStringList& unmarked)
{
    if (unmarked.isEmpty())
        return u"已标记所选版本为已发行。"_s;
    const QString list = unmarked.join(u"；"_s) + u"。"_s;
    if (marked == 0)
        return u"所选版本均未标记为已发行："_s + list;
    return u"已标记 %1 个版本为已发行；未标记："_s.arg(marked) + list;
}

void LibraryState::markLibraryReleased()
{
    const QString busy = u"发行任务进行中，稍后再标记"_s;
    // A running batch refuses the mark, so it is asked first: a version queued for nothing would wait for upload
    // though the operator calls it released.
    const bool working = m_fanqie->isWorking || m_fanqie->uploadStarting;
    m_marking = true;
    // Queueing a version says "已加入…" in the manager's line; a mark answers here, so that line keeps what the
    // releases last said (a batch's stop among them) for every window that shows it.
    const QString releasesLine = m_fanqie->message.get();
    // Runs on every way out, exceptions included. The line is put back while m_marking is still
    // set, so that this last change also falls within the marking.
    const auto done = qScopeGuard([this, releasesLine] {
        m_fanqie->message = releasesLine;
        m_marking = false;
    });
    qsizetype marked = 0;
    QStringList unmarked;
    for (const LibraryTrack& track : selectedTracks()) {
        QString why = busy;
        if (!working) {
            why.clear();
            try {
                // A refusal leaves its reason in the manager's message; "already queued" leaves the job to mark.
                if (!m_fanqie->enqueue(releasableRecord(track), track.version, m_app.sourceFolder))
                    why = m_fanqie->message.get();
            } catch (const StudioError& e) {
                why = e.message();
            }
            // Read again for each track, after enqueue(), because the job to mark may have just
            // been added. A job found here is marked even if enqueue() refused, and the refusal's
            // text is then not used.
            const QList<FanqieUploadJob> visible = m_fanqie->visibleJobs();
            const auto job = std::find_if(visible.cbegin(), visible.cend(), [&track](const FanqieUploadJob& j) {
                return j.recordID == track.record.id && j.version == track.version;
            });
            if (job != visible.cend()) {
                if (m_fanqie->markRelease(*job, true)) {
                    ++marked;
                    continue;
                }
                why = busy;
            } else if (why.isEmpty()) {
                why = u"未能加入发行记录"_s;
            }
        }
        unmarked.append(u"《%1》版本 %2（%3）"_s.arg(track.record.title).arg(track.version + 1).arg(why));
    }
    // Cleared even when some versions were not marked; the message names those with their reasons.
    selectedLibraryIDs = QSet<QString>();
    libraryMessage = markOutcome(marked, unmarked);
}

// Deletes all selected files or, if one of them belongs to a job in a busy state, none. The set of
// paths is fixed before the wait, so later changes to the selection do not alter what is deleted.
QCoro::Task<void> LibraryState::deleteLibrarySelection()
{
    QSet<QString> paths;
    for (const LibraryTrack& track : selectedTracks())
        paths.insert(track.path);
    if (m_fanqie->isWorking || m_fanqie->uploadStarting || paths.isEmpty())
        co_return;
    static const QSet<QString> busyStates {FanqieJobState::awaitingAuthorization, FanqieJobState::processing};
    for (const FanqieUploadJob& job : m_fanqie->jobs.get()) {
        // Track paths are in standardized form, so the job's path has to be brought into it before
        // the two can be compared.
        if (busyStates.contains(job.state) && paths.contains(LibraryScan::standardized(job.audioPath))) {
            libraryMessage = busyRefusal;
            co_return;
        }
    }

    const QPointer<LibraryState> alive(this);
    // Own share of the manager, needed after the wait, when this object and its m_fanqie may be
    // gone.
    const std::shared_ptr<FanqieUploadManager> fanqie = m_fanqie;
    QSet<QString> deleted;
    try {
        deleted = co_await m_app.deleteLibraryVersions(paths);
    } catch (const StudioError& e) {
        if (alive)
            libraryMessage = e.message();
        co_return;
    } catch (const std::exception& e) {
        if (alive)
            libraryMessage = QString::fromUtf8(e.what());
        co_return;
    }
    // The files are gone whether or not the window still is: their unreleased jobs stop.
    fanqie->cancelDeletedAssets(deleted);
    if (!alive)
        co_return;
    selectedLibraryIDs = QSet<QString>();
    co_await refreshLibrary();
    // Checked again, since the window may have closed during the rescan. Written last, so that the
    // app's account of the cleanup is what remains to be read.
    if (alive)
        libraryMessage = m_app.cleanupMessage.get();
}
