#include "ui/library/library_page.h"

#include "model/app_model.h"
#include "release/fanqie_upload_manager.h"
#include "ui/creation/creation_style.h"
#include "ui/library/library_scan.h"
#include "ui/library/library_state.h"
#include "ui/library/release_account_picker.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/lazy_grid.h"
#include "ui/shell/symbols.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QCache>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtConcurrent>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace {

constexpr int coverSide = 56;
constexpr int minimumColumnWidth = 340;
constexpr int gridSpacing = 14;

QPixmap rounded(const QImage& image, qreal ratio)
{
    QPixmap pixmap = CreationStyle::roundedSquare(image, coverSide, 8, ratio);
    if (image.isNull()) {
        QPainter painter(&pixmap);
        painter.setPen(Theme::mint());
        QFont font = painter.font();
        font.setPixelSize(26);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, coverSide, coverSide), Qt::AlignCenter, u"♪"_s); // the "music.note" placeholder
    }
    return pixmap;
}

QLabel* smallCaption(const QString& text, const QColor& colour, const QString& name, QWidget* parent)
{
    QLabel* label = CreationStyle::caption(text, colour, name, parent);
    label->setWordWrap(false);
    return label;
}

// The versions of one song, wrapped into lines; past a few lines they scroll inside the card, so a folder of
// hundreds of versions keeps a card of common height with every version reachable.
class VersionStrip : public QScrollArea
{
public:
    static constexpr int shownHeight = 150; // about four lines of version buttons

    VersionStrip(QWidget* content, QWidget* parent)
        : QScrollArea(parent)
    {
        setObjectName(u"versionStrip"_s);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        CreationStyle::onCardBackground(this);
        setWidget(content);
        content->installEventFilter(this);
    }

    int heightForWidth(int width) const override { return std::min(widget()->heightForWidth(width), shownHeight); }
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A scroll area keeps its content's new size to itself: a label grown onto a second line ("版本 2 · 已发行")
        // must reach the card, or the card keeps its old height and the line hides behind a scroll bar.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

QPushButton* plainButton(QPushButton* button, const QColor& colour, const QString& name)
{
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        u"QPushButton { color: %1; border: none; background: transparent; padding: 3px 4px; }"_s.arg(colour.name()));
    return button;
}

QPushButton* plainButton(const QString& text, const QColor& colour, const QString& name, QWidget* parent)
{
    return plainButton(new QPushButton(text, parent), colour, name);
}

} // namespace

namespace LibraryPageTexts {

QString summary(qsizetype songs, qsizetype tracks, qsizetype selected)
{
    return u"选中整首歌曲会选择全部版本，也可单独选择版本。共 %1 首 · %2 个本地版本 · 已选 %3 个版本"_s.arg(
        QString::number(songs), QString::number(tracks), QString::number(selected));
}

QString versionLabel(qint64 version, bool released)
{
    return u"版本 "_s + QString::number(version + 1) + (released ? u" · 已发行"_s : QString());
}

std::optional<QPixmap> cover(const QString& audioPath, qreal pixelRatio)
{
    const QFileInfo file(QFileInfo(audioPath).absolutePath() + u"/封面.jpg"_s);
    if (!file.isFile())
        return std::nullopt;
    // Decoded small and once: a library of thousands of songs redraws often.
    static QCache<QString, QPixmap> cache(400);
    const QString key = file.absoluteFilePath() + u'|' + QString::number(file.lastModified().toMSecsSinceEpoch()) + u'|'
        + QString::number(pixelRatio);
    if (const QPixmap* hit = cache.object(key))
        return *hit;
    const QImage image = CreationStyle::decodeForSquare(file.absoluteFilePath(), qRound(coverSide * pixelRatio));
    if (image.isNull())
        return std::nullopt;
    auto* pixmap = new QPixmap(rounded(image, pixelRatio));
    const QPixmap result = *pixmap;
    cache.insert(key, pixmap);
    return result;
}

} // namespace LibraryPageTexts

// The symbols every card shows, drawn once per page.
struct LibraryCardLook
{
    QIcon square[3]; //!< by Symbols::Check
    QIcon circle[2]; //!< unselected, selected
    QPixmap placeholder;
    qreal ratio = 0;
};

// The songs grouped from the tracks, and what they were grouped from.
struct LibraryGrouping
{
    quint64 serial = 0; //!< the library's track serial
    QString search;
    std::optional<QList<LibraryTrack>> builtTracks; //!< the track list, when it was built for this grouping
    qsizetype filteredTracks = 0;
    QList<std::shared_ptr<const LibrarySong>> songs;
};

