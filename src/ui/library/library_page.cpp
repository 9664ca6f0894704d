#include "ui/library/library_page.h"

#include "model/app_model.h"
#include "release/fanqie_upload_manager.h"
#include "ui/creation/creation_style.h"
#include "ui/library/library_scan.h"
#include "ui/library/library_state.h"
#include "ui/library/release_account_picker.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/symbols.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QCache>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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
    }

    int heightForWidth(int width) const override { return std::min(widget()->heightForWidth(width), shownHeight); }
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }
};

QPushButton* plainButton(const QString& text, const QColor& colour, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        u"QPushButton { color: %1; border: none; background: transparent; padding: 3px 4px; }"_s.arg(colour.name()));
    return button;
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

LibraryPage::LibraryPage(
    AppModel& app, LibraryState& library, std::shared_ptr<FanqieUploadManager> fanqie, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_library(library)
    , m_fanqie(std::move(fanqie))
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
    page->addWidget(m_empty);
    m_grid = new QWidget(this);
    m_grid->setObjectName(u"songGrid"_s);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(gridSpacing);
    m_gridLayout->setAlignment(Qt::AlignTop);
    page->addWidget(m_grid);
    page->addStretch(1); // the page stack is as tall as its tallest page: the cards stay at the top

    connect(&m_app, &ModelObject::changed, this, &LibraryPage::reload);
    connect(&m_library, &ModelObject::changed, this, &LibraryPage::reload);
    connect(m_fanqie.get(), &ModelObject::changed, this, &LibraryPage::reload);
    reload();
}

void LibraryPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_library.invalidateTracks(); // files may have come or gone while the page was away
}

void LibraryPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

void LibraryPage::reload()
{
    const QList<LibraryTrack> filtered = m_library.filteredLibraryTracks();
    const QList<LibrarySong> songs = LibraryScan::songs(filtered);
    const QSet<QString>& selected = m_library.selectedLibraryIDs;
    const bool working = m_fanqie->isWorking || m_fanqie->uploadStarting;

    if (m_search->text() != m_library.librarySearch.get())
        m_search->setText(m_library.librarySearch);
    m_summary->setText(LibraryPageTexts::summary(songs.size(), filtered.size(), selected.size()));
    m_selectAll->setEnabled(!filtered.isEmpty());
    m_clear->setEnabled(!selected.isEmpty());
    m_launch->setEnabled(!working && !selected.isEmpty());
    m_delete->setEnabled(!working && !selected.isEmpty());
    m_markReleased->setEnabled(!working && !selected.isEmpty());
    m_message->setText(m_library.libraryMessage);
    m_message->setVisible(!m_library.libraryMessage->isEmpty());
    m_empty->setVisible(filtered.isEmpty());
    m_grid->setVisible(!filtered.isEmpty());

    if (songs != m_shownSongs)
        rebuildCards(songs);

    const QSet<QString> released = m_library.releasedTrackIDs();
    const std::optional<QString>& playing = m_app.playingPath;
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        const LibrarySong& song = m_shownSongs.at(i);
        const qsizetype chosen = std::count_if(song.tracks.cbegin(), song.tracks.cend(),
            [&selected](const LibraryTrack& track) { return selected.contains(track.id()); });
        const Symbols::Check check = chosen == 0 ? Symbols::Check::None
            : chosen == song.tracks.size()       ? Symbols::Check::All
                                                 : Symbols::Check::Some;
        QWidget* card = m_cards.at(i);
        auto* whole = card->findChild<QPushButton*>(u"wholeSongButton"_s);
        whole->setIcon(Symbols::checkSquare(check, Theme::mint()));
        whole->setProperty("qvCheck", int(check));
        for (QPushButton* version : card->findChildren<QPushButton*>(u"versionButton"_s)) {
            const QString id = version->property("qvTrackID").toString();
            version->setText(
                LibraryPageTexts::versionLabel(version->property("qvVersion").toLongLong(), released.contains(id)));
            version->setIcon(Symbols::checkCircle(selected.contains(id), Theme::mint()));
            version->setProperty("qvSelected", selected.contains(id));
        }
        for (QPushButton* play : card->findChildren<QPushButton*>(u"playButton"_s)) {
            const QString path = play->property("qvPlayTarget").toString();
            play->setText(playing && *playing == path ? u"暂停"_s : u"播放"_s);
        }
    }
}

void LibraryPage::rebuildCards(const QList<LibrarySong>& songs)
{
    qDeleteAll(m_cards);
    m_cards.clear();
    m_shownSongs = songs;
    for (const LibrarySong& song : songs)
        m_cards.append(songCard(song));
    m_columns = 0;
    placeCards();
}

