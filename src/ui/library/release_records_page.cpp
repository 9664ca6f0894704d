/*
 * Shows the manager's release jobs as a filtered list of cards below the batch controls, the
 * counters and a single status line. Changes in the manager, the hidden rows or the library all
 * lead to reload, which reads everything again and hands the list its rows; the list calls
 * buildRow for the cards it needs. refreshRows then updates buttons and ticks on the built cards.
 * Cards keep open sections and typed work IDs in the page, so a rebuilt card can restore them. The
 * stopped IDs and the selection bar must be updated before the cards are refreshed, since cards
 * read both.
 */
#include "ui/library/release_records_page.h"

#include "model/app_model.h"
#include "release/fanqie_upload_manager.h"
#include "release/release_support.h"
#include "ui/creation/creation_style.h"
#include "ui/library/hidden_rows.h"
#include "ui/library/library_state.h"
#include "ui/library/record_selection_bar.h"
#include "ui/library/release_account_picker.h"
#include "ui/library/release_record_controls.h"
#include "ui/library/status_line.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/lazy_column.h"
#include "ui/shell/press_guard.h"
#include "ui/shell/theme.h"
#include "ui/shell/workflow_shell.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace ReleaseRecordsTexts {

namespace {
// The filter words are both the labels on the segments and the values matchesFilter compares, so a
// change of wording here stays consistent.
const QString all = u"全部"_s;
const QString running = u"进行中"_s;
const QString released = u"已发行"_s;
const QString failed = u"发行失败"_s;
// Serves the badge and the last counter, and is not offered as a filter.
const QString refused = u"预检未通过"_s;
} // namespace

// The order is that of the segments on the page, and the first entry is the filter the page starts
// with.
QStringList filterOptions()
{
    return {all, running, released, failed};
}

// The order is that of the counters on the page. The refused count is not a state of its own and
// is added by counters after these.
QStringList counterStates()
{
    return {FanqieJobState::preflightPassed, FanqieJobState::awaitingAuthorization, FanqieJobState::submitted,
        FanqieJobState::inReview, FanqieJobState::published, FanqieJobState::rejected};
}

// Either a hand-set failed mark or one of the listed states is enough. Released jobs are not
// excluded here, so stateWord and the running filter test isReleased themselves.
bool isFailed(const FanqieUploadJob& job)
{
    static const QSet<QString> failureStates {FanqieJobState::retryPending, FanqieJobState::incomplete,
        FanqieJobState::needsCheck, FanqieJobState::uploadInChrome, FanqieJobState::rejected};
    return job.releaseMark == ReleaseMark::failed || failureStates.contains(job.state);
}

bool matchesFilter(const FanqieUploadJob& job, const QString& filter)
{
    if (filter == all)
        return true;
    if (filter == released)
        return job.isReleased();
    if (filter == failed)
        return isFailed(job);
    // Running is what remains when a job is neither released nor failed. A job in review without a
    // failed mark belongs here, while one waiting for a retry does not.
    if (filter == running)
        return !job.isReleased() && !isFailed(job);
    // An unknown filter word matches no job, so the list would be empty.
    return false;
}

// Keeps the order of the jobs. reload also uses it alone, to tell an empty history from a filter
// that matches nothing.
QList<FanqieUploadJob> notHidden(const QList<FanqieUploadJob>& jobs, const QSet<QString>& hiddenIDs)
{
    QList<FanqieUploadJob> kept;
    for (const FanqieUploadJob& job : jobs) {
        if (!hiddenIDs.contains(job.id))
            kept.append(job);
    }
    return kept;
}

QList<FanqieUploadJob> filteredReleaseHistory(
    const QList<FanqieUploadJob>& jobs, const QSet<QString>& hiddenIDs, const QString& filter)
{
    QList<FanqieUploadJob> kept = notHidden(jobs, hiddenIDs);
    kept.removeIf([&filter](const FanqieUploadJob& job) { return !matchesFilter(job, filter); });
    return kept;
}

// The first matching case wins, so the order matters: released comes before any failure, and a
// preflight refusal before the general failure text, which would otherwise show the state instead.
StateWord stateWord(const FanqieUploadJob& job)
{
    if (job.isReleased())
        return {released, Tone::Released};
    // The finding itself is in the detail below; the badge says where the version stopped.
    if (job.refusedAtPreflight())
        return {refused, Tone::Failed};
    // The state is added to say which failure it was: a rejected job reads "发行失败 · 未通过".
    if (isFailed(job))
        return {failed + u" · "_s + job.state, Tone::Failed};
    return {job.state, Tone::Plain};
}

