#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class StoreWriter;

//! The settings store: one JSON file of typed values. Reads come from memory; the changes of one turn of
//! the event loop become one write, done by a worker thread and skipped when nothing changed.
//! Values keep their kind across a reload (string, bool, integer, double, data, array, dictionary),
//! so readers can tell "absent or not a string" from a string. A value that cannot be decoded is kept
//! as it was and written back untouched.
class UserDefaults
{
public:
    explicit UserDefaults(QString filePath);
    //! Writes what is still pending and waits for it.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const QString& filePath() const { return m_filePath; }
    //! The file could not be read at start; it was moved aside to this path (empty when all was well).
    const QString& unreadableCopy() const { return m_unreadableCopy; }
    //! The last failed write's text, empty after a good one.
    QString lastWriteError() const;

    //! Also true for a value that could not be decoded.
    bool contains(const QString& key) const;
    //! The stored value: QString, bool, qint64, double, QByteArray, QVariantList or QVariantMap; invalid when
    //! absent or undecodable.
    QVariant value(const QString& key) const;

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
    //! Data that `encode` makes later on the writer's thread (large values: plans, runs); a read before
    //! that encodes it at once. `encode` must work on its own copies.
    void setEncodedData(const QString& key, std::function<QByteArray()> encode);
    void setStringArray(const QString& key, const QStringList& value);
    void setStringMap(const QString& key, const QMap<QString, QString>& value);
    //! Any value of the kinds above (QVariantList and QVariantMap may nest them). An equal value changes nothing.
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    //! Keeps the bytes of a value that could not be decoded under "<key>.unreadable", once.
    void keepUnreadable(const QString& key);

    //! Completes once every change made before the call is on disk; throws FileError when that write failed.
    QCoro::Task<void> flush();
    //! Blocks until every change made so far is written (quitting, tests).
    void waitForWritten();
    //! Whether the file can be written now: the last write did not fail and the folder takes a new file.
    bool isWritable() const;
    //! Where the store's one-line notices go (a moved-aside file, the run's first failed write), while
    //! `context` lives. A notice from before the call is delivered at once.
    void setLogger(QObject* context, std::function<void(const QString& line)> log);

private:
    struct Deferred;

    void load();
    void markChanged();
    void submit();
    void notice(const QString& line);

    QString m_filePath;
    QString m_unreadableCopy;
    QVariantMap m_values;
    QMap<QString, QJsonValue> m_undecodable; //!< written back as they were read
    QMap<QString, std::shared_ptr<Deferred>> m_deferred;
    std::shared_ptr<QByteArray> m_lastWritten; //!< the file's bytes as last read or written; the writer's thread
    bool m_changed = false;
    bool m_submitScheduled = false;
    bool m_failureLogged = false;
    QStringList m_notices; //!< waiting for a logger
    QPointer<QObject> m_logContext;
    std::function<void(const QString&)> m_log;
    std::unique_ptr<StoreWriter> m_writer;
};