void LibraryPage::placeCards()
{
    const int width = m_grid->width() > 0 ? m_grid->width() : this->width();
    const int columns = std::max(1, (width + gridSpacing) / (minimumColumnWidth + gridSpacing));
    if (columns == m_columns)
        return;
    m_columns = columns;
    for (QWidget* card : std::as_const(m_cards))
        m_gridLayout->removeWidget(card);
    for (int c = 0; c < m_gridLayout->columnCount(); ++c)
        m_gridLayout->setColumnStretch(c, 0);
    for (qsizetype i = 0; i < m_cards.size(); ++i)
        m_gridLayout->addWidget(m_cards.at(i), int(i / columns), int(i % columns), Qt::AlignTop);
    for (int c = 0; c < columns; ++c)
        m_gridLayout->setColumnStretch(c, 1);
}

QWidget* LibraryPage::songCard(const LibrarySong& song)
{
    auto* card = new QWidget(m_grid);
    card->setObjectName(u"songCard"_s);
    card->setProperty("qvSongID", song.id);
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(u"QWidget#songCard { background: %1; border: 1px solid %2; border-radius: 12px; }"_s.arg(
        Theme::panel().name(), Theme::line().name()));
    // As tall as its content at its width: a height capped at the one-line hint would clip wrapped lines.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    card->setSizePolicy(policy);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(10);

    auto* songRow = new QHBoxLayout;
    songRow->setSpacing(12);
    auto* thumbnail = new QLabel(card);
    thumbnail->setObjectName(u"coverLabel"_s);
    thumbnail->setFixedSize(coverSide, coverSide);
    const qreal ratio = devicePixelRatioF();
    const std::optional<QPixmap> cover = LibraryPageTexts::cover(song.tracks.first().path, ratio);
    thumbnail->setPixmap(cover ? *cover : rounded(QImage(), ratio));
    thumbnail->setProperty("qvHasCover", cover.has_value());
    thumbnail->setAccessibleName(song.title + (cover ? u" 封面"_s : u" 无封面"_s));
    songRow->addWidget(thumbnail);

    QPushButton* whole = plainButton(song.title, Theme::ink(), u"wholeSongButton"_s, card);
    whole->setAccessibleName(u"选择整首 "_s + song.title);
    whole->setIconSize(QSize(22, 22));
    QFont headline = whole->font();
    headline.setWeight(QFont::DemiBold);
    whole->setFont(headline);
    whole->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    whole->setMinimumWidth(60);
    connect(whole, &QPushButton::clicked, this, [this, id = song.id] {
        for (const LibrarySong& shown : std::as_const(m_shownSongs)) {
            if (shown.id == id)
                return m_library.toggleSong(shown);
        }
    });
    whole->setStyleSheet(whole->styleSheet() + u" QPushButton { text-align: left; }"_s);
    songRow->addWidget(whole, 1);
    auto* facts = new QVBoxLayout;
    facts->setSpacing(2);
    facts->addWidget(smallCaption(QLocale().toString(song.createdAt.toLocalTime(), QLocale::ShortFormat),
                         Theme::muted(), u"songDateLabel"_s, card),
        0, Qt::AlignRight);
    facts->addWidget(
        smallCaption(u"%1 个版本"_s.arg(song.tracks.size()), Theme::muted(), u"songVersionCountLabel"_s, card), 0,
        Qt::AlignRight);
    // Beside the song's facts, not at the end of the versions: there it wrapped onto a line of its own.
    QPushButton* reveal = plainButton(u"定位文件"_s, Theme::muted(), u"revealButton"_s, card);
    connect(reveal, &QPushButton::clicked, this,
        [this, path = song.tracks.first().path] { m_app.environment().desktop->reveal(path); });
    facts->addWidget(reveal, 0, Qt::AlignRight);
    songRow->addLayout(facts);
    layout->addLayout(songRow);

    auto* strip = new QWidget;
    strip->setObjectName(u"versionList"_s);
    auto* versions = new FlowLayout(strip);
    versions->setContentsMargins(0, 0, 0, 0);
    versions->setSpacing(10, 8);
    for (const LibraryTrack& track : song.tracks) {
        QPushButton* version = CreationStyle::button(QString(), ButtonKind::Bordered, u"versionButton"_s, strip);
        version->setProperty("qvTrackID", track.id());
        version->setProperty("qvVersion", track.version);
        connect(version, &QPushButton::clicked, this, [this, id = track.id()] { m_library.toggleTrack(id); });
        versions->addWidget(version);
        QPushButton* play = plainButton(QString(), Theme::mint(), u"playButton"_s, strip);
        play->setProperty("qvPlayTarget", track.path);
        connect(play, &QPushButton::clicked, this, [this, path = track.path] { m_app.togglePlayback(path); });
        versions->addWidget(play);
    }
    versions->addStretch();
    layout->addWidget(new VersionStrip(strip, card));
    return card;
}

void LibraryPage::launchRelease()
{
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
