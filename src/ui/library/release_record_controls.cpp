/*
 * Builds the hand-correction panel for one release job, together with the small text and rule
 * helpers it needs. The constructor reads the job value once to decide which widgets exist: a job
 * with a work ID gets the status menu, one without gets the bind field. Each button passes that
 * stored job to the manager, while refresh only switches enabled states. The stored job is not
 * changed here, so a changed job needs a new panel. Widgets that a job does not call for stay
 * null, and refresh tests for that.
 */
#include "ui/library/release_record_controls.h"

#include "model/app_model.h"
#include "release/fanqie_upload_manager.h"
#include "ui/creation/creation_style.h"
#include "ui/shell/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using CreationStyle::ButtonKind;

namespace ReleaseRecordTexts {

// The menu passes the chosen word unchanged to recordOfficialStatus, so the entries have to be job
// state values and not display texts of their own.
QStringList siteStatusChoices()
{
    return {FanqieJobState::awaitingAuthorization, FanqieJobState::inReview, FanqieJobState::published,
        FanqieJobState::rejected, FanqieJobState::takenDown};
}

// A missing source counts as an empty string, in which case the result starts with the separator.
QString statusLine(const std::optional<QString>& source, const QDateTime& checkedAt)
{
    // The date format is fixed to Chinese in China and does not follow the system language; the
    // time zone still does, through toLocalTime.
    const QLocale locale(QLocale::Chinese, QLocale::China);
    const QDateTime local = checkedAt.toLocalTime();
    return source.value_or(QString()) + u" · "_s + locale.toString(local.date(), QLocale::ShortFormat) + u' '
        + locale.toString(local.time(), QLocale::ShortFormat);
}

bool offersDraftReset(const FanqieUploadJob& job)
{
    // A work ID rules the reset out in any state: the site then has a work, and preparing the song
    // again could upload it twice.
    return !job.officialWorkID
        && (job.state == FanqieJobState::needsCheck || job.state == FanqieJobState::uploadInChrome);
}

} // namespace ReleaseRecordTexts