namespace {

// A library this large (tracks, or records to make them from) is grouped on a worker.
constexpr qsizetype workerThreshold = 400;

// What a song's card shows: a song that differs only elsewhere keeps its card.
bool sameCard(const LibrarySong& a, const LibrarySong& b)
{
    if (a.id != b.id || a.title != b.title || a.createdAt != b.createdAt || a.tracks.size() != b.tracks.size())
        return false;
    for (qsizetype i = 0; i < a.tracks.size(); ++i) {
        const LibraryTrack& x = a.tracks.at(i);
        const LibraryTrack& y = b.tracks.at(i);
        if (x.version != y.version || x.path != y.path || x.record.id != y.record.id)
            return false;
    }
    return true;
}

// Pure but for the file checks of a track list built here: runs on a worker for a large library. Songs whose
// card would look the same keep their previous object, so the grid keeps their cards.
LibraryGrouping group(LibraryGrouping grouping, const QList<LibraryTrack>& tracks,
    const QList<std::shared_ptr<const LibrarySong>>& previous)
{
    const QList<LibraryTrack> filtered = LibraryScan::filtered(tracks, grouping.search);
    grouping.filteredTracks = filtered.size();
    QHash<QString, std::shared_ptr<const LibrarySong>> before;
    before.reserve(previous.size());
    for (const std::shared_ptr<const LibrarySong>& song : previous)
        before.insert(song->id, song);
    const QList<LibrarySong> songs = LibraryScan::songs(filtered);
    grouping.songs.reserve(songs.size());
    for (const LibrarySong& song : songs) {
        std::shared_ptr<const LibrarySong> kept = before.value(song.id);
        grouping.songs.append(kept && sameCard(*kept, song) ? kept : std::make_shared<const LibrarySong>(song));
    }
    return grouping;
}

// The whole-song button: the title cut with "…" to the room the card leaves; the whole of it in the tooltip.
class TitleButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    void setTitle(const QString& title)
    {
        m_title = title;
        setToolTip(title);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPushButton::resizeEvent(event);
        fit();
    }

private:
    void fit()
    {
        const int room = width() - iconSize().width() - 16; // the symbol, the gap after it, the padding
        const QString text = fontMetrics().elidedText(m_title, Qt::ElideRight, std::max(room, 0));
        if (text != this->text())
            setText(text);
    }

    QString m_title;
};

//! One song's card: the cover, the whole-song button, date, count and "定位文件", then a button pair per
//! version in a list that scrolls when long. Cards are shown again for other songs as the grid scrolls; each
//! redraws only what changed.
class SongCard : public QWidget
{
public:
    SongCard(AppModel& app, LibraryState& library, const LibraryCardLook& look, QWidget* parent);

    void bind(std::shared_ptr<const LibrarySong> song);
    void refresh(const QSet<QString>& selected, const QSet<QString>& released, const std::optional<QString>& playing);

private:
    struct Version
    {
        QWidget* pair = nullptr; //!< holds the two buttons, so that a line never ends between them
        QPushButton* select = nullptr;
        QPushButton* play = nullptr;
    };

    Version makeVersion(qsizetype index);

    AppModel& m_app;
    LibraryState& m_library;
    const LibraryCardLook& m_look;
    std::shared_ptr<const LibrarySong> m_song;
    QLabel* m_cover = nullptr;
    TitleButton* m_whole = nullptr;
    QLabel* m_date = nullptr;
    QLabel* m_count = nullptr;
    VersionStrip* m_strip = nullptr;
    QWidget* m_versionList = nullptr;
    FlowLayout* m_versionRow = nullptr;
    QList<Version> m_versions;
};

