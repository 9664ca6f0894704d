#pragma once

#include "model/published.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

//! A page that gathers status texts from several places shows one of them: the one written last.
namespace StatusLine {

struct Text
{
    QString text;
    quint64 written = 0; //!< the number of its last assignment; 0: none seen
};

//! The index of the text shown: the non-empty one written last. Texts never seen written are older than
//! any seen, and among them the later in the list wins. None when every text is empty.
std::optional<qsizetype> current(const QList<Text>& texts);

} // namespace StatusLine

//! Numbers the assignments of published texts, equal values included: saying the same sentence again
//! makes it the newest.
class StatusWrites
{
public:
    StatusWrites() = default;
    Q_DISABLE_COPY_MOVE(StatusWrites)

    //! Numbers the assignments of `property` while `receiver` and this live. One made while `counts` answers
    //! false is not seen: the text and its number stay as they were, so it neither shows nor hides a line.
    void watch(Published<QString>& property, const QObject* receiver, std::function<bool()> counts = {});
    //! The property's text as its last assignment seen left it (its text when watching began, before any), with
    //! that assignment's number.
    StatusLine::Text text(const Published<QString>& property) const;

private:
    quint64 m_serial = 0;
    QHash<const Published<QString>*, StatusLine::Text> m_seen;
    std::vector<Subscription> m_subscriptions;
};
