/*
 * Builds the settings window as a scrolling form of five sections and keeps its widgets and the
 * application model in step. User edits go from a widget's signal straight into the model, and the
 * model's changed signal leads back to reload, which copies the model's values into the widgets.
 * That loop settles because the handlers either listen to signals sent only for user edits or
 * compare before writing. The cleanup days, the record checkbox and the previewed plan are held by
 * the view instead. Cleaning runs from a fresh preview through a confirmation to the deletion,
 * then previews again.
 */
#include "ui/shell/settings_view.h"

#include "model/app_model.h"
#include "platform/qt_translations.h"
#include "platform/user_defaults.h"
#include "ui/creation/creation_style.h"
#include "ui/shell/confirmation.h"
#include "ui/shell/theme.h"
#include "ui/shell/view_tasks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The constructor reads this key and previewCleanup writes it, so a change here loses the number
// of days users have stored.
const QString retentionKey = u"cleanupRetentionDays"_s;

// Makes a wrapping note at 0.85 of the label's font size, so 10 points become 8.5, in the muted
// placeholder colour. Callers that show results set the colour role back to WindowText.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The layout installs itself on the box. The section builders rely on it being a QVBoxLayout, as
// they static_cast box->layout() to that type to add nested layouts.
QGroupBox* section(const QString& title, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    new QVBoxLayout(box);
    return box;
}

// Selects the entry whose item data equals the value. findData gives -1 for an unknown value, and
// the present selection then stays.
void selectData(QComboBox* combo, const QString& value)
{
    const int index = combo->findData(value);
    if (index >= 0 && combo->currentIndex() != index)
        combo->setCurrentIndex(index);
}

} // namespace

namespace CleanupTexts {

bool validDays(qint64 days)
{
    return days >= 0 && days <= 36500;
}

QString summary(const CacheCleanupPlan& plan)
{
    // All four values go into one arg call, so text already put in is not searched for further %
    // markers. A plan with 12 records, 30 files and 4 skipped reads "可清理 12 条记录 / 30 个文件 ·
    // <size>；保护或跳过 4 条".
    return u"可清理 %1 条记录 / %2 个文件 · %3；保护或跳过 %4 条"_s.arg(QString::number(plan.records.size()),
        QString::number(plan.files.size()), shownDataSize(plan.bytes), QString::number(plan.skipped));
}

} // namespace CleanupTexts

SettingsView::SettingsView(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"settingsView"_s);
    setWindowTitle(u"设置"_s);
    setMinimumSize(520, 440);
    Theme::applyTo(this);
    // Must come before buildCleanupSection, which writes the number into the days field. Without a
    // stored number the member's default of 7 stays. The range is not checked here but in
    // previewCleanup.
    if (const std::optional<qint64> stored = app.environment().defaults->integer(retentionKey))
        m_cleanupDays = *stored;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"settingsScrollArea"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll);
    form->setObjectName(u"settingsForm"_s);
    auto* layout = new QVBoxLayout(form);
    // The builders create their boxes as children of the view; adding them to this layout moves
    // them under the form, so they scroll with it.
    layout->addWidget(buildAccountSection());
    layout->addWidget(buildLyricSection());
    layout->addWidget(buildArrangementSection());
    layout->addWidget(buildBatchSection());
    layout->addWidget(buildCleanupSection());
    layout->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    auto* closing = new QHBoxLayout;
    closing->addStretch(1);
    QPushButton* save
        = CreationStyle::button(u"保存设置"_s, CreationStyle::ButtonKind::Prominent, u"saveSettingsButton"_s, this);
    save->setDefault(true);
    save->setAutoDefault(true);
    connect(save, &QPushButton::clicked, this, [this] { m_app.saveSettings(); });
    closing->addWidget(save);
    outer->addLayout(closing);

    // Connected only after every section is built, because reload dereferences the widgets the
    // builders create. The direct call after it fills them for the first time.
    connect(&m_app, &ModelObject::changed, this, &SettingsView::reload);
    reload();
}