SongCard::SongCard(AppModel& app, LibraryState& library, const LibraryCardLook& look, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_library(library)
    , m_look(look)
{
    setObjectName(u"songCard"_s);
    setAttribute(Qt::WA_StyledBackground, true);
    // As tall as its content at its width: a height capped at the one-line hint would clip wrapped lines.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(10);

    auto* songRow = new QHBoxLayout;
    songRow->setSpacing(12);
    m_cover = new QLabel(this);
    m_cover->setObjectName(u"coverLabel"_s);
    m_cover->setFixedSize(coverSide, coverSide);
    songRow->addWidget(m_cover);

    m_whole = new TitleButton(this);
    plainButton(m_whole, Theme::ink(), u"wholeSongButton"_s);
    m_whole->setIconSize(QSize(22, 22));
    QFont headline = m_whole->font();
    headline.setWeight(QFont::DemiBold);
    m_whole->setFont(headline);
    m_whole->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_whole->setMinimumWidth(60);
    m_whole->setStyleSheet(m_whole->styleSheet() + u" QPushButton { text-align: left; }"_s);
    connect(m_whole, &QPushButton::clicked, this, [this] {
        const std::shared_ptr<const LibrarySong> song = m_song; // the selection's change may show another
        m_library.toggleSong(*song);
    });
    songRow->addWidget(m_whole, 1);
    auto* facts = new QVBoxLayout;
    facts->setSpacing(2);
    m_date = smallCaption(QString(), Theme::muted(), u"songDateLabel"_s, this);
    facts->addWidget(m_date, 0, Qt::AlignRight);
    m_count = smallCaption(QString(), Theme::muted(), u"songVersionCountLabel"_s, this);
    facts->addWidget(m_count, 0, Qt::AlignRight);
    // Beside the song's facts, not at the end of the versions: there it wrapped onto a line of its own.
    QPushButton* reveal = plainButton(u"定位文件"_s, Theme::muted(), u"revealButton"_s, this);
    connect(
        reveal, &QPushButton::clicked, this, [this] { m_app.environment().desktop->reveal(m_song->tracks.first().path); });
    facts->addWidget(reveal, 0, Qt::AlignRight);
    songRow->addLayout(facts);
    layout->addLayout(songRow);

    m_versionList = new QWidget;
    m_versionList->setObjectName(u"versionList"_s);
    m_versionRow = new FlowLayout(m_versionList);
    m_versionRow->setContentsMargins(0, 0, 0, 0);
    m_versionRow->setSpacing(14, 8);
    m_strip = new VersionStrip(m_versionList, this);
    layout->addWidget(m_strip);
}

SongCard::Version SongCard::makeVersion(qsizetype index)
{
    Version v;
    v.pair = new QWidget(m_versionList);
    v.pair->setObjectName(u"versionPair"_s);
    auto* layout = new QHBoxLayout(v.pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    v.select = CreationStyle::button(QString(), ButtonKind::Bordered, u"versionButton"_s, v.pair);
    connect(
        v.select, &QPushButton::clicked, this, [this, index] { m_library.toggleTrack(m_song->tracks.at(index).id()); });
    layout->addWidget(v.select);
    v.play = plainButton(QString(), Theme::mint(), u"playButton"_s, v.pair);
    connect(
        v.play, &QPushButton::clicked, this, [this, index] { m_app.togglePlayback(m_song->tracks.at(index).path); });
    layout->addWidget(v.play);
    return v;
}

void SongCard::bind(std::shared_ptr<const LibrarySong> song)
{
    if (m_song && m_song->id != song->id)
        m_strip->verticalScrollBar()->setValue(0); // another song's versions start at their first
    m_song = std::move(song);
    const LibrarySong& s = *m_song;
    setProperty("qvSongID", s.id);
    const std::optional<QPixmap> cover = LibraryPageTexts::cover(s.tracks.first().path, m_look.ratio);
    m_cover->setPixmap(cover ? *cover : m_look.placeholder);
    m_cover->setProperty("qvHasCover", cover.has_value());
    m_cover->setAccessibleName(s.title + (cover ? u" 封面"_s : u" 无封面"_s));
    m_whole->setTitle(s.title);
    m_whole->setAccessibleName(u"选择整首 "_s + s.title);
    m_whole->setProperty("qvCheck", -1); // drawn by the next refresh
    m_date->setText(QLocale().toString(s.createdAt.toLocalTime(), QLocale::ShortFormat));
    m_count->setText(u"%1 个版本"_s.arg(s.tracks.size()));

    if (m_versions.size() != s.tracks.size()) {
        // The row is laid out again: the pairs in order, then a flexible space.
        while (QLayoutItem* item = m_versionRow->takeAt(0))
            delete item;
        while (m_versions.size() > s.tracks.size())
            delete m_versions.takeLast().pair;
        while (m_versions.size() < s.tracks.size())
            m_versions.append(makeVersion(m_versions.size()));
        for (const Version& v : std::as_const(m_versions))
            m_versionRow->addWidget(v.pair);
        m_versionRow->addStretch();
    }
    for (qsizetype i = 0; i < m_versions.size(); ++i) {
        const LibraryTrack& track = s.tracks.at(i);
        const Version& v = m_versions.at(i);
        v.select->setProperty("qvTrackID", track.id());
        v.select->setProperty("qvVersion", track.version);
        v.select->setProperty("qvSelected", QVariant());
        v.select->setText(QString());
        v.play->setProperty("qvPlayTarget", track.path);
        v.play->setText(QString());
    }
}

void SongCard::refresh(
    const QSet<QString>& selected, const QSet<QString>& released, const std::optional<QString>& playing)
{
    const LibrarySong& song = *m_song;
    qsizetype chosen = 0;
    for (qsizetype i = 0; i < m_versions.size(); ++i) {
        const LibraryTrack& track = song.tracks.at(i);
        const Version& v = m_versions.at(i);
        const QString id = track.id();
        const bool on = selected.contains(id);
        chosen += on ? 1 : 0;
        const QString label = LibraryPageTexts::versionLabel(track.version, released.contains(id));
        if (v.select->text() != label)
            v.select->setText(label);
        if (v.select->property("qvSelected") != QVariant(on)) {
            v.select->setIcon(m_look.circle[on ? 1 : 0]);
            v.select->setProperty("qvSelected", on);
        }
        const QString play = playing && *playing == track.path ? u"暂停"_s : u"播放"_s;
        if (v.play->text() != play)
            v.play->setText(play);
    }
    const Symbols::Check check = chosen == 0 ? Symbols::Check::None
        : chosen == song.tracks.size()       ? Symbols::Check::All
                                             : Symbols::Check::Some;
    if (m_whole->property("qvCheck").toInt() != int(check)) {
        m_whole->setIcon(m_look.square[int(check)]);
        m_whole->setProperty("qvCheck", int(check));
    }
}

} // namespace

LibraryPage::LibraryPage(
    AppModel& app, LibraryState& library, std::shared_ptr<FanqieUploadManager> fanqie, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_library(library)
    , m_fanqie(std::move(fanqie))
    , m_look(std::make_unique<LibraryCardLook>())
{
    setObjectName(u"libraryPage"_s);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    auto* header = new QWidget(this);
    header->setObjectName(u"libraryHeaderCard"_s);
    surface(header);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setSpacing(15);
    auto* top = new QHBoxLayout;
    top->addWidget(WorkflowShell::sectionTitle(u"本机成品"_s, u"选择发行歌曲"_s, header));
    top->addStretch(1);
    QPushButton* refresh
        = CreationStyle::button(u"刷新成品库"_s, ButtonKind::Bordered, u"refreshLibraryButton"_s, header);
    connect(
        refresh, &QPushButton::clicked, this, [this] { m_app.detach(m_library.refreshLibrary(), u"成品库扫描"_s); });
    top->addWidget(refresh, 0, Qt::AlignTop);
    headerLayout->addLayout(top);

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(14);
    m_search = new QLineEdit(header);
    m_search->setObjectName(u"librarySearchField"_s);
    m_search->setPlaceholderText(u"搜索歌名或文件名"_s);
    m_search->setAccessibleName(u"搜索歌名或文件名"_s);
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_library.librarySearch = text; });
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(new ReleaseAccountPicker(m_library, *m_fanqie, header));
    headerLayout->addLayout(searchRow);

    auto* selection = new QVBoxLayout;
    selection->setSpacing(12);
    m_summary = CreationStyle::mutedCaption(QString(), u"librarySummaryLabel"_s, header);
    selection->addWidget(m_summary);
    auto* buttons = new FlowLayout;
    m_selectAll = CreationStyle::button(u"全选当前结果"_s, ButtonKind::Bordered, u"selectAllButton"_s, header);
    m_clear = CreationStyle::button(u"清空选择"_s, ButtonKind::Bordered, u"clearSelectionButton"_s, header);
    m_launch = CreationStyle::button(u"启动发行"_s, ButtonKind::Bordered, u"launchReleaseButton"_s, header);
    m_delete = CreationStyle::button(u"删除所选"_s, ButtonKind::Bordered, u"deleteSelectionButton"_s, header);
    CreationStyle::setButtonLook(m_delete, ButtonKind::Bordered, Theme::red()); // destructive
    m_markReleased = CreationStyle::button(u"标记所选已发行"_s, ButtonKind::Prominent, u"markReleasedButton"_s, header);
    for (QPushButton* button : {m_selectAll, m_clear, m_launch, m_delete, m_markReleased})
        buttons->addWidget(button);
    connect(m_selectAll, &QPushButton::clicked, this, [this] { m_library.selectAllFiltered(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_library.clearSelection(); });
    connect(m_launch, &QPushButton::clicked, this, &LibraryPage::launchRelease);
    connect(m_delete, &QPushButton::clicked, this,
        [this] { m_app.detach(m_library.deleteLibrarySelection(), u"删除成品"_s); });
    connect(m_markReleased, &QPushButton::clicked, this, [this] { m_library.markLibraryReleased(); });
    selection->addLayout(buttons);
    headerLayout->addLayout(selection);
    m_message = CreationStyle::caption(QString(), Theme::mint(), u"libraryMessageLabel"_s, header);
    headerLayout->addWidget(m_message);
    page->addWidget(header);

    m_empty = WorkflowShell::emptyState(
        u"成品库暂无本地音频。生成并保存歌曲后，或将已有成品放入当前成品目录，再点“刷新成品库”。"_s, this);
    m_empty->setObjectName(u"libraryEmptyLabel"_s);
    m_empty->hide();
    page->addWidget(m_empty);
    m_grid = new LazyGrid([this](qsizetype index, QWidget* parent) { return buildCard(index, parent); }, gridSpacing,
        minimumColumnWidth, this);
    m_grid->setObjectName(u"songGrid"_s);
    m_grid->setRecycler([this](QWidget* card, qsizetype index) { bindCard(card, index); });
    // One sheet for every card, instead of one per card.
    m_grid->setStyleSheet(u"QWidget#songCard { background: %1; border: 1px solid %2; border-radius: 12px; }"_s.arg(
        Theme::panel().name(), Theme::line().name()));
    m_grid->hide();
    page->addWidget(m_grid);
    page->addStretch(1); // the page stack is as tall as its tallest page: the cards stay at the top

    // The three objects change often (log lines, progress, release steps): each change costs a look at what
    // this page shows, and nothing while it is hidden.
    connect(&m_app, &ModelObject::changed, this, &LibraryPage::reload);
    connect(&m_library, &ModelObject::changed, this, &LibraryPage::reload);
    connect(m_fanqie.get(), &ModelObject::changed, this, &LibraryPage::reload);
}

LibraryPage::~LibraryPage() = default;

void LibraryPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_library.invalidateTracks(); // files may have come or gone while the page was away
    reload();
}

