/*
 * Shows the release accounts in a fixed-width column and the selected account's musicians beside
 * it, as a view over the upload manager. Presses go to the manager or open a dialog; changes in
 * the manager or the app model come back through reload(), which rereads their state into the
 * controls, texts and cards. Both columns must therefore be built before the first reload(), which
 * uses their widgets unchecked. Card lists are rebuilt only when a text key of what they show
 * differs from the last one.
 */
#include "ui/library/artist_capture_page.h"

#include "model/app_model.h"
#include "release/fanqie_upload_manager.h"
#include "ui/creation/creation_style.h"
#include "ui/library/release_console.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/elided_label.h"
#include "ui/shell/symbols.h"
#include "ui/shell/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <type_traits>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace {

// Names come from the operator and the site: a long one ends in "…" (the tooltip holds it whole) instead of
// widening its column. A fixed title keeps its own width beside a stretch.
template <typename Label = QLabel>
Label* titleLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    Label* label = nullptr;
    // Decided at compile time because each branch compiles for one type only: QLabel has no
    // setFullText(), and a QLabel* cannot be assigned to an ElidedLabel*.
    if constexpr (std::is_same_v<Label, ElidedLabel>) {
        label = new ElidedLabel(Qt::ElideRight, parent);
        label->setFullText(text);
    } else {
        label = new QLabel(text, parent);
        // By default QLabel guesses the format and would render text that looks like HTML as
        // markup.
        label->setTextFormat(Qt::PlainText);
    }
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
    return label;
}

// The name line of the account and musician cards, 1.1 times the normal size (10 points become
// 11). Its transparent background lets the card's colour through, which differs for a selected
// account.
ElidedLabel* headlineLabel(const QString& text, QWidget* parent)
{
    auto* label = new ElidedLabel(Qt::ElideRight, parent);
    label->setFullText(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setStyleSheet(u"color: %1; background: transparent;"_s.arg(Theme::ink().name()));
    return label;
}

//! A column: a scroll area with indicators on the panel colour, 14-point corners, around a padded stack.
QScrollArea* column(const QString& objectName, QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The first rule paints the area, the second its content, two child steps down past the
    // viewport. The cards lie deeper, so neither rule matches them and they keep their own
    // colours.
    scroll->setStyleSheet(u"QScrollArea#%1 { background: %2; border-radius: 14px; } "
                          u"QScrollArea#%1 > QWidget > QWidget { background: %2; }"_s.arg(objectName, Theme::panel().name()));
    // setWidget() takes ownership, which is why both builders create their content without a
    // parent.
    scroll->setWidget(content);
    return scroll;
}

// An account with no musician list counts 0, the same as one whose list is empty.
qsizetype musicianCount(const FanqieAccount& account)
{
    return account.musicians ? account.musicians->size() : 0;
}

} // namespace

