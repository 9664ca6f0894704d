#pragma once

#include <QNetworkReply>

//! Owns a reply from the line that creates it: on every path it is disconnected, aborted and deleted later.
struct LaterReplyDeleter
{
    void operator()(QNetworkReply* reply) const
    {
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    }
};
