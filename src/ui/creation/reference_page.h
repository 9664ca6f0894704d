#pragma once

#include <QString>
#include <QWidget>

class AppModel;
class QLabel;
class QScrollArea;

//! The "copywrite" and "parody" pages: the chosen reference song with its lyrics on the left, the lyric
//! editor on the right. The page id only chooses the column title; the model's creativeMode decides what
//! is written.
class ReferencePage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReferencePage)
public:
    //! `lyricEditor` is the lyric editor card shown in the right column; the page takes it over.
    ReferencePage(AppModel& app, const QString& pageID, QWidget* lyricEditor, QWidget* parent = nullptr);

Q_SIGNALS:
    void pageRequested(const QString& pageID);

private:
    QWidget* buildReferenceCard(const QString& pageID);
    void reload();

    AppModel& m_app;
    QLabel* m_songTitle = nullptr;
    QLabel* m_songArtist = nullptr;
    QLabel* m_empty = nullptr;
    QScrollArea* m_lyricsBox = nullptr;
    QLabel* m_lyrics = nullptr;
    QLabel* m_batchCaption = nullptr;
};
