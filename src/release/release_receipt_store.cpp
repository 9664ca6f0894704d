#include "release/release_receipt_store.h"

#include "platform/errors.h"
#include "platform/file_io.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

bool hasReleasedJob(const QList<FanqieUploadJob>& jobs, const QString& id)
{
    return std::any_of(
        jobs.cbegin(), jobs.cend(), [&id](const FanqieUploadJob& job) { return job.id == id && job.isReleased(); });
}

void requireReleased(const QStringList& ids, const QList<FanqieUploadJob>& jobs)
{
    for (const QString& id : ids) {
        if (!hasReleasedJob(jobs, id))
            throw FileError(u"发行凭据未写入：任务 %1 尚未标记为已提交"_s.arg(id));
    }
}

} // namespace

namespace ReleaseReceiptStore {

void restore(FanqieUploadJob& job, const QMap<QString, QString>& receipts)
{
    const QString word = receipts.value(job.id);
    if (word == confirmed) {
        job.state = FanqieJobState::submitted;
        job.releaseMark = ReleaseMark::released;
        job.detail = u"已恢复持久化发行凭据，禁止重复上传"_s;
    } else if (word == pending && !job.isReleased()) {
        job.state = FanqieJobState::awaitingAuthorization;
        job.detail = u"曾发起合同提交，请核对官网状态，禁止自动重传"_s;
    }
}

QMap<QString, QString> decode(const QByteArray& bytes)
{
    const QJsonObject object = Json::parseObject(bytes);
    QMap<QString, QString> receipts;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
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
    if (decode(FileIO::readAll(path)) != receipts)
        throw FileError(u"发行凭据写入后核对不一致：%1"_s.arg(path));
}

void confirm(const QStringList& ids, const QList<FanqieUploadJob>& jobs, QMap<QString, QString>& receipts,
    const QString& jobsPath, const QString& receiptsPath)
{
    if (ids.isEmpty())
        throw FileError(u"发行凭据未写入：没有需要确认的任务"_s);
    requireReleased(ids, jobs);

    QMap<QString, QString> updated = receipts;
    for (const QString& id : ids)
        updated.insert(id, confirmed);
    save(updated, receiptsPath);
    receipts = updated;

    FileIO::writeAtomically(jobsPath, encodeJobs(jobs));
    requireReleased(ids, FanqieUploadJob::listFromJson(Json::parseArray(FileIO::readAll(jobsPath))));
}

QByteArray encodeJobs(const QList<FanqieUploadJob>& jobs)
{
    return Json::storeBytes(FanqieUploadJob::listToJson(jobs));
}

} // namespace ReleaseReceiptStore
