#pragma once

#include <QWidget>

class FanqieUploadManager;
class LibraryState;
class QComboBox;

//! "发行账号": one entry per release account, showing the manager's selected account; a choice selects it
//! and clears the library's status line. Stands on the library and the release records page.
class ReleaseAccountPicker : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReleaseAccountPicker)
public:
    ReleaseAccountPicker(LibraryState& library, FanqieUploadManager& fanqie, QWidget* parent = nullptr);

private:
    void reload();

    LibraryState& m_library;
    FanqieUploadManager& m_fanqie;
    QComboBox* m_box = nullptr;
};