QString detailCaption(const FanqieUploadJob& job)
{
    const QString musician = job.musicianName.value_or(QString());
    QString detail = job.detail;
    // The stored detail is compared as a whole with the logout text, and a match is replaced by
    // the hint on how to go on. After a site failure the detail is kept and the hint is appended,
    // since the reason still matters.
    if (!job.isReleased() && job.detail == ReleaseSupport::stoppedByLogoutDetail)
        detail = ReleaseSupport::continueStoppedText;
    else if (FanqieUploadManager::stoppedBySiteFailure(job))
        detail += u"；"_s + ReleaseSupport::continueAfterFailureText;
    // A missing name and an empty one look the same here, and both show "待指定".
    return detail + u" · 音乐人："_s + (musician.isEmpty() ? u"待指定"_s : musician);
}

// Returns one text for each counter state, such as "审核中 2", and then the refused count. The page
// has as many labels as this list has entries and fills them by index, so both must change
// together.
QStringList counters(const QList<FanqieUploadJob>& jobs)
{
    QStringList texts;
    for (const QString& state : counterStates()) {
        const auto n = std::count_if(
            jobs.cbegin(), jobs.cend(), [&state](const FanqieUploadJob& job) { return job.state == state; });
        texts.append(state + u' ' + QString::number(n));
    }
    // Refusal is asked of the job itself and not read from its state, so this count is taken
    // separately from the loop above.
    const auto refusedCount = std::count_if(
        jobs.cbegin(), jobs.cend(), [](const FanqieUploadJob& job) { return job.refusedAtPreflight(); });
    texts.append(refused + u' ' + QString::number(refusedCount));
    return texts;
}

// Stopped versions take priority over ready ones. With 5 ready and 2 stopped the button reads
// "继续执行 · 2 首", which matches what startBatch does when pressed; with none stopped it offers a new
// batch of 5.
QString startLabel(qint64 readyCount, qint64 stoppedCount)
{
    if (stoppedCount > 0)
        return u"继续执行 · "_s + QString::number(stoppedCount) + u" 首"_s;
    return u"一键开始批量上传 · "_s + QString::number(readyCount) + u" 首"_s;
}

QString batchCaption(const QString& progress, bool keepSignPage)
{
    // Progress replaces the standing explanation, which returns as soon as the text is empty.
    if (!progress.isEmpty())
        return progress;
    return u"自动上传、核对合同并确认签署；合同生成中即完成，"_s
        + (keepSignPage ? u"页面保留。"_s : u"关闭本批发行页面。"_s);
}

// Being stopped stands in for an uploadable state, but it does not override the other two
// conditions: a busy manager or a released job still blocks the retry.
bool canRetry(const FanqieUploadJob& job, bool working, bool stopped)
{
    return !working && !job.isReleased() && (stopped || FanqieUploadManager::uploadableStates().contains(job.state));
}

// The job would be given the current artist, so an empty artist leaves nothing to assign.
bool canAssignMusician(const FanqieUploadJob& job, bool working, const QString& artist)
{
    return !artist.isEmpty() && !working && FanqieUploadManager::uploadableStates().contains(job.state);
}

} // namespace ReleaseRecordsTexts

namespace {

// The page's status texts, in the order StatusLine::current is given them.
constexpr qsizetype summaryLine = 0;
constexpr qsizetype progressLine = 1;
constexpr qsizetype managerLine = 2;
constexpr qsizetype libraryLine = 3;

QColor toneColour(ReleaseRecordsTexts::Tone tone)
{
    switch (tone) {
    case ReleaseRecordsTexts::Tone::Released:
        return Theme::mint();
    case ReleaseRecordsTexts::Tone::Failed:
        return QColor(0xff, 0x95, 0x00); // the system orange
    case ReleaseRecordsTexts::Tone::Plain:
        break;
    }
    return Theme::muted();
}

QWidget* card(const QString& name, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    surface(widget);
    return widget;
}

} // namespace

