#include "devices/fs/OrvoKavel50Profile.h"

#include "devices/fs/OrvoFsDeviceLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoStagedFile.h"
#include "profile/OrvoProfileData.h"
#include "profile/OrvoProfileKeys.h"

#include <QFileInfo>

namespace {

const QString kUserFile = QStringLiteral("user_settings.xml");
const QString kDefaultFile = QStringLiteral("default_settings.xml");
const QString kCoreFolder = QStringLiteral("/morvia/applications/core/");
const QString kUnitSystem = QStringLiteral("unit system");
const QString kSystemLanguage = QStringLiteral("System Language");
const QString kDstUnit = QStringLiteral("Dst Unit");
const QString kMetric = QStringLiteral("Metric");
const QString kImperial = QStringLiteral("Imperial");
const QString kMetricUnitSystem = QStringLiteral("0");
const QString kImperialUnitSystem = QStringLiteral("1");

bool parseXml(const QString &path, QMap<QString, QString> &values)
{
    OrvoProfileData data(path.toUtf8(), OrvoProfileData::XmlFile);
    if (!data.parse())
        return false;
    values = data.values();
    return true;
}

// The defaults and the system settings are files a device may lack: one that is not there leaves
// the values as they are, and only one that is there and does not read is a fault.
bool parseOptionalXml(const QString &path, QMap<QString, QString> &values)
{
    return !QFileInfo::exists(path) || parseXml(path, values);
}

bool writeXml(const QString &path, const QMap<QString, QString> &values, bool alignZones)
{
    OrvoProfileData data(path.toUtf8(), OrvoProfileData::XmlFile);
    data.setValues(values);
    if (alignZones)
        data.syncZoneBoundaries();
    return data.serialize();
}

QString withDefaultsName(const QString &path)
{
    QString defaults = path;
    return defaults.replace(kUserFile, kDefaultFile);
}

QStringList makeKeys()
{
    using namespace OrvoProfileKeys;
    QStringList keys = {QStringLiteral("User Name"),
                        kSex,
                        kBirthday,
                        kHeightMetric,
                        kHeightImperial,
                        kWeightMetric,
                        kWeightImperial,
                        kDstUnit};
    for (const char *family : kZoneFamilies) {
        keys.append(referenceKey(family));
        for (int zone = 1; zone <= kZoneCount; ++zone) {
            keys.append(zoneKey(family, zone, ZoneBound::Low));
            keys.append(zoneKey(family, zone, ZoneBound::High));
        }
    }
    return keys;
}

} // namespace

OrvoKavel50Profile::OrvoKavel50Profile(const QString &root, const QString &profilePath)
    : m_root(root)
    , m_profilePath(profilePath)
{}

const QStringList &OrvoKavel50Profile::keys()
{
    static const QStringList list = makeKeys();
    return list;
}

OrvoProfileField OrvoKavel50Profile::unitField()
{
    return OrvoProfileField::choice(kDstUnit, {{kMetric, QString()}, {kImperial, QString()}});
}

QString OrvoKavel50Profile::profileFile() const
{
    return QFileInfo::exists(m_profilePath) ? m_profilePath : defaultsFile();
}

QString OrvoKavel50Profile::defaultsFile() const
{
    return withDefaultsName(m_profilePath);
}

QString OrvoKavel50Profile::systemFile() const
{
    const QString user = systemUserFile();
    return QFileInfo::exists(user) ? user : m_root + kCoreFolder + kDefaultFile;
}

QString OrvoKavel50Profile::systemUserFile() const
{
    return m_root + kCoreFolder + kUserFile;
}

bool OrvoKavel50Profile::read(QMap<QString, QString> &out) const
{
    QMap<QString, QString> user;
    if (!parseXml(profileFile(), user)) {
        ORVO_TRACE_DEBUG(lcOrvoFsDevice) << " no profile not on kavel50 , send "
                                         << QStringLiteral(" profile not found ") << " to server";
        return false;
    }
    QMap<QString, QString> defaults;
    if (parseOptionalXml(defaultsFile(), defaults))
        out = defaults;
    // A defaults file that does not read loses only the defaults: the user's values stay.
    for (auto it = user.cbegin(); it != user.cend(); ++it) {
        if (!it.value().isEmpty())
            out.insert(it.key(), it.value());
    }
    QMap<QString, QString> system;
    parseOptionalXml(systemFile(), system);
    out.insert(kDstUnit, system.value(kUnitSystem, kMetricUnitSystem) == kMetricUnitSystem ? kMetric : kImperial);
    out.insert(kSystemLanguage, system.value(kSystemLanguage));
    return true;
}

bool OrvoKavel50Profile::shown(QMap<QString, QString> &out) const
{
    QMap<QString, QString> profile;
    if (!read(profile))
        return false;
    OrvoProfileData aligned(QByteArray(), OrvoProfileData::XmlFile);
    QMap<QString, QString> known;
    for (const QString &key : keys())
        known.insert(key, profile.value(key));
    aligned.setValues(known);
    aligned.syncZoneBoundaries();
    out = aligned.values();
    return true;
}

bool OrvoKavel50Profile::save(const QMap<QString, QString> &values) const
{
    // The user's file keeps every field it had, those this program does not know too; a value
    // equal to the one the device shows for its field is no change, so a field the file leaves
    // to the defaults stays left to them.
    QMap<QString, QString> before;
    shown(before);
    QMap<QString, QString> user;
    if (QFileInfo::exists(m_profilePath) && !parseXml(m_profilePath, user))
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "unreadable profile replaced:" << m_profilePath;
    for (const QString &key : keys()) {
        const auto it = values.constFind(key);
        if (it == values.cend() || it.value() == before.value(key))
            continue;
        // The unit lives in the system settings; the profile keeps it only where it had it.
        if (key != kDstUnit || user.contains(key))
            user.insert(key, it.value());
    }
    if (!writeXml(m_profilePath, user, false))
        return false;
    // The user's system file keeps every value the device had: from the defaults when it is new.
    const QString systemPath = systemUserFile();
    QMap<QString, QString> system;
    parseOptionalXml(systemFile(), system);
    system.insert(kUnitSystem, values.value(kDstUnit) == kMetric ? kMetricUnitSystem : kImperialUnitSystem);
    if (!writeXml(systemPath, system, false))
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "unit system not written to" << systemPath;
    return true;
}

bool OrvoKavel50Profile::writeUpload(const QString &path) const
{
    QMap<QString, QString> out;
    return shown(out) && writeXml(path, out, false);
}

void OrvoKavel50Profile::removeLeftBehind() const
{
    OrvoStagedFile::removeLeftBehind(m_profilePath);
    OrvoStagedFile::removeLeftBehind(systemUserFile());
}
