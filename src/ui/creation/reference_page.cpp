/*
 * Shows a reference song's title, artist and lyrics beside a lyric editor and keeps them in step
 * with the model. The constructor builds the left card first, since that sets the label pointers
 * reload() writes to; it then connects the model's changed signal and calls reload() once for the
 * initial state. Data flows from the model into the labels. The two buttons do not switch pages
 * themselves: they emit pageRequested with a page id for whoever is connected.
 */
#include "ui/creation/reference_page.h"

#include "model/app_model.h"
#include "ui/creation/creation_style.h"
#include "ui/creation/reference_row.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

ReferencePage::ReferencePage(AppModel& app, const QString& pageID, QWidget* lyricEditor, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"referencePage"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addWidget(buildReferenceCard(pageID), 1, Qt::AlignTop);
    // A null editor is allowed: the card is then the row's single item and gets its whole width.
    // Otherwise both columns have stretch 1 and share the width evenly, as far as their minimum
    // sizes allow.
    if (lyricEditor) {
        lyricEditor->setParent(this);
        row->addWidget(lyricEditor, 1, Qt::AlignTop);
    }
    connect(&m_app, &ModelObject::changed, this, &ReferencePage::reload);
    reload();
}

QWidget* ReferencePage::buildReferenceCard(const QString& pageID)
{
    auto* card = new QWidget(this);
    card->setObjectName(u"referenceCard"_s);
    surface(card);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(16);
    QWidget* heading = WorkflowShell::sectionTitle(u"参考素材"_s, ReferenceTexts::pageTitle(pageID), card);
    heading->setObjectName(u"referenceHeading"_s);
    layout->addWidget(heading);
    QPushButton* chart
        = CreationStyle::button(u"从酷狗榜单选择歌曲"_s, ButtonKind::Bordered, u"chooseFromKugouButton"_s, card);
    connect(chart, &QPushButton::clicked, this, [this] { emit pageRequested(u"kugou"_s); });
    layout->addWidget(chart, 0, Qt::AlignLeft);

    m_songTitle = new QLabel(card);
    m_songTitle->setObjectName(u"referenceSongTitleLabel"_s);
    // Song data is shown literally; with automatic format detection, a title containing tags could
    // be rendered as rich text.
    m_songTitle->setTextFormat(Qt::PlainText);
    // Scaled from the label's own font, so the title follows the font size in use: 10 points
    // become 11.5.
    QFont headline = m_songTitle->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.15);
    headline.setWeight(QFont::DemiBold);
    m_songTitle->setFont(headline);
    m_songArtist = CreationStyle::caption(QString(), Theme::muted(), u"referenceSongArtistLabel"_s, card);
    // Title and artist sit together; the stack's spacing is for the items around them.
    auto* song = new QVBoxLayout;
    song->setSpacing(4);
    song->addWidget(m_songTitle);
    song->addWidget(m_songArtist);
    layout->addLayout(song);
    m_empty = WorkflowShell::emptyState(u"先选择参考歌曲，再生成新的歌词。"_s, card);
    m_empty->setObjectName(u"referenceEmptyState"_s);
    layout->addWidget(m_empty);

    auto* lyricsHolder = new QWidget;
    lyricsHolder->setObjectName(u"referenceLyricsHolder"_s);
    CreationStyle::fieldBox(lyricsHolder, 10);
    auto* lyricsLayout = new QVBoxLayout(lyricsHolder);
    lyricsLayout->setContentsMargins(12, 12, 12, 12);
    m_lyrics = new QLabel(lyricsHolder);
    m_lyrics->setObjectName(u"referenceLyricsLabel"_s);
    m_lyrics->setTextFormat(Qt::PlainText);
    m_lyrics->setWordWrap(true);
    m_lyrics->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_lyrics->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_lyrics->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    lyricsLayout->addWidget(m_lyrics);
    // The stretch takes the spare height, so short lyrics stay at the top of the box.
    lyricsLayout->addStretch(1);
    m_lyricsBox = CreationStyle::scrollArea(u"referenceLyricsBox"_s, 320, lyricsHolder, card);
    layout->addWidget(m_lyricsBox);

    m_batchCaption = CreationStyle::caption(QString(), Theme::muted(), u"batchCaptionLabel"_s, card);
    layout->addWidget(m_batchCaption);
    QPushButton* pipeline = CreationStyle::button(
        u"进入批量流水线"_s, CreationStyle::ButtonKind::Bordered, u"enterPipelineButton"_s, card);
    connect(pipeline, &QPushButton::clicked, this, [this] { emit pageRequested(u"pipeline"_s); });
    layout->addWidget(pipeline, 0, Qt::AlignLeft);
    return card;
}

void ReferencePage::reload()
{
    const std::optional<ReferenceSong>& reference = m_app.selectedReference;
    m_songTitle->setVisible(reference.has_value());
    m_songArtist->setVisible(reference.has_value());
    // The empty state is the exact opposite of title and artist. Without a reference those two
    // labels keep their former texts, but hidden.
    m_empty->setVisible(!reference);
    if (reference) {
        m_songTitle->setText(reference->title);
        m_songArtist->setText(reference->artist);
    }
    const QString& lyrics = m_app.referenceLyrics;
    // The box depends on the lyrics alone, not on the reference: a chosen song without lyrics
    // shows title and artist but no box.
    m_lyricsBox->setVisible(!lyrics.isEmpty());
    // The changed signal can arrive with the lyrics untouched; setting the same text again would
    // drop a selection the user is making to copy them.
    if (m_lyrics->text() != lyrics)
        m_lyrics->setText(lyrics);
    m_batchCaption->setText(ReferenceTexts::batchCaption(m_app.selectedReferences->size()));
}
