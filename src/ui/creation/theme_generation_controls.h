#pragma once

#include "platform/cancel_token.h"
#include "writing/theme_order.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class AppModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

//! The order strip's rules and texts: pure, tested as tables.
namespace ThemeOrderTexts {
//! Price × the count clamped to 0…10000; none when the price is missing or negative or the total does not
//! fit in 64 bits (then the price counts as unknown).
std::optional<qint64> orderCost(std::optional<qint64> price, qint64 count);
//! Ordering needs a known price, no run under way, no order in flight and a count of 1 to 10000.
bool canOrder(std::optional<qint64> price, bool busy, bool submitting, qint64 count);
//! "每条 <price> 积分 · 本次共需 <orderCost> 积分"; empty when the price counts as unknown.
QString costLine(std::optional<qint64> price, qint64 count);
//! The status word shown for a run's status ("queued" → "排队中", …; others unchanged).
QString statusWord(const QString& status);
//! "<word> · <accepted>/<target> 条", then " · <error>" when there is one.
QString runLine(const ThemeOrder::Run& run);
//! The run to show: the first queued or running one, else the first; none for no runs.
std::optional<ThemeOrder::Run> shownRun(const QList<ThemeOrder::Run>& runs);
bool hasActiveRun(const QList<ThemeOrder::Run>& runs);
//! The chosen category when offered, else the first offered, else "情感语录".
QString categoryAfter(const QString& chosen, const QStringList& offered);
} // namespace ThemeOrderTexts

//! The strip with which the operator orders new themes: count, category, price and cost, the order button
//! and the status of the service's runs, read every few seconds while the strip is on screen.
class ThemeGenerationControls : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeGenerationControls)
public:
    explicit ThemeGenerationControls(AppModel& app, QWidget* parent = nullptr);
    ~ThemeGenerationControls() override;

    //! Orders the themes shown; does nothing while the button would be disabled. Never throws.
    QCoro::Task<void> generate();
    //! Reads the status of the runs and applies it; throws the request's error.
    QCoro::Task<void> refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<void> pollStatus(CancelToken cancel);
    void apply(const ThemeOrder::Status& status);
    void reloadLibrary();
    void stopPolling();
    void reload();

    AppModel& m_app;
    qint64 m_count = 100;
    QString m_category = QStringLiteral("情感语录");
    QStringList m_categories;
    std::optional<qint64> m_price;
    bool m_busy = false;
    bool m_submitting = false;
    quint64 m_libraryReloads = 0; //!< how often a finished run has reloaded the library
    QString m_message;
    std::optional<CancelToken> m_polling;

    QStringList m_shownCategories; //!< the picker's rows
    QLineEdit* m_countField = nullptr;
    QComboBox* m_categoryPicker = nullptr;
    QPushButton* m_order = nullptr;
    QLabel* m_cost = nullptr;
    QLabel* m_messageLabel = nullptr;
};
