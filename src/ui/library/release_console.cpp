/*
 * Builds the release settings dialog around one FanqieUploadManager and keeps its controls equal
 * to the manager's properties. User actions write to the manager or call it; its changed() signal
 * leads to reload(), which fills the status bar, syncs the text fields and then runs the closures
 * that the build methods stored in m_reloads. TextBinding carries the text fields, so that a
 * refresh does not disturb one being typed in. The build methods have to run before the first
 * reload(), which uses the widgets they create.
 */
#include "ui/library/release_console.h"

#include "release/fanqie_upload_manager.h"
#include "ui/creation/creation_style.h"
#include "ui/shell/theme.h"
#include "ui/shell/window_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace ReleaseConsoleTexts {

QString statusTitle(const QString& accountLabel, const QString& artist)
{
    return accountLabel + u" · "_s + (artist.isEmpty() ? u"未选择艺人"_s : artist);
}

// Id and name must both match a candidate. Once the artist name is edited by hand, the selected id
// no longer belongs to the text shown, and the note disappears. With the candidate 123 named A
// selected, the artist A gives "音乐人 ID：123" and the artist A2 gives nothing.
std::optional<QString> musicianIDNote(
    const QList<FanqieMusician>& candidates, const QString& selectedMusicianID, const QString& artist)
{
    for (const FanqieMusician& musician : candidates) {
        if (musician.id != selectedMusicianID || musician.name != artist)
            continue;
        const bool hasDigit
            = std::any_of(musician.id.cbegin(), musician.id.cend(), [](QChar c) { return c.isDigit(); });
        // The search ends here even without a note: this candidate is the selected one, so a later
        // one has no say.
        if (!hasDigit)
            return std::nullopt;
        return u"音乐人 ID："_s + musician.id;
    }
    return std::nullopt;
}

// One job that waits for authorisation and carries no official work id is enough; an empty list
// gives false, which keeps the recovery controls hidden.
bool recoveryShown(const QList<FanqieUploadJob>& visibleJobs)
{
    return std::any_of(visibleJobs.cbegin(), visibleJobs.cend(),
        [](const FanqieUploadJob& job) { return job.state == u"等待授权"_s && !job.officialWorkID; });
}

QString coverCaption(const QString& coverPath)
{
    if (coverPath.isEmpty())
        return u"默认使用生成结果原封面，等比例处理为 1440×1440"_s;
    // Only the file name is shown: "/a/b/cover.png" becomes "cover.png".
    return QFileInfo(coverPath).fileName();
}

QString contractNote(bool contractReady, const QString& contractAuthorizationLabel)
{
    if (contractReady)
        return u"本批合同："_s + contractAuthorizationLabel + u"授权。修改方式后须重新准备合同。"_s;
    return u"按当前账号保存发行方式；已有合同请先返回官网签约模式页面，再重新准备。"_s;
}

// Serves as message and as test: bindAccountLabel() accepts a text exactly when this returns an
// empty string. Trimming matters for the test alone, so " " is refused while " a " passes and is
// handed on with its spaces.
QString accountLabelRefusal(const QString& typed)
{
    if (typed.trimmed().isEmpty())
        return u"账号备注不能为空：请填写一个能区分此账号的名称。"_s;
    return QString();
}

} // namespace ReleaseConsoleTexts

// Ties a line edit to a property that is reached through `read` and `write`. m_seen holds the
// property value the editor last wrote or took over, and sync() rewrites the editor only when the
// property has moved away from it. textEdited reports typing but not setText(), so show() does not
// come back as a write. Without `accepts`, each edit is written.
TextBinding::TextBinding(QLineEdit* edit, std::function<QString()> read, std::function<void(const QString&)> write,
    std::function<bool(const QString&)> accepts)
    : m_line(edit)
    , m_read(std::move(read))
    , m_write(std::move(write))
    , m_accepts(std::move(accepts))
{
    m_connections.append(QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString& text) {
        // A refused text stays in the editor but is not written. With the property at "A" and the
        // field emptied, m_seen becomes "A", so a sync() in the meantime finds nothing new and
        // does not put the "A" back under the user's hands.
        if (m_accepts && !m_accepts(text)) {
            m_seen = m_read(); // kept while typed in, unless the property changes from elsewhere
            return;
        }
        // Set before the write: if the write leads to sync() before it returns, sync() must find
        // this very text and leave the editor and its cursor alone. A property that stores
        // something else differs from m_seen and is shown by the next sync().
        m_seen = text;
        m_write(text);
    }));
    if (m_accepts) {
        // Return or leaving the field ends the tolerance for a refused text. Resetting m_seen gets
        // sync() past its early return, so the property's value replaces what was typed: the
        // emptied field shows "A" again.
        m_connections.append(QObject::connect(edit, &QLineEdit::editingFinished, edit, [this] {
            if (!m_accepts(shown())) {
                m_seen.reset();
                sync();
            }
        }));
    }
    sync();
}

