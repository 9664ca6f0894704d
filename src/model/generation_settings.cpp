#include "model/app_model.h"

#include "platform/user_defaults.h"

using namespace Qt::StringLiterals;

bool AppModel::saveSettings()
{
    UserDefaults& defaults = *m_env.defaults;
    defaults.setString(u"style"_s, style);
    defaults.setString(u"negativeTags"_s, negativeTags);
    defaults.setString(u"vocalGender"_s, vocalGender);
    defaults.setString(u"mv"_s, mv);
    defaults.setString(u"model"_s, model);
    // The property keeps a negative value; only the stored one is clamped.
    defaults.setInteger(u"submitInterval"_s, std::max<qint64>(0, submitInterval));
    // The store writes on its own thread; a folder that refuses a new file fails that write for sure.
    return defaults.isWritable();
}