//! One job as a card; rebuilt when the job changes, refreshed when only the manager's flags do.
class ReleaseJobCard : public QWidget
{
public:
    // The card works from its own copy of the job and reads shared page state through m_page.
    // Later changes of the job reach the screen through a new card, not through this one.
    ReleaseJobCard(FanqieReleaseRecordsPage& page, const FanqieUploadJob& job, QWidget* parent)
        : QWidget(parent)
        , m_page(page)
        , m_job(job)
    {
        setObjectName(u"releaseJobCard"_s);
        setProperty("qvJobID", job.id);
        surface(this);
        auto* stack = new QVBoxLayout(this);
        stack->setSpacing(10);

        // Versions are counted from zero in the job and from one on screen, so version 0 reads "版本
        // 1".
        const QString name = job.title + u" · 版本 "_s + QString::number(job.version + 1);
        auto* top = new QHBoxLayout;
        m_check = new QCheckBox(this);
        m_check->setObjectName(u"selectJobCheckBox"_s);
        m_check->setAccessibleName(u"选择 "_s + job.title + u" 版本 "_s + QString::number(job.version + 1));
        // The bar holds the selection under the job's ID. It therefore survives a rebuild of the
        // card, and refresh reads it back from there.
        connect(m_check, &QCheckBox::toggled, this,
            [this](bool on) { m_page.m_bar->setSelected(m_job.id, on); });
        top->addWidget(m_check);
        auto* headline = new QLabel(name, this);
        headline->setObjectName(u"jobHeadlineLabel"_s);
        // Without plain text, a song title containing markup could be rendered as rich text.
        headline->setTextFormat(Qt::PlainText);
        QFont bold = headline->font();
        bold.setWeight(QFont::DemiBold);
        headline->setFont(bold);
        headline->setStyleSheet(u"color: %1;"_s.arg(Theme::ink().name()));
        top->addWidget(headline, 1);
        const ReleaseRecordsTexts::StateWord word = ReleaseRecordsTexts::stateWord(job);
        QLabel* state = CreationStyle::caption(word.text, toneColour(word.tone), u"jobStateLabel"_s, this);
        state->setWordWrap(false);
        state->setProperty("qvTone", int(word.tone));
        top->addWidget(state);
        stack->addLayout(top);

        m_section = disclosureToggle(u"发行资料与官网核对"_s, u"recordSectionButton"_s, this);
        stack->addWidget(m_section, 0, Qt::AlignLeft);
        m_sectionBody = new QWidget(this);
        m_sectionBody->setObjectName(u"recordSectionBody"_s);
        m_sectionLayout = new QVBoxLayout(m_sectionBody);
        m_sectionLayout->setContentsMargins(18, 0, 0, 0);
        stack->addWidget(m_sectionBody);
        // Connected before the stored state is applied, so that opening a remembered section runs
        // through the same handler as a click.
        connect(m_section, &QToolButton::toggled, this, [this](bool open) {
            if (open)
                m_page.m_openSections.insert(m_job.id);
            else
                m_page.m_openSections.remove(m_job.id);
            showSection(open);
        });
        m_section->setChecked(m_page.m_openSections.contains(job.id));
        // A toggle that stays unchecked emits nothing, so the closed case needs this call to hide
        // the body. For an open section it is a harmless second call, as the controls are built
        // only once.
        showSection(m_section->isChecked());

        stack->addWidget(
            CreationStyle::mutedCaption(ReleaseRecordsTexts::detailCaption(job), u"jobDetailLabel"_s, this));

        auto* buttons = new FlowLayout;
        m_retry = CreationStyle::button(u"重试发行"_s, ButtonKind::Prominent, u"retryReleaseButton"_s, this);
        m_assign = CreationStyle::button(u"指定当前音乐人"_s, ButtonKind::Bordered, u"assignMusicianButton"_s, this);
        m_cancel = CreationStyle::button(u"取消未开始的发行"_s, ButtonKind::Bordered, u"cancelReleaseButton"_s, this);
        CreationStyle::setButtonLook(m_cancel, ButtonKind::Bordered, Theme::muted());
        const std::shared_ptr<FanqieUploadManager> manager = m_page.m_manager;
        connect(m_retry, &QPushButton::clicked, this, [this, manager] {
            // The two calls take different keys: continuing works on job IDs, whereas a batch
            // start is limited by record ID. The sets are not interchangeable.
            manager->focusedJobID = m_job.id;
            // A stopped version goes on as its batch does: the site is read before anything goes up again.
            if (m_page.m_stoppedIDs.contains(m_job.id))
                manager->continueStoppedReleases(QSet<QString> {m_job.id});
            else
                manager->startBatchUpload(QSet<QString> {m_job.recordID}, std::nullopt);
        });
        connect(m_assign, &QPushButton::clicked, this, [this, manager] { manager->assignCurrentMusician(m_job); });
        connect(m_cancel, &QPushButton::clicked, this, [this, manager] { manager->cancelUnstartedRelease(m_job); });
        buttons->addWidget(m_retry);
        buttons->addWidget(m_assign);
        // Offered only while the job has no lyrics. Once they are added the job differs, and the
        // card built for it leaves this button out.
        if (job.lyrics.isEmpty()) {
            QPushButton* lyrics
                = CreationStyle::button(u"补充歌词"_s, ButtonKind::Bordered, u"chooseLyricsButton"_s, this);
            connect(lyrics, &QPushButton::clicked, this, [this, manager] { manager->chooseLyrics(m_job); });
            buttons->addWidget(lyrics);
        }
        buttons->addWidget(m_cancel);
        stack->addLayout(buttons);
        // The buttons get their first enabled states here, after all the pointers that refresh
        // uses without a test have been set.
        refresh();
    }

