#pragma once

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

//! A musician (artist) of a release account as the Fanqie site knows it; also an additional singer of a
//! daily plan. Equal when all four fields are equal; an absent link equals only an absent link.
struct FanqieMusician
{
    QString id;
    QString name;
    std::optional<QString> profileURL;
    std::optional<QString> avatarURL;

    //! "id" and "name" required; the links missing or null are absent.
    static FanqieMusician fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    bool operator==(const FanqieMusician&) const = default;
};

//! Hashes the same four fields as equality, with presence marks for the links.
size_t qHash(const FanqieMusician& musician, size_t seed = 0) noexcept;
