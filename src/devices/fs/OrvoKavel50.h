#pragma once

#include "device/OrvoClient.h"
#include "devices/fs/OrvoKavel50Exchange.h"
#include "devices/fs/OrvoKavel50Update.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <source_location>

class OrvoDrive;

// The bike computers that show up as a removable drive and keep everything in files: a folder
// tree under the drive root, INI files for versions and flags, XML settings files and the
// SQLite databases of the device database service. Every path is the drive root (getDrive,
// supplied by the models) followed by a fixed text or by a setting of the model's group.
//
// Flag files directly under the root:
//   "/updating@@!.ini"  exists while an update is being written; a device attached with it
//                        gets its version file removed, so that the update is offered again
//   "/format.ini"       one byte '1': the device formats itself when it finds it
//
// The device's paths, versions, flags, profile and databases are its own; what it exchanges with
// its databases (OrvoKavel50Exchange) and its updates (OrvoKavel50Update) are parts it holds.
class OrvoKavel50 : public OrvoClient
{
    Q_OBJECT

public:
    // Rides deleted in one transaction. A commit costs the same few disk syncs for one ride's
    // row as for a hundred: at this size they cost less than one ride's file removals in all,
    // while a cut loses, and a device plugged meanwhile waits for, no more than this many rows.
    static constexpr qsizetype kRidesABatch = 100;

    OrvoKavel50();
    ~OrvoKavel50() override;

    // The client.
    bool initial() override;
    bool getSharePath(QString &path) override;
    bool getUUID(QString &uuid) override;
    bool getInternalStorage(qint64 &total, qint64 &free) override;
    bool getBootloader(QString &version) override;
    bool getTotal(QString &version) override;
    bool getLaunchsec(QString &version) override;
    bool getAP(QString &version) override;
    bool classFlag() override;
    void getPOIs(QVector<OrvoClientData> &items) override;
    void getRoutes(QVector<OrvoClientData> &items) override;
    void getTracks(QVector<OrvoClientData> &items) override;
    void getWorkouts(QVector<OrvoClientData> &items) override;
    bool deletePOIs(const QVector<int> &ids) override;
    bool deleteRoutes(const QVector<int> &ids) override;
    bool deleteTracks(const QVector<int> &ids) override;
    bool deleteWorkouts(const QVector<int> &ids) override;
    bool prepareUploadData(QString &zipPath, bool all) override;
    bool saveProfile(const QMap<QString, QString> &values) override;
    void removeUpdatePackage() override;
    // The firmware, the application, the launcher and the map engine of the map cards; map
    // data only where the model takes it (the Kavel60).
    QStringList updateComponents() override;
    bool updateLaunchsec(const QString &file) override;
    void formatDevice() override;
    bool prepareUploadProfile(const QString &file) override;
    int classLevel() override;
    void exportLog(const QString &zipPath) override;
    bool setShareData(const QString &zipPath) override;
    QStringList _exportTrack(const QString &folder) override;
    bool _updateTotal(const QString &file, const QString &changedLang) override;
    bool _updateAP(const QString &file) override;
    bool _restoreFactory(const QString &folder) override;
    bool _updateComponent(const OrvoComponentRequest &request) override;
    bool _updateMapData(const QString &request) override;
    bool _importMap(int n) override;
    bool _deleteMap(int n) override;

    virtual bool setUpdatingFlag(bool on);
    virtual bool isUpdating();

    // Compares the AP version with version, both after their two-letter prefix, part by part
    // as numbers over the parts both have.
    bool isApVersionOlderThan(const QString &version);

    // The client state from the first pass of a factory restore until the device comes back
    // formatted; no action starts while it lasts.
    static constexpr int kFormattingState = 4;

    // Each false without a drive, else root + the setting's value.
    bool getTraceLogPath(QString &path);
    bool getDeviceIniPath(QString &path);
    bool getApVersionPath(QString &path);
    bool getProfilePath(QString &path);
    bool getAppPath(QString &path);

    // The device keeps its databases: "/data/route/route.dat" below the share path, and the
    // device databases are this drive's.
    bool hasRouteDatabase();
    // The device databases are this drive's; asked while the action's drive holds them in use.
    bool ownsDeviceDatabases();
    // The lists read whole tables in one query instead of one record at a time.
    bool useColumnQueries();
    // Gives the device database service this device's roots and version, once to see that they open.
    bool prepareDatabase(const OrvoDrive &actionDrive);

    // The user's profile laid over the device's defaults, with the unit system and language.
    bool getProfile(QMap<QString, QString> &out);

    // True while a factory restore waits for the device to come back formatted.
    static bool restorePhase();
    static void setRestorePhase(bool on);

    static bool zipFolder(const QString &zipPath, const QString &folder);

protected:
    // A path below the root; false without a drive.
    bool rootPath(const QString &relative, QString &path);
    // Makes the folder below the root of a drive that still holds this device.
    bool makeFolderOnDrive(const OrvoDrive &actionDrive, const QString &folder,
                           std::source_location caller = std::source_location::current());
    // Copies the tree into the root as copyDir does, each entry at its top only while the drive
    // still holds this device: what is made in a mount point the drive left lands on the
    // computer's disk, while below the top a drive that went takes the folders with it. Each
    // entry copied is a step of the action's progress.
    bool copyIntoRoot(const OrvoDrive &actionDrive, const QString &source, QStringList &copied,
                      std::source_location caller = std::source_location::current());
    bool settingPath(const char *key, const char *defaultValue, QString &path);
    // The shared fields and the unit of the system settings.
    OrvoProfileFields readProfileFields() override;

private:
    friend class OrvoKavel50Exchange;
    friend class OrvoKavel50Update;

    bool writeFormatFlag(const OrvoDrive &actionDrive);
    // What profile writes killed before their rename left goes, from the drive that holds the
    // device only, when the device comes.
    void removeProfileLeftBehind(const OrvoDrive &actionDrive);
    bool readIniValue(bool found, const QString &path, const QString &key, QString &value);
    // A route database that does not open or read is no device without rides: the error flag
    // goes up with the log line the page shows.
    void rideDatabaseUnreadable(std::source_location caller = std::source_location::current());

    static std::atomic_bool s_restorePhase;
    OrvoKavel50Exchange m_exchange;
    OrvoKavel50Update m_update;
};
