/*
 * Numbers the assignments of watched texts with one shared counter, so that texts from different
 * places can be ranked, and picks the non-empty one with the highest number.
 */
#include "ui/library/status_line.h"

namespace StatusLine {

std::optional<qsizetype> current(const QList<Text>& texts)
{
    std::optional<qsizetype> shown;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (texts.at(i).text.isEmpty())
            continue;
        if (!shown || texts.at(i).written >= texts.at(*shown).written)
            shown = i;
    }
    return shown;
}

} // namespace StatusLine

void StatusWrites::watch(Published<QString>& property, const QObject* receiver, std::function<bool()> counts)
{
    const Published<QString>* key = &property;
    // Number 0 ranks the starting text below any counted assignment, whose numbers start at 1.
    m_seen.insert(key, {property.get(), 0});
    m_subscriptions.push_back(
        property.observe(receiver, [this, key, counts = std::move(counts)](const QString& text, const QString&) {
            if (!counts || counts())
                m_seen[key] = {text, ++m_serial};
        }));
}

StatusLine::Text StatusWrites::text(const Published<QString>& property) const
{
    return m_seen.value(&property);
}
