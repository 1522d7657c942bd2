#include "Kavel50TestSupport.h"

#include "device/OrvoDeviceWaits.h"
#include "device/OrvoDriveBinding.h"
#include "device/OrvoDriveFiles.h"
#include "device/OrvoPlatform.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"

namespace Kavel50Test {

void useEmulatedHost(const std::shared_ptr<OrvoEmulatedPlatform> &platform, OrvoDeviceWaits *waits)
{
    OrvoDeviceWaits::install(waits);
    OrvoPlatform::setImplementationFactory([platform] { return platform; });
    OrvoUtility::setSleeper([](int) {});
}

void resetHost()
{
    OrvoDriveBinding::setCheckHook({});
    OrvoZipUtil::setEntryHook({});
    OrvoDriveFiles::setRemoveStep({});
    OrvoUtility::setCopyStep({});
    OrvoUtility::setSleeper({});
    OrvoPlatform::setImplementationFactory({});
    OrvoDeviceWaits::install(nullptr);
    OrvoKavel50::setRestorePhase(false);
    OrvoEnv::instance()->setForceDeviceUpdate(false);
}

Kavel50Drive::Identity anotherDevice()
{
    Kavel50Drive::Identity other;
    other.uuid = QStringLiteral("0901F6E5D4C3B2A1");
    return other;
}

bool writeSampleDrive(const Kavel50Drive &drive, const Kavel50Drive::Identity &identity)
{
    return drive.writeIdentity(identity) && drive.writeSampleData() && drive.writeRideFollowing(40);
}

bool writeUserSettings(const Kavel50Drive &drive)
{
    return drive.writeSettings(QStringLiteral("/morvia/applications/training/user_settings.xml"),
                               {{QStringLiteral("User Name"), QStringLiteral("aiko")}});
}

bool writePackage(const QString &path, const QList<FixtureZip::Entry> &entries)
{
    return OrvoTest::writeFile(path, FixtureZip::storedArchive(entries));
}

bool writeUpdatePackages(UpdateInputs &inputs, const QString &packages, const QString &shareFolder,
                         const QList<FixtureZip::Entry> &launchSec)
{
    inputs.packages = packages;
    inputs.share = shareFolder + QStringLiteral("/share.zip");
    inputs.firmware = packages + QStringLiteral("/Total.zip");
    inputs.launchSec = packages + QStringLiteral("/LaunchSec.zip");
    inputs.app = packages + QStringLiteral("/DeviceAp.zip");
    const QList<FixtureZip::Entry> firmware{{"CKS.TXT", "sum"}, {"Vorna.bin", "image"}, {"images/logo.bin", "logo"}};
    const QList<FixtureZip::Entry> app{{"morvia/about.txt", "about"}, {"morvia/applications/cycling/app.bin", "app"}};
    return OrvoTest::writeFile(inputs.share, Kavel50Drive::sharePackage()) && writePackage(inputs.firmware, firmware) &&
           writePackage(inputs.launchSec, launchSec) && writePackage(inputs.app, app);
}

} // namespace Kavel50Test
