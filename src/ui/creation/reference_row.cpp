/*
 * Shows reference songs as rows whose button labels are derived from the model. The text functions
 * hold the wording rules and need no widgets; a row feeds them model values in refresh(), which
 * runs at construction and again on each changed signal. The click handlers call the model and
 * leave the labels alone, so a new label appears with the next such signal. The list replaces its
 * rows as a whole when it is given different songs.
 */
#include "ui/creation/reference_row.h"

#include "model/app_model.h"
#include "ui/creation/creation_style.h"
#include "ui/shell/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace ReferenceTexts {

QString readButtonLabel(const QString& creativeMode, const QString& originalSource,
    const std::optional<ReferenceSong>& selectedReference, const QString& mid)
{
    // Checked first, so in this mode even the song whose lyrics are loaded gets the song-title
    // label instead of the loaded one.
    if (creativeMode == u"original"_s && originalSource == u"rank"_s)
        return u"用作原创歌名"_s;
    if (selectedReference && selectedReference->mid == mid)
        return u"已读取"_s;
    return u"读取歌词"_s;
}

QString batchButtonLabel(bool marked)
{
    return marked ? u"批量已选"_s : u"加入批量"_s;
}

QString pageTitle(const QString& pageID)
{
    return pageID == u"parody"_s ? u"超级仿写参考"_s : u"仿写参考"_s;
}

QString batchCaption(qsizetype marked)
{
    return u"批量已选 %1 首"_s.arg(marked);
}

} // namespace ReferenceTexts

ReferenceRow::ReferenceRow(AppModel& app, ReferenceSong song, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_song(std::move(song))
{
    setObjectName(u"referenceRow"_s);
    CreationStyle::fieldBox(this, 9);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    auto* title = new QLabel(m_song.title, this);
    title->setObjectName(u"referenceTitleLabel"_s);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true); // a long title takes lines, not the column's width
    QFont medium = title->font();
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    title->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    names->addWidget(title);
    names->addWidget(CreationStyle::caption(m_song.artist, Theme::muted(), u"referenceArtistLabel"_s, this));
    row->addLayout(names, 1);
    m_batch = CreationStyle::button(QString(), ButtonKind::Bordered, u"batchButton"_s, this);
    m_read = CreationStyle::button(QString(), ButtonKind::Prominent, u"readButton"_s, this);
    row->addWidget(m_batch);
    row->addWidget(m_read);
    // The handler passes the row's own copy of the song, so it does not depend on the list the row
    // was built from.
    connect(m_batch, &QPushButton::clicked, this, [this] { m_app.toggleReferenceSelection(m_song); });
    connect(m_read, &QPushButton::clicked, this, [this] { m_app.selectReference(m_song); });
    connect(&m_app, &ModelObject::changed, this, &ReferenceRow::refresh);
    refresh();
}

void ReferenceRow::refresh()
{
    m_batch->setText(ReferenceTexts::batchButtonLabel(m_app.selectedReferenceIDs->contains(m_song.mid)));
    m_read->setText(
        ReferenceTexts::readButtonLabel(m_app.creativeMode, m_app.originalSource, m_app.selectedReference, m_song.mid));
    // Reading is blocked while the model is busy; the batch button stays enabled.
    m_read->setEnabled(!m_app.creativeBusy);
}

ReferenceList::ReferenceList(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"referenceList"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
}

void ReferenceList::setSongs(const QList<ReferenceSong>& songs)
{
    // Order counts in this comparison: the same songs in another order are a change and rebuild
    // the column.
    if (songs == m_songs)
        return;
    m_songs = songs;
    // takeAt(0) returns null once the layout is empty, which ends the loop. A layout item does not
    // own its widget, so row and item are deleted separately.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ReferenceSong& song : songs)
        m_layout->addWidget(new ReferenceRow(m_app, song, this));
}
