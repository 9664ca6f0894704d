/*
 * Shows the daily plans of the current login as a table and decides, in DailyPageRules, what a new
 * plan holds and when a new batch may be arranged. A change in the app model or the upload manager
 * leads to reload(), which filters the plans, updates the arrange button and message, and lets
 * reloadRows() match the row widgets to the plans by id. Adding a plan goes another way: addPlan()
 * opens an editor on a fresh draft, and onSheetClosed() drops both when it finishes. The table
 * follows from the model's change signal, not from the editor.
 */
#include "ui/creation/daily_page.h"

#include "model/app_model.h"
#include "platform/file_io.h"
#include "release/fanqie_upload_manager.h"
#include "ui/creation/creation_style.h"
#include "ui/creation/daily_plan_editor.h"
#include "ui/creation/daily_plan_row.h"
#include "ui/shell/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace DailyPageRules {

// Falls back step by step, so a draft comes out even without an account or musician: their ids are
// then empty, signing is personal, and the editor shows its prompt row for the musician.
DailyMusicPlan makeDailyDraft(const AppModel& app, const FanqieUploadManager& manager)
{
    const QList<FanqieAccount>& accounts = manager.accounts.get();
    const QString selectedID = manager.selectedAccountID;
    auto account = std::find_if(
        accounts.cbegin(), accounts.cend(), [&selectedID](const FanqieAccount& a) { return a.id == selectedID; });
    if (account == accounts.cend())
        account = accounts.cbegin();
    // With an empty account list the iterator still equals cend() after the fallback, so it may be
    // dereferenced only behind this flag.
    const bool hasAccount = account != accounts.cend();

    std::optional<FanqieMusician> musician;
    if (hasAccount && account->musicians && !account->musicians->isEmpty()) {
        const QList<FanqieMusician>& list = *account->musicians;
        const auto own = std::find_if(
            list.cbegin(), list.cend(), [&account](const FanqieMusician& m) { return m.id == account->musicianID; });
        musician = own == list.cend() ? list.first() : *own;
    }

    const QList<Inspiration>& themes
        = app.selectedInspirationItems->isEmpty() ? app.inspirations.get() : app.selectedInspirationItems.get();
    QList<ReferenceSong> references;
    for (const Inspiration& theme : themes)
        references.append({theme.id, theme.title, theme.direction});

    DailyMusicPlan plan;
    plan.id = FileIO::newUuid();
    plan.accountID = hasAccount ? account->id : QString();
    plan.musicianID = musician ? musician->id : QString();
    plan.musicianName = musician ? musician->name : QString();
    plan.references = references;
    plan.mode = DailyPlanMode::original;
    plan.outputFolder = app.outputFolder;
    // shownPlans() compares this address with the login, so a plan saved under another one would
    // not appear in the table.
    plan.quorvelEmail = app.loginEmail;
    plan.count = 20;
    plan.hour = 9;
    plan.minute = 0;
    plan.enabled = true;
    plan.autoUpload = true;
    plan.signingIdentity
        = hasAccount ? account->signingIdentity.value_or(SigningIdentity::personal) : SigningIdentity::personal;
    plan.signingCompany = hasAccount ? account->signingCompany : std::nullopt;
    plan.vocalGender = app.vocalGender.get();
    plan.mv = app.mv.get();
    plan.model = app.model.get();
    plan.negativeTags = app.negativeTags.get();
    return plan;
}

QList<DailyMusicPlan> shownPlans(const QList<DailyMusicPlan>& plans, const QString& loginEmail)
{
    QList<DailyMusicPlan> shown;
    std::copy_if(plans.cbegin(), plans.cend(), std::back_inserter(shown),
        [&loginEmail](const DailyMusicPlan& plan) { return plan.quorvelEmail == loginEmail; });
    return shown;
}

