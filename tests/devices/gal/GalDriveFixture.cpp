/*
 * Builds the emulated drive that a drive-replacement test works on, and the packages its actions
 * take. SetUp installs the fixture's device waits, makes the platform factory hand out the
 * fixture's emulated platform, plugs the drive at m_root and writes the inputs. TearDown clears
 * each hook and the factory again. plug writes a fresh device of the family onto that drive
 * through writeDevice, then wraps an OrvoFSDeviceService for it in the family's client.
 * writeDevice is static and takes any folder, not only m_root.
 */
#include "GalDriveFixture.h"

#include "FitDrive.h"
#include "FixtureZip.h"
#include "GalFolderBuilder.h"
#include "GalPackageBuilder.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoDrive.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "devices/gal/OrvoFitDevice.h"
#include "devices/gal/OrvoGalDevice.h"
#include "env/OrvoEnv.h"
#include "env/OrvoZipUtil.h"

#include <QDir>

namespace {

// The files of the Kavel21's rides and workouts; their ids are the times the names give.
const QString kRides[] = {QStringLiteral("240131120000.gal"), QStringLiteral("240201080000.gal")};
const QString kWorkouts[] = {QStringLiteral("240115070000.wkt"), QStringLiteral("240116070000.wkt")};

// A ride of one point named "Morning". The two rides of a Kavel21 differ only in their file name.
GalFolderBuilder::Activity ride(const QString &fileName)
{
    GalFolderBuilder::Activity activity;
    activity.fileName = fileName;
    activity.name = "Morning";
    activity.points = {{1706702400, 35681236, 139767125, 40, 120, 80}};
    return activity;
}

// Ids come from kWorkoutIds, which are all positive, so the cast to quint32 keeps their value.
GalFolderBuilder::Workout workout(const QString &fileName, int id)
{
    GalFolderBuilder::Workout workout;
    workout.fileName = fileName;
    workout.id = quint32(id);
    workout.names = {{"eng", "Tempo"}};
    return workout;
}

// The catalogue row of the family: a Kavel21 or a Fit20 of the same vendor. Its first field
// ("1207" or "4401") is also the prefix of the ids that firstId and otherId give.
OrvoDeviceInfo rowOf(GalFamily family)
{
    return family == GalFamily::Kavel21
               ? OrvoDeviceInfo{QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("TARVEX"), {}}
               : OrvoDeviceInfo{QStringLiteral("4401"), QStringLiteral("Fit20"), QStringLiteral("TARVEX"), {}};
}

} // namespace

// In the order of kRides and kWorkouts, which writeDevice writes to each Kavel21.
const QVector<int> GalDriveFixture::kRideIds = {1706702400, 1706774400};
const QVector<int> GalDriveFixture::kWorkoutIds = {1705302000, 1705388400};

QString GalDriveFixture::firstId(GalFamily family)
{
    return family == GalFamily::Kavel21 ? QStringLiteral("1207A1B2C3D4E5F6") : QStringLiteral("4401A1B2C3D4E5F6");
}

// Differs from firstId only after the family's four-character prefix, so two devices of one family
// are told apart by id alone.
QString GalDriveFixture::otherId(GalFamily family)
{
    return family == GalFamily::Kavel21 ? QStringLiteral("1207F6E5D4C3B2A1") : QStringLiteral("4401F6E5D4C3B2A1");
}

// The steps are chained with &&, so the first failing step stops the rest. False can therefore
// leave a partly written device in the folder. iap.bin and both fonts carry the id, so the test
// can see whose files ended up on a drive after a replacement.
bool GalDriveFixture::writeDevice(const QString &folder, GalFamily family, const QString &id)
{
    if (!QDir().mkpath(folder))
        return false;
    if (family == GalFamily::Kavel21) {
        GalFolderBuilder::DeviceIni ini;
        ini.uuid = id;
        ini.updateMethod = QStringLiteral("1");
        const GalFolderBuilder gal(folder);
        // The boot loader an update stages on every Kavel21 of the test.
        return gal.setDeviceIni(ini) && OrvoTest::writeFile(folder + QStringLiteral("/iap.bin"), id.toLatin1()) &&
               gal.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}) &&
               gal.addActivity(ride(kRides[0])) && gal.addActivity(ride(kRides[1])) &&
               gal.addWorkout(workout(kWorkouts[0], kWorkoutIds[0])) &&
               gal.addWorkout(workout(kWorkouts[1], kWorkoutIds[1])) &&
               OrvoTest::writeFile(folder + QStringLiteral("/Lang/f_deu_.bft"), "DEU0deu" + id.toLatin1()) &&
               OrvoTest::writeFile(folder + QStringLiteral("/Lang/f_eng_.bft"), "ENG0eng" + id.toLatin1());
    }
    // Any family other than Kavel21 gets the Fit layout: device.txt with the id, assistance data
    // "old data" dated 100, and os.bin and lang.bin at the root, each holding the id.
    FitDrive::DeviceTxt txt;
    txt.uuid = id;
    const FitDrive fit(folder);
    return fit.setDeviceTxt(txt) && fit.setAssistance("old data") && fit.setDateFile(FitDrive::date(100)) &&
           OrvoTest::writeFile(folder + QStringLiteral("/os.bin"), id.toLatin1()) &&
           OrvoTest::writeFile(folder + QStringLiteral("/lang.bin"), id.toLatin1());
}

