/*
 * Each error carries its text twice, so what() needs no conversion.
 */
#include "platform/errors.h"

using namespace Qt::StringLiterals;

// The UTF-8 comes from the member, as the parameter is already moved from.
StudioError::StudioError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

APIRequestError::APIRequestError(int status, QString detail)
    : StudioError(std::move(detail))
    , m_status(status)
{
}

CancelledError::CancelledError()
    : StudioError(u"已取消"_s)
{
}