    // Updates what depends on the manager's flags, the stopped IDs and the selection. Texts that
    // come from the job are left alone, because a changed job gets a new card.
    void refresh()
    {
        const FanqieUploadManager& manager = *m_page.m_manager;
        const bool working = manager.isWorking;
        const bool retry = ReleaseRecordsTexts::canRetry(m_job, working);
        m_retry->setEnabled(ReleaseRecordsTexts::canRetry(m_job, working, m_page.m_stoppedIDs.contains(m_job.id)));
        // Cancelling does not take into account that a login's end stopped this job, as retrying
        // does. A stopped job outside the uploadable states can thus be retried but not cancelled.
        m_cancel->setEnabled(retry);
        m_assign->setEnabled(ReleaseRecordsTexts::canAssignMusician(m_job, working, manager.artist));
        // Without the blocker, setting the tick would emit toggled and write the selection back to
        // the bar, which could start another refresh from within this one.
        const QSignalBlocker quiet(m_check);
        m_check->setChecked(m_page.m_bar->isSelected(m_job.id));
        // The controls exist only once the section has been opened.
        if (m_controls)
            m_controls->refresh();
    }

private:
    // Builds the controls at the first opening, which spares closed cards the cost. Closing only
    // hides them, so a typed ID stays in its field.
    void showSection(bool open)
    {
        if (open && !m_controls) {
            // The page's stored text fills the bind field, so an ID typed before a rebuild is not
            // lost. A job with no entry yields an empty string.
            m_controls = new FanqieReleaseRecordControls(
                m_page.m_app, m_page.m_manager, m_job, m_page.m_workIDs.value(m_job.id), m_sectionBody);
            FanqieReleaseRecordsPage* page = &m_page;
            // Each edit is stored in the page under the job's ID, because this card and its field
            // may be replaced while the operator is still typing.
            connect(m_controls, &FanqieReleaseRecordControls::workIDEdited, this,
                [page, id = m_job.id](const QString& text) { page->m_workIDs.insert(id, text); });
            m_sectionLayout->addWidget(m_controls);
        }
        m_sectionBody->setVisible(open);
    }

    // Not owned. The card is made for the page's list and relies on the page outliving it.
    FanqieReleaseRecordsPage& m_page;
    FanqieUploadJob m_job;
    QCheckBox* m_check = nullptr;
    QToolButton* m_section = nullptr;
    QWidget* m_sectionBody = nullptr;
    QVBoxLayout* m_sectionLayout = nullptr;
    FanqieReleaseRecordControls* m_controls = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_assign = nullptr;
    QPushButton* m_cancel = nullptr;
};