void GalDriveFixture::SetUpTestSuite()
{
    // Runs once before the suite's first test, so every test shares this environment and its user
    // folder.
    OrvoEnv::instance()->init(QStringLiteral("daemon"), QString());
}

void GalDriveFixture::SetUp()
{
    OrvoDeviceWaits::install(&m_waits);
    // The lambda holds a copy of the shared_ptr, so the factory keeps the platform alive and
    // returns the same instance on each call.
    OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
    m_platform->plugDrive(m_root, QStringLiteral("TARVEX  DRIVE"));
    writeInputs();
}

void GalDriveFixture::TearDown()
{
    // A hook a test left set would act in the next one.
    OrvoDrive::setCheckHook({});
    OrvoZipUtil::setEntryHook({});
    // Undone in reverse of SetUp: the factory is cleared first, then the waits.
    OrvoPlatform::setImplementationFactory({});
    OrvoDeviceWaits::install(nullptr);
}

// EXPECT rather than ASSERT: a failed write is reported, but a client is still built and returned.
std::unique_ptr<OrvoClient> GalDriveFixture::plug(GalFamily family, const QString &id)
{
    EXPECT_TRUE(writeDevice(m_root, family, id));
    const QString deviceFile =
        m_root + (family == GalFamily::Kavel21 ? QStringLiteral("/device.ini") : QStringLiteral("/System/device.txt"));
    // The device file is device.ini at the root for a Kavel21 and System/device.txt for a Fit. The
    // service is moved into the client, which then owns it.
    auto service = std::make_unique<OrvoFSDeviceService>(m_root, rowOf(family), deviceFile);
    if (family == GalFamily::Kavel21) {
        auto gal = std::make_unique<OrvoGalDevice>();
        gal->setDeviceService(std::move(service));
        return gal;
    }
    auto fit = std::make_unique<OrvoFitDevice>();
    fit->setDeviceService(std::move(service));
    return fit;
}

void GalDriveFixture::writeInputs()
{
    // The drive's fonts start with "DEU0"/"ENG0" and these with "DEU1"/"ENG1", so the content
    // shows which one the drive holds after a language change.
    m_inputs.fonts = m_packages.filePath(QStringLiteral("langpack"));
    ASSERT_TRUE(OrvoTest::writeFile(m_inputs.fonts + QStringLiteral("/f_deu_.bft"), "DEU1deu new glyphs"));
    ASSERT_TRUE(OrvoTest::writeFile(m_inputs.fonts + QStringLiteral("/f_eng_.bft"), "ENG1eng new glyphs"));
    // A new image and a new boot loader: the boot loader is the first file on the drive.
    GalPackageBuilder::Package package;
    package.release.bootLoaderVersion = QStringLiteral("B300");
    package.iapBin = QByteArray(5000, 'b');
    // The package carries boot loader version B300 and an iap.bin of 5000 bytes of 'b', unlike the
    // drive's iap.bin, which holds the device id.
    m_inputs.firmware = m_packages.filePath(QStringLiteral("firmware.zip"));
    ASSERT_TRUE(GalPackageBuilder::write(m_inputs.firmware, package));
    // A stored archive whose release.ini names model Fit20, OS 1.3 and language LANG0013 for the
    // os.bin and lang.bin beside it.
    m_inputs.fitRelease = m_packages.filePath(QStringLiteral("release.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(
        m_inputs.fitRelease,
        FixtureZip::storedArchive({{"os.bin", "os"},
                                   {"lang.bin", "lang"},
                                   {"release.ini", "[MODEL]\r\nName=Fit20\r\n[OS]\r\nName=os.bin\r\nVersion=1.3\r\n"
                                                   "[DeviceLang]\r\nName=lang.bin\r\nVersion=LANG0013\r\n"}})));
    // Two workouts, so that the copy of the set has a file after its first.
    const QByteArray set =
        FixtureZip::storedArchive({{"Tarvexwrk/run/tempo.wkt", "tempo"}, {"Tarvexwrk/run/rest.wkt", "rest"}});
    // The set is packed as an inner workout.zip inside this outer archive.
    m_inputs.fitWorkouts = m_packages.filePath(QStringLiteral("workouts.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(m_inputs.fitWorkouts, FixtureZip::storedArchive({{"workout.zip", set}})));
    m_inputs.share = m_packages.filePath(QStringLiteral("share.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(m_inputs.share, FixtureZip::storedArchive({{"ride.gal", "ride"}})));
    // A fatal ASSERT here returns only from writeInputs, but the test is still marked failed. The
    // content differs from the drive's "old data", so a replaced file can be told from a kept one.
    ASSERT_TRUE(OrvoTest::writeFile(OrvoEnv::instance()->userFolder() + "/updates/Fit20/AssitOff.alp", "new data"));
}
