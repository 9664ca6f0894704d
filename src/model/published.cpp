/*
 * Folds bursts of change marks into one queued signal.
 */
#include "model/published.h"

ModelObject::ModelObject(QObject* parent)
    : QObject(parent)
{
}

void ModelObject::markChanged()
{
    if (m_changePending)
        return;
    m_changePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so changes made by slots queue another signal.
            m_changePending = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}