QWidget* SettingsView::buildAccountSection()
{
    QGroupBox* box = section(u"接口"_s, this);
    box->setObjectName(u"accountSection"_s);
    m_account = new QLabel(box);
    m_account->setObjectName(u"accountLabel"_s);
    box->layout()->addWidget(m_account);

    auto* row = new QHBoxLayout;
    QPushButton* refresh
        = CreationStyle::button(u"刷新积分"_s, CreationStyle::ButtonKind::Bordered, u"refreshBalanceButton"_s, box);
    connect(refresh, &QPushButton::clicked, this, [this] { m_app.verifyLogin(); });
    QPushButton* logout
        = CreationStyle::button(u"退出登录"_s, CreationStyle::ButtonKind::Bordered, u"logoutButton"_s, box);
    connect(logout, &QPushButton::clicked, this, [this] { m_app.logout(); });
    m_balance = new QLabel(box);
    m_balance->setObjectName(u"balanceLabel"_s);
    m_balance->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(refresh);
    row->addWidget(logout);
    row->addWidget(m_balance, 1);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(row);

    auto* picker = new QFormLayout;
    m_mv = new QComboBox(box);
    m_mv->setObjectName(u"mvCombo"_s);
    m_mv->addItem(u"V6 · 标准（chirp-hawk）"_s, u"chirp-hawk"_s);
    m_mv->addItem(u"V6 · Wild（chirp-hawk-wild）"_s, u"chirp-hawk-wild"_s);
    m_mv->addItem(u"V6 · Mini（chirp-goose）"_s, u"chirp-goose"_s);
    // The activated signal is sent for a user's choice only, so selectData in reload can move the
    // selection without writing back to the model. The item data, not the visible text, is what
    // the model stores.
    connect(m_mv, &QComboBox::activated, this, [this](int index) { m_app.mv = m_mv->itemData(index).toString(); });
    picker->addRow(u"Suno 版本"_s, m_mv);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(picker);
    return box;
}

QWidget* SettingsView::buildLyricSection()
{
    QGroupBox* box = section(u"歌词模型"_s, this);
    auto* picker = new QFormLayout;
    m_template = new QComboBox(box);
    m_template->setObjectName(u"lyricTemplateCombo"_s);
    // Listens to activated for the same reason as the version combo: reload clears and refills
    // this list, and neither step may overwrite the chosen preset id.
    connect(m_template, &QComboBox::activated, this,
        [this](int index) { m_app.lyricTemplateID = m_template->itemData(index).toString(); });
    picker->addRow(u"歌词预设"_s, m_template);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(picker);
    box->layout()->addWidget(caption(
        u"系统推荐使用五段原创结构；其他预设使用后台配置的歌词结构与风格，自动同步。Suno 编曲提示词独立设置。"_s, box));
    auto* row = new QHBoxLayout;
    QPushButton* refresh = CreationStyle::button(
        u"刷新歌词模板"_s, CreationStyle::ButtonKind::Bordered, u"refreshTemplatesButton"_s, box);
    connect(refresh, &QPushButton::clicked, this, [this] { m_app.refreshLyricTemplates(true); });
    m_templateMessage = caption(QString(), box);
    m_templateMessage->setObjectName(u"lyricTemplateMessageLabel"_s);
    row->addWidget(refresh);
    row->addWidget(m_templateMessage, 1);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(row);
    return box;
}