void LibraryPage::reload()
{
    if (!isVisible())
        return; // what changed meanwhile is compared when the page shows again
    if (m_search->text() != m_library.librarySearch.get())
        m_search->setText(m_library.librarySearch);
    if (m_library.tracksSerial() != m_groupedSerial || m_library.librarySearch.get() != m_groupedSearch)
        regroup();
    refreshHeader();
    refreshCards();
}

void LibraryPage::regroup()
{
    if (m_grouping)
        return;
    LibraryGrouping grouping;
    grouping.serial = m_library.tracksSerial();
    grouping.search = m_library.librarySearch;
    if (m_library.tracksCurrent()
        || m_app.generationRecords->size() + m_library.discoveredRecords->size() < workerThreshold) {
        const QList<LibraryTrack>& tracks = m_library.libraryTracks();
        if (tracks.size() < workerThreshold)
            return applyGrouping(group(std::move(grouping), tracks, m_songs));
        m_grouping = true;
        QtConcurrent::run([grouping = std::move(grouping), tracks, previous = m_songs]() mutable {
            return group(std::move(grouping), tracks, previous);
        }).then(this, [this](LibraryGrouping done) {
            m_grouping = false;
            applyGrouping(std::move(done));
        });
        return;
    }
    // The track list checks every file on disk: built on the worker too, and kept by the library after.
    m_grouping = true;
    QtConcurrent::run([grouping = std::move(grouping), records = m_app.generationRecords.get(),
                          discovered = m_library.discoveredRecords.get(), previous = m_songs]() mutable {
        QList<LibraryTrack> tracks = LibraryScan::tracks(records, discovered);
        LibraryGrouping done = group(std::move(grouping), tracks, previous);
        done.builtTracks = std::move(tracks);
        return done;
    }).then(this, [this](LibraryGrouping done) {
        m_grouping = false;
        applyGrouping(std::move(done));
    });
}

