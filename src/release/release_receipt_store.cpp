/*
 * Moves release receipts between memory and disk and ties them to the job list. The confirm path
 * first checks that the jobs are released, then writes the receipts file and after it the jobs
 * file, re-reading both. That order matters: if the second write fails, the confirmed receipts are
 * already stored, and restore can bring a job from an older jobs file back to its released state.
 */
#include "release/release_receipt_store.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/json_writer.h"
#include "release/release_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

using namespace Qt::StringLiterals;

namespace ReleaseReceiptStore {

void restore(FanqieUploadJob& job, const QMap<QString, QString>& receipts)
{
    const QString word = receipts.value(job.id);
    // Applies whatever state the job has, while a pending receipt yields to a job already
    // released.
    if (word == confirmed) {
        job.state = FanqieJobState::submitted;
        job.releaseMark = ReleaseMark::released;
        job.detail = u"已恢复持久化发行凭据，禁止重复上传"_s;
    } else if (word == pending && !job.isReleased()) {
        job.state = FanqieJobState::awaitingAuthorization;
        // A signature the ended login stopped is read on the site by the continuation: the operator has
        // nothing to check there.
        if (job.detail != ReleaseSupport::stoppedByLogoutDetail)
            job.detail = u"曾发起合同提交，请核对官网状态，禁止自动重传"_s;
    }
}

QMap<QString, QString> decode(const QByteArray& bytes)
{
    const QJsonObject object = Json::parseObject(bytes);
    QMap<QString, QString> receipts;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // One wrong value rejects the whole object: {"a":"confirmed","b":1} throws for b, and a is
        // not returned either.
        if (!it->isString())
            throw DecodingError(u"数据格式错误：字段 \"%1\" 类型不符"_s.arg(it.key()));
        receipts.insert(it.key(), it->toString());
    }
    return receipts;
}

void save(const QMap<QString, QString>& receipts, const QString& path, const std::function<void()>& beforeReadBack)
{
    FileIO::writeAtomically(path, Json::storeBytes(Json::stringMapObject(receipts)));
    if (beforeReadBack)
        beforeReadBack();
    // Compares the decoded maps rather than the bytes, so layout and key order do not count.
    if (decode(FileIO::readAll(path)) != receipts)
        throw FileError(u"发行凭据写入后核对不一致：%1"_s.arg(path));
}

void requireReleased(const QStringList& ids, const JobList& jobs)
{
    // The set lets ids repeat or come in another order than the jobs. An empty id list passes
    // here, which is why confirmReceipts tests for it first.
    QSet<QString> released;
    for (const FanqieUploadJob& job : jobs) {
        if (job.isReleased())
            released.insert(job.id);
    }
    for (const QString& id : ids) {
        if (!released.contains(id))
            throw FileError(u"发行凭据未写入：任务 %1 尚未标记为已提交"_s.arg(id));
    }
}

void confirmReceipts(
    const QStringList& ids, const JobList& jobs, QMap<QString, QString>& receipts, const QString& receiptsPath)
{
    if (ids.isEmpty())
        throw FileError(u"发行凭据未写入：没有需要确认的任务"_s);
    requireReleased(ids, jobs);

    QMap<QString, QString> updated = receipts;
    for (const QString& id : ids)
        updated.insert(id, confirmed);
    save(updated, receiptsPath);
    receipts = updated;
}

void confirm(const QStringList& ids, const JobList& jobs, QMap<QString, QString>& receipts, const QString& jobsPath,
    const QString& receiptsPath)
{
    confirmReceipts(ids, jobs, receipts, receiptsPath);
    FileIO::writeAtomically(jobsPath, encodeJobs(jobs));
    // Judges the jobs as decoded from disk, so a release mark lost on the way is caught. The
    // caller's receipts map has already changed by then.
    requireReleased(ids, decodeJobs(FileIO::readAll(jobsPath)));
}

QByteArray encodeJob(const FanqieUploadJob& job)
{
    // A compact object reads the same inside the array as on its own.
    return Json::storeBytes(job.toJson());
}

QByteArray encodeJobs(const JobList& jobs)
{
    QByteArray bytes;
    JsonWriter::writeArray(
        JsonWriter::Layout::Compact, jobs.size(), [&jobs](qsizetype i) { return encodeJob(jobs.at(i)); },
        [&bytes](JsonWriter::Pieces pieces) {
            for (const QByteArrayView piece : pieces)
                bytes.append(piece);
        });
    return bytes;
}

QList<FanqieUploadJob> decodeJobs(const QByteArray& bytes)
{
    return FanqieUploadJob::listFromJson(Json::parseArray(bytes));
}

} // namespace ReleaseReceiptStore