// The handlers capture this, but the editor is their context object and can outlive the binding;
// in the page the bindings are destroyed before the child widgets. Left connected, a later signal
// of the editor would call into a destroyed binding.
TextBinding::~TextBinding()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        QObject::disconnect(connection);
}

// The plain text editor has no counterpart to textEdited: textChanged fires for setPlainText() as
// well. The handler therefore compares the text with m_seen to tell typing from a rewrite by
// show(). There is no acceptance test here, so each new text is written.
TextBinding::TextBinding(QPlainTextEdit* edit, std::function<QString()> read, std::function<void(const QString&)> write)
    : m_plain(edit)
    , m_read(std::move(read))
    , m_write(std::move(write))
{
    m_connections.append(QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this] {
        const QString text = shown();
        if (m_seen && *m_seen == text)
            return; // our own rewrite
        m_seen = text;
        m_write(text);
    }));
    sync();
}

void TextBinding::sync()
{
    const QString value = m_read();
    if (m_seen && *m_seen == value)
        return; // unchanged since the editor last wrote or showed it
    // Must precede show(). For the plain text editor show() fires textChanged at once, and with
    // the old m_seen the handler would take the new text for typing and write it back to the
    // property.
    m_seen = value;
    // Rewriting an equal text would still reset the cursor, the selection and the undo history, so
    // it is skipped.
    if (shown() != value)
        show(value);
}

QString TextBinding::shown() const
{
    // Each constructor sets one of the two editor pointers, and the set one decides which widget
    // is read and written.
    return m_line ? m_line->text() : m_plain->toPlainText();
}

void TextBinding::show(const QString& text)
{
    if (m_line) {
        m_line->setText(text);
        return;
    }
    m_plain->setPlainText(text);
    // setPlainText() puts the cursor at the start, where further typing would land before the
    // existing text; setText() of the line edit already leaves it at the end.
    QTextCursor end = m_plain->textCursor();
    end.movePosition(QTextCursor::End);
    m_plain->setTextCursor(end);
}

// Splits the work on one field: the connections made here only show or hide the reason for a
// refusal, while the returned binding writes accepted labels and puts the old one back when
// editing ends. That is why the refusal is hidden on editingFinished. The caller has to keep the
// binding, since destroying it cuts the link, and the manager, held by reference, has to outlive
// it.
std::unique_ptr<TextBinding> bindAccountLabel(QLineEdit* edit, QLabel* refusal, FanqieUploadManager& manager)
{
    refusal->setVisible(false);
    QObject::connect(edit, &QLineEdit::textEdited, refusal, [refusal](const QString& text) {
        const QString why = ReleaseConsoleTexts::accountLabelRefusal(text);
        refusal->setText(why);
        refusal->setVisible(!why.isEmpty());
    });
    QObject::connect(edit, &QLineEdit::editingFinished, refusal, [refusal] { refusal->setVisible(false); });
    return std::make_unique<TextBinding>(
        edit, [&manager] { return manager.accountLabel.get(); },
        [&manager](const QString& text) { manager.accountLabel = text; },
        [](const QString& text) { return ReleaseConsoleTexts::accountLabelRefusal(text).isEmpty(); });
}

namespace {

QLabel* headline(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    return label;
}

QLabel* note(const QString& text, const QString& objectName, QWidget* parent, double scale = 0.9)
{
    QLabel* label = CreationStyle::caption(text, Theme::muted(), objectName, parent);
    // The scale applies to the parent's font and not to the label's own: 0.82 under a 13 point
    // parent gives 10.66 points. The default 0.9 leaves the size that caption() chose; both sides
    // are the same literal, so the exact comparison holds.
    if (scale != 0.9) { // caption 2 below the caption size, or the secondary style at the body size
        QFont font = label->font();
        font.setPointSizeF(parent->font().pointSizeF() * scale);
        label->setFont(font);
    }
    return label;
}

QLabel* primaryCaption(const QString& text, const QString& objectName, QWidget* parent)
{
    return CreationStyle::caption(text, Theme::ink(), objectName, parent);
}

QLineEdit* field(const QString& placeholder, const QString& objectName, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    return edit;
}

//! A labelled picker whose rows are fixed (label, value).
template <typename T>
QComboBox* fixedPicker(QWidget* parent, const QString& objectName, const QList<std::pair<QString, T>>& rows)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(objectName);
    // The value is stored as item data next to the label. The reload closures find a row through
    // that data, so the order and wording of the rows can change without touching them.
    for (const auto& [label, value] : rows)
        box->addItem(label, QVariant::fromValue(value));
    return box;
}

QWidget* labelled(const QString& title, QWidget* control, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, row);
    label->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    label->setBuddy(control);
    control->setAccessibleName(title);
    // The control may arrive without a parent or with the panel as parent. The row takes it over,
    // so hiding or disabling the returned row covers caption and control together.
    control->setParent(row);
    layout->addWidget(label);
    layout->addWidget(control, 1);
    return row;
}

} // namespace

