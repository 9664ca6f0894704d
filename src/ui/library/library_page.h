#pragma once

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
class LibraryState;
class QGridLayout;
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
//! the selection actions, then one card per song with its versions.
class LibraryPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LibraryPage)
public:
    LibraryPage(
        AppModel& app, LibraryState& library, std::shared_ptr<FanqieUploadManager> fanqie, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reload();
    //! "启动发行": asks first when a selected version already went to the site under some account.
    void launchRelease();
    void rebuildCards(const QList<LibrarySong>& songs);
    void placeCards();
    QWidget* songCard(const LibrarySong& song);

    AppModel& m_app;
    LibraryState& m_library;
    std::shared_ptr<FanqieUploadManager> m_fanqie;
    QLineEdit* m_search = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_launch = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_markReleased = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_grid = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    QList<QWidget*> m_cards;
    QList<LibrarySong> m_shownSongs; //!< what the cards were built for
    int m_columns = 0;
};
