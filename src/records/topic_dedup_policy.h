#pragma once

#include "records/small_records.h"

#include <QList>
#include <QSet>
#include <QString>

//! When two topics are the same topic, and the choice of fresh topics among candidates.
namespace TopicDedupPolicy {

//! The text in compatibility form, lower-cased, keeping only letters, marks and numbers.
//! An empty key means the text holds no topic.
QString key(const QString& text);

//! Up to `count` candidates in their given order whose title has a non-empty key that is neither in
//! `used` nor shared with an earlier chosen candidate. A negative count chooses none.
QList<ReferenceSong> select(const QList<ReferenceSong>& candidates, qsizetype count, const QSet<QString>& used);

} // namespace TopicDedupPolicy
