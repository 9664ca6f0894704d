#pragma once

#include "records/cache_cleanup_policy.h"

#include <QSize>
#include <QWidget>

#include <optional>

class AppModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

//! What the settings window's cleanup section writes: texts and checks without widgets.
namespace CleanupTexts {
//! Whether the days can be previewed: 0 to 36500 inclusive.
bool validDays(qint64 days);
//! "可清理 N 条记录 / F 个文件 · <size>；保护或跳过 S 条".
QString summary(const CacheCleanupPlan& plan);
} // namespace CleanupTexts

//! The settings window: account, Suno version, lyric preset, arrangement prompt, submission interval and
//! the cleanup of local material. Edits act on the model at once; "保存设置" makes them persistent.
class SettingsView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsView)
public:
    //! The window's size where the screen has room; it resizes down to its minimum, the form scrolling.
    static constexpr QSize defaultSize {680, 820};

    explicit SettingsView(AppModel& app, QWidget* parent = nullptr);

    qint64 cleanupDays() const { return m_cleanupDays; }
    const std::optional<CacheCleanupPlan>& cleanupPreview() const { return m_cleanupPreview; }

Q_SIGNALS:
    //! A preview started by this view has ended (its plan or message is shown).
    void previewFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildAccountSection();
    QWidget* buildLyricSection();
    QWidget* buildArrangementSection();
    QWidget* buildBatchSection();
    QWidget* buildCleanupSection();
    void setDays(qint64 days);
    //! Validates and stores the days, then previews; `then` runs once the preview has ended.
    void previewCleanup(std::function<void()> then = {});
    void askToClean();
    void reload();

    AppModel& m_app;
    qint64 m_cleanupDays = 7;
    bool m_removeCleanupRecords = true;
    std::optional<CacheCleanupPlan> m_cleanupPreview;

    QLabel* m_account = nullptr;
    QLabel* m_balance = nullptr;
    QComboBox* m_mv = nullptr;
    QComboBox* m_template = nullptr;
    QLabel* m_templateMessage = nullptr;
    QComboBox* m_vocal = nullptr;
    QPlainTextEdit* m_style = nullptr;
    QLineEdit* m_negative = nullptr;
    QLabel* m_intervalLabel = nullptr;
    QSpinBox* m_interval = nullptr;
    QLineEdit* m_days = nullptr;
    QCheckBox* m_removeRecords = nullptr;
    QPushButton* m_clean = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_cleanupMessage = nullptr;
};
