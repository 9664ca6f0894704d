#pragma once

#include "release/fanqie_records.h"
#include "ui/library/release_console.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AppModel;
class FanqieUploadManager;
class ElidedLabel;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

//! "音乐人资料采集": the release accounts (add, select, label, delete) and the selected account's musicians
//! collected from the site (choose, remove), with the release console one click away.
class FanqieArtistCapturePage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FanqieArtistCapturePage)
public:
    FanqieArtistCapturePage(AppModel& app, std::shared_ptr<FanqieUploadManager> manager, QWidget* parent = nullptr);
    ~FanqieArtistCapturePage() override;

    //! The release console while it is open.
    FanqieUploadPage* console() const { return m_console; }

private:
    QWidget* buildAccountColumn();
    QWidget* buildMusicianColumn();
    void reload();
    void rebuildAccountCards();
    void rebuildMusicianCards();
    void askToDelete();
    void showConsole();

    AppModel& m_app;
    std::shared_ptr<FanqieUploadManager> m_manager;
    std::unique_ptr<TextBinding> m_labelBinding;
    QPointer<FanqieUploadPage> m_console;

    QPushButton* m_add = nullptr;
    QVBoxLayout* m_accountCards = nullptr;
    QPushButton* m_delete = nullptr;
    QLineEdit* m_label = nullptr;
    QPushButton* m_collect = nullptr;
    QPushButton* m_settings = nullptr;
    QLabel* m_login = nullptr;
    ElidedLabel* m_musicianTitle = nullptr;
    QLabel* m_empty = nullptr;
    QVBoxLayout* m_musicianCards = nullptr;
    QLabel* m_message = nullptr;
    QList<QWidget*> m_accountCardWidgets;
    QList<QWidget*> m_musicianCardWidgets;
    QString m_accountCardsKey; //!< what the account cards show, to rebuild only on change
    QString m_musicianCardsKey;
};
