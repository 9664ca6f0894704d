/*
 * Hands out one process-wide thread pool, created at its first use.
 */
#include "platform/thread_pool.h"

Q_GLOBAL_STATIC(QThreadPool, waitedPool)

QThreadPool* waitedWorkPool()
{
    return waitedPool();
}
