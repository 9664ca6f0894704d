/*
 * Converts a musician to and from JSON and hashes it in step with its equality.
 */
#include "records/fanqie_musician.h"

#include "records/json_fields.h"

#include <QHash>

using namespace Qt::StringLiterals;

FanqieMusician FanqieMusician::fromJson(const QJsonObject& json)
{
    // Designated initializers must keep the order in which the struct declares its fields.
    return FanqieMusician {
        .id = Json::requiredString(json, u"id"),
        .name = Json::requiredString(json, u"name"),
        .profileURL = Json::optionalString(json, u"profileURL"),
        .avatarURL = Json::optionalString(json, u"avatarURL"),
    };
}

QJsonObject FanqieMusician::toJson() const
{
    QJsonObject json {{u"id"_s, id}, {u"name"_s, name}};
    Json::putOptional(json, u"profileURL"_s, profileURL);
    Json::putOptional(json, u"avatarURL"_s, avatarURL);
    return json;
}

// A new field joins the defaulted equality by itself but not this hash. Omitting it here only adds
// collisions; hashing something equality ignores would break lookups.
size_t qHash(const FanqieMusician& musician, size_t seed) noexcept
{
    // Presence marks keep an absent link apart from an empty one.
    return qHashMulti(seed, musician.id, musician.name, musician.profileURL.has_value(),
        musician.profileURL.value_or(QString()), musician.avatarURL.has_value(),
        musician.avatarURL.value_or(QString()));
}
