#pragma once

#include "model/published.h"
#include "records/small_records.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class UserDefaults;
struct AppEnvironment;

//! The creative pages: lyric drafts, the theme library and the lyric-template catalogue.
struct WritingState
{
    WritingState(ModelObject* owner, const UserDefaults& defaults, const AppEnvironment& env);

    //! The two templates used while no catalogue is stored: "system" (系统推荐), "mass-market" (下沉市场).
    static QList<LyricStyleTemplate> builtInLyricTemplates();

    QMap<QString, QString> pendingLyricIDs; //!< lyric request fingerprint -> request id; "pendingLyricDraftRequests"
    Published<QString> creativeMode;
    Published<qint64> batchCount;
    Published<QString> creativeTopic;
    Published<QList<Inspiration>> inspirations;
    Published<QSet<QString>> selectedInspirationIDs;
    Published<QList<Inspiration>> selectedInspirationItems;
    Published<qint64> inspirationPage;
    Published<qint64> inspirationPages;
    Published<QMap<QString, qint64>> inspirationCounts;
    Published<qint64> inspirationTotal;
    Published<QString> inspirationSearch;
    Published<QString> inspirationCategory;
    Published<QStringList> inspirationCategories;
    Published<bool> inspirationBusy;
    Published<QString> originalSource;
    Published<QString> draftTitle;
    Published<QString> draftLyrics;
    Published<QString> lyricTemplateID; //!< "lyricTemplateID", else "system"; every assignment is stored
    Published<QList<LyricStyleTemplate>> lyricTemplates; //!< "lyricTemplateCatalog", else the built-in list
    Published<QString> lyricTemplateMessage;
    Published<QString> draftStyle;
    Published<bool> creativeBusy;
    Published<QString> creativeMessage;
};
