#pragma once

#include "ui/shell/records_view.h"
#include "ui/shell/settings_view.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AppModel;
class ContentView;
class QMainWindow;
class WorkflowShell;

//! The application's three windows: the main window with the login gate, the task centre ("任务中心")
//! and the settings window. Each exists once; the model is handed to each explicitly.
class AppWindows : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppWindows)
public:
    explicit AppWindows(
        AppModel& app, std::function<void(WorkflowShell&)> prepareShell = {}, QObject* parent = nullptr);
    ~AppWindows() override;

    QMainWindow* mainWindow() const { return m_main; }
    ContentView* contentView() const { return m_content; }
    void showRecords();
    void showSettings();
    RecordsView* recordsView() const { return m_records; }
    SettingsView* settingsView() const { return m_settings; }

private:
    AppModel& m_app;
    QMainWindow* m_main = nullptr;
    ContentView* m_content = nullptr;
    QPointer<RecordsView> m_records;
    QPointer<SettingsView> m_settings;
};
