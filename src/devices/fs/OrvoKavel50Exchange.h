#pragma once

#include "device/OrvoClientData.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

class OrvoDrive;
class OrvoKavel50;
class ZKWorkout;
struct ZKTrackEntry;

// What a Kavel50 exchanges with the device databases on its drive: the lists of places, routes,
// rides and workouts, their deletion, the upload package, the ride export, the shared package's
// import and the device's logs. It acts for its device, whose outcome it uses, on the drive that the
// device's action holds and hands it.
class OrvoKavel50Exchange
{
public:
    explicit OrvoKavel50Exchange(OrvoKavel50 &device);
    ~OrvoKavel50Exchange();
    OrvoKavel50Exchange(const OrvoKavel50Exchange &) = delete;
    OrvoKavel50Exchange &operator=(const OrvoKavel50Exchange &) = delete;

    // Each list is read whole from the drive the action holds, which holds the databases in use
    // meanwhile; nothing is listed once the drive no longer holds this device or the databases
    // are another device's.
    void getPOIs(const OrvoDrive &actionDrive, QVector<OrvoClientData> &items);
    void getRoutes(const OrvoDrive &actionDrive, QVector<OrvoClientData> &items);
    void getTracks(const OrvoDrive &actionDrive, QVector<OrvoClientData> &items);
    void getWorkouts(const OrvoDrive &actionDrive, QVector<OrvoClientData> &items);
    bool deletePOI(int id);
    bool deleteRoute(int id);
    bool deletePOIs(const OrvoDrive &actionDrive, const QVector<int> &ids);
    bool deleteRoutes(const OrvoDrive &actionDrive, const QVector<int> &ids);
    bool deleteTracks(const OrvoDrive &actionDrive, const QVector<int> &ids);
    bool deleteWorkouts(const OrvoDrive &actionDrive, const QVector<int> &ids);
    bool prepareUploadData(const OrvoDrive &actionDrive, QString &zipPath, bool all);
    QStringList _exportTrack(const OrvoDrive &actionDrive, const QString &folder);
    bool setShareData(const OrvoDrive &actionDrive, const QString &zipPath);
    void exportLog(const OrvoDrive &actionDrive, const QString &zipPath);

    // Where rides and workouts are exported to on this computer, emptied by each export.
    static QString exportFolder();
    // The workout a ride followed, named in its "<wrklog id="..."" element; none when the file
    // starts with the element, as a ride file never does.
    static std::optional<int> workoutIdOfRide(const QString &gpxPath);

private:
    // The AP version with the program's own version, as the trace-log store marks its exports.
    QString exportVersionText();
    // The rides, as ZKDeviceDB::listTracks lists them: it removes the rows and files of the
    // rides the device never finished, so it runs under a read lock of the roots and only while
    // the drive still holds this device and the device databases are its own. False, with the
    // log line that says why, when it did not list: a drive that no longer holds the device (no
    // error), or a ride database that cannot be read.
    bool listOwnRides(const OrvoDrive &actionDrive, QVector<ZKTrackEntry> &rides,
                      std::source_location caller = std::source_location::current());
    // The same listing for a caller that holds the databases in use and found the drive to hold
    // this device with its route database.
    bool listHeldRides(QVector<ZKTrackEntry> &rides, std::source_location caller = std::source_location::current());
    void clearWorkouts();
    bool workoutDeleted(int id);
    // Runs remove on each id while the drive still holds this device, with the action's progress.
    bool deleteEach(const OrvoDrive &actionDrive, const QVector<int> &ids, const QString &items,
                    const std::function<bool(int)> &remove,
                    std::source_location caller = std::source_location::current());
    bool deleteRideBatch(const OrvoDrive &actionDrive, const QVector<int> &ids, const std::function<void()> &step,
                         qsizetype &deleted);

    OrvoKavel50 &m_device;
    // The workouts of the last getWorkouts; a workout's id is its index. A deleted one is null.
    std::vector<std::unique_ptr<ZKWorkout>> m_workouts;
};
