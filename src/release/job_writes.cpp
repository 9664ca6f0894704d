#include "release/fanqie_upload_manager.h"

#include <utility>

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
