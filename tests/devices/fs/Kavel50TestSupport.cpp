/*
 * Sets up and takes down the process-wide hooks that the Kavel50 drive tests run under, and builds
 * their fixtures: sample drive contents, user settings, a second device identity, damaged
 * route-database keys and the update packages. useEmulatedHost installs the emulated platform, the
 * waits and a sleeper that does nothing; resetHost empties every one of those hooks and switches
 * again, so each test that calls the first should call the second in its TearDown. The key damage
 * goes through the external sqlite3 program, and its answer, the number of changed rows, tells
 * whether the damage took effect.
 */
#include "Kavel50TestSupport.h"

#include "device/OrvoDeviceWaits.h"
#include "device/OrvoDrive.h"
#include "device/OrvoDriveFiles.h"
#include "device/OrvoPlatform.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"

#include <QProcess>

namespace Kavel50Test {

void useEmulatedHost(const std::shared_ptr<OrvoEmulatedPlatform> &platform, OrvoDeviceWaits *waits)
{
    OrvoDeviceWaits::install(waits);
    OrvoPlatform::setImplementationFactory([platform] { return platform; });
    // Waits between tries call this sleeper, so an empty lambda lets every retry run at once.
    OrvoUtility::setSleeper([](int) {});
}

void resetHost()
{
    OrvoDrive::setCheckHook({});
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
    // The && chain stops at the first write that fails, and the result is false.
    return drive.writeIdentity(identity) && drive.writeSampleData() && drive.writeRideFollowing(40);
}

bool writeUserSettings(const Kavel50Drive &drive)
{
    return drive.writeSettings(QStringLiteral("/morvia/applications/training/user_settings.xml"),
                               {{QStringLiteral("User Name"), QStringLiteral("aiko")}});
}

// With deleted 5 and kept 9, the first statement gives row 5 the CreateTime 9 and row 9 the
// CreateTime 5; the second gives both rows 5.
const KeyDamage kKeyDamages[2] = {
    {"CreateTime swapped between the two rides",
     "update TraceLog set CreateTime = case idRoute when %1 then %2 else %1 end where idRoute in (%1, %2)"},
    {"the kept ride's CreateTime that of the deleted one",
     "update TraceLog set CreateTime = %1 where idRoute in (%1, %2)"},
};

QString sqliteAnswer(const QString &file, const QString &statement)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {file, statement});
    if (!process.waitForFinished(30000))
        return QStringLiteral("<sqlite3 did not finish>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool damageKeys(const Kavel50Drive &drive, const KeyDamage &damage, qint64 deleted, qint64 kept)
{
    // arg(deleted) fills %1 and arg(kept) fills %2, every time each one appears.
    const QString statement = QString::fromLatin1(damage.statement).arg(deleted).arg(kept);
    return sqliteAnswer(drive.database().path(QStringLiteral("/data/route/route.dat")),
                        statement + QStringLiteral("; select changes()")) == QStringLiteral("2");
}

QMap<QString, QByteArray> rideFilesOf(const Kavel50Drive &drive, qint64 key)
{
    const QMap<QString, QByteArray> all = OrvoTest::filesUnder(drive.traceLogDir());
    QMap<QString, QByteArray> files;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        // The dash after the key keeps key 12 from matching files of key 120.
        if (it.key().startsWith(QStringLiteral("/%1-").arg(key)))
            files.insert(it.key(), it.value());
    }
    return files;
}

bool writePackage(const QString &path, const QList<FixtureZip::Entry> &entries)
{
    return OrvoTest::writeFile(path, FixtureZip::storedArchive(entries));
}

bool writeUpdatePackages(UpdateInputs &inputs, const QString &packages, const QString &shareFolder,
                         const QList<FixtureZip::Entry> &launchSec)
{
    inputs.packages = packages;
    // The share package is written from Kavel50Drive's own bytes, while the other three are stored
    // zips built from the entry lists.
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
