#pragma once

#include "release/fanqie_records.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class AppModel;
class FanqieUploadManager;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QToolButton;

//! The record panel's texts and rules, without widgets.
namespace ReleaseRecordTexts {
//! "等待授权", "审核中", "已上架", "未通过", "已下架": the status menu's items, in order.
QStringList siteStatusChoices();
//! The job's source, " · " and the check time in the locale's abbreviated date and short time.
QString statusLine(const std::optional<QString>& source, const QDateTime& checkedAt);
//! "待核对" or "需在 Chrome 上传", without a work id: the draft may be reset after a check.
bool offersDraftReset(const FanqieUploadJob& job);
} // namespace ReleaseRecordTexts

//! The hand corrections of one release job: mark it released or failed, bind the site's work id and record
//! the state read on the site, choose the song's cover, preview the prepared cover, prepare the package for
//! a manual upload, and put a checked draft back into the queue. It keeps no release state: it shows the
//! job value it was given and turns each action into one call on the manager.
class FanqieReleaseRecordControls : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FanqieReleaseRecordControls)
public:
    //! `workID`: what the operator had typed into this job's field before the panel was rebuilt.
    FanqieReleaseRecordControls(AppModel& app, std::shared_ptr<FanqieUploadManager> manager, FanqieUploadJob job,
        const QString& workID = {}, QWidget* parent = nullptr);

    //! Follows the manager's working flag without a rebuild.
    void refresh();

Q_SIGNALS:
    //! The typed work id changed; the page keeps it across rebuilds of the row.
    void workIDEdited(const QString& text);

private:
    void askDraftReset();

    AppModel& m_app;
    std::shared_ptr<FanqieUploadManager> m_manager;
    FanqieUploadJob m_job;
    QPushButton* m_markReleased = nullptr;
    QPushButton* m_markFailed = nullptr;
    QLineEdit* m_workID = nullptr;
    QPushButton* m_bind = nullptr;
    QToolButton* m_statusMenu = nullptr;
    QPushButton* m_chooseCover = nullptr;
    QPushButton* m_package = nullptr;
    QPushButton* m_draftReset = nullptr;
};