// Creates the widgets first, then connects the models and loads. The order matters because reload
// writes to nearly all of these widgets without testing them.
FanqieReleaseRecordsPage::FanqieReleaseRecordsPage(AppModel& app, WorkflowShell& shell, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_shell(shell)
    , m_manager(shell.fanqie())
    , m_filter(ReleaseRecordsTexts::filterOptions().constFirst())
{
    setObjectName(u"releaseRecordsPage"_s);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);
    page->addWidget(buildHeader());
    page->addWidget(buildBatchCard());
    page->addWidget(buildStatusCard());

    m_preflightSummary = CreationStyle::mutedCaption(QString(), u"preflightSummaryLabel"_s, this);
    m_message = CreationStyle::mutedCaption(QString(), u"releaseMessageLabel"_s, this);
    m_libraryMessage = CreationStyle::caption(QString(), Theme::mint(), u"releaseLibraryMessageLabel"_s, this);
    page->addWidget(m_preflightSummary);
    page->addWidget(m_message);
    page->addWidget(m_libraryMessage);

    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(0);
    auto* filterLabel = new QLabel(u"发行状态"_s, this);
    filterRow->addWidget(filterLabel);
    filterRow->addSpacing(10);
    // A button group is exclusive by default, so checking one segment unchecks the one before it.
    auto* segments = new QButtonGroup(this);
    for (const QString& option : ReleaseRecordsTexts::filterOptions()) {
        QPushButton* segment = CreationStyle::segment(option, u"releaseFilterSegment"_s, this);
        segment->setAccessibleName(u"发行状态 "_s + option);
        segment->setChecked(option == m_filter);
        segments->addButton(segment);
        connect(segment, &QPushButton::clicked, this, [this, option] {
            // The filter has to be stored before reload, which reads it to choose the rows.
            m_filter = option;
            reload();
        });
        filterRow->addWidget(segment);
        m_filterSegments.append(segment);
    }
    filterRow->addStretch(1);
    page->addLayout(filterRow);

    m_bar = new RecordSelectionBar(HiddenRows::List::Releases, m_shell.hiddenRows(), this);
    // A changed selection affects only the cards' ticks, so the cheaper refresh is enough and the
    // manager is not read again.
    connect(m_bar, &RecordSelectionBar::selectionChanged, this, &FanqieReleaseRecordsPage::refreshRows);
    page->addWidget(m_bar);

    // The list asks for a card by its index, which is valid for m_shown; buildRow relies on the
    // two being in step.
    m_list = new LazyColumn([this](qsizetype index, QWidget* parent) { return buildRow(index, parent); }, 10, this);
    m_list->setObjectName(u"releaseJobList"_s);
    page->addWidget(m_list);

    m_empty = card(u"releaseEmptyCard"_s, this);
    auto* emptyLayout = new QVBoxLayout(m_empty);
    QLabel* emptyText
        = WorkflowShell::emptyState(u"当前账号还没有发行记录。到成品库选择歌曲并启动发行。"_s, m_empty);
    emptyText->setObjectName(u"releaseEmptyLabel"_s);
    emptyLayout->addWidget(emptyText);
    QPushButton* toLibrary
        = CreationStyle::button(u"前往成品库"_s, ButtonKind::Prominent, u"goToLibraryButton"_s, m_empty);
    // Besides changing the page this starts a library scan, so that songs finished in the meantime
    // can be listed.
    connect(toLibrary, &QPushButton::clicked, this, [this] {
        m_shell.setPage(u"library"_s);
        m_app.detach(m_shell.refreshLibrary(), u"成品库扫描"_s);
    });
    emptyLayout->addWidget(toLibrary, 0, Qt::AlignLeft);
    page->addWidget(m_empty);
    page->addStretch(1);

    // What the manager and the library say while the library marks (queueing each version, the outcome) is the
    // mark's answer, which the library page gives: here the line stays as it was, a release's result included.
    const LibraryState* library = &m_shell.library();
    for (Published<QString>* text : {&m_manager->preflightSummary, &m_manager->batchProgress, &m_manager->message,
             &m_shell.library().libraryMessage})
        m_writes.watch(*text, this, [library] { return !library->marking(); });
    // All three models end in the same reload. A change of the working flag alone is cheap there,
    // since unchanged rows are not set again.
    connect(m_manager.get(), &ModelObject::changed, this, &FanqieReleaseRecordsPage::reload);
    connect(&m_shell.hiddenRows(), &ModelObject::changed, this, &FanqieReleaseRecordsPage::reload);
    connect(&m_shell.library(), &ModelObject::changed, this, &FanqieReleaseRecordsPage::reload);
    // The first load gives the labels and the start button their texts, which were created empty.
    reload();
}

FanqieReleaseRecordsPage::~FanqieReleaseRecordsPage() = default;

