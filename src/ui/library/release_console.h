#pragma once

#include "release/fanqie_records.h"
#include "ui/library/status_line.h"

#include <QDialog>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class FanqieUploadManager;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

//! The release console's rules, without widgets.
namespace ReleaseConsoleTexts {
//! "<label> · <artist>", "未选择艺人" for an empty artist.
QString statusTitle(const QString& accountLabel, const QString& artist);
//! "音乐人 ID：<id>" for the collected musician matching both the selected id and the artist name exactly,
//! when its id holds a decimal digit; absent otherwise.
std::optional<QString> musicianIDNote(
    const QList<FanqieMusician>& candidates, const QString& selectedMusicianID, const QString& artist);
//! A job of the account waits for authorisation with no work id (an empty id counts as one).
bool recoveryShown(const QList<FanqieUploadJob>& visibleJobs);
//! The default cover sentence, else the cover file's name.
QString coverCaption(const QString& coverPath);
//! The batch-contract note: the prepared contract's mode while ready, else how to prepare one.
QString contractNote(bool contractReady, const QString& contractAuthorizationLabel);
//! Why a typed account name is refused: empty after trimming (a blank card, heading and picker entry);
//! empty when the name is taken.
QString accountLabelRefusal(const QString& typed);
} // namespace ReleaseConsoleTexts

//! A line or text editor bound to a manager text property: every edit writes the property; the editor is
//! rewritten only when the property changed from elsewhere (account switch, refusal), never while typed in.
class TextBinding
{
public:
    //! `accepts`, when given, refuses typed text: nothing is written, and leaving the field shows the
    //! property again.
    TextBinding(QLineEdit* edit, std::function<QString()> read, std::function<void(const QString&)> write,
        std::function<bool(const QString&)> accepts = {});
    TextBinding(QPlainTextEdit* edit, std::function<QString()> read, std::function<void(const QString&)> write);
    //! The editor may outlive the binding (a page's members go before its child widgets): its signals stop here.
    ~TextBinding();
    Q_DISABLE_COPY_MOVE(TextBinding)
    //! Re-reads the property.
    void sync();

private:
    QString shown() const;
    void show(const QString& text);

    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_plain = nullptr;
    std::function<QString()> m_read;
    std::function<void(const QString&)> m_write;
    std::function<bool(const QString&)> m_accepts;
    std::optional<QString> m_seen; //!< the property as last seen or written
    QList<QMetaObject::Connection> m_connections;
};

//! Binds an account-name field to the manager's `accountLabel`: a refused name is not written, `refusal`
//! (an error line) says why while it stands, and leaving the field brings the stored name back.
std::unique_ptr<TextBinding> bindAccountLabel(QLineEdit* edit, QLabel* refusal, FanqieUploadManager& manager);

//! "发行设置": the selected account's release settings and the hand-operated Chrome steps, as a window-modal
//! sheet of 1100 × 700 plus 20 of padding. Escape closes it; every change is in the manager at once.
class FanqieUploadPage : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FanqieUploadPage)
public:
    //! The window's size where the screen has room; it resizes down to its minimum, the settings scrolling.
    static constexpr QSize defaultSize {1140, 740};

    FanqieUploadPage(std::shared_ptr<FanqieUploadManager> manager, QWidget* parent = nullptr);
    ~FanqieUploadPage() override;

private:
    QWidget* buildHeader();
    QWidget* buildStatusBar();
    QWidget* buildSettings();
    void reload();

    std::shared_ptr<FanqieUploadManager> m_manager;
    bool m_showSettings = true;
    std::vector<std::unique_ptr<TextBinding>> m_bindings;
    std::vector<std::function<void()>> m_reloads; //!< each control's own re-read
    StatusWrites m_writes; //!< whether the progress or the sentence was written last

    QPushButton* m_syncAction = nullptr;
    QPushButton* m_webMenuButton = nullptr;
    QLabel* m_statusTitle = nullptr;
    QLabel* m_progress = nullptr;
    QLabel* m_statusMessage = nullptr;
    QPushButton* m_details = nullptr;
    QPushButton* m_retryTop = nullptr;
    QScrollArea* m_settings = nullptr;
};
