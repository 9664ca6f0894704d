#include "records/topic_dedup_policy.h"

#include <QChar>

namespace TopicDedupPolicy {

namespace {

bool isLetterMarkOrNumber(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

QString key(const QString& text)
{
    // QString::toLower applies the full default mappings (one scalar may become several) without a locale.
    const QString lowered = text.normalized(QString::NormalizationForm_KC).toLower();
    QString result;
    result.reserve(lowered.size());
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        const QChar unit = lowered.at(i);
        if (unit.isHighSurrogate() && i + 1 < lowered.size() && lowered.at(i + 1).isLowSurrogate()) {
            if (isLetterMarkOrNumber(QChar::surrogateToUcs4(unit, lowered.at(i + 1))))
                result.append(lowered.mid(i, 2));
            ++i;
        } else if (isLetterMarkOrNumber(unit.unicode())) {
            result.append(unit);
        }
    }
    return result;
}

QList<ReferenceSong> select(const QList<ReferenceSong>& candidates, qsizetype count, const QSet<QString>& used)
{
    QList<ReferenceSong> chosen;
    if (count <= 0)
        return chosen;
    QSet<QString> seen = used;
    for (const ReferenceSong& candidate : candidates) {
        const QString candidateKey = key(candidate.title);
        if (candidateKey.isEmpty() || seen.contains(candidateKey))
            continue;
        seen.insert(candidateKey);
        chosen.append(candidate);
        // Later candidates cannot change what the first `count` chosen ones are.
        if (chosen.size() == count)
            break;
    }
    return chosen;
}

} // namespace TopicDedupPolicy
