#pragma once

#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

//! The release names of a song's versions: version 0 keeps the plain title, later versions get a suffix in
//! full-width brackets, drawn from a pool or fixed by the account. Pure except for the random draw, which
//! takes its generator as an argument so that tests can seed it.
namespace ReleaseNaming {

//! The built-in pool of nine suffixes, in order.
const QStringList& scriptSuffixes();
//! Never drawn at random, wherever it stands in a pool.
inline const QString noSuffixWord = QStringLiteral("无后缀版");

//! The text without any "（", "）", "(" or ")", trimmed at both ends; may be empty.
QString suffix(const QString& text);

//! One usable entry of the pool drawn at random (repeated entries weigh more); absent when none is left
//! after dropping empty entries, "无后缀版" and the normalised exclusions.
std::optional<QString> randomSuffix(const QSet<QString>& excluding, const QStringList& pool = scriptSuffixes(),
    QRandomGenerator* random = QRandomGenerator::global());

//! The suffix of a new job's version: empty for version 0 (absent when the empty suffix is used), a random
//! draw in random mode, else the normalised fixed suffix when it is neither empty nor used.
std::optional<QString> nextSuffix(bool random, const QString& first, const QString& second, qint64 version,
    const QSet<QString>& used, const QStringList& pool = scriptSuffixes(),
    QRandomGenerator* generator = QRandomGenerator::global());

//! Whether the fixed settings give the two versions different names (the second suffix is not empty).
bool pair(const QString& first, const QString& second);

//! The trimmed base, followed by the normalised suffix in full-width brackets when it is not empty.
QString title(const QString& base, const QString& suffix);

//! The file names handed to the site: "audio", "lyric" (named after the plain title) and "cover".
QMap<QString, QString> uploadNames(const QString& base, const QString& audioExtension, const QString& coverName);

//! Whether the title ends in a placeholder suffix such as "（后缀2）" (either bracket of either width).
bool hasPlaceholderSuffix(const QString& title);

//! The pool text parsed: one normalised suffix per line, empty lines and repeats dropped, first order kept.
QStringList parsePool(const QString& text);

} // namespace ReleaseNaming
