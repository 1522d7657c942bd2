#pragma once

#include "profile/OrvoProfileField.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The user's training profile of a file-system device and the system settings beside it, all
// "settings"/"property" XML files:
//   <profile path>                                       the user's values ("user_settings.xml")
//   the same folder's "default_settings.xml"             the device's defaults
//   <root>/morvia/applications/core/user_settings.xml    "unit system" and "System Language"
//     (its "default_settings.xml" when the user's file is missing)
class OrvoKavel50Profile
{
public:
    OrvoKavel50Profile(const QString &root, const QString &profilePath);

    // The keys that are uploaded and that save accepts, in upload order.
    static const QStringList &keys();
    // "Dst Unit": the two units the system settings store, "Metric" ("unit system" 0) and
    // "Imperial" (1).
    static OrvoProfileField unitField();

    // The user's non-empty values over the defaults, "Dst Unit" from "unit system" ("0" is
    // "Metric") and "System Language". False when neither profile file reads.
    bool read(QMap<QString, QString> &out) const;
    // Sets the known keys of values that differ from what the device shows (the upload's
    // values) in the user's profile file, which keeps every other field it had, and writes it;
    // then the system settings get the unit of "Dst Unit". The profile's write decides the answer.
    bool save(const QMap<QString, QString> &values) const;
    // The known keys of the profile, zones aligned, written to path.
    bool writeUpload(const QString &path) const;
    // Removes what writes of the user's profile file and of the user's system file killed before
    // their rename left beside them; each save does the same before it writes.
    void removeLeftBehind() const;

private:
    // The known keys of the profile with zones aligned: what the device shows of it.
    bool shown(QMap<QString, QString> &out) const;
    QString profileFile() const;
    QString defaultsFile() const;
    QString systemFile() const;
    // The user's system file, which save writes.
    QString systemUserFile() const;

    QString m_root;
    QString m_profilePath;
};
