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

bool isCased(char32_t scalar)
{
    const QChar::Category category = QChar::category(scalar);
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Lowercase
        || category == QChar::Letter_Titlecase;
}

// Marks, format characters, modifiers and the in-word punctuation that a word's case ignores.
bool isCaseIgnorable(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        return scalar == U'\'' || scalar == U'.' || scalar == U':' || scalar == U'\u00B7' || scalar == U'\u2018'
            || scalar == U'\u2019' || scalar == U'\u2024' || scalar == U'\u2027' || scalar == U'\uFE13'
            || scalar == U'\uFE52' || scalar == U'\uFE55' || scalar == U'\uFF07' || scalar == U'\uFF0E'
            || scalar == U'\uFF1A';
    }
}

// QString::toLower maps every capital sigma to σ; full lower-casing ends a word with ς, so that
// "ΟΔΟΣ" and "οδος" are one topic. A capital sigma after a cased letter and before none becomes ς.
QString withFinalSigmas(const QString& text)
{
    const QList<uint> scalars = text.toUcs4();
    QString result = text;
    qsizetype unit = 0; // index of the scalar in `text`
    for (qsizetype i = 0; i < scalars.size(); unit += QChar::requiresSurrogates(scalars.at(i)) ? 2 : 1, ++i) {
        if (scalars.at(i) != U'\u03A3')
            continue;
        qsizetype before = i - 1;
        while (before >= 0 && isCaseIgnorable(scalars.at(before)))
            --before;
        qsizetype after = i + 1;
        while (after < scalars.size() && isCaseIgnorable(scalars.at(after)))
            ++after;
        if (before >= 0 && isCased(scalars.at(before)) && !(after < scalars.size() && isCased(scalars.at(after))))
            result[unit] = QChar(u'\u03C2');
    }
    return result;
}

} // namespace

QString key(const QString& text)
{
    // QString::toLower applies the full default mappings (one scalar may become several) without a locale.
    const QString lowered = withFinalSigmas(text.normalized(QString::NormalizationForm_KC)).toLower();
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
