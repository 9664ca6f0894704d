#include "release/automation/page_scripts.h"

#include "platform/errors.h"

#include <QFile>

using namespace Qt::StringLiterals;

// The resource lives in a static library: nothing else references it, so the linker would drop it.
static void initPageScripts()
{
    Q_INIT_RESOURCE(studio);
}

namespace PageScripts {

QString text(const QString& name)
{
    static const bool initialised = (initPageScripts(), true);
    Q_UNUSED(initialised);
    QFile file(u":/js/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        throw StudioError(u"页面脚本缺失：%1"_s.arg(name));
    return QString::fromUtf8(file.readAll());
}

} // namespace PageScripts
