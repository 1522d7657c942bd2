#pragma once

#include "Kavel50Drive.h"
#include "OrvoTestSupport.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoFSDeviceService.h"
#include "devices/fs/OrvoKavel50CR.h"

#include <QDir>
#include <QMap>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>

class OrvoDeviceWaits;
class OrvoEmulatedPlatform;

namespace Kavel50Test {

inline OrvoDeviceInfo kavel50Row()
{
    return {QStringLiteral("0901"), QStringLiteral("Kavel50"), QStringLiteral("Tarvex"), {}};
}

// A client of the drive, without initial(); secondDrive is the drive's second volume.
inline std::unique_ptr<OrvoKavel50CR> makeClient(const QString &root, const QString &secondDrive = QString())
{
    auto service = std::make_unique<OrvoFSDeviceService>(root, kavel50Row(), root + QStringLiteral("/device.ini"));
    service->setSecondDrive(secondDrive);
    auto client = std::make_unique<OrvoKavel50CR>();
    client->setDeviceService(std::move(service));
    return client;
}

// What the client lists of the drive.
struct Lists
{
    QVector<OrvoClientData> pois, routes, rides, workouts;
};

inline Lists listAll(OrvoKavel50 &client)
{
    Lists lists;
    client.getPOIs(lists.pois);
    client.getRoutes(lists.routes);
    client.getTracks(lists.rides);
    client.getWorkouts(lists.workouts);
    return lists;
}

inline auto fields(const OrvoClientData &d)
{
    return std::make_tuple(d.id, d.name, d.description, d.latitude, d.longitude, d.place, d.activityType, d.startTime,
                           d.endTime, d.totalLength, d.startPlace, d.endPlace, d.kind, d.workoutType, d.subType,
                           d.uploaded);
}

inline QVector<OrvoClientData> sortedById(QVector<OrvoClientData> items)
{
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    return items;
}

// The records of both lists, in the order of their ids, field by field.
inline bool sameRecords(const QVector<OrvoClientData> &a, const QVector<OrvoClientData> &b)
{
    const QVector<OrvoClientData> left = sortedById(a);
    const QVector<OrvoClientData> right = sortedById(b);
    return std::equal(left.cbegin(), left.cend(), right.cbegin(), right.cend(),
                      [](const auto &l, const auto &r) { return fields(l) == fields(r); });
}

inline bool sameLists(const Lists &a, const Lists &b)
{
    return sameRecords(a.pois, b.pois) && sameRecords(a.routes, b.routes) && sameRecords(a.rides, b.rides) &&
           sameRecords(a.workouts, b.workouts);
}

inline QVector<int> idsOf(const QVector<OrvoClientData> &items)
{
    QVector<int> ids;
    for (const OrvoClientData &item : items)
        ids.append(item.id);
    return ids;
}

// A fault of a test's table, named for the test names.
template<typename Fault>
struct NamedFault
{
    const char *name;
    Fault fault;
};

// The test name of a pair of cases that each carry a name.
template<typename Pair>
std::string pairName(const Pair &pair)
{
    return OrvoTest::testName(std::string(std::get<0>(pair).name) + "_" + std::get<1>(pair).name);
}

// The client finds its drives on the emulated platform and reads the clock of the waits (the
// system's without them), and its waits between tries take no time.
void useEmulatedHost(const std::shared_ptr<OrvoEmulatedPlatform> &platform, OrvoDeviceWaits *waits);
// Puts back every process-wide hook and switch an action test may have set.
void resetHost();

// Another Kavel50: the same model under another id.
Kavel50Drive::Identity anotherDevice();
// The identity, the sample contents and a ride following a workout.
bool writeSampleDrive(const Kavel50Drive &drive, const Kavel50Drive::Identity &identity = {});
// The training settings of the user "aiko".
bool writeUserSettings(const Kavel50Drive &drive);

// What the sqlite3 program answers, read apart from the code under test.
QString sqliteAnswer(const QString &file, const QString &statement);

// A damaged or edited route database whose rows' CreateTime is no longer their idRoute, by
// which the listing, the device and the files name a ride: statement is an SQL text with %1 the
// key of a ride to delete and %2 that of a ride to keep, and it changes both their rows.
struct KeyDamage
{
    const char *name;
    const char *statement;
};
extern const KeyDamage kKeyDamages[2];
// Applies the damage to the drive's route database; false unless both rows changed.
bool damageKeys(const Kavel50Drive &drive, const KeyDamage &damage, qint64 deleted, qint64 kept);
// The files of the drive's ride folder that the ride key names, by path, with their bytes.
QMap<QString, QByteArray> rideFilesOf(const Kavel50Drive &drive, qint64 key);

// The inputs of the update actions and the items a deletion takes.
struct UpdateInputs
{
    QString packages; // the folder of the factory packages
    QString share;
    QString firmware;
    QString launchSec;
    QString app;
    Lists lists;
};

// The entries as a stored zip at the path.
bool writePackage(const QString &path, const QList<FixtureZip::Entry> &entries);
// The firmware, LaunchSec and application packages in the packages folder, with the LaunchSec
// package's entries in the order given, and the share package in the share folder.
bool writeUpdatePackages(UpdateInputs &inputs, const QString &packages, const QString &shareFolder,
                         const QList<FixtureZip::Entry> &launchSec);

} // namespace Kavel50Test