QWidget* FanqieReleaseRecordsPage::buildHeader()
{
    QWidget* header = card(u"releaseHeaderCard"_s, this);
    auto* layout = new QHBoxLayout(header);
    layout->addWidget(WorkflowShell::sectionTitle(u"发行追踪"_s, u"发行记录"_s, header));
    layout->addStretch(1);
    layout->addWidget(new ReleaseAccountPicker(m_shell.library(), *m_manager, header));
    m_settings = CreationStyle::button(u"发行设置"_s, ButtonKind::Bordered, u"releaseSettingsButton"_s, header);
    // Stays off until setConsoleFactory supplies something to open.
    m_settings->setEnabled(false);
    connect(m_settings, &QPushButton::clicked, this, &FanqieReleaseRecordsPage::showConsole);
    layout->addWidget(m_settings);
    return header;
}

QWidget* FanqieReleaseRecordsPage::buildBatchCard()
{
    QWidget* batch = card(u"releaseBatchCard"_s, this);
    auto* layout = new QHBoxLayout(batch);
    layout->setSpacing(12);
    m_preflight = CreationStyle::button(u"发行预检"_s, ButtonKind::Bordered, u"preflightButton"_s, batch);
    connect(m_preflight, &QPushButton::clicked, this,
        [this] { m_app.detach(m_manager->runPreflight(std::nullopt), u"发行预检"_s); });
    m_lyrics = CreationStyle::button(u"查找同名歌词"_s, ButtonKind::Bordered, u"findLyricsButton"_s, batch);
    connect(m_lyrics, &QPushButton::clicked, this, [this] { m_manager->refreshMissingLyrics(); });
    m_pause = CreationStyle::button(u"当前歌曲后暂停"_s, ButtonKind::Bordered, u"pauseBatchButton"_s, batch);
    CreationStyle::setButtonLook(m_pause, ButtonKind::Bordered, Theme::gold());
    connect(m_pause, &QPushButton::clicked, this, [this] { m_manager->pauseBatchUpload(); });
    // Created without a text because the label depends on the ready and stopped counts, which
    // reload fills in.
    m_start = CreationStyle::button(QString(), ButtonKind::Prominent, u"startBatchButton"_s, batch);
    connect(m_start, &QPushButton::clicked, this, &FanqieReleaseRecordsPage::startBatch);
    for (QPushButton* button : {m_preflight, m_lyrics, m_pause, m_start})
        layout->addWidget(button);
    PressGuard::guard({m_pause, m_start}); // each takes the other's place
    layout->addStretch(1);
    m_progress = CreationStyle::mutedCaption(QString(), u"batchProgressLabel"_s, batch);
    m_progress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_progress, 1);
    return batch;
}

QWidget* FanqieReleaseRecordsPage::buildStatusCard()
{
    QWidget* status = card(u"releaseStatusCard"_s, this);
    auto* layout = new QHBoxLayout(status);
    // Has no parent at first: the scroll area below takes ownership in setWidget.
    auto* counters = new QWidget;
    counters->setObjectName(u"releaseCounters"_s);
    auto* counterLayout = new QHBoxLayout(counters);
    counterLayout->setContentsMargins(0, 0, 0, 0);
    counterLayout->setSpacing(14);
    // The loop runs one step past the states on purpose, to make the label for the refused count.
    // Six states give seven labels, as many as counters returns texts.
    for (qsizetype i = 0; i <= ReleaseRecordsTexts::counterStates().size(); ++i) {
        QLabel* counter = CreationStyle::mutedCaption(QString(), u"releaseCounterLabel"_s, counters);
        counter->setWordWrap(false);
        counterLayout->addWidget(counter);
        m_counters.append(counter);
    }
    // The counters scroll sideways rather than widen the page.
    auto* scroll = new QScrollArea(status);
    scroll->setObjectName(u"releaseCounterScroll"_s);
    scroll->setWidget(counters);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setMinimumHeight(counters->sizeHint().height() + 4);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    CreationStyle::onCardBackground(scroll);
    layout->addWidget(scroll, 1);

    m_restartDrafts
        = CreationStyle::button(u"重新准备未提交草稿"_s, ButtonKind::Bordered, u"restartDraftsButton"_s, status);
    connect(m_restartDrafts, &QPushButton::clicked, this, [this] { m_manager->restartUnsubmittedDrafts(); });
    m_inspectArtists
        = CreationStyle::button(u"核对艺人选择"_s, ButtonKind::Bordered, u"inspectArtistsButton"_s, status);
    connect(m_inspectArtists, &QPushButton::clicked, this, [this] { m_manager->inspectArtistBindings(); });
    m_officialWorks
        = CreationStyle::button(u"核对官网记录"_s, ButtonKind::Bordered, u"officialWorksButton"_s, status);
    connect(m_officialWorks, &QPushButton::clicked, this, [this] {
        m_shell.setPage(u"fanqie"_s);
        m_manager->openOfficialWorks();
    });
    for (QPushButton* button : {m_restartDrafts, m_inspectArtists, m_officialWorks})
        layout->addWidget(button);
    return status;
}

