#pragma once

#include <QString>
#include <QWidget>

class AppModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

//! The editor's texts and enabled rules: pure, tested as tables.
namespace LyricEditorTexts {
//! The two prices once they are known, else the note that they are being read.
QString priceCaption(bool pricingLoaded, qint64 lyricPrice, qint64 musicPrice);
QString writeButtonTitle(bool busy); //!< "正在创作…" while busy
//! Only emptiness counts here: a title or lyrics of blanks is the submission's to refuse.
bool canSubmit(bool busy, const QString& title, const QString& lyrics);
} // namespace LyricEditorTexts

//! The card in which one song is written and submitted by hand. Its texts are the model's draft, so every
//! page that embeds an editor shows and edits the same song.
class LyricEditor : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LyricEditor)
public:
    explicit LyricEditor(AppModel& app, QWidget* parent = nullptr);

Q_SIGNALS:
    //! A button leads to another page of the shell.
    void pageRequested(const QString& pageID);

private:
    void reload();

    AppModel& m_app;
    QLabel* m_price = nullptr;
    QPushButton* m_write = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_submit = nullptr;
    QLineEdit* m_title = nullptr;
    QLineEdit* m_style = nullptr;
    QPlainTextEdit* m_lyrics = nullptr;
};