FanqieUploadPage::FanqieUploadPage(std::shared_ptr<FanqieUploadManager> manager, QWidget* parent)
    : QDialog(parent)
    , m_manager(std::move(manager))
{
    setObjectName(u"releaseConsole"_s);
    setWindowTitle(u"发行设置"_s);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::applyTo(this, u" QDialog#releaseConsole { background: %1; }"_s.arg(Theme::background().name()));
    setMinimumSize(760, 520);
    WindowFit::fit(this, defaultSize, parent);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(16);
    // The three builders create the widgets and fill m_bindings and m_reloads; reload() uses all
    // of these without null checks, so it may be connected and called only after them.
    outer->addWidget(buildHeader());
    outer->addWidget(buildStatusBar());
    outer->addWidget(buildSettings(), 1);

    // Registers both texts with m_writes, which reload() later asks which of them was written
    // last.
    m_writes.watch(m_manager->batchProgress, this);
    m_writes.watch(m_manager->message, this);
    connect(m_manager.get(), &ModelObject::changed, this, &FanqieUploadPage::reload);
    reload();
}

FanqieUploadPage::~FanqieUploadPage() = default;

QWidget* FanqieUploadPage::buildHeader()
{
    // A reference to the manager itself, which m_manager keeps alive. A closure that captures m by
    // reference therefore stays valid after this method returns; capturing a local object that way
    // would not.
    FanqieUploadManager& m = *m_manager;
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    auto* title = new QLabel(u"发行设置"_s, header);
    title->setObjectName(u"consoleTitleLabel"_s);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    title->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    titles->addWidget(title);
    titles->addWidget(note(
        u"Quorvel成品留在本机，软件通过当前账号的专属 Chrome 自动上传。"_s, u"consoleSubtitleLabel"_s, header, 1.0));
    row->addLayout(titles);
    row->addStretch(1);

    auto* close = CreationStyle::button(u"关闭"_s, ButtonKind::Bordered, u"consoleCloseButton"_s, header);
    // Push buttons in a QDialog are auto-default, so Return in one of the text fields could press
    // one, this one closing the dialog. The other bordered buttons of the page switch it off for
    // the same reason.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* chrome = CreationStyle::button(u"打开当前账号 Chrome"_s, ButtonKind::Bordered, u"openChromeButton"_s, header);
    chrome->setAutoDefault(false);
    connect(chrome, &QPushButton::clicked, this, [this] { m_manager->openUploadPageInChrome(); });
    auto* works = CreationStyle::button(u"官网发行记录"_s, ButtonKind::Bordered, u"officialWorksButton"_s, header);
    works->setAutoDefault(false);
    connect(works, &QPushButton::clicked, this, [this] { m_manager->openOfficialWorks(); });

    m_webMenuButton = CreationStyle::button(u"网页操作"_s, ButtonKind::Bordered, u"webActionsButton"_s, header);
    m_webMenuButton->setAutoDefault(false);
    auto* menu = new QMenu(m_webMenuButton);
    menu->setObjectName(u"webActionsMenu"_s);
    QAction* sync = menu->addAction(u"核对当前页状态"_s);
    sync->setObjectName(u"syncVisibleWorksAction"_s);
    connect(sync, &QAction::triggered, this, [this] { m_manager->syncVisibleOfficialWorks(); });
    QAction* reloadPortal = menu->addAction(u"打开上传页"_s);
    reloadPortal->setObjectName(u"reloadPortalAction"_s);
    connect(reloadPortal, &QAction::triggered, this, [this] { m_manager->reloadPortal(); });
    m_webMenuButton->setMenu(menu);
    // The menu stays reachable while the manager works and only its actions go grey. A running
    // status check bars starting another one, but not opening the upload page.
    m_reloads.push_back([sync, reloadPortal, &m] {
        sync->setEnabled(!m.isWorking && !m.checkingOfficialStatus);
        reloadPortal->setEnabled(!m.isWorking);
    });

    row->addWidget(close);
    row->addWidget(chrome);
    row->addWidget(works);
    row->addWidget(m_webMenuButton);
    return header;
}

