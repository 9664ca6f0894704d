/*
 * Builds the login form and keeps its two fields in step with the model. What the user types goes
 * straight into loginEmail and loginPassword, so login() is called without arguments and finds the
 * input in the model. The way back is the model's changed() signal, which runs reload() to refresh
 * the fields and the status line.
 */
#include "ui/shell/login_view.h"

#include "model/app_model.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Setting a text moves the cursor to the end, even if the text is the same. Without the
// comparison, a changed() that arrives while the user types in the middle of a field would throw
// the cursor out of place.
void setTextKeepingCursor(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

} // namespace

LoginView::LoginView(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"loginView"_s);
    // 440 wide as designed, and as tall as the fonts make its rows: a fixed height cut them off.
    setMinimumWidth(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(16);

    auto* title = new QLabel(u"Quorvel音乐"_s, this);
    title->setObjectName(u"titleLabel"_s);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 2.0);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);

    auto* subtitle = new QLabel(u"使用Quorvel网站账号登录"_s, this);
    subtitle->setObjectName(u"subtitleLabel"_s);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(subtitle);

    m_email = new QLineEdit(this);
    m_email->setObjectName(u"emailField"_s);
    m_email->setPlaceholderText(u"邮箱账号"_s);
    m_email->setAccessibleName(u"邮箱账号"_s); // a placeholder is not read out once the field holds text
    layout->addWidget(m_email);

    m_password = new QLineEdit(this);
    m_password->setObjectName(u"passwordField"_s);
    m_password->setPlaceholderText(u"登录密码"_s);
    m_password->setAccessibleName(u"登录密码"_s);
    m_password->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_password);

    auto* login = new QPushButton(u"登录"_s, this);
    login->setObjectName(u"loginButton"_s);
    login->setDefault(true);
    layout->addWidget(login);

    auto* saved = new QPushButton(u"使用已保存登录"_s, this);
    saved->setObjectName(u"savedLoginButton"_s);
    layout->addWidget(saved);

    auto* hint = new QLabel(u"更新测试版后，可通过系统钥匙串恢复登录，无需重复输入账号密码。"_s, this);
    hint->setObjectName(u"keychainHintLabel"_s);
    hint->setWordWrap(true);
    QFont caption = hint->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    hint->setFont(caption);
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint);

    m_status = new QLabel(this);
    m_status->setObjectName(u"statusLabel"_s);
    m_status->setWordWrap(true);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_status);

    // Read once, so the link's text and the page it opens name the same host.
    const QString host = app.environment().serviceOrigin.host();
    auto* link = new QLabel(this);
    link->setObjectName(u"registerLinkLabel"_s);
    // The label reads its text as rich text, so the host is escaped. The href is only there to
    // make a link: the handler ignores it and builds the root page's https address from the host.
    link->setText(u"<a href=\"register\">%1</a>"_s.arg(registerText(host).toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link, &QLabel::linkActivated, this, [this, host] {
        QUrl root;
        root.setScheme(u"https"_s);
        root.setHost(host);
        root.setPath(u"/"_s);
        m_app.environment().desktop->open(root);
    });
    layout->addWidget(link);
    layout->addStretch();

    // textEdited reports the user's edits but not setText(), so reload() filling a field does not
    // write back to the model.
    connect(m_email, &QLineEdit::textEdited, this, [this](const QString& text) { m_app.loginEmail = text; });
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& text) { m_app.loginPassword = text; });
    // Return in either field is the form's default action, as the button is.
    connect(m_email, &QLineEdit::returnPressed, this, [this] { m_app.login(); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { m_app.login(); });
    connect(login, &QPushButton::clicked, this, [this] { m_app.login(); });
    connect(saved, &QPushButton::clicked, this, [this] { m_app.restoreSavedLogin(); });
    connect(&m_app, &ModelObject::changed, this, &LoginView::reload);
    // The signal tells of later changes only; this call fills in what the model already holds.
    reload();
}

// Returns plain text; a caller that puts it into rich text has to escape it.
QString LoginView::registerText(const QString& host)
{
    return u"没有账号？前往 "_s + host + u" 注册"_s;
}

void LoginView::showEvent(QShowEvent* event)
{
    // reload() has filled the fields by now, so an e-mail address already in the model sends the
    // focus on to the password.
    QWidget::showEvent(event);
    // The form is shown to be filled in: typing starts in the e-mail field.
    if (m_email->text().isEmpty())
        m_email->setFocus();
    else
        m_password->setFocus();
}

void LoginView::reload()
{
    setTextKeepingCursor(m_email, m_app.loginEmail);
    setTextKeepingCursor(m_password, m_app.loginPassword);
    // The status line has no text of its own: it shows the model's balanceText.
    m_status->setText(m_app.balanceText);
}
