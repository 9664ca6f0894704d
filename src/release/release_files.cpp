#include "release/fanqie_upload_manager.h"

#include "platform/file_io.h"
#include "platform/json_array_slices.h"
#include "platform/thread_pool.h"
#include "platform/user_defaults.h"
#include "release/release_receipt_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtConcurrent/QtConcurrentMap>

using namespace Qt::StringLiterals;

namespace {

const QString accountsKey = u"fanqieAccounts"_s;
const QString legacyJobsKey = u"fanqieUploadJobs"_s;

using Loaded = QList<std::shared_ptr<FanqieUploadJob>>;

//! Each job on the heap of its own.
Loaded asLoaded(QList<FanqieUploadJob> jobs)
{
    Loaded loaded;
    loaded.reserve(jobs.size());
    for (FanqieUploadJob& job : jobs)
        loaded.append(std::make_shared<FanqieUploadJob>(std::move(job)));
    return loaded;
}

//! The jobs of the stored document, parsed and decoded in slices on the thread pool, each job made where it is
//! decoded: a year's tens of thousands of jobs take half a second on one core, and moving them through lists
//! afterwards costs as much again. A document that does not parse is parsed whole for its fault; else the first
//! job that fails throws a DecodingError, as one pass in order would.
Loaded decodeJobs(const QByteArray& bytes)
{
    constexpr qsizetype sliceBytes = 512 * 1024;
    const std::optional<QList<JsonArraySlices::Slice>> slices = JsonArraySlices::split(bytes, sliceBytes);
    if (!slices || slices->size() < 2)
        return asLoaded(FanqieUploadJob::listFromJson(Json::parseArray(bytes)));
    struct Decoded
    {
        bool parsed = false;
        Loaded jobs;
        std::optional<QString> error;
    };
    const auto decodeSlice = [&bytes](const JsonArraySlices::Slice& slice) {
        Decoded out;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(JsonArraySlices::documentOf(bytes, slice), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            return out;
        out.parsed = true;
        const QJsonArray array = document.array();
        try {
            out.jobs.reserve(array.size());
            for (qsizetype i = 0; i < array.size(); ++i)
                out.jobs.append(
                    std::make_shared<FanqieUploadJob>(FanqieUploadJob::fromJson(Json::arrayObject(array, i))));
        } catch (const DecodingError& e) {
            out.error = e.message();
        }
        return out;
    };
    const QList<Decoded> decoded = QtConcurrent::blockingMapped(waitedWorkPool(), *slices, decodeSlice);
    for (const Decoded& slice : decoded) {
        if (!slice.parsed)
            return asLoaded(FanqieUploadJob::listFromJson(Json::parseArray(bytes)));
    }
    Loaded jobs;
    for (const Decoded& slice : decoded) {
        if (slice.error)
            throw DecodingError(*slice.error);
        jobs.append(slice.jobs);
    }
    return jobs;
}

// The stored value's bytes as they are, for keeping an undecodable value aside.
QByteArray storedBytes(const QVariant& value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    if (value.typeId() == QMetaType::QString)
        return value.toString().toUtf8();
    return QJsonDocument(QJsonArray {QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
}

// A new file "<folder>/<name>.unreadable-<UTC stamp>" holding the bytes; empty when it could not be written.
QString writeAside(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    QString path = QDir(folder).filePath(name + u".unreadable-"_s + stamp);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(name + u".unreadable-"_s + stamp + u"-"_s + QString::number(n));
    try {
        FileIO::writeAtomically(path, bytes);
        return path;
    } catch (const FileError&) {
        return {};
    }
}

void migrateAccount(FanqieAccount& account)
{
    // AI declaration starts off once; afterwards the operator's choice stands.
    if (account.aiDefaultNoApplied != true) {
        account.isAIWork = false;
        account.aiDefaultNoApplied = true;
    }
    if (account.suffixPool) {
        account.suffixPool->removeIf(
            [](const QString& entry) { return ReleaseNaming::suffix(entry) == ReleaseNaming::noSuffixWord; });
    }
}

} // namespace

QString FanqieUploadManager::jobsURL() const
{
    return QDir(m_env.appSupportFolder()).filePath(u"fanqie-upload-jobs.json"_s);
}

QString FanqieUploadManager::receiptsURL() const
{
    return QFileInfo(jobsURL()).dir().filePath(u"release-receipts.json"_s);
}

QList<FanqieAccount> FanqieUploadManager::loadAccounts()
{
    UserDefaults& defaults = *m_env.defaults;
    QList<FanqieAccount> list;
    if (defaults.contains(accountsKey)) {
        try {
            const std::optional<QByteArray> data = defaults.data(accountsKey);
            if (!data)
                throw DecodingError(u"fanqieAccounts"_s);
            list = FanqieAccount::listFromJson(Json::parseArray(*data));
        } catch (const DecodingError&) {
            // This start stores a fresh account over the value: keep the operator's accounts first.
            const QString aside
                = writeAside(m_env.appSupportFolder(), accountsKey, storedBytes(defaults.value(accountsKey)));
            if (aside.isEmpty()) {
                m_accountsUnreadable = storedBytes(defaults.value(accountsKey));
                log(u"⚠️ 发行账号资料无法读取，且无法另存，暂不覆盖"_s);
            } else {
                message = u"发行账号资料无法读取，已新建账号；原资料另存为 %1"_s.arg(QFileInfo(aside).fileName());
                log(u"⚠️ "_s + message.get());
            }
        }
    }
    if (list.isEmpty())
        list.append(FanqieAccount::make(1));
    for (FanqieAccount& account : list)
        migrateAccount(account);
    return list;
}

void FanqieUploadManager::loadReceipts()
{
    const QString path = receiptsURL();
    if (!QFileInfo::exists(path))
        return;
    try {
        submissionReceipts = ReleaseReceiptStore::decode(FileIO::readAll(path));
        return;
    } catch (const StudioError&) {
        submissionReceipts.clear();
    }
    // Treated as no receipts; the file goes aside now so that no later receipt write can replace it.
    m_receiptsFileUnreadable = true;
    if (keepAside(m_receiptsFileUnreadable, path, u"发行凭据文件"_s))
        message = u"发行凭据文件无法读取，已另存原文件；请核对官网已提交的作品，避免重复上传"_s;
}

std::optional<FanqieUploadManager::StoredJobs> FanqieUploadManager::loadJobs()
{
    std::optional<QByteArray> bytes;
    const QString path = jobsURL();
    if (QFileInfo::exists(path)) {
        try {
            bytes = FileIO::readAll(path);
        } catch (const FileError&) {
            m_jobsFileUnreadable = true; // a present file the fallback would overwrite
        }
    }
    const bool fromFile = bytes.has_value();
    if (!fromFile)
        bytes = m_env.defaults->data(legacyJobsKey);
    if (!bytes)
        return std::nullopt;
    try {
        return StoredJobs {decodeJobs(*bytes), fromFile};
    } catch (const DecodingError&) {
        if (fromFile) {
            m_jobsFileUnreadable = true;
            message = u"发行任务文件无法读取，已从空列表开始；原文件会在下次保存前另存"_s;
            log(u"⚠️ "_s + message.get());
        }
        return std::nullopt;
    }
}

bool FanqieUploadManager::keepAside(bool& pending, const QString& path, const QString& what)
{
    if (!pending)
        return true;
    const QString aside = FileIO::moveAsideUnreadable(path);
    if (aside.isEmpty() && QFileInfo::exists(path)) {
        log(u"⚠️ %1无法读取，且无法另存，暂不覆盖：%2"_s.arg(what, path));
        return false;
    }
    pending = false;
    if (!aside.isEmpty())
        log(u"⚠️ %1无法读取，原文件已另存为 %2"_s.arg(what, QFileInfo(aside).fileName()));
    return true;
}

void FanqieUploadManager::persistAccounts()
{
    if (m_accountsUnreadable) {
        if (writeAside(m_env.appSupportFolder(), accountsKey, *m_accountsUnreadable).isEmpty())
            return;
        m_accountsUnreadable.reset();
    }
    m_env.defaults->setData(accountsKey, Json::storeBytes(FanqieAccount::listToJson(accounts)));
}

void FanqieUploadManager::saveReceipts(const QMap<QString, QString>& receipts)
{
    if (!keepAside(m_receiptsFileUnreadable, receiptsURL(), u"发行凭据文件"_s))
        throw UploadError(u"发行凭据文件无法读取且无法另存，未写入新凭据"_s);
    ReleaseReceiptStore::save(receipts, receiptsURL());
}
