#pragma once

#include "release/fanqie_records.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

//! Receipts of contract submissions, the last guard against releasing a song twice: job id -> "pending"
//! (signing started) or "confirmed" (the site confirmed it). Every write is read back and compared.
namespace ReleaseReceiptStore {

inline const QString pending = QStringLiteral("pending");
inline const QString confirmed = QStringLiteral("confirmed");

//! Applies the job's receipt: "confirmed" makes it "已提交" and "已发行"; "pending" makes an unreleased
//! job "等待授权". Other words and no receipt change nothing.
void restore(FanqieUploadJob& job, const QMap<QString, QString>& receipts);

//! The receipts file's content: one JSON object of strings. Throws DecodingError.
QMap<QString, QString> decode(const QByteArray& bytes);

//! Writes the receipts atomically, reads them back and compares. Throws FileError or DecodingError.
//! `beforeReadBack` runs between the write and the read-back (tests change the file there).
void save(
    const QMap<QString, QString>& receipts, const QString& path, const std::function<void()>& beforeReadBack = {});

//! Marks the receipts of released jobs "confirmed" and writes the receipts file with read-back. Checks before
//! writing anything that every id names a released job; the caller's map changes only after the receipts
//! file holds the new values. Throws FileError or DecodingError.
void confirmReceipts(
    const QStringList& ids, const JobList& jobs, QMap<QString, QString>& receipts, const QString& receiptsPath);
//! Throws FileError unless every id names a released job of `jobs`.
void requireReleased(const QStringList& ids, const JobList& jobs);

//! confirmReceipts, then the jobs file written and read back.
void confirm(const QStringList& ids, const JobList& jobs, QMap<QString, QString>& receipts, const QString& jobsPath,
    const QString& receiptsPath);

//! The jobs file's bytes: a compact JSON array with dates as seconds since 2001.
QByteArray encodeJobs(const JobList& jobs);
//! One job as an element of that array.
QByteArray encodeJob(const FanqieUploadJob& job);
//! The jobs file's list. Throws DecodingError.
QList<FanqieUploadJob> decodeJobs(const QByteArray& bytes);

} // namespace ReleaseReceiptStore