QWidget* SettingsView::buildArrangementSection()
{
    QGroupBox* box = section(u"Suno 编曲提示词"_s, this);
    box->layout()->addWidget(caption(u"下面的编曲描述将用于Quorvel音乐生成，可随时修改。"_s, box));
    auto* picker = new QFormLayout;
    m_vocal = new QComboBox(box);
    m_vocal->setObjectName(u"vocalGenderCombo"_s);
    m_vocal->addItem(u"自动"_s, u"auto"_s);
    m_vocal->addItem(u"男声"_s, u"male"_s);
    m_vocal->addItem(u"女声"_s, u"female"_s);
    connect(m_vocal, &QComboBox::activated, this,
        [this](int index) { m_app.vocalGender = m_vocal->itemData(index).toString(); });
    picker->addRow(u"演唱声线"_s, m_vocal);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(picker);
    box->layout()->addWidget(caption(u"声线是生成提示，最终演唱效果由音乐模型决定。"_s, box));
    m_style = new QPlainTextEdit(box);
    m_style->setObjectName(u"styleEdit"_s);
    m_style->setMinimumHeight(90);
    m_style->setMaximumHeight(140);
    // textChanged is also sent when reload calls setPlainText. The comparison ends that round
    // trip, since the text then already equals the model's.
    connect(m_style, &QPlainTextEdit::textChanged, this, [this] {
        if (m_style->toPlainText() != m_app.style.get())
            m_app.style = m_style->toPlainText();
    });
    box->layout()->addWidget(m_style);
    m_negative = new QLineEdit(box);
    m_negative->setObjectName(u"negativeTagsField"_s);
    m_negative->setPlaceholderText(u"排除提示词（negative_tags，可留空）"_s);
    // textEdited, unlike textChanged, is not sent for setText, so this handler needs no
    // comparison.
    connect(m_negative, &QLineEdit::textEdited, this, [this](const QString& text) { m_app.negativeTags = text; });
    box->layout()->addWidget(m_negative);
    return box;
}

QWidget* SettingsView::buildBatchSection()
{
    QGroupBox* box = section(u"批量提交"_s, this);
    auto* row = new QHBoxLayout;
    m_intervalLabel = new QLabel(box);
    m_intervalLabel->setObjectName(u"submitIntervalLabel"_s);
    m_interval = new QSpinBox(box);
    m_interval->setObjectName(u"submitIntervalSpin"_s);
    m_interval->setRange(0, 60);
    m_interval->setSingleStep(1);
    // valueChanged is also sent for the setValue call in reload, so a value the model already
    // holds is not assigned again.
    connect(m_interval, &QSpinBox::valueChanged, this, [this](int value) {
        if (value != m_app.submitInterval.get())
            m_app.submitInterval = value;
    });
    row->addWidget(m_intervalLabel, 1);
    row->addWidget(m_interval);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(row);
    box->layout()->addWidget(caption(u"提交后立即进入后台轮询，不等待上一首生成完成。"_s, box));
    return box;
}

