#include "platform/detach.h"

#include "platform/errors.h"

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task, QString what, std::function<void(const QString&)> log)
{
    try {
        co_await std::move(task);
    } catch (const StudioError& e) {
        if (log)
            log(u"⚠️ %1失败：%2"_s.arg(what, e.message()));
    } catch (const std::exception& e) {
        if (log)
            log(u"⚠️ %1失败：%2"_s.arg(what, QString::fromUtf8(e.what())));
    } catch (...) {
        if (log)
            log(u"⚠️ %1失败"_s.arg(what));
    }
}

} // namespace

void detachTask(QCoro::Task<void> task, QString what, std::function<void(const QString&)> log)
{
    // The guarded task starts at once and runs to its first suspension; its frame frees itself at the end.
    guarded(std::move(task), std::move(what), std::move(log));
}
