#pragma once

#include "records/small_records.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class AppModel;
class QPushButton;
class QVBoxLayout;

//! What a reference row and the reference page show: texts without widgets.
namespace ReferenceTexts {
//! "用作原创歌名" in original writing from chart titles; "已读取" for the song whose lyrics are loaded;
//! else "读取歌词".
QString readButtonLabel(const QString& creativeMode, const QString& originalSource,
    const std::optional<ReferenceSong>& selectedReference, const QString& mid);
//! "批量已选" for a marked song, else "加入批量".
QString batchButtonLabel(bool marked);
//! "超级仿写参考" on the parody page, else "仿写参考".
QString pageTitle(const QString& pageID);
//! "批量已选 N 首".
QString batchCaption(qsizetype marked);
} // namespace ReferenceTexts

//! One reference song: title and artist, the batch mark and the read button. Each press is one model call.
class ReferenceRow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReferenceRow)
public:
    ReferenceRow(AppModel& app, ReferenceSong song, QWidget* parent = nullptr);

    const ReferenceSong& song() const { return m_song; }
    //! Re-reads the labels and the read button's state from the model.
    void refresh();

private:
    AppModel& m_app;
    ReferenceSong m_song;
    QPushButton* m_batch = nullptr;
    QPushButton* m_read = nullptr;
};

//! A column of reference rows, 6 apart, rebuilt only when the songs change.
class ReferenceList : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReferenceList)
public:
    explicit ReferenceList(AppModel& app, QWidget* parent = nullptr);

    void setSongs(const QList<ReferenceSong>& songs);
    const QList<ReferenceSong>& songs() const { return m_songs; }

private:
    AppModel& m_app;
    QVBoxLayout* m_layout = nullptr;
    QList<ReferenceSong> m_songs;
};