QWidget* SettingsView::buildCleanupSection()
{
    QGroupBox* box = section(u"本机素材与记录清理"_s, this);
    box->setObjectName(u"cleanupSection"_s);
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    layout->addWidget(caption(
        u"按任务完成时间清除下载的歌曲、封面、歌词及本地记录。保留选题去重历史、账号登录和网站记录；正在生成及待发行素材自动跳过。"_s,
        box));

    auto* presets = new QHBoxLayout;
    const QList<std::pair<QString, qint64>> choices {
        {u"三天前"_s, 3}, {u"一周前"_s, 7}, {u"一月前"_s, 30}, {u"全部已完成素材"_s, 0}};
    // Matched to the choices by index, so both lists must keep the same length and order;
    // names.at(i) would fail on a shorter list.
    const QStringList names {u"threeDaysButton"_s, u"oneWeekButton"_s, u"oneMonthButton"_s, u"allFinishedButton"_s};
    for (qsizetype i = 0; i < choices.size(); ++i) {
        QPushButton* button
            = CreationStyle::button(choices.at(i).first, CreationStyle::ButtonKind::Bordered, names.at(i), box);
        const qint64 days = choices.at(i).second;
        // A preset puts its number in the field and previews at once, which also stores it as the
        // remembered number of days. It deletes nothing.
        connect(button, &QPushButton::clicked, this, [this, days] {
            setDays(days);
            previewCleanup();
        });
        presets->addWidget(button);
    }
    layout->addLayout(presets);

    auto* daysRow = new QHBoxLayout;
    daysRow->addWidget(new QLabel(u"清理多少天前"_s, box));
    m_days = new QLineEdit(box);
    m_days->setObjectName(u"cleanupDaysField"_s);
    m_days->setPlaceholderText(u"天数"_s);
    m_days->setFixedWidth(80);
    m_days->setText(studioLocale().toString(m_cleanupDays));
    connect(m_days, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        // toLongLong reads the number by the locale's rules and reports failure through ok. Range
        // is left to previewCleanup: "40000" is accepted here and turned down there, while "abc"
        // after 7 leaves 7 in force.
        const qint64 days = studioLocale().toLongLong(text.trimmed(), &ok);
        if (ok)
            m_cleanupDays = days; // an unreadable entry keeps the last number, as a number field does
    });
    daysRow->addWidget(m_days);
    daysRow->addWidget(new QLabel(u"天（0 表示全部）"_s, box));
    daysRow->addStretch(1);
    layout->addLayout(daysRow);

    m_removeRecords = new QCheckBox(u"同时清除本地生成记录"_s, box);
    m_removeRecords->setObjectName(u"removeRecordsCheck"_s);
    m_removeRecords->setChecked(m_removeCleanupRecords);
    connect(m_removeRecords, &QCheckBox::toggled, this, [this](bool on) { m_removeCleanupRecords = on; });
    layout->addWidget(m_removeRecords);

    auto* actions = new QHBoxLayout;
    QPushButton* preview = CreationStyle::button(
        u"统计可清理空间"_s, CreationStyle::ButtonKind::Bordered, u"previewCleanupButton"_s, box);
    connect(preview, &QPushButton::clicked, this, [this] { previewCleanup(); });
    m_clean
        = CreationStyle::button(u"清理所选范围"_s, CreationStyle::ButtonKind::Bordered, u"performCleanupButton"_s, box);
    // Cleaning always previews first, so the plan to be confirmed belongs to the days now entered
    // and not to an earlier preview.
    connect(m_clean, &QPushButton::clicked, this, [this] { previewCleanup([this] { askToClean(); }); });
    actions->addWidget(preview);
    actions->addWidget(m_clean);
    actions->addStretch(1);
    layout->addLayout(actions);

    m_summary = caption(QString(), box);
    m_summary->setObjectName(u"cleanupSummaryLabel"_s);
    // Undoes the muted colour from caption, as this line shows a result and not a hint.
    m_summary->setForegroundRole(QPalette::WindowText);
    layout->addWidget(m_summary);
    m_cleanupMessage = caption(QString(), box);
    m_cleanupMessage->setObjectName(u"cleanupMessageLabel"_s);
    m_cleanupMessage->setForegroundRole(QPalette::WindowText);
    layout->addWidget(m_cleanupMessage);
    return box;
}

void SettingsView::setDays(qint64 days)
{
    // Sets the number and the text together. setText does not send textEdited, so the member has
    // to be assigned here as well.
    m_cleanupDays = days;
    m_days->setText(studioLocale().toString(days));
}

void SettingsView::previewCleanup(std::function<void()> then)
{
    // An invalid number ends here without running `then`, so the clean button never gets as far as
    // its question. The old plan is dropped so that its summary cannot stand beside the error, and
    // previewFinished is sent before this method returns.
    if (!CleanupTexts::validDays(m_cleanupDays)) {
        m_app.cleanupMessage = u"请输入0至36500的整数天数"_s;
        m_cleanupPreview.reset();
        reload();
        Q_EMIT previewFinished();
        return;
    }
    // The days are remembered as soon as they pass the check, whether or not the preview succeeds
    // and without waiting for the save button.
    m_app.environment().defaults->setInteger(retentionKey, m_cleanupDays);
    whenSettled(m_app.previewCacheCleanup(m_cleanupDays), this,
        [this, then = std::move(then)](const ViewOutcome<CacheCleanupPlan>& outcome) {
            // Success replaces the plan, failure drops it and leaves a message instead.
            if (outcome.value) {
                m_cleanupPreview = *outcome.value;
            } else {
                m_app.cleanupMessage = AppModel::publicText(outcome.error);
                m_cleanupPreview.reset();
            }
            // The plan belongs to the view, not the model, so setting it sends no changed signal
            // and the summary has to be refreshed by hand.
            reload();
            // Runs after a failed preview too; askToClean copes with that by checking for a plan.
            if (then)
                then();
            Q_EMIT previewFinished();
        });
}

