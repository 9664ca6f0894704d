#include "release/fanqie_upload_manager.h"

#include "platform/encoded_list.h"
#include "platform/file_io.h"
#include "platform/store_writer.h"
#include "release/release_receipt_store.h"

#include <utility>

using namespace Qt::StringLiterals;

FanqieUploadManager::DeferredJobWrites::DeferredJobWrites(FanqieUploadManager& manager)
    : m_manager(manager)
{
    ++m_manager.m_deferredJobWrites;
}

FanqieUploadManager::DeferredJobWrites::~DeferredJobWrites()
{
    if (--m_manager.m_deferredJobWrites == 0 && std::exchange(m_manager.m_jobWriteDue, false))
        m_manager.persist(); // a failure is logged there; the next change writes again
}

void FanqieUploadManager::persist()
{
    if (m_deferredJobWrites > 0) {
        m_jobWriteDue = true; // written once, when the loop that defers it ends
        return;
    }
    submitJobsFile();
}

void FanqieUploadManager::submitJobsFile()
{
    const QString path = jobsURL();
    m_jobsWriteRefused = !keepAside(m_jobsFileUnreadable, path, u"发行任务文件"_s);
    if (m_jobsWriteRefused)
        return;
    if (!m_jobsWriter) {
        m_jobsWriter = std::make_unique<StoreWriter>();
        m_encodedJobs = std::make_shared<EncodedList<FanqieUploadJob>>();
        connect(m_jobsWriter.get(), &StoreWriter::written, this, [this](const QString& error) {
            if (!error.isEmpty())
                log(u"⚠️ 发行任务保存失败："_s + error);
        });
    }
    // The list is shared, not copied: the writer's thread encodes the jobs that changed and streams the rest.
    m_jobsWriter->submit([path, snapshot = jobs.get(), encoded = m_encodedJobs] {
        AtomicFileWriter file(path);
        encoded->write(snapshot, JsonWriter::Layout::Compact, ReleaseReceiptStore::encodeJob,
            [&file](JsonWriter::Pieces pieces) { file.write(pieces); });
        file.commit();
    });
}

QCoro::Task<void> FanqieUploadManager::flushJobs()
{
    auto self = shared_from_this();
    if (m_jobsWriteRefused)
        throw UploadError(u"发行任务文件无法读取且无法另存"_s);
    if (m_jobsWriter)
        co_await m_jobsWriter->flush();
}

QCoro::Task<std::optional<QString>> FanqieUploadManager::persistJobsNow()
{
    auto self = shared_from_this();
    submitJobsFile(); // not deferred: the caller's next step needs the file
    try {
        co_await flushJobs();
    } catch (const StudioError& e) {
        co_return e.message();
    }
    co_return std::nullopt;
}

void FanqieUploadManager::waitForJobWrites()
{
    if (m_jobsWriter)
        m_jobsWriter->waitForIdle();
}