QWidget* FanqieUploadPage::buildStatusBar()
{
    auto* bar = new QFrame(this);
    bar->setObjectName(u"consoleStatusBar"_s);
    // The selector names the bar, so background and rounding do not spread to the labels inside
    // it.
    bar->setStyleSheet(
        u"QFrame#consoleStatusBar { background: %1; border-radius: 10px; }"_s.arg(Theme::field().name()));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 12, 12, 12);
    m_statusTitle = new QLabel(bar);
    m_statusTitle->setObjectName(u"consoleStatusTitleLabel"_s);
    m_statusTitle->setTextFormat(Qt::PlainText);
    QFont bold = m_statusTitle->font();
    bold.setWeight(QFont::Bold);
    m_statusTitle->setFont(bold);
    m_statusTitle->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    row->addWidget(m_statusTitle);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_progress = CreationStyle::mutedCaption(QString(), u"consoleProgressLabel"_s, bar);
    m_statusMessage = CreationStyle::mutedCaption(QString(), u"consoleStatusMessageLabel"_s, bar);
    for (QLabel* label : {m_progress, m_statusMessage}) {
        label->setAlignment(Qt::AlignRight);
        label->setMaximumWidth(520);
        // With a line spacing of 15 the limit is 47 pixels; a longer message is cut there instead
        // of making the bar taller.
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * 3 + 2); // at most 3 lines
        texts->addWidget(label);
    }
    // The room beside the title goes to the line: a wrapped label left at its hint is a narrow column.
    row->addLayout(texts, 1);
    m_details = CreationStyle::button(u"查看本批详情"_s, ButtonKind::Bordered, u"batchDetailsButton"_s, bar);
    m_details->setAutoDefault(false);
    // Only switches the settings on; pressing again changes nothing. m_showSettings is no property
    // of the manager, so reload() has to be called by hand.
    connect(m_details, &QPushButton::clicked, this, [this] {
        m_showSettings = true;
        reload();
    });
    // Does the same as the retry button at the end of the settings, but within sight without
    // scrolling or opening them.
    m_retryTop = CreationStyle::button(u"重试发行收尾"_s, ButtonKind::Bordered, u"retryFinishTopButton"_s, bar);
    m_retryTop->setAutoDefault(false);
    connect(m_retryTop, &QPushButton::clicked, this, [this] { m_manager->confirmCurrentContract(); });
    row->addWidget(m_details);
    row->addWidget(m_retryTop);
    return bar;
}

