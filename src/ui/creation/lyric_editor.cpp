/*
 * Builds the card for one song's title, style and lyrics and keeps it in step with the model.
 * Typing and clicks go straight to AppModel, and its changed signal leads back to reload(), which
 * refreshes labels, enabled states and those fields whose text differs. The constructor makes the
 * widgets before it connects to changed and calls reload(), because reload() dereferences them.
 * The wording and the submit rule are free functions of plain values, so they need no widget.
 */
#include "ui/creation/lyric_editor.h"

#include "model/app_model.h"
#include "ui/creation/creation_style.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace LyricEditorTexts {

// The prices are left out until they are loaded, so an unset number is not shown as a price.
// Loaded prices of 3 and 20 give "写词 3 积分 / 首 · 歌曲生成另扣 20 积分 / 次".
QString priceCaption(bool pricingLoaded, qint64 lyricPrice, qint64 musicPrice)
{
    if (!pricingLoaded)
        return u"写词与歌曲生成分别计费，正在读取价格…"_s;
    return u"写词 %1 积分 / 首 · 歌曲生成另扣 %2 积分 / 次"_s.arg(lyricPrice).arg(musicPrice);
}

QString writeButtonTitle(bool busy)
{
    return busy ? u"正在创作…"_s : u"生成歌词与编曲提示词"_s;
}

// The style is not among the conditions, so a song can be submitted with an empty arrangement
// prompt.
bool canSubmit(bool busy, const QString& title, const QString& lyrics)
{
    return !busy && !title.isEmpty() && !lyrics.isEmpty();
}

} // namespace LyricEditorTexts

namespace {

QPushButton* prominentButton(const QString& text, const QString& name, QWidget* parent)
{
    return CreationStyle::button(text, CreationStyle::ButtonKind::Prominent, name, parent);
}

} // namespace

LyricEditor::LyricEditor(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"lyricEditor"_s);
    surface(this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);

    auto* writing = new QVBoxLayout;
    writing->setSpacing(12);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(5);
    heading->addWidget(WorkflowShell::sectionTitle(u"02 · 创作"_s, u"歌词与编曲提示词"_s, this));
    m_price = CreationStyle::mutedCaption(QString(), u"priceCaptionLabel"_s, this);
    heading->addWidget(m_price);
    writing->addLayout(heading);
    m_write = prominentButton(QString(), u"writeLyricsButton"_s, this);
    connect(m_write, &QPushButton::clicked, this, [this] { m_app.draftCreativeLyrics(); });
    writing->addWidget(m_write, 0, Qt::AlignLeft);
    layout->addLayout(writing);

    m_status = CreationStyle::mutedCaption(QString(), u"creativeMessageLabel"_s, this);
    layout->addWidget(m_status);

    auto* submitting = new QVBoxLayout;
    submitting->setSpacing(10);
    auto* row = new FlowLayout; // "查看任务中心" goes below when the column is narrow
    m_submit = prominentButton(u"提交Quorvel生成并下载"_s, u"submitSongButton"_s, this);
    connect(m_submit, &QPushButton::clicked, this, [this] { m_app.submitCreativeSong(); });
    QPushButton* tasks
        = CreationStyle::button(u"查看任务中心"_s, CreationStyle::ButtonKind::Bordered, u"showTasksButton"_s, this);
    connect(tasks, &QPushButton::clicked, this, [this] { Q_EMIT pageRequested(u"tasks"_s); });
    row->addWidget(m_submit);
    row->addStretch();
    row->addWidget(tasks);
    submitting->addLayout(row);
    submitting->addWidget(CreationStyle::mutedCaption(u"完成后自动同步任务并保存本地"_s, u"submitNoteLabel"_s, this));
    layout->addLayout(submitting);

    m_title = new QLineEdit(this);
    m_title->setObjectName(u"draftTitleField"_s);
    m_title->setPlaceholderText(u"歌名"_s);
    m_title->setFrame(false);
    darkInput(m_title);
    // textEdited reports the user's typing but not setText(), so a title put back by reload() is
    // not written to the model again.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& text) { m_app.draftTitle = text; });
    layout->addWidget(m_title);

    m_style = new QLineEdit(this);
    m_style->setObjectName(u"draftStyleField"_s);
    m_style->setPlaceholderText(u"编曲提示词"_s);
    m_style->setFrame(false);
    darkInput(m_style);
    connect(m_style, &QLineEdit::textEdited, this, [this](const QString& text) { m_app.draftStyle = text; });
    layout->addWidget(m_style);

    m_lyrics = new QPlainTextEdit(this);
    m_lyrics->setObjectName(u"draftLyricsEditor"_s);
    m_lyrics->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_lyrics->setFixedHeight(240);
    darkInput(m_lyrics);
    // QPlainTextEdit has no textEdited, and textChanged also fires for the setPlainText() in
    // reload(). The comparison ends that round trip: text that came from the model equals the
    // draft and is not assigned again.
    connect(m_lyrics, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_lyrics->toPlainText();
        if (text != m_app.draftLyrics())
            m_app.draftLyrics = text;
    });
    layout->addWidget(m_lyrics);

    connect(&m_app, &ModelObject::changed, this, &LyricEditor::reload);
    reload();
}

// Safe to run repeatedly, since it reads the model and writes to widgets. After a keystroke in the
// title, the field already equals the draft and is left alone, while the submit button may become
// enabled.
void LyricEditor::reload()
{
    m_price->setText(LyricEditorTexts::priceCaption(m_app.creativePricingLoaded, m_app.lyricPrice, m_app.musicPrice));
    m_write->setText(LyricEditorTexts::writeButtonTitle(m_app.creativeBusy));
    // A running job locks this button, and canSubmit() locks the other one, so neither action can
    // be started twice from here.
    m_write->setEnabled(!m_app.creativeBusy);
    m_status->setText(m_app.creativeMessage);
    m_submit->setEnabled(LyricEditorTexts::canSubmit(m_app.creativeBusy, m_app.draftTitle, m_app.draftLyrics));
    // Only a text the model changed is put back, so typing keeps its cursor.
    if (m_title->text() != m_app.draftTitle())
        m_title->setText(m_app.draftTitle);
    if (m_style->text() != m_app.draftStyle())
        m_style->setText(m_app.draftStyle);
    // setPlainText() also drops the undo history and the cursor position, one more reason to call
    // it just for a real difference.
    if (m_lyrics->toPlainText() != m_app.draftLyrics())
        m_lyrics->setPlainText(m_app.draftLyrics);
}
