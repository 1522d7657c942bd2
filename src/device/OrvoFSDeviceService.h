#pragma once

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceService.h"

#include <QMutex>
#include <QString>

#include <source_location>

// A device served through its file system: the drive (mount folder) that holds its files, the
// drive of its second volume when it has one, and its device file ("device.ini" or
// "System/device.txt"), which carries the device id.
class OrvoFSDeviceService : public OrvoDeviceService
{
public:
    OrvoFSDeviceService(const QString &drivePath, const OrvoDeviceInfo &info, const QString &deviceFilePath);

    // The "UUID" key of the "UUID" group. The file gets the marker key "ORVO" in that group when
    // it lacks it; nothing else in it changes. True when the id is not empty.
    static bool readDeviceIdFromFile(const QString &deviceFilePath, QString &id);

    // False with id untouched when the device has no device file.
    bool readDeviceId(QString &id) override;
    // The id the device file at path names; empty when there is none to read or it names none.
    static QString idInDeviceFile(const QString &path);
    QString deviceFilePath() const;
    // Whether id is the id the device file named when the service was made (or, when it named
    // none then, the id confirmed first); false with a log line for another device's.
    bool confirmDevice(const QString &id, std::source_location caller = std::source_location::current());
    OrvoDeviceInfo *deviceInfo() override;
    int serviceType() const override;

    // The drive as the calling thread's action reaches it: through the drive the action holds
    // when one serves the thread (OrvoDrive), else the mount path.
    QString drivePath() const;
    QString mountPath() const;
    // Empty when the device has no second volume.
    QString secondDrive() const;
    void setSecondDrive(const QString &drive);

private:
    OrvoDeviceInfo m_info;
    QString m_deviceFilePath;
    QMutex m_idMutex;
    QString m_knownId;
};