QWidget* FanqieReleaseRecordsPage::buildRow(qsizetype index, QWidget* parent)
{
    // reload replaces m_shown before it hands over the new rows, so the index refers to the
    // current jobs.
    return new ReleaseJobCard(*this, m_shown.at(index), parent);
}

// Switches to the upload page at once and starts the work a moment later. The delayed call uses
// only the shell and values captured at the press, not this page.
void FanqieReleaseRecordsPage::startBatch()
{
    m_shell.setPage(u"fanqie"_s);
    // The start belongs to this window: a logout within the delay discards the timer with the shell, so no
    // batch starts on a manager that is already gone.
    auto* delay = new QTimer(&m_shell);
    delay->setObjectName(u"batchStartDelay"_s);
    delay->setSingleShot(true);
    delay->setTimerType(Qt::PreciseTimer);
    WorkflowShell* shell = &m_shell;
    // What the button said when pressed: going on with what the ended login stopped, or a new batch.
    const bool stopped = !m_manager->stoppedJobs().isEmpty();
    connect(delay, &QTimer::timeout, shell, [shell, delay, stopped] {
        // The timer is made for one press and is not used again. It is deleted later and not
        // directly, because this code runs inside the timer's own signal.
        delay->deleteLater();
        // The choice made at the press is kept even if the list of stopped jobs changes during the
        // delay.
        if (stopped)
            shell->fanqie()->continueStoppedReleases();
        else
            shell->fanqie()->startBatchUpload(std::nullopt, std::nullopt);
    });
    // The delay is 350 milliseconds, counted from the press.
    delay->start(350);
}

// An empty factory is accepted and switches the settings button off again.
void FanqieReleaseRecordsPage::setConsoleFactory(ConsoleFactory factory)
{
    m_consoleFactory = std::move(factory);
    m_settings->setEnabled(bool(m_consoleFactory));
}

void FanqieReleaseRecordsPage::showConsole()
{
    // Only one console is open at a time: a further press is ignored while the first still exists.
    if (m_console || !m_consoleFactory)
        return;
    m_console = m_consoleFactory(m_manager, window());
    m_console->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog opens without blocking, so the page goes on following the manager behind it.
    m_console->open();
}