void LibraryPage::applyGrouping(LibraryGrouping grouping)
{
    if (grouping.builtTracks)
        m_library.adoptTracks(std::move(*grouping.builtTracks), grouping.serial);
    if (grouping.serial != m_library.tracksSerial() || grouping.search != m_library.librarySearch.get()) {
        reload(); // the tracks or the search changed meanwhile: group again
        return;
    }
    m_grouped = true;
    m_groupedSerial = grouping.serial;
    m_groupedSearch = grouping.search;
    m_filteredTracks = grouping.filteredTracks;
    m_empty->setVisible(m_filteredTracks == 0);
    m_grid->setVisible(m_filteredTracks > 0);
    if (grouping.songs != m_songs) {
        m_songs = std::move(grouping.songs);
        QList<LazyGrid::Item> items;
        items.reserve(m_songs.size());
        for (const SongStamp& song : std::as_const(m_songs))
            items.append(LazyGrid::Item {song->id, song});
        m_grid->setItems(std::move(items));
    }
    refreshHeader();
}

void LibraryPage::refreshHeader()
{
    const QSet<QString>& selected = m_library.selectedLibraryIDs;
    const bool working = m_fanqie->isWorking || m_fanqie->uploadStarting;
    if (m_grouped)
        m_summary->setText(LibraryPageTexts::summary(m_songs.size(), m_filteredTracks, selected.size()));
    m_selectAll->setEnabled(m_filteredTracks > 0);
    m_clear->setEnabled(!selected.isEmpty());
    m_launch->setEnabled(!working && !selected.isEmpty());
    m_delete->setEnabled(!working && !selected.isEmpty());
    m_markReleased->setEnabled(!working && !selected.isEmpty());
    m_message->setText(m_library.libraryMessage);
    m_message->setVisible(!m_library.libraryMessage->isEmpty());
}

