#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

//! The settings store: one JSON file of typed values, rewritten atomically on every change.
//! Values keep their kind across a reload (string, bool, integer, double, data, array, dictionary),
//! so readers can tell "absent or not a string" from a string.
class UserDefaults
{
public:
    explicit UserDefaults(QString filePath);

    const QString& filePath() const { return m_filePath; }
    //! The file could not be read at start; it was moved aside to this path (empty when all was well).
    const QString& unreadableCopy() const { return m_unreadableCopy; }
    //! The last failed write's text, empty after a good one.
    const QString& lastWriteError() const { return m_lastWriteError; }

    bool contains(const QString& key) const { return m_values.contains(key); }
    //! The stored value: QString, bool, qint64, double, QByteArray, QVariantList or QVariantMap; invalid when absent.
    QVariant value(const QString& key) const { return m_values.value(key); }

    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    //! Doubles, and integers read as doubles.
    std::optional<double> number(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    //! An array of strings only; any other element gives nullopt.
    std::optional<QStringList> stringArray(const QString& key) const;
    //! A dictionary of strings only; any other value gives nullopt.
    std::optional<QMap<QString, QString>> stringMap(const QString& key) const;

    void setString(const QString& key, const QString& value) { set(key, value); }
    void setBool(const QString& key, bool value) { set(key, value); }
    void setInteger(const QString& key, qint64 value) { set(key, value); }
    void setDouble(const QString& key, double value) { set(key, value); }
    void setData(const QString& key, const QByteArray& value) { set(key, value); }
    void setStringArray(const QString& key, const QStringList& value);
    void setStringMap(const QString& key, const QMap<QString, QString>& value);
    //! Any value of the kinds above (QVariantList and QVariantMap may nest them).
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    //! Keeps the bytes of a value that could not be decoded under "<key>.unreadable", once.
    void keepUnreadable(const QString& key);

private:
    void load();
    void save();

    QString m_filePath;
    QString m_unreadableCopy;
    QString m_lastWriteError;
    QVariantMap m_values;
};