// Takes the filtered list, not the stored one, so that an enabled plan of another login does not
// switch the button on.
bool canArrange(const AppModel& app, const QList<DailyMusicPlan>& shown)
{
    return !app.dailyRunning && !app.creativeBusy && !app.isRunning && app.isAuthenticated
        && std::any_of(shown.cbegin(), shown.cend(), [](const DailyMusicPlan& plan) { return plan.enabled; });
}

} // namespace DailyPageRules

// The app model is held by reference and must outlive the page; the upload manager is shared, so
// the page keeps it alive.
DailyPage::DailyPage(AppModel& app, std::shared_ptr<FanqieUploadManager> manager, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_manager(std::move(manager))
{
    setObjectName(u"dailyPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    auto* header = new QVBoxLayout;
    header->setSpacing(14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    auto* title = new QLabel(u"音乐人任务表"_s, this);
    title->setObjectName(u"dailyTitleLabel"_s);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    titles->addWidget(title);
    titles->addWidget(CreationStyle::mutedCaption(
        u"每行安排一个音乐人的任务。默认手动执行，可单独开启每日定时。"_s, u"dailyIntroLabel"_s, this));
    header->addLayout(titles);

    auto* commands = new QHBoxLayout;
    QPushButton* artists = CreationStyle::button(u"账号与艺人管理"_s, ButtonKind::Bordered, u"accountsButton"_s, this);
    connect(artists, &QPushButton::clicked, this, [this] { emit pageRequested(u"artists"_s); });
    QPushButton* add = CreationStyle::button(u"＋ 添加艺人任务"_s, ButtonKind::Bordered, u"addPlanButton"_s, this);
    connect(add, &QPushButton::clicked, this, &DailyPage::addPlan);
    QPushButton* startAll
        = CreationStyle::button(u"执行选中任务"_s, ButtonKind::Bordered, u"startSelectedButton"_s, this);
    connect(startAll, &QPushButton::clicked, this, [this] { m_app.startAllDailyPlans(); });
    m_arrange = CreationStyle::button(u"选中任务安排新一批"_s, ButtonKind::Prominent, u"arrangeButton"_s, this);
    connect(m_arrange, &QPushButton::clicked, this, [this] { m_app.arrangeSelectedNewBatches(*m_manager); });
    for (QPushButton* button : {artists, add, startAll, m_arrange})
        commands->addWidget(button);
    commands->addStretch(1);
    header->addLayout(commands);
    layout->addLayout(header);

    auto* table = new QFrame(this);
    table->setObjectName(u"planTable"_s);
    table->setStyleSheet(u"QFrame#planTable { background: %1; border: 1px solid %2; border-radius: 14px; }"_s.arg(
        Theme::panel().name(), Theme::line().name()));
    m_table = table;
    m_tableLayout = new QVBoxLayout(table);
    m_tableLayout->setContentsMargins(1, 1, 1, 1); // inside the outline
    m_tableLayout->setSpacing(0);
    m_empty = CreationStyle::mutedCaption(u"暂无任务。点击添加艺人任务安排歌曲。"_s, u"emptyTableLabel"_s, table);
    m_empty->setContentsMargins(32, 32, 32, 32);
    // Stays at index 0 of the table layout for good; reloadRows() clears from index 1 and merely
    // hides or shows this label.
    m_tableLayout->addWidget(m_empty);
    layout->addWidget(table);

    m_message = CreationStyle::mutedCaption(QString(), u"dailyMessageLabel"_s, this);
    layout->addWidget(m_message);
    layout->addWidget(CreationStyle::mutedCaption(
        u"每首生成两个版本。各账号独立登录，任务绑定艺人ID；电脑需开机且软件运行。默认跳过已用题材；用完后暂停并提示补充。清理本地缓存不会重置去重历史。已有批次保持原数量；继续执行只处理未完成的步骤。"_s,
        u"dailyFootnoteLabel"_s, this));
    layout->addStretch(1);

    connect(&m_app, &ModelObject::changed, this, &DailyPage::reload);
    connect(m_manager.get(), &ModelObject::changed, this, &DailyPage::reload);
    // Comes last because reload() uses the button, table and message label created above.
    reload();
}

DailyMusicPlan DailyPage::makeDailyDraft() const
{
    return DailyPageRules::makeDailyDraft(m_app, *m_manager);
}

DailyPlanEditor* DailyPage::addSheet() const
{
    return m_sheet;
}

// Relies on reloadRows() having left a row in m_rows for each id in m_shownIDs.
QList<DailyPlanTableRow*> DailyPage::rows() const
{
    QList<DailyPlanTableRow*> shown;
    for (const QString& id : m_shownIDs)
        shown.append(m_rows.value(id));
    return shown;
}

void DailyPage::addPlan()
{
    // One add sheet at a time: a second request while it is open would replace the draft that
    // editingDailyPlan() reports.
    if (m_sheet)
        return;
    m_editingDailyPlan = makeDailyDraft();
    // The editor takes the plan by value, so edits in the sheet do not reach m_editingDailyPlan.
    m_sheet = new DailyPlanEditor(m_app, *m_manager, *m_editingDailyPlan, this);
    connect(m_sheet, &QDialog::finished, this, &DailyPage::onSheetClosed);
    // open() returns at once, unlike exec(); the result arrives through the finished signal
    // connected above.
    m_sheet->open();
}

void DailyPage::onSheetClosed()
{
    // Deleted later because this runs inside the sheet's own finished signal, and
    // DailyPlanEditor::save() has yet to return from accept().
    if (m_sheet)
        m_sheet->deleteLater();
    // Cleared now, not when the deletion happens, so addPlan() can open a new sheet straight away.
    m_sheet = nullptr;
    m_editingDailyPlan.reset();
}

void DailyPage::reload()
{
    const QList<DailyMusicPlan> shown = DailyPageRules::shownPlans(m_app.dailyPlans, m_app.loginEmail);
    m_arrange->setEnabled(DailyPageRules::canArrange(m_app, shown));
    reloadRows(shown);
    m_message->setText(m_app.dailyMessage);
}

// Works in two steps: first create, update or drop row widgets by plan id, then rebuild the layout
// if the ids or their order changed. Existing rows are kept, since they hold a draft and perhaps
// an open sheet.
void DailyPage::reloadRows(const QList<DailyMusicPlan>& shown)
{
    QStringList ids;
    for (const DailyMusicPlan& plan : shown)
        ids.append(plan.id);

    // Rows of plans that are gone go, with their sheets.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        // Hidden at once, as deleteLater() waits for the event loop and the row would stay visible
        // until then.
        it.value()->hide();
        it.value()->deleteLater();
        it = m_rows.erase(it);
    }
    for (const DailyMusicPlan& plan : shown) {
        if (DailyPlanTableRow* row = m_rows.value(plan.id))
            row->setPlan(plan);
        else
            m_rows.insert(plan.id, new DailyPlanTableRow(m_app, m_manager, plan, m_table));
    }

    // Changed plan contents were handled by setPlan() above. Only a new, missing or moved id gets
    // here: [a, b] turning into [b, a] rebuilds the layout with the same two row widgets.
    if (ids != m_shownIDs) {
        m_shownIDs = ids;
        // Deletes the layout items, not the widgets they hold: rows are reused below and old
        // dividers are disposed of separately.
        while (m_tableLayout->count() > 1)
            delete m_tableLayout->takeAt(1);
        for (QWidget* divider : std::as_const(m_dividers)) {
            divider->hide();
            divider->deleteLater();
        }
        m_dividers.clear();
        // A divider follows each row, so two plans leave five items in the layout: the empty
        // label, row, divider, row, divider.
        for (const QString& id : std::as_const(ids)) {
            m_tableLayout->addWidget(m_rows.value(id));
            auto* divider = new QFrame(m_table);
            divider->setObjectName(u"planDivider"_s);
            divider->setFixedHeight(1);
            divider->setStyleSheet(u"background: %1; border: none;"_s.arg(Theme::line().name()));
            m_tableLayout->addWidget(divider);
            m_dividers.append(divider);
        }
    }
    m_empty->setVisible(ids.isEmpty());
}