// The shared pointer keeps the manager alive for as long as the panel can call it. workID only
// fills the bind field, so it has no effect when the job already has an official ID.
FanqieReleaseRecordControls::FanqieReleaseRecordControls(AppModel& app, std::shared_ptr<FanqieUploadManager> manager,
    FanqieUploadJob job, const QString& workID, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_manager(std::move(manager))
    , m_job(std::move(job))
{
    setObjectName(u"releaseRecordControls"_s);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* marks = new QHBoxLayout;
    m_markReleased = CreationStyle::button(u"标记已发行"_s, ButtonKind::Bordered, u"markJobReleasedButton"_s, this);
    m_markFailed = CreationStyle::button(u"记录发行失败"_s, ButtonKind::Bordered, u"markJobFailedButton"_s, this);
    // One manager call serves both buttons; its flag tells released (true) from failed (false).
    connect(m_markReleased, &QPushButton::clicked, this, [this] { m_manager->markRelease(m_job, true); });
    connect(m_markFailed, &QPushButton::clicked, this, [this] { m_manager->markRelease(m_job, false); });
    marks->addWidget(m_markReleased);
    marks->addWidget(m_markFailed);
    marks->addStretch(1);
    stack->addLayout(marks);

    if (m_job.officialWorkID) {
        auto* id = CreationStyle::caption(
            u"番茄作品 ID："_s + *m_job.officialWorkID, Theme::ink(), u"officialWorkIDLabel"_s, this);
        id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(id);
        // Without a check time no status line is built, even if the job names a source.
        if (m_job.statusCheckedAt) {
            QLabel* line = CreationStyle::mutedCaption(
                ReleaseRecordTexts::statusLine(m_job.statusSource, *m_job.statusCheckedAt), u"statusLineLabel"_s, this);
            QFont smaller = line->font();
            // Nine tenths of the caption's own size, so 10 points become 9.
            smaller.setPointSizeF(smaller.pointSizeF() * 0.9);
            line->setFont(smaller);
            stack->addWidget(line);
        }
        m_statusMenu = new QToolButton(this);
        m_statusMenu->setObjectName(u"officialStatusMenuButton"_s);
        m_statusMenu->setText(u"录入已核对的官网状态"_s);
        m_statusMenu->setPopupMode(QToolButton::InstantPopup);
        // A tool button does not take ownership of its menu, so the parent given here is what
        // deletes it.
        auto* menu = new QMenu(m_statusMenu);
        menu->setObjectName(u"officialStatusMenu"_s);
        for (const QString& word : ReleaseRecordTexts::siteStatusChoices()) {
            // The word is captured by value because the loop's reference ends before an entry can
            // be chosen.
            connect(menu->addAction(word), &QAction::triggered, this,
                [this, word] { m_manager->recordOfficialStatus(m_job, word); });
        }
        m_statusMenu->setMenu(menu);
        stack->addWidget(m_statusMenu, 0, Qt::AlignLeft);
    } else {
        auto* bindRow = new QHBoxLayout;
        // The restored text is set before textChanged is connected, so building the panel does not
        // report an edit.
        m_workID = new QLineEdit(workID, this);
        m_workID->setObjectName(u"workIDField"_s);
        m_workID->setPlaceholderText(u"官网完整作品 ID"_s);
        m_workID->setAccessibleName(u"官网完整作品 ID"_s);
        darkInput(m_workID);
        m_bind = CreationStyle::button(u"绑定 ID"_s, ButtonKind::Bordered, u"bindWorkIDButton"_s, this);
        connect(m_workID, &QLineEdit::textChanged, this, [this](const QString& text) {
            // The bind button depends on the field being non-empty, so its state is worked out
            // again on each change.
            refresh();
            Q_EMIT workIDEdited(text);
        });
        // The manager trims and checks what was typed; the field keeps it.
        connect(m_bind, &QPushButton::clicked, this, [this] { m_manager->bindOfficialWork(m_job, m_workID->text()); });
        bindRow->addWidget(m_workID, 1);
        bindRow->addWidget(m_bind);
        stack->addLayout(bindRow);
    }

    auto* coverRow = new QHBoxLayout;
    if (m_job.preparedCoverPath) {
        QPushButton* preview
            = CreationStyle::button(u"预览发行封面"_s, ButtonKind::Bordered, u"previewCoverButton"_s, this);
        // The handler can dereference the path without testing it: the button exists only if there
        // is a path, and the panel leaves its job unchanged.
        connect(preview, &QPushButton::clicked, this, [this] {
            m_manager->environment().desktop->open(QUrl::fromLocalFile(*m_job.preparedCoverPath));
        });
        coverRow->addWidget(preview);
    }
    // The cover can be chosen only while the job is in a state from which it can still be
    // uploaded; otherwise the button is not built.
    if (FanqieUploadManager::uploadableStates().contains(m_job.state)) {
        m_chooseCover = CreationStyle::button(u"选择本首封面"_s, ButtonKind::Bordered, u"chooseSongCoverButton"_s, this);
        connect(m_chooseCover, &QPushButton::clicked, this, [this] { m_manager->chooseSongCover(m_job); });
        coverRow->addWidget(m_chooseCover);
    }
    coverRow->addStretch(1);
    stack->addLayout(coverRow);

    auto* packageRow = new QHBoxLayout;
    m_package
        = CreationStyle::button(u"准备 Chrome 发行资料包"_s, ButtonKind::Bordered, u"exportPackageButton"_s, this);
    connect(m_package, &QPushButton::clicked, this,
        [this] { m_app.detach(m_manager->exportReleasePackage(m_job), u"发行资料包"_s); });
    packageRow->addWidget(m_package);
    if (ReleaseRecordTexts::offersDraftReset(m_job)) {
        m_draftReset
            = CreationStyle::button(u"核对草稿后重新准备"_s, ButtonKind::Bordered, u"draftResetButton"_s, this);
        connect(m_draftReset, &QPushButton::clicked, this, &FanqieReleaseRecordControls::askDraftReset);
        packageRow->addWidget(m_draftReset);
    }
    packageRow->addStretch(1);
    stack->addLayout(packageRow);
    // Sets the first enabled states. It has to come after the package button is made, because
    // refresh uses that pointer without a test.
    refresh();
}

void FanqieReleaseRecordControls::refresh()
{
    const bool working = m_manager->isWorking;
    // A released job can no longer be marked either way, whereas a failed mark alone does not lock
    // these buttons.
    m_markReleased->setEnabled(!working && !m_job.isReleased());
    m_markFailed->setEnabled(!working && !m_job.isReleased());
    if (m_bind) // blanks count as typed: the manager answers them
        m_bind->setEnabled(!working && !m_workID->text().isEmpty());
    if (m_statusMenu)
        m_statusMenu->setEnabled(!working);
    if (m_chooseCover)
        m_chooseCover->setEnabled(!working);
    m_package->setEnabled(!working);
    if (m_draftReset)
        m_draftReset->setEnabled(!working);
}

void FanqieReleaseRecordControls::askDraftReset()
{
    auto* box = new QMessageBox(this);
    box->setObjectName(u"draftResetConfirmation"_s);
    // The box is created anew for each question and deletes itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(u"请确认官网没有这首歌的作品记录，且对应未完成草稿已清理。"_s);
    box->setInformativeText(u"若官网已有作品，请绑定作品 ID，避免重复上传。"_s);
    QPushButton* reset = box->addButton(u"已核对，重新准备"_s, QMessageBox::AcceptRole);
    QPushButton* keep = box->addButton(u"保留当前状态"_s, QMessageBox::RejectRole);
    // A stray Return keeps the job as it is.
    box->setDefaultButton(keep);
    // Escape, or closing the box, counts as the keep button and so leaves the job alone.
    box->setEscapeButton(keep);
    connect(box, &QMessageBox::buttonClicked, this, [this, reset](QAbstractButton* clicked) {
        if (clicked == reset)
            m_manager->resetAfterDraftCheck(m_job);
    });
    // This returns at once without waiting for an answer, which arrives later through
    // buttonClicked.
    box->open();
}
