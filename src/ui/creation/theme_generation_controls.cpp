/*
 * Orders generated themes in a chosen number and category, and follows the order's progress until
 * the theme library can be reloaded. Status arrives through refresh() and apply(), called by the
 * polling loop while the widget is shown and once after an order; apply() stores it in members,
 * from which reload() derives the picker, the button and the captions. The coroutines interleave
 * on these shared members and may outlive the widget, so they check a QPointer after waiting
 * before they touch it again. m_submitting covers an order being sent, m_busy a run that is queued
 * or running.
 */
#include "ui/creation/theme_generation_controls.h"

#include "model/app_model.h"
#include "platform/detach.h"
#include "platform/errors.h"
#include "platform/qt_translations.h"
#include "ui/creation/creation_style.h"
#include "ui/shell/flow_layout.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtNumeric>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ThemeOrderTexts {

// The count is clamped to 0..10000 for the estimate: at a price of 2, a count of 20 costs 40, and
// 12000 is costed as 10000, giving 20000.
std::optional<qint64> orderCost(std::optional<qint64> price, qint64 count)
{
    qint64 total = 0;
    // A negative price or a total beyond 64 bits is no price the service could mean.
    if (!price || *price < 0 || qMulOverflow(*price, std::clamp<qint64>(count, 0, 10000), &total))
        return std::nullopt;
    return total;
}

bool canOrder(std::optional<qint64> price, bool busy, bool submitting, qint64 count)
{
    // The range is tested here as well because orderCost() clamps: a count of 0 has a cost of 0
    // and would otherwise pass. The optional is tested for presence, not value, so a price of 0
    // can be ordered.
    return orderCost(price, count) && !busy && !submitting && count >= 1 && count <= 10000;
}

QString costLine(std::optional<qint64> price, qint64 count)
{
    const std::optional<qint64> total = orderCost(price, count);
    if (!total)
        return QString();
    return u"每条 "_s + QString::number(*price) + u" 积分 · 本次共需 "_s + QString::number(*total) + u" 积分"_s;
}

QString statusWord(const QString& status)
{
    if (status == u"queued"_s)
        return u"排队中"_s;
    if (status == u"running"_s)
        return u"生成中"_s;
    if (status == u"completed"_s)
        return u"已完成"_s;
    if (status == u"failed"_s)
        return u"失败，积分已退回"_s;
    return status;
}

QString runLine(const ThemeOrder::Run& run)
{
    QString line = statusWord(run.status) + u" · "_s + QString::number(run.accepted) + u'/'
        + QString::number(run.target) + u" 条"_s;
    if (!run.error.isEmpty())
        line += u" · "_s + run.error;
    return line;
}

namespace {
bool isActive(const ThemeOrder::Run& run)
{
    return run.status == u"queued"_s || run.status == u"running"_s;
}
} // namespace

std::optional<ThemeOrder::Run> shownRun(const QList<ThemeOrder::Run>& runs)
{
    const auto active = std::find_if(runs.cbegin(), runs.cend(), isActive);
    if (active != runs.cend())
        return *active;
    if (runs.isEmpty())
        return std::nullopt;
    return runs.first();
}

bool hasActiveRun(const QList<ThemeOrder::Run>& runs)
{
    return std::any_of(runs.cbegin(), runs.cend(), isActive);
}

QString categoryAfter(const QString& chosen, const QStringList& offered)
{
    if (offered.contains(chosen))
        return chosen;
    return offered.isEmpty() ? u"情感语录"_s : offered.first();
}

} // namespace ThemeOrderTexts

ThemeGenerationControls::ThemeGenerationControls(AppModel& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(u"themeGenerationControls"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* row = new FlowLayout; // wraps in a narrow column
    row->addWidget(new QLabel(u"生成数量"_s, this));
    m_countField = new QLineEdit(studioLocale().toString(m_count), this);
    m_countField->setObjectName(u"themeCountField"_s);
    m_countField->setPlaceholderText(u"条数"_s);
    m_countField->setFixedWidth(90);
    // textEdited fires for typing but not for setText(), so the rewrite below does not come back
    // here. Text that is no number leaves m_count at the last valid one.
    connect(m_countField, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const qint64 count = studioLocale().toLongLong(text, &ok);
        if (ok) {
            m_count = count;
            reload();
        }
    });
    // Brings the field back in line with m_count: after typing 12 and then x, the field returns to
    // 12.
    connect(m_countField, &QLineEdit::editingFinished, this,
        [this] { m_countField->setText(studioLocale().toString(m_count)); });
    row->addWidget(m_countField);
    m_categoryPicker = new QComboBox(this);
    m_categoryPicker->setObjectName(u"themeCategoryPicker"_s);
    m_categoryPicker->setToolTip(u"品类"_s);
    m_categoryPicker->setMaximumWidth(190);
    connect(m_categoryPicker, &QComboBox::activated, this, [this](int index) {
        m_category = m_categoryPicker->itemText(index);
        reload();
    });
    row->addWidget(m_categoryPicker);
    m_order = CreationStyle::button(u"生成主题"_s, CreationStyle::ButtonKind::Prominent, u"orderThemesButton"_s, this);
    connect(m_order, &QPushButton::clicked, this,
        [this] { detachTask(generate(), u"生成主题"_s, [this](const QString& line) { m_app.appendLog(line); }); });
    row->addWidget(m_order);
    layout->addLayout(row);

    m_cost = CreationStyle::mutedCaption(QString(), u"themeCostLabel"_s, this);
    layout->addWidget(m_cost);
    m_messageLabel = CreationStyle::mutedCaption(QString(), u"themeOrderMessageLabel"_s, this);
    layout->addWidget(m_messageLabel);
    reload();
}