void LibraryPage::refreshCards()
{
    // Only a change of the selection, the play state or the released marks redraws the built cards.
    const QSet<QString>& selected = m_library.selectedLibraryIDs;
    const std::optional<QString>& playing = m_app.playingPath;
    const JobList& jobs = m_fanqie->jobs;
    const QString& account = m_fanqie->selectedAccountID;
    const bool releasedChanged = jobs != m_shownJobs || account != m_shownAccount;
    if (!releasedChanged && selected == m_shownSelection && playing == m_shownPlaying)
        return;
    if (releasedChanged) {
        m_shownJobs = jobs;
        m_shownAccount = account;
        m_released = m_library.releasedTrackIDs();
    }
    m_shownSelection = selected;
    m_shownPlaying = playing;
    for (QWidget* card : m_grid->builtItems())
        static_cast<SongCard*>(card)->refresh(m_shownSelection, m_released, m_shownPlaying);
}

QWidget* LibraryPage::buildCard(qsizetype index, QWidget* parent)
{
    if (m_look->ratio != devicePixelRatioF()) {
        const qreal ratio = devicePixelRatioF();
        for (const Symbols::Check check : {Symbols::Check::None, Symbols::Check::Some, Symbols::Check::All})
            m_look->square[int(check)] = Symbols::checkSquare(check, Theme::mint());
        m_look->circle[0] = Symbols::checkCircle(false, Theme::mint());
        m_look->circle[1] = Symbols::checkCircle(true, Theme::mint());
        m_look->placeholder = rounded(QImage(), ratio);
        m_look->ratio = ratio;
    }
    auto* card = new SongCard(m_app, m_library, *m_look, parent);
    bindCard(card, index);
    return card;
}

void LibraryPage::launchRelease()
{
    // A stopped release goes on by its own press, never as a new one: asked first, it is not offered again here.
    if (m_library.refuseStoppedSelection())
        return;
    // A version the site already holds under some account would be held twice: the operator decides.
    const QStringList earlier = m_library.earlierReleasesOfSelection();
    if (earlier.isEmpty()) {
        m_library.launchLibraryRelease();
        return;
    }
    const QPointer<LibraryState> library(&m_library);
    Confirmation::ask(this, u"这些版本已经提交或发行过"_s,
        u"以下版本已在番茄提交或发行，再次发行会让官网出现重复作品：\n"_s + earlier.join(u'\n')
            + u"\n\n仍要用当前账号再发行一次吗？"_s,
        u"仍然发行"_s, [library] {
            if (library)
                library->launchLibraryRelease();
        });
}

void LibraryPage::bindCard(QWidget* card, qsizetype index)
{
    auto* song = static_cast<SongCard*>(card);
    song->bind(m_songs.at(index));
    song->refresh(m_shownSelection, m_released, m_shownPlaying);
}