void SettingsView::askToClean()
{
    // Without a plan, or with one that holds no records, there is nothing to confirm and no
    // question appears.
    if (!m_cleanupPreview || m_cleanupPreview->records.isEmpty())
        return;
    Confirmation::ask(this, u"确认清除本机素材？"_s,
        u"歌曲、歌词与封面文件将从本机删除，无法通过软件恢复。网站记录和选题去重历史保留。"_s, u"确认清除"_s, [this] {
            // Checked again on confirmation, because a later preview that failed or was turned
            // down would have reset the plan since the question was asked.
            if (!m_cleanupPreview)
                return;
            // The checkbox counts as it stands at confirmation. The preview that follows recounts
            // what is left and passes no `then`, so it does not ask again.
            whenSettled(m_app.performCacheCleanup(*m_cleanupPreview, m_removeCleanupRecords), this,
                [this](const ViewOutcome<std::monostate>&) { previewCleanup(); });
        });
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each show event refreshes the presets with the same call as the refresh button, so a
    // reopened window does not depend on the user pressing it.
    m_app.refreshLyricTemplates(true);
}

// Copies the model into the widgets and may run at any time, also while the user types, so the
// editable fields are touched only where they differ. The cleanup days field is left out: only the
// constructor and setDays write its text.
void SettingsView::reload()
{
    m_account->setText(u"当前账号："_s + m_app.loginEmail.get());
    m_balance->setText(m_app.balanceText);
    selectData(m_mv, m_app.mv);

    // The preset list follows the catalogue; rebuilt only when it changed.
    QStringList ids;
    for (const LyricStyleTemplate& t : m_app.lyricTemplates.get())
        ids.append(t.id);
    QStringList shown;
    for (int i = 0; i < m_template->count(); ++i)
        shown.append(m_template->itemData(i).toString());
    // Ids are compared in order, so a catalogue that is merely rearranged also rebuilds the list.
    if (ids != shown) {
        m_template->clear();
        for (const LyricStyleTemplate& t : m_app.lyricTemplates.get())
            m_template->addItem(t.name, t.id);
    }
    // Has to follow the rebuild, since clear() drops the selection.
    selectData(m_template, m_app.lyricTemplateID);
    m_templateMessage->setText(m_app.lyricTemplateMessage);

    selectData(m_vocal, m_app.vocalGender);
    // setPlainText resets the cursor and the undo history, so it must not run for text the user
    // has just typed.
    if (m_style->toPlainText() != m_app.style.get())
        m_style->setPlainText(m_app.style);
    if (m_negative->text() != m_app.negativeTags.get())
        m_negative->setText(m_app.negativeTags);
    m_intervalLabel->setText(u"提交间隔 %1 秒（0 为最快）"_s.arg(m_app.submitInterval.get()));
    // Clamped while still 64 bits wide, so the cast to int cannot overflow: a model value of 90 is
    // shown as 60. If that moves the box, its valueChanged handler writes the 60 back to the
    // model.
    if (m_interval->value() != m_app.submitInterval.get())
        m_interval->setValue(int(std::clamp<qint64>(m_app.submitInterval, 0, 60)));

    m_clean->setEnabled(!m_app.cleanupBusy);
    // The summary shows only while a plan is held, so a dropped plan takes its figures off the
    // screen.
    m_summary->setVisible(m_cleanupPreview.has_value());
    if (m_cleanupPreview)
        m_summary->setText(CleanupTexts::summary(*m_cleanupPreview));
    m_cleanupMessage->setVisible(!m_app.cleanupMessage->isEmpty());
    m_cleanupMessage->setText(m_app.cleanupMessage);
}
