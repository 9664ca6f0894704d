#pragma once

#include "records/small_records.h"

#include <QList>
#include <QWidget>

class AppModel;
class QComboBox;
class ElidedLabel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

//! What the folder batch page shows of the settings: texts without widgets.
namespace FolderPageTexts {
QString modelVersion(const QString& mv); //!< "V6 Wild", "V6 Mini", else "V6 标准"
QString voice(const QString& vocalGender); //!< "男声", "女声", else "自动"
QString interval(qint64 seconds); //!< "<n> 秒"
QString styleLine(const QString& style); //!< "编曲提示词：" + style, or "未设置"
QStringList countOptions(); //!< "全部", "20", "50", "100"
} // namespace FolderPageTexts

//! The "files" page: the lyrics and output folders, the settings in use, the count, start and stop, each
//! song's status and the run log. Every value is the model's; every control is one model call.
class FolderPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FolderPage)
public:
    explicit FolderPage(AppModel& app, QWidget* parent = nullptr);

    //! One cell of the parameter grid: the label above the value.
    static QWidget* parameter(const QString& label, const QString& value, QWidget* parent = nullptr);

Q_SIGNALS:
    void settingsRequested();

private:
    QWidget* buildLeftCard();
    QWidget* buildRightCard();
    void reload();
    void rebuildSongs();

    AppModel& m_app;
    QLabel* m_mv = nullptr;
    QLabel* m_voice = nullptr;
    QLabel* m_interval = nullptr;
    QLabel* m_style = nullptr;
    ElidedLabel* m_source = nullptr;
    ElidedLabel* m_output = nullptr;
    QComboBox* m_count = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_songRows = nullptr;
    QVBoxLayout* m_songLayout = nullptr;
    QList<SongItem> m_shownSongs;
    std::optional<QString> m_shownPlaying;
    QWidget* m_logGroup = nullptr;
    QToolButton* m_logToggle = nullptr;
    QPlainTextEdit* m_log = nullptr;
    qsizetype m_logShown = 0;
};