// Brings the whole page in line with the manager, the hidden rows and the library. It can run
// often, because the expensive part, setting the rows, is skipped when the shown jobs are equal to
// the last ones.
void FanqieReleaseRecordsPage::reload()
{
    const FanqieUploadManager& manager = *m_manager;
    const bool working = manager.isWorking;
    const QList<FanqieUploadJob> jobs = manager.visibleJobs();
    const QSet<QString>& hidden = m_shell.hiddenRows().ids(HiddenRows::List::Releases);

    m_preflight->setEnabled(!working);
    m_lyrics->setEnabled(!working && !jobs.isEmpty());
    // Pause and start share one place in the row: exactly one of them is meant to show, depending
    // on whether a batch is running.
    m_pause->setVisible(manager.batchRunning);
    m_start->setVisible(!manager.batchRunning);
    const qint64 ready = manager.batchReadyCount();
    const QList<FanqieUploadJob> stoppedJobs = manager.stoppedJobs();
    // The set is built anew each time so that jobs no longer stopped drop out. Cards look
    // themselves up in it during refreshRows, at the end of this method.
    m_stoppedIDs.clear();
    for (const FanqieUploadJob& job : stoppedJobs)
        m_stoppedIDs.insert(job.id);
    const qint64 stopped = stoppedJobs.size();
    m_start->setText(ReleaseRecordsTexts::startLabel(ready, stopped));
    // Either kind of work is enough. With 0 ready and 2 stopped the button is enabled and
    // continues those two.
    m_start->setEnabled(!working && (ready > 0 || stopped > 0));

    // Counts all the jobs, including those hidden from the list and those the filter leaves out,
    // so the numbers do not change with the view.
    const QStringList counts = ReleaseRecordsTexts::counters(jobs);
    for (qsizetype i = 0; i < m_counters.size(); ++i)
        m_counters.at(i)->setText(counts.at(i));
    m_restartDrafts->setVisible(manager.hasUnresolvedDraft());
    m_restartDrafts->setEnabled(!working);
    m_inspectArtists->setEnabled(!working);
    m_officialWorks->setEnabled(!working);

    // One status line: the text written last. An older sentence beside a newer one reads as a contradiction,
    // and one sentence said by two of them (the batch's end, the library's copy) would show twice.
    QList<StatusLine::Text> texts {m_writes.text(manager.preflightSummary), m_writes.text(manager.batchProgress),
        m_writes.text(manager.message), m_writes.text(m_shell.library().libraryMessage)};
    // Without any job the library's sentence is dropped before the choice is made, so it cannot
    // take the line from another text.
    if (jobs.isEmpty())
        texts[libraryLine].text.clear();
    const std::optional<qsizetype> current = StatusLine::current(texts);
    // Progress has its own label in the batch card. If another text is the current one, that label
    // falls back to the standing explanation.
    m_progress->setText(ReleaseRecordsTexts::batchCaption(
        current == progressLine ? texts.at(progressLine).text : QString(), manager.keepElectronicSignPage));
    const std::array<std::pair<QLabel*, qsizetype>, 3> lines {std::pair {m_preflightSummary, summaryLine},
        std::pair {m_message, managerLine}, std::pair {m_libraryMessage, libraryLine}};
    // At most one of these labels is visible. If the manager's message is current, the summary and
    // the library text are emptied and hidden; if progress is current, or nothing is, all three
    // are.
    for (const auto& [label, line] : lines) {
        label->setText(current == line ? texts.at(line).text : QString());
        label->setVisible(current == line);
    }

    QList<FanqieUploadJob> shown = ReleaseRecordsTexts::filteredReleaseHistory(jobs, hidden, m_filter);
    QSet<QString> shownIDs;
    for (const FanqieUploadJob& job : std::as_const(shown))
        shownIDs.insert(job.id);
    // The bar gets two sets: the jobs that pass both hiding and filter, and all jobs of the list
    // whether shown or not.
    QSet<QString> listIDs;
    for (const FanqieUploadJob& job : jobs)
        listIDs.insert(job.id);
    m_bar->setIDs(std::move(shownIDs), std::move(listIDs));

    // Looks at hiding but not at the filter. With three published jobs and the failed filter, the
    // list stays visible without rows and the empty card, which says there are no records yet, is
    // not shown.
    const bool anyShown = !ReleaseRecordsTexts::notHidden(jobs, hidden).isEmpty();
    m_list->setVisible(anyShown);
    m_empty->setVisible(!anyShown);
    if (shown != m_shown) {
        m_shown = std::move(shown);
        // A row is built again only when its job changed.
        QHash<QString, std::shared_ptr<const FanqieUploadJob>> stamps;
        QList<LazyColumn::Row> rows;
        rows.reserve(m_shown.size());
        for (const FanqieUploadJob& job : std::as_const(m_shown)) {
            // An unknown ID gives a null stamp. A job equal to its last copy keeps the same
            // pointer, and a changed one gets a new pointer. If one of three jobs changes, two
            // rows carry their old stamp and only the third is seen as different.
            std::shared_ptr<const FanqieUploadJob> stamp = m_stamps.value(job.id);
            if (!stamp || *stamp != job)
                stamp = std::make_shared<const FanqieUploadJob>(job);
            stamps.insert(job.id, stamp);
            rows.append(LazyColumn::Row {job.id, stamp});
        }
        // Replacing the whole map forgets the jobs no longer shown, so one that comes back through
        // the filter gets a new stamp.
        m_stamps = std::move(stamps);
        m_list->setRows(std::move(rows));
    }
    // Runs even if the rows stayed the same, because the working flag, the artist or the stopped
    // IDs may have changed without any job doing so.
    refreshRows();
}

// Touches only the cards that exist at the moment. One built later needs no call from here, since
// its constructor refreshes it.
void FanqieReleaseRecordsPage::refreshRows()
{
    for (QWidget* row : m_list->builtRows()) {
        // The list knows its rows as plain widgets. The card class has no Q_OBJECT macro, so the
        // check uses dynamic_cast and not qobject_cast.
        if (auto* card = dynamic_cast<ReleaseJobCard*>(row))
            card->refresh();
    }
}