ThemeGenerationControls::~ThemeGenerationControls()
{
    stopPolling();
}

QCoro::Task<void> ThemeGenerationControls::generate()
{
    if (!ThemeOrderTexts::canOrder(m_price, m_busy, m_submitting, m_count))
        co_return;
    // Set before the first co_await, so a second press meanwhile finds canOrder() false.
    m_submitting = true;
    reload();
    // Copied before waiting: the user can still edit count and category, and polling may replace
    // the price, but the order keeps the values of the press.
    const qint64 count = m_count;
    const QString category = m_category;
    const qint64 price = *m_price;
    const QPointer<ThemeGenerationControls> alive(this);
    try {
        co_await m_app.orderThemes(count, category, price);
    } catch (const std::exception& e) {
        if (!alive)
            co_return;
        m_message = AppModel::publicText(QString::fromUtf8(e.what()));
        m_submitting = false;
        reload();
        co_return;
    }
    if (!alive)
        co_return;
    // The order call has returned without an error. A failure from here on concerns the status
    // read, so it changes the message and the flow still reaches the reset of m_submitting.
    try {
        // If this is 4 now and 5 after the wait, apply() has already reloaded the library and a
        // second load is skipped.
        const quint64 reloads = m_libraryReloads;
        co_await refresh();
        // No run under way any more (or none was started): the new themes are in the library, unless the
        // status read meanwhile by the polling has reloaded it already.
        if (alive && !m_busy && m_libraryReloads == reloads)
            reloadLibrary();
    } catch (const std::exception& e) {
        if (alive)
            m_message = AppModel::publicText(QString::fromUtf8(e.what()));
    }
    if (!alive)
        co_return;
    // Cleared after the status read, so that m_busy can take over keeping the button disabled
    // without a gap.
    m_submitting = false;
    reload();
}

// A missing status leaves the shown state as it is. Exceptions pass through to generate() and
// pollStatus(), which turn them into a message.
QCoro::Task<void> ThemeGenerationControls::refresh()
{
    const QPointer<ThemeGenerationControls> alive(this);
    const std::optional<ThemeOrder::Status> status = co_await m_app.fetchThemeOrderStatus();
    if (alive && status)
        apply(*status);
}

void ThemeGenerationControls::apply(const ThemeOrder::Status& status)
{
    m_price = status.pricePerTheme;
    m_categories = status.categories;
    m_category = ThemeOrderTexts::categoryAfter(m_category, m_categories);
    // Read before m_busy is overwritten: the library is reloaded on the step from busy to idle,
    // not at each idle poll.
    const bool wasBusy = m_busy;
    m_busy = ThemeOrderTexts::hasActiveRun(status.runs);
    if (const std::optional<ThemeOrder::Run> run = ThemeOrderTexts::shownRun(status.runs))
        m_message = ThemeOrderTexts::runLine(*run);
    reload();
    if (wasBusy && !m_busy)
        reloadLibrary();
}

void ThemeGenerationControls::reloadLibrary()
{
    ++m_libraryReloads;
    m_app.loadInspirations(false, std::nullopt);
}

void ThemeGenerationControls::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    stopPolling();
    m_polling = CancelToken();
    detachTask(pollStatus(*m_polling), u"主题生成状态"_s, [this](const QString& line) { m_app.appendLog(line); });
}

void ThemeGenerationControls::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopPolling();
}

void ThemeGenerationControls::stopPolling()
{
    // The loop holds its own copy of the token, so dropping the member without cancelling would
    // leave it running.
    if (m_polling)
        m_polling->cancel();
    m_polling.reset();
}

QCoro::Task<void> ThemeGenerationControls::pollStatus(CancelToken cancel)
{
    const QPointer<ThemeGenerationControls> alive(this);
    const std::chrono::milliseconds pause = m_app.environment().timing.themeOrderPoll;
    // The pointer is tested first because m_app is a member of the widget. Signing out ends the
    // loop; the next show event starts another.
    while (alive && !cancel.isCancelled() && m_app.isAuthenticated()) {
        try {
            co_await refresh();
        } catch (const std::exception& e) {
            if (!alive || cancel.isCancelled())
                co_return;
            m_message = AppModel::publicText(QString::fromUtf8(e.what()));
            reload();
        }
        if (!alive || cancel.isCancelled())
            co_return;
        try {
            co_await sleepFor(pause, cancel);
        } catch (const CancelledError&) {
            co_return;
        }
    }
}

void ThemeGenerationControls::reload()
{
    // Refilling clears the picker, so it is done for a changed list and not at each poll, when the
    // user may have it open.
    if (m_shownCategories != m_categories) {
        m_shownCategories = m_categories;
        m_categoryPicker->clear();
        m_categoryPicker->addItems(m_categories);
    }
    // indexOf() gives -1 for a category that is not offered, which leaves the picker without a
    // selection.
    m_categoryPicker->setCurrentIndex(int(m_categories.indexOf(m_category)));
    m_order->setEnabled(ThemeOrderTexts::canOrder(m_price, m_busy, m_submitting, m_count));
    const QString cost = ThemeOrderTexts::costLine(m_price, m_count);
    m_cost->setVisible(!cost.isEmpty());
    m_cost->setText(cost);
    m_messageLabel->setVisible(!m_message.isEmpty());
    m_messageLabel->setText(m_message);
}