QWidget* FanqieUploadPage::buildSettings()
{
    FanqieUploadManager& m = *m_manager;
    m_settings = new QScrollArea(this);
    m_settings->setObjectName(u"consoleSettingsScrollArea"_s);
    m_settings->setWidgetResizable(true);
    m_settings->setFrameShape(QFrame::NoFrame);
    m_settings->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Has no parent until setWidget() at the end hands it to the scroll area, which takes
    // ownership. The layout is installed first because a scroll area does not show a widget that
    // gets its layout afterwards.
    auto* panel = new QWidget;
    panel->setObjectName(u"consoleSettingsPanel"_s);
    panel->setStyleSheet(
        u"QWidget#consoleSettingsPanel { background: %1; border-radius: 12px; }"_s.arg(Theme::panel().name()));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    auto add = [column](QWidget* w) {
        column->addWidget(w);
        return w;
    };
    auto button = [this](const QString& text, const QString& name, QWidget* parent) {
        QPushButton* b = CreationStyle::button(text, ButtonKind::Bordered, name, parent);
        b->setAutoDefault(false);
        return b;
    };
    // Generic over the editor, so the call picks the TextBinding constructor for a line edit or a
    // plain text edit. The binding syncs while it is constructed, so the field has its text before
    // the first reload().
    auto bind = [this](auto* edit, std::function<QString()> read, std::function<void(const QString&)> write) {
        m_bindings.push_back(std::make_unique<TextBinding>(edit, std::move(read), std::move(write)));
    };

    // Account
    auto* accountRow = new QWidget(panel);
    auto* accountLayout = new QHBoxLayout(accountRow);
    accountLayout->setContentsMargins(0, 0, 0, 0);
    accountLayout->addWidget(headline(u"番茄账号"_s, u"accountHeadline"_s, accountRow));
    accountLayout->addStretch(1);
    QPushButton* addAccount = button(u"新增账号"_s, u"consoleAddAccountButton"_s, accountRow);
    connect(addAccount, &QPushButton::clicked, this, [this] { m_manager->addAccount(); });
    accountLayout->addWidget(addAccount);
    add(accountRow);

    auto* accounts = new QComboBox;
    accounts->setObjectName(u"consoleAccountCombo"_s);
    // activated fires for a choice by the user and not for setCurrentIndex(), so the closure below
    // can move the box without selecting an account. The other combo boxes of the page rely on the
    // same difference.
    connect(accounts, &QComboBox::activated, this, [this, accounts](int index) {
        m_manager->selectAccount(accounts->itemData(index).toString());
        reload(); // a refused change keeps showing the selection
    });
    add(labelled(u"当前账号"_s, accounts, panel));
    // Compares count, ids and labels before touching the entries, so the list is rebuilt for an
    // added, removed, reordered or renamed account and left alone on other changes. A selected id
    // without an entry leaves the box blank, as findData() then returns -1.
    m_reloads.push_back([accounts, &m] {
        const QSignalBlocker quiet(accounts);
        bool same = accounts->count() == m.accounts->size();
        for (qsizetype i = 0; same && i < m.accounts->size(); ++i)
            same = accounts->itemData(int(i)).toString() == m.accounts->at(i).id
                && accounts->itemText(int(i)) == m.accounts->at(i).label;
        if (!same) {
            accounts->clear();
            for (const FanqieAccount& account : m.accounts.get())
                accounts->addItem(account.label, account.id);
        }
        accounts->setCurrentIndex(accounts->findData(m.selectedAccountID.get()));
    });

    QLineEdit* label = field(u"账号备注"_s, u"consoleAccountLabelEdit"_s, panel);
    add(label);
    QLabel* labelRefusal = CreationStyle::caption(QString(), Theme::red(), u"consoleAccountLabelErrorLabel"_s, panel);
    add(labelRefusal);
    // Joins the other bindings, so reload() syncs it too, but comes with the acceptance rule: a
    // blank label is not written to the manager.
    m_bindings.push_back(bindAccountLabel(label, labelRefusal, m));
    QLabel* login = note(QString(), u"consoleChromeLoginLabel"_s, panel);
    add(login);
    m_reloads.push_back([login, &m] { login->setText(m.chromeLoginStatus); });

    // Musician
    auto* musicianRow = new QWidget(panel);
    auto* musicianLayout = new QHBoxLayout(musicianRow);
    musicianLayout->setContentsMargins(0, 0, 0, 0);
    musicianLayout->addWidget(headline(u"音乐人信息"_s, u"musicianHeadline"_s, musicianRow));
    musicianLayout->addStretch(1);
    QPushButton* profiles = button(u"打开艺人资料"_s, u"consoleArtistProfilesButton"_s, musicianRow);
    connect(profiles, &QPushButton::clicked, this, [this] { m_manager->openArtistProfiles(); });
    QPushButton* collect = button(u"从当前网页采集"_s, u"consoleCollectButton"_s, musicianRow);
    connect(collect, &QPushButton::clicked, this, [this] { m_manager->collectMusicianInfo(); });
    musicianLayout->addWidget(profiles);
    musicianLayout->addWidget(collect);
    add(musicianRow);

    auto* musicians = new QComboBox;
    musicians->setObjectName(u"consoleMusicianCombo"_s);
    connect(musicians, &QComboBox::activated, this, [this, musicians](int index) {
        m_manager->selectMusician(musicians->itemData(index).toString());
        reload();
    });
    QWidget* musicianPicker = add(labelled(u"已发现音乐人"_s, musicians, panel));
    m_reloads.push_back([musicians, musicianPicker, &m] {
        const QSignalBlocker quiet(musicians);
        // Hides the whole row, caption included, while no musician has been found.
        musicianPicker->setVisible(!m.musicianCandidates->isEmpty());
        // Builds the texts the box should have and compares them with those it has. Each text
        // holds name and id, so a change of either triggers a rebuild: "A · 12" against "A · 13"
        // differs. The placeholder is part of the comparison because it is a row like the others.
        QStringList wanted {u"请选择"_s};
        for (const FanqieMusician& musician : m.musicianCandidates.get())
            wanted.append(musician.name + u" · "_s + musician.id);
        QStringList shown;
        for (int i = 0; i < musicians->count(); ++i)
            shown.append(musicians->itemText(i));
        if (shown != wanted) {
            musicians->clear();
            musicians->addItem(u"请选择"_s, QString());
            for (const FanqieMusician& musician : m.musicianCandidates.get())
                musicians->addItem(musician.name + u" · "_s + musician.id, musician.id);
        }
        // findData() returns -1 for an id that no candidate has; raising it to 0 selects the
        // placeholder instead of leaving the box blank.
        musicians->setCurrentIndex(std::max(0, musicians->findData(m.selectedMusicianID.get())));
    });

    QLineEdit* artist = field(u"音乐人 / 艺人名称"_s, u"consoleArtistEdit"_s, panel);
    bind(
        artist, [&m] { return m.artist.get(); }, [&m](const QString& t) { m.artist = t; });
    add(artist);
    QLabel* idNote = note(QString(), u"musicianIDNoteLabel"_s, panel);
    add(idNote);
    m_reloads.push_back([idNote, &m] {
        const std::optional<QString> text
            = ReleaseConsoleTexts::musicianIDNote(m.musicianCandidates, m.selectedMusicianID, m.artist);
        idNote->setVisible(text.has_value());
        idNote->setText(text.value_or(QString()));
    });

    // Naming
    add(headline(u"上传资料"_s, u"uploadHeadline"_s, panel));
    add(headline(u"两个版本的发行命名"_s, u"namingHeadline"_s, panel));
    auto* naming = new QWidget(panel);
    naming->setObjectName(u"suffixModePicker"_s);
    auto* namingLayout = new QHBoxLayout(naming);
    namingLayout->setContentsMargins(0, 0, 0, 0);
    namingLayout->setSpacing(0);
    namingLayout->addWidget(new QLabel(u"后缀方式"_s, naming));
    QPushButton* random = CreationStyle::segment(u"随机后缀"_s, u"randomSuffixSegment"_s, naming);
    QPushButton* custom = CreationStyle::segment(u"自定义后缀"_s, u"customSuffixSegment"_s, naming);
    // A click only writes the flag; the closure below sets the checked state of both segments from
    // it, so they show what the manager holds.
    connect(random, &QPushButton::clicked, this, [this] { m_manager->randomNaming = true; });
    connect(custom, &QPushButton::clicked, this, [this] { m_manager->randomNaming = false; });
    namingLayout->addSpacing(8);
    namingLayout->addWidget(random);
    namingLayout->addWidget(custom);
    namingLayout->addStretch(1);
    add(naming);
    add(primaryCaption(u"版本1：原歌名（固定）"_s, u"firstVersionCaption"_s, panel));
    QLineEdit* second = field(u"版本2自定义后缀"_s, u"secondVersionSuffixEdit"_s, panel);
    bind(
        second, [&m] { return m.secondVersionSuffix.get(); }, [&m](const QString& t) { m.secondVersionSuffix = t; });
    add(second);
    add(primaryCaption(u"随机后缀列表：每行一个，可添加、修改或删除"_s, u"suffixPoolCaption"_s, panel));
    auto* pool = new QPlainTextEdit(panel);
    pool->setObjectName(u"suffixPoolEdit"_s);
    pool->setAccessibleName(u"随机后缀列表"_s);
    pool->setFixedHeight(130);
    bind(
        pool, [&m] { return m.suffixPoolText.get(); }, [&m](const QString& t) { m.suffixPoolText = t; });
    add(pool);
    add(note(u"只有网页作品名称添加（后缀）；上传音频和歌词使用原歌名。加入队列后固定后缀，重试不重新随机。"_s,
        u"suffixNoteLabel"_s, panel));
    add(note(u"按账号保存设置。加入队列后固定名称，重试不改名；更改已有待上传名称时请点击下方按钮。"_s,
        u"namingNoteLabel"_s, panel));
    QPushButton* restore = button(u"版本1恢复原歌名"_s, u"restoreFirstNamesButton"_s, panel);
    connect(restore, &QPushButton::clicked, this, [this] { m_manager->restoreFirstVersionNames(); });
    QPushButton* apply = button(u"应用到尚未上传的队列"_s, u"applyPendingNamingButton"_s, panel);
    connect(apply, &QPushButton::clicked, this, [this] { m_manager->applyPendingNaming(); });
    add(restore);
    add(apply);
    // Copies the widget pointers, since these locals are gone when the closure runs, and keeps the
    // manager by reference. Both segments mirror one flag. All of these controls are locked while
    // the manager works; the suffix field for version 2 is also locked under random naming,
    // whereas the pool can be edited in either mode.
    m_reloads.push_back([=, &m] {
        const bool idle = !m.isWorking;
        random->setChecked(m.randomNaming);
        custom->setChecked(!m.randomNaming);
        random->setEnabled(idle);
        custom->setEnabled(idle);
        second->setEnabled(idle && !m.randomNaming);
        pool->setEnabled(idle);
        restore->setEnabled(idle);
        apply->setEnabled(idle);
    });

    // Signing and contract
    QComboBox* identity = fixedPicker<QString>(panel, u"signingIdentityCombo"_s,
        {{u"个人"_s, u"personal"_s}, {u"个体工商户"_s, u"soleproprietor"_s}, {u"企业"_s, u"company"_s}});
    connect(identity, &QComboBox::activated, this,
        [this, identity](int index) { m_manager->signingIdentity = identity->itemData(index).toString(); });
    add(labelled(u"签约身份"_s, identity, panel));
    QLineEdit* company = field(u"公司主体名称（须与官网一致；仅一家时可留空）"_s, u"signingCompanyEdit"_s, panel);
    bind(
        company, [&m] { return m.signingCompany.get(); }, [&m](const QString& t) { m.signingCompany = t; });
    add(company);
    QComboBox* mode = fixedPicker<QString>(panel, u"authorizationModeCombo"_s,
        {{u"独家发行（默认）"_s, u"exclusive"_s}, {u"非独家发行"_s, u"nonexclusive"_s}});
    connect(mode, &QComboBox::activated, this,
        [this, mode](int index) { m_manager->authorizationMode = mode->itemData(index).toString(); });
    QWidget* modeRow = add(labelled(u"发行授权方式"_s, mode, panel));
    QLabel* contract = note(QString(), u"contractNoteLabel"_s, panel);
    add(contract);
    m_reloads.push_back([=, &m] {
        // Mutes both boxes until the closure ends, so that setting them from the properties
        // announces no change.
        const QSignalBlocker quietIdentity(identity);
        const QSignalBlocker quietMode(mode);
        identity->setCurrentIndex(identity->findData(m.signingIdentity.get()));
        // The company name matters for one identity only. Hiding the field keeps its text and its
        // binding, so the name is there again when the user switches back.
        company->setVisible(m.signingIdentity.get() == u"company"_s);
        mode->setCurrentIndex(mode->findData(m.authorizationMode.get()));
        // Disables the row and not just the box, so the caption goes grey with it while the
        // manager works.
        modeRow->setEnabled(!m.isWorking);
        contract->setText(ReleaseConsoleTexts::contractNote(m.contractReady, m.contractAuthorizationLabel()));
    });

    // Credits and cover
    QPushButton* credits = button(u"按当前音乐人填写署名"_s, u"useMusicianCreditsButton"_s, panel);
    connect(credits, &QPushButton::clicked, this, [this] { m_manager->useSelectedMusicianAsCredits(); });
    add(credits);
    add(note(u"词作者、曲作者：固定点击添加自己；歌手：按所选音乐人 ID 匹配。"_s, u"creditsNoteLabel"_s, panel));
    QLineEdit* producer = field(u"制作人"_s, u"producerEdit"_s, panel);
    bind(
        producer, [&m] { return m.producer.get(); }, [&m](const QString& t) { m.producer = t; });
    add(producer);
    auto* coverRow = new QWidget(panel);
    auto* coverLayout = new QHBoxLayout(coverRow);
    coverLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* cover = note(QString(), u"coverCaptionLabel"_s, coverRow);
    cover->setWordWrap(false);
    QPushButton* chooseCover = button(u"选择封面"_s, u"chooseCoverButton"_s, coverRow);
    connect(chooseCover, &QPushButton::clicked, this, [this] { m_manager->chooseCover(); });
    coverLayout->addWidget(cover, 1);
    coverLayout->addWidget(chooseCover);
    add(coverRow);
    QComboBox* size = fixedPicker<qint64>(panel, u"releaseCoverSizeCombo"_s,
        {{u"1440 × 1440"_s, 1440}, {u"2000 × 2000"_s, 2000}, {u"3000 × 3000"_s, 3000}});
    // The sizes are stored as qint64 and read back with toLongLong(): choosing the second row
    // writes 2000, and the closure below finds row 1 again from that number.
    connect(size, &QComboBox::activated, this,
        [this, size](int index) { m_manager->releaseCoverSize = size->itemData(index).toLongLong(); });
    add(labelled(u"发行封面尺寸"_s, size, panel));
    add(note(u"等比例缩放并居中裁剪，替换本机原封面；每首歌只保存一张。"_s, u"coverNoteLabel"_s, panel, 0.82));
    m_reloads.push_back([=, &m] {
        const QSignalBlocker quiet(size);
        cover->setText(ReleaseConsoleTexts::coverCaption(m.coverPath));
        size->setCurrentIndex(size->findData(QVariant::fromValue(m.releaseCoverSize.get())));
    });

    // Queue and release options
    auto* queue = new QCheckBox(u"新成品自动加入上传队列"_s, panel);
    queue->setObjectName(u"automaticQueueToggle"_s);
    // clicked comes from the user alone, whereas toggled would also fire for the setChecked() in
    // the closure below and write the value straight back.
    connect(queue, &QCheckBox::clicked, this, [this](bool on) { m_manager->automaticQueue = on; });
    auto* submit = new QCheckBox(u"素材完成后自动提交到授权步骤"_s, panel);
    submit->setObjectName(u"automaticSubmitToggle"_s);
    connect(submit, &QCheckBox::clicked, this, [this](bool on) { m_manager->automaticSubmit = on; });
    add(queue);
    add(submit);
    add(CreationStyle::caption(u"每个音乐人按本次任务的全部版本一次上传；歌曲数量在安排任务时设置。"_s, Theme::muted(),
        u"batchNoteLabel"_s, panel));
    add(note(u"按版本计算首数，超过此数量的歌曲留待下一批；每批分别预览合同。"_s, u"albumNoteLabel"_s, panel, 0.82));
    QComboBox* ai = fixedPicker<bool>(panel, u"aiWorkCombo"_s, {{u"是"_s, true}, {u"否"_s, false}});
    // The flag is read from the item data and not from the index: row 0 stands for true here, so
    // using the index as a truth value would invert the choice. The speed picker is built the same
    // way.
    connect(
        ai, &QComboBox::activated, this, [this, ai](int index) { m_manager->isAIWork = ai->itemData(index).toBool(); });
    QWidget* aiRow = add(labelled(u"是否为 AI 作品"_s, ai, panel));
    add(note(u"默认否。可手动修改；预检时保存到本批歌曲资料。"_s, u"aiNoteLabel"_s, panel, 0.82));
    QComboBox* speed
        = fixedPicker<bool>(panel, u"releaseSpeedCombo"_s, {{u"快速模式（默认）"_s, true}, {u"稳定模式"_s, false}});
    connect(speed, &QComboBox::activated, this,
        [this, speed](int index) { m_manager->fastReleaseMode = speed->itemData(index).toBool(); });
    QWidget* speedRow = add(labelled(u"发行速度"_s, speed, panel));
    add(note(
        u"快速模式并行传输素材，最后一个版本等待上传完成；稳定模式逐项等待。"_s, u"speedNoteLabel"_s, panel, 0.82));
    add(note(
        u"发行按批次排队；官网确认合同生成后自动关闭本批窗口，失败时保留页面。"_s, u"queueNoteLabel"_s, panel, 0.82));
    add(note(u"每个番茄账号使用独立网页登录状态；切换账号后请先核对音乐人。"_s, u"accountNoteLabel"_s, panel, 0.82));
    m_reloads.push_back([=, &m] {
        const QSignalBlocker quietAI(ai);
        const QSignalBlocker quietSpeed(speed);
        queue->setChecked(m.automaticQueue);
        submit->setChecked(m.automaticSubmit);
        ai->setCurrentIndex(ai->findData(m.isAIWork.get()));
        speed->setCurrentIndex(speed->findData(m.fastReleaseMode.get()));
        // These two answers are fixed while the manager works; the two check boxes above stay
        // usable throughout.
        aiRow->setEnabled(!m.isWorking);
        speedRow->setEnabled(!m.isWorking);
    });

    // Recovery; its outcome shows in the status bar above, which stays in sight.
    QLineEdit* workID = field(u"本批任意官网作品 ID（中断恢复）"_s, u"resumeWorkIDEdit"_s, panel);
    bind(
        workID, [&m] { return m.resumeWorkID.get(); }, [&m](const QString& t) { m.resumeWorkID = t; });
    add(workID);
    QPushButton* resume = button(u"恢复已提交批次并预览合同"_s, u"resumeSubmittedBatchButton"_s, panel);
    connect(resume, &QPushButton::clicked, this, [this] { m_manager->resumeSubmittedBatch(); });
    QPushButton* prepare = button(u"准备本批合同预览"_s, u"prepareContractButton"_s, panel);
    connect(prepare, &QPushButton::clicked, this, [this] { m_manager->prepareCurrentContract(); });
    add(resume);
    add(prepare);
    QPushButton* retry = button(u"重试发行收尾"_s, u"retryFinishButton"_s, panel);
    connect(retry, &QPushButton::clicked, this, [this] { m_manager->confirmCurrentContract(); });
    add(retry);
    // Visibility and enabling follow different rules. The recovery controls appear when a visible
    // job qualifies, and the resume button also needs a work id; the field writes that id with
    // each edit, so the button can follow the typing. The retry button depends on a ready contract
    // instead and is greyed while the manager works, where its twin in the status bar disappears.
    m_reloads.push_back([=, &m] {
        const bool recovery = ReleaseConsoleTexts::recoveryShown(m.visibleJobs());
        workID->setVisible(recovery);
        resume->setVisible(recovery);
        prepare->setVisible(recovery);
        resume->setEnabled(!m.isWorking && !m.resumeWorkID->isEmpty());
        prepare->setEnabled(!m.isWorking);
        retry->setVisible(m.contractReady);
        retry->setEnabled(!m.isWorking);
    });

    column->addStretch(1);
    m_settings->setWidget(panel);
    return m_settings;
}

