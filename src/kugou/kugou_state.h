#pragma once

#include "model/published.h"
#include "records/small_records.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class UserDefaults;
struct AppEnvironment;

//! The Kugou login, the charts with their cache, search results and the chosen reference songs.
struct KugouState
{
    KugouState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment& env);

    Published<QString> referenceQuery;
    Published<QList<ReferenceSong>> references;
    Published<QList<ReferenceRank>> referenceRanks;
    Published<bool> rankLoading;
    Published<QString> rankLoadMessage;
    QHash<qint64, QList<ReferenceSong>> rankCache; //!< Kugou chart id -> the whole chart
    Published<qint64> selectedRank; //!< Kugou chart id
    Published<qint64> rankPage;
    Published<qint64> rankTotal;
    Published<QString> referenceSource;
    Published<std::optional<ReferenceSong>> selectedReference;
    Published<QSet<QString>> selectedReferenceIDs;
    Published<QList<ReferenceSong>> selectedReferences;
    Published<QString> referenceLyrics;
    Published<bool> kugouLoggedIn; //!< set by the launch load of the Kugou session
    Published<QString> kugouNickname;
    Published<std::optional<QImage>> kugouQRCode;
    Published<QString> kugouLoginStatus;
};
