#pragma once

#include "records/generation_record.h"
#include "records/record_list.h"

#include <QSize>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class AppModel;
class QLabel;
class QTableWidget;

//! What the task-centre window shows of the records: texts and choices without widgets.
namespace RecordsTexts {
//! "共 N 首 · 已取链 L 个版本 · 已保存 S 个版本".
QString totals(const RecordList& records);
//! "成功 X · 未成功 Y": "生成成功" exactly; any status containing "失败", or "已停止".
QString outcomes(const RecordList& records);
//! The service links when there is at least one, else the saved files.
QStringList playList(const GenerationRecord& record);
//! "暂停" for the entry playing now, else "播放 <n>" (1-based).
QString playLabel(const QString& entry, qsizetype index, const std::optional<QString>& playingPath);
//! "N 个音频", or "—" without audio files.
QString filesText(const GenerationRecord& record);
//! Workflow records that are not "生成成功" offer "重试".
bool offersRetry(const GenerationRecord& record);
} // namespace RecordsTexts

//! The table's column widths: "时间", "歌名", "状态", "成品", "在线播放", "操作".
namespace RecordsColumns {
constexpr int count = 6;
//! Widths that fill `available` pixels: the minimums (all scaled down alike when even they do not fit),
//! each growing towards its ideal width in step; beyond those the last column takes the rest.
std::array<int, count> widths(int available);
} // namespace RecordsColumns

//! The task-centre window: every generation record in one table with totals, sync, play, folder, retry.
class RecordsView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordsView)
public:
    //! The window's size where the screen has room: its minimum, which lets every column show whole.
    static constexpr QSize defaultSize {820, 480};

    explicit RecordsView(AppModel& app, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reload();
    QWidget* playCell(const GenerationRecord& record);
    QWidget* actionCell(const GenerationRecord& record);

    AppModel& m_app;
    QLabel* m_totals = nullptr;
    QLabel* m_outcomes = nullptr;
    QTableWidget* m_table = nullptr;
    RecordList m_shown;
    std::optional<QString> m_shownPlaying;
};
