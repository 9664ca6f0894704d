#pragma once

#include <QWidget>

class AppModel;
class QLabel;
class QLineEdit;
class QPushButton;

//! The login form: e-mail and password bound to the model, "登录", "使用已保存登录", the status line.
class LoginView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginView)
public:
    explicit LoginView(AppModel& app, QWidget* parent = nullptr);

    //! The registration link's text for the service host.
    static QString registerText(const QString& host);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reload();

    AppModel& m_app;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_status = nullptr;
};
