#pragma once

#include "release/fanqie_records.h"
#include "ui/library/library_track.h"

#include <QList>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class AppModel;
class FanqieUploadManager;
class LazyGrid;
class LibraryState;
struct LibraryCardLook;
struct LibraryGrouping;
class QLabel;
class QLineEdit;
class QPushButton;

//! The library's texts and the cover thumbnail, without widgets.
namespace LibraryPageTexts {
//! "选中整首歌曲会选择全部版本，也可单独选择版本。共 N 首 · M 个本地版本 · 已选 K 个版本".
QString summary(qsizetype songs, qsizetype tracks, qsizetype selected);
//! "版本 n", with " · 已发行" when released.
QString versionLabel(qint64 version, bool released);
//! "封面.jpg" beside the audio file, 56 points square (cropped to fill) at this pixel ratio; none when it is
//! missing or no image. Decoded once per file and modification time.
std::optional<QPixmap> cover(const QString& audioPath, qreal pixelRatio);
} // namespace LibraryPageTexts

//! The finished-song library ("成品库"): the header card with refresh, search, account picker, summary and
//! the selection actions, then a lazy grid of song cards with their versions. Nothing is done while the page
//! is hidden but noting that it is stale; on screen, a change refreshes what it touches: the selection, the
//! play state and the released marks redraw the built cards that show them, and the song list is grouped
//! again only when the tracks or the search changed, on a worker when the library is large.
class LibraryPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LibraryPage)
public:
    LibraryPage(
        AppModel& app, LibraryState& library, std::shared_ptr<FanqieUploadManager> fanqie, QWidget* parent = nullptr);
    ~LibraryPage() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    using SongStamp = std::shared_ptr<const LibrarySong>;

    void reload();
    //! "启动发行": asks first when a selected version already went to the site under some account.
    void launchRelease();
    //! Groups the filtered tracks into songs, at once when the library is small, else on a worker.
    void regroup();
    void applyGrouping(LibraryGrouping grouping);
    void refreshHeader();
    void refreshCards();
    QWidget* buildCard(qsizetype index, QWidget* parent);
    void bindCard(QWidget* card, qsizetype index);

    AppModel& m_app;
    LibraryState& m_library;
    std::shared_ptr<FanqieUploadManager> m_fanqie;
    std::unique_ptr<LibraryCardLook> m_look;
    QLineEdit* m_search = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_launch = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_markReleased = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_empty = nullptr;
    LazyGrid* m_grid = nullptr;

    QList<SongStamp> m_songs; //!< what the grid shows, in order
    qsizetype m_filteredTracks = 0;
    bool m_grouped = false; //!< a grouping was applied
    quint64 m_groupedSerial = 0; //!< the library's track serial the songs were grouped from
    QString m_groupedSearch;
    bool m_grouping = false; //!< a worker groups now; its end looks again
    // What the built cards show, to tell what changed; copies share their data, so comparing is cheap.
    QSet<QString> m_shownSelection;
    QSet<QString> m_released;
    std::optional<QString> m_shownPlaying;
    JobList m_shownJobs;
    QString m_shownAccount;
};