void FanqieUploadPage::reload()
{
    const FanqieUploadManager& m = *m_manager;
    m_statusTitle->setText(ReleaseConsoleTexts::statusTitle(m.accountLabel, m.artist));
    // One line: the batch's progress or the manager's sentence, whichever was written last (the batch's end
    // writes the same sentence into both).
    constexpr qsizetype progressLine = 0;
    constexpr qsizetype messageLine = 1;
    // The result is a position in the list passed here, so the order of the two texts must match
    // progressLine and messageLine.
    const std::optional<qsizetype> shown
        = StatusLine::current({m_writes.text(m.batchProgress), m_writes.text(m.message)});
    m_progress->setVisible(shown == progressLine);
    m_progress->setText(shown == progressLine ? m.batchProgress.get() : QString());
    // Without a current line the optional is empty: it equals neither constant, so the progress
    // label hides and the message label stays, with no text.
    m_statusMessage->setVisible(shown != progressLine); // present when empty too: the bar keeps its height
    m_statusMessage->setText(shown == messageLine ? m.message.get() : QString());
    m_details->setVisible(m.contractReady);
    m_retryTop->setVisible(m.contractReady && !m.isWorking);
    // Hidden settings are still synced below, so they are current as soon as they are shown.
    m_settings->setVisible(m_showSettings);
    // A field being typed in comes through untouched, because its text is already the value its
    // binding has seen.
    for (const auto& binding : m_bindings)
        binding->sync();
    // Runs the closures in the order the builders stored them, header first; each reads the
    // manager anew, so none depends on what another one has set.
    for (const auto& reloadControl : m_reloads)
        reloadControl();
}