FanqieArtistCapturePage::FanqieArtistCapturePage(
    AppModel& app, std::shared_ptr<FanqieUploadManager> manager, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_manager(std::move(manager))
{
    setObjectName(u"artistCapturePage"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    QWidget* accounts = buildAccountColumn();
    accounts->setFixedWidth(300);
    row->addWidget(accounts, 0);
    row->addWidget(buildMusicianColumn(), 1);

    connect(m_manager.get(), &ModelObject::changed, this, &FanqieArtistCapturePage::reload);
    // The app model matters too: reload() reads its dailyRunning to decide whether the account may
    // be deleted.
    connect(&m_app, &ModelObject::changed, this, &FanqieArtistCapturePage::reload);
    reload();
}

FanqieArtistCapturePage::~FanqieArtistCapturePage()
{
    // The console's parent is the window, not this page, so it would otherwise outlive the page.
    // If it was closed before, the QPointer is null and the delete does nothing.
    delete m_console;
}

QWidget* FanqieArtistCapturePage::buildAccountColumn()
{
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addWidget(titleLabel(u"账号管理"_s, u"accountsTitleLabel"_s, content));
    header->addStretch(1);
    m_add = CreationStyle::button(u"添加账号"_s, ButtonKind::Bordered, u"addAccountButton"_s, content);
    connect(m_add, &QPushButton::clicked, this, [this] { m_manager->addAccount(); });
    header->addWidget(m_add);
    stack->addLayout(header);
    stack->addWidget(CreationStyle::mutedCaption(
        u"每个账号使用独立 Chrome 登录环境。选择账号只加载本机资料，不会自动打开浏览器。"_s, u"accountsNoteLabel"_s, content));

    m_accountCards = new QVBoxLayout;
    m_accountCards->setSpacing(10);
    stack->addLayout(m_accountCards);

    m_delete = CreationStyle::button(u"删除当前账号"_s, ButtonKind::Bordered, u"deleteAccountButton"_s, content);
    CreationStyle::setButtonLook(m_delete, ButtonKind::Bordered, Theme::red()); // destructive
    connect(m_delete, &QPushButton::clicked, this, &FanqieArtistCapturePage::askToDelete);
    stack->addWidget(m_delete);

    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(u"color: %1;"_s.arg(Theme::line().name()));
    stack->addWidget(divider);

    m_label = new QLineEdit(content);
    m_label->setObjectName(u"accountLabelEdit"_s);
    m_label->setPlaceholderText(u"账号备注"_s);
    m_label->setAccessibleName(u"账号备注"_s);
    stack->addWidget(m_label);
    QLabel* refusal = CreationStyle::caption(QString(), Theme::red(), u"accountLabelErrorLabel"_s, content);
    stack->addWidget(refusal);
    // Members are destroyed in reverse order and before QWidget deletes its children, so the
    // binding goes while both the manager and the edit still exist.
    m_labelBinding = bindAccountLabel(m_label, refusal, *m_manager);

    // No member is kept for this button because reload() does not touch it: unlike its neighbours
    // it stays enabled while the manager is working.
    auto* browser = CreationStyle::button(u"打开账号浏览器"_s, ButtonKind::Prominent, u"openAccountBrowserButton"_s, content);
    connect(browser, &QPushButton::clicked, this, [this] { m_manager->openArtistProfiles(); });
    stack->addWidget(browser);
    m_collect = CreationStyle::button(u"采集当前网页音乐人"_s, ButtonKind::Bordered, u"collectMusiciansButton"_s, content);
    connect(m_collect, &QPushButton::clicked, this, [this] { m_manager->collectMusicianInfo(); });
    stack->addWidget(m_collect);
    m_settings = CreationStyle::button(u"发行设置"_s, ButtonKind::Bordered, u"releaseSettingsButton"_s, content);
    connect(m_settings, &QPushButton::clicked, this, &FanqieArtistCapturePage::showConsole);
    stack->addWidget(m_settings);
    m_login = CreationStyle::mutedCaption(QString(), u"chromeLoginStatusLabel"_s, content);
    stack->addWidget(m_login);
    stack->addStretch(1);
    return column(u"accountColumn"_s, content, this);
}

QWidget* FanqieArtistCapturePage::buildMusicianColumn()
{
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(18);
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    m_musicianTitle = titleLabel<ElidedLabel>(QString(), u"musiciansTitleLabel"_s, content);
    header->addWidget(m_musicianTitle);
    header->addWidget(CreationStyle::mutedCaption(
        u"按完整艺人 ID 区分同名音乐人，选中后用于发行。"_s, u"musiciansNoteLabel"_s, content));
    stack->addLayout(header);
    // Above the cards: the answer to "采集" or "选择音乐人" shows where the operator is looking, however many
    // musicians follow.
    m_message = CreationStyle::mutedCaption(QString(), u"artistsMessageLabel"_s, content);
    m_message->setVisible(false);
    stack->addWidget(m_message);
    m_empty = new QLabel(u"还没有音乐人资料。点击左侧打开浏览器，登录账号并进入音乐人页面，再点击采集。"_s, content);
    m_empty->setObjectName(u"musiciansEmptyLabel"_s);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 40, 0, 40);
    m_empty->setStyleSheet(u"color: %1;"_s.arg(Theme::muted().name()));
    stack->addWidget(m_empty);
    m_musicianCards = new QVBoxLayout;
    m_musicianCards->setSpacing(12);
    stack->addLayout(m_musicianCards);
    stack->addStretch(1);
    return column(u"musicianColumn"_s, content, this);
}

// Runs on every change of either model, whatever changed, so it sets the simple widgets each time
// and leaves the costly part, the cards, to the key checks.
void FanqieArtistCapturePage::reload()
{
    const FanqieUploadManager& m = *m_manager;
    const bool working = m.isWorking;
    m_add->setEnabled(!working);
    // A daily run also blocks deletion. The alert may be answered after a run has begun, so
    // askToDelete() checks this again.
    m_delete->setEnabled(!working && !m_app.dailyRunning);
    m_label->setEnabled(!working);
    m_labelBinding->sync();
    m_collect->setEnabled(!working);
    m_settings->setEnabled(!working);
    m_login->setText(m.chromeLoginStatus);
    m_musicianTitle->setFullText(m.accountLabel + u"的音乐人"_s);
    m_empty->setVisible(m.musicianCandidates->isEmpty());
    // The release pages' sentences (a batch's refusal, an upload's outcome) are not this page's to show.
    const QString line = m.messageAboutMusicians() ? m.message.get() : QString();
    m_message->setText(line);
    m_message->setVisible(!line.isEmpty());
    rebuildAccountCards();
    rebuildMusicianCards();
}

void FanqieArtistCapturePage::rebuildAccountCards()
{
    const FanqieUploadManager& m = *m_manager;
    // Whatever a card shows must be in this key, or the card goes stale. With a1 selected and
    // idle, an account a1 named 主号 with 2 musicians gives "a1|i", then a line of a1, 主号 and 2
    // separated by tabs. When work starts the i becomes w, and the cards are rebuilt disabled.
    QString key = m.selectedAccountID + (m.isWorking ? u"|w"_s : u"|i"_s);
    for (const FanqieAccount& account : m.accounts.get())
        key += u'\n' + account.id + u'\t' + account.label + u'\t' + QString::number(musicianCount(account));
    // Without this return each change signal would replace all the buttons, dropping keyboard
    // focus and a press in progress.
    if (key == m_accountCardsKey)
        return;
    m_accountCardsKey = key;
    qDeleteAll(m_accountCardWidgets);
    m_accountCardWidgets.clear();
    for (const FanqieAccount& account : m.accounts.get()) {
        const bool selected = account.id == m.selectedAccountID.get();
        auto* card = new QPushButton;
        card->setObjectName(u"accountCard"_s);
        card->setProperty("accountID", account.id);
        card->setProperty("selected", selected);
        card->setEnabled(!m.isWorking);
        card->setAccessibleName(account.label);
        // The selector names the card, so its labels get no border of their own. Unselected cards
        // have the column's panel colour and stand out by their border alone.
        card->setStyleSheet(u"QPushButton#accountCard { background: %1; border-radius: 10px; border: 1px solid %2; "
                            u"text-align: left; }"_s.arg(
                                (selected ? Theme::field() : Theme::panel()).name(), Theme::line().name()));
        auto* stack = new QVBoxLayout(card);
        stack->setContentsMargins(14, 14, 14, 14);
        stack->setSpacing(7);
        auto* top = new QHBoxLayout;
        QLabel* name = headlineLabel(account.label, card);
        name->setObjectName(u"accountCardLabel"_s);
        top->addWidget(name, 1);
        if (selected) {
            auto* check = new QLabel(card);
            check->setObjectName(u"accountCardCheck"_s);
            check->setPixmap(Symbols::checkCircle(true, Theme::mint()).pixmap(18, 18));
            check->setStyleSheet(u"background: transparent;"_s);
            top->addWidget(check);
        }
        stack->addLayout(top);
        QLabel* count = CreationStyle::mutedCaption(
            u"已采集 "_s + QString::number(musicianCount(account)) + u" 位音乐人"_s, u"accountCardCountLabel"_s, card);
        count->setStyleSheet(count->styleSheet() + u" background: transparent;"_s);
        stack->addWidget(count);
        // A QPushButton takes its size hint from its own text and icon, not from a layout inside
        // it, so the height is set by hand once the stack is complete. With lines of 20 and 16
        // pixels it is 14 + 20 + 7 + 16 + 14 = 71.
        card->setMinimumHeight(stack->sizeHint().height());
        // The lambda runs after the loop has ended, so it captures its own copy of the id instead
        // of the loop's reference.
        const QString id = account.id;
        connect(card, &QPushButton::clicked, this, [this, id] { m_manager->selectAccount(id); });
        m_accountCards->addWidget(card);
        m_accountCardWidgets.append(card);
    }
}

void FanqieArtistCapturePage::rebuildMusicianCards()
{
    const FanqieUploadManager& m = *m_manager;
    // Same scheme as the account cards. The selected id is included because it decides which card
    // reads 当前音乐人: going from m1 to m2 turns "m1|i" into "m2|i", which is enough for a rebuild.
    QString key = m.selectedMusicianID + (m.isWorking ? u"|w"_s : u"|i"_s);
    for (const FanqieMusician& musician : m.musicianCandidates.get())
        key += u'\n' + musician.id + u'\t' + musician.name;
    if (key == m_musicianCardsKey)
        return;
    m_musicianCardsKey = key;
    qDeleteAll(m_musicianCardWidgets);
    m_musicianCardWidgets.clear();
    for (const FanqieMusician& musician : m.musicianCandidates.get()) {
        const bool current = musician.id == m.selectedMusicianID.get();
        auto* card = new QFrame;
        card->setObjectName(u"musicianCard"_s);
        card->setProperty("musicianID", musician.id);
        card->setStyleSheet(u"QFrame#musicianCard { background: %1; border-radius: 12px; }"_s.arg(Theme::field().name()));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(18, 18, 18, 18);
        row->setSpacing(18);
        auto* icon = new QLabel(card);
        icon->setPixmap(Symbols::personCircle(Theme::mint()).pixmap(40, 40));
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(7);
        QLabel* name = headlineLabel(musician.name, card);
        name->setObjectName(u"musicianNameLabel"_s);
        texts->addWidget(name);
        auto* id = new ElidedLabel(Qt::ElideMiddle, card);
        id->setObjectName(u"musicianIDLabel"_s);
        id->setFullText(u"艺人 ID："_s + musician.id);
        id->setStyleSheet(u"color: %1;"_s.arg(Theme::muted().name()));
        QFont small = id->font();
        small.setPointSizeF(small.pointSizeF() * 0.9); // the caption size
        id->setFont(small);
        id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(id);
        row->addLayout(texts, 1);
        QPushButton* choose = CreationStyle::button(
            current ? u"当前音乐人"_s : u"选择音乐人"_s, ButtonKind::Bordered, u"chooseMusicianButton"_s, card);
        choose->setEnabled(!m.isWorking && !current);
        QPushButton* remove = CreationStyle::button(u"删除"_s, ButtonKind::Bordered, u"deleteMusicianButton"_s, card);
        remove->setEnabled(!m.isWorking);
        const QString musicianID = musician.id;
        connect(choose, &QPushButton::clicked, this, [this, musicianID] {
            // The id is passed only here; the next call takes none, so the selection has to be
            // made first.
            m_manager->selectMusician(musicianID);
            m_manager->useSelectedMusicianAsCredits();
        });
        connect(remove, &QPushButton::clicked, this,
            [this, musicianID] { m_manager->deleteCollectedMusician(musicianID); });
        row->addWidget(choose);
        row->addWidget(remove);
        m_musicianCards->addWidget(card);
        m_musicianCardWidgets.append(card);
    }
}

void FanqieArtistCapturePage::askToDelete()
{
    std::optional<FanqieAccount> chosen;
    for (const FanqieAccount& account : m_manager->accounts.get()) {
        if (account.id == m_manager->selectedAccountID.get()) {
            chosen = account;
            break;
        }
    }
    // No account has the selected id, so there is nothing to name or delete and no alert appears.
    if (!chosen)
        return;
    // The copy taken now is what the alert names and what is deleted, whatever is selected meanwhile.
    const FanqieAccount account = *chosen;
    const QString message = u"将删除“"_s + account.label
        + u"”及本地音乐人列表，并暂停关联每日任务、取消未发行队列。成品、发行历史和 Chrome 登录资料保留。删除最后一个账号后会创建空白账号。"_s;
    // The answer may come after the page is gone; the lambda then finds a null pointer and does
    // nothing.
    const QPointer<FanqieArtistCapturePage> page(this);
    Confirmation::ask(this, u"删除本地发行账号？"_s, message, u"删除账号"_s, [page, account] {
        // A daily run may have started while the alert was open, when disabling the delete button
        // no longer helps; the answer is then dropped and nothing is deleted.
        if (!page || page->m_app.dailyRunning)
            return;
        // The plans are paused only once the manager reports the account deleted; on false they
        // stay as they are.
        if (page->m_manager->deleteAccount(account.id))
            page->m_app.pausePlansForDeletedAccount(account.id);
    });
}

void FanqieArtistCapturePage::showConsole()
{
    // One console at a time: while it exists, another press does nothing.
    if (m_console)
        return;
    m_console = new FanqieUploadPage(m_manager, window());
    // Closing deletes the console, which resets the QPointer, so console() returns null and the
    // next press builds a new one.
    m_console->setAttribute(Qt::WA_DeleteOnClose);
    m_console->open();
}
