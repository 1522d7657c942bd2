/*
 * Reads the drive root and model name from the device service and ejects the device: its databases
 * close first, then its drive, then any second drive the file-system service names.
 */
#include "devices/fs/OrvoKavel50CR.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "devices/fs/OrvoFsDeviceLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "sql/ZKModel.h"

OrvoKavel50CR::OrvoKavel50CR() = default;

OrvoKavel50CR::~OrvoKavel50CR() = default;

OrvoFSDeviceService *OrvoKavel50CR::fsService()
{
    // Null with no service or with one of another kind, so getDrive then answers false.
    return dynamic_cast<OrvoFSDeviceService *>(deviceService());
}

bool OrvoKavel50CR::getDrive(QString &drive)
{
    const OrvoFSDeviceService *service = fsService();
    if (service == nullptr)
        return false;
    drive = service->drivePath();
    return true;
}

bool OrvoKavel50CR::getName(QString &model)
{
    OrvoDeviceService *service = deviceService();
    const OrvoDeviceInfo *info = service ? service->deviceInfo() : nullptr;
    if (info == nullptr)
        return false;
    model = info->modelName;
    return true;
}

bool OrvoKavel50CR::eject()
{
    closeDeviceDatabases();
    const bool ejected = ejectDrive();
    const OrvoFSDeviceService *service = fsService();
    const QString second = service ? service->secondDrive() : QString();
    // A second drive that stays is only logged: eject answers with the main drive's result alone.
    if (!second.isEmpty() && !OrvoPlatform().ejectDevice(second))
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "second drive not ejected" << second;
    return ejected;
}
