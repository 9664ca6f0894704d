#pragma once

#include "platform/user_defaults.h"
#include "release/fanqie_records.h"

#include <QJsonDocument>
#include <QList>
#include <QString>

//! The release accounts of the release benchmarks: numbered accounts, each with the same numbered musicians,
//! stored as the program stores them, the first one selected.
namespace ReleaseBenchWorld {

inline QString accountID(int a)
{
    return QStringLiteral("ACC%1").arg(a);
}

inline QString musicianID(int m)
{
    return QString::number(1'000'000'000LL + m);
}

//! `queueSince`, when valid, switches the first account's automatic queue on at that moment.
inline void storeAccounts(
    UserDefaults& defaults, int accountCount, int musiciansPerAccount, const QDateTime& queueSince = {})
{
    QList<FanqieAccount> accounts;
    for (int a = 0; a < accountCount; ++a) {
        FanqieAccount account {
            .id = accountID(a), .label = QStringLiteral("账号%1").arg(a), .aiDefaultNoApplied = true};
        QList<FanqieMusician> musicians;
        for (int m = 0; m < musiciansPerAccount; ++m)
            musicians.append({musicianID(m), QStringLiteral("歌手%1").arg(m)});
        account.musicians = musicians;
        account.musicianID = musicianID(0);
        account.musicianName = QStringLiteral("歌手0");
        if (a == 0 && queueSince.isValid())
            account.automaticQueueSince = queueSince;
        accounts.append(account);
    }
    defaults.setData(QStringLiteral("fanqieAccounts"),
        QJsonDocument(FanqieAccount::listToJson(accounts)).toJson(QJsonDocument::Compact));
    defaults.setString(QStringLiteral("fanqieSelectedAccountID"), accountID(0));
}

} // namespace ReleaseBenchWorld
