/*
 * Tests for the Kavel50 client's firmware, application, launch-sec and factory-restore updates,
 * run on a per-test drive folder, with packages written as stored zips in a separate folder. SetUp
 * installs a virtual waits object whose clock starts at kUpdateSeconds, so firmware staging
 * folders get predictable names, and advance moves the clock on. Several tests swap in hooks for
 * copying, sleeping, zip entries, the platform and file size, to make failures happen at chosen
 * points; each hook is cleared right after the call under test. Checks compare the drive's files,
 * its Tarv3x staging folders, the order file Update.ini and the updating flag before and after
 * each update.
 */
#include "FileSizeLimit.h"
#include "FixtureZip.h"
#include "Kavel50TestSupport.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoActionDrive.h"
#include "env/OrvoEnv.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>

using namespace Kavel50Test;

namespace {

// The starting time of the virtual clock; the first staging folder name ends in this number. After
// advance(5000) the next folder name ends in 1700000005.
constexpr qint64 kUpdateSeconds = 1700000000;
const QString kFirstStaging = QStringLiteral("/Tarv3x!#@1700000000");
const QString kTrainingSettings = QStringLiteral("/morvia/applications/training/user_settings.xml");
const QString kProTrainingSettings = QStringLiteral("/morvia/applications/protrainingapp/user_settings.xml");

class OrvoKavel50UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The waits object is installed globally and before the client is made; TearDown
        // uninstalls it, together with the restore phase and the force flag, which are also
        // process-wide.
        OrvoDeviceWaits::install(&m_waits);
        ASSERT_TRUE(m_drive.writeIdentity({}));
        m_client = makeClient(m_dir.path());
    }

    void TearDown() override
    {
        OrvoDeviceWaits::install(nullptr);
        OrvoKavel50::setRestorePhase(false);
        OrvoEnv::instance()->setForceDeviceUpdate(false);
    }

    QString file(const QString &relative) const { return m_dir.path() + relative; }

    QString package(const QString &name, const QList<FixtureZip::Entry> &entries)
    {
        // Packages go to a separate folder so that they never show up in the before and after file
        // maps of the drive. EXPECT is used because a fatal assertion cannot return from a
        // function that returns a value.
        const QString path = m_packages.filePath(name);
        EXPECT_TRUE(OrvoTest::writeFile(path, FixtureZip::storedArchive(entries)));
        return path;
    }

    QString firmwarePackage()
    {
        // The image and the checksum file sit at the zip's root; the refusal cases show that both
        // are required and that an image inside a folder does not count.
        return package(QStringLiteral("Total.zip"), {{"Vorna.bin", "image bytes"}, {"CKS.TXT", "sum"}});
    }

    QString appPackage()
    {
        // The application tree starts at morvia/ and carries its own version.ini.
        return package(QStringLiteral("DeviceAp.zip"),
                       {{"morvia/applications/cycling/app.bin", "app"}, {"morvia/version.ini", "version=ZK1.3.0.9\n"}});
    }

    QStringList stagingFolders() const
    {
        return QDir(m_dir.path()).entryList({QStringLiteral("Tarv3x*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    const OrvoTest::UserFolderScope m_userFolder;
    // The clock is fixed in UTC, so staging names do not depend on the machine's time zone.
    OrvoVirtualDeviceWaits m_waits{QDateTime::fromSecsSinceEpoch(kUpdateSeconds, QTimeZone::utc())};
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_packages;
    Kavel50Drive m_drive{m_dir.path()};
    std::unique_ptr<OrvoKavel50CR> m_client;
};

} // namespace

TEST_F(OrvoKavel50UpdateTest, FirmwareUpdateStagesTheImageAndLeavesTheOrder)
{
    const QString zip = firmwarePackage();
    ASSERT_TRUE(m_client->_updateTotal(zip, QString()));
    // The order file must match the reference Update.ini byte for byte.
    EXPECT_EQ(OrvoTest::readFile(file(QStringLiteral("/Update.ini"))),
              OrvoTest::readFile(OrvoTest::dataPath(QStringLiteral("devices/fs/Update.ini"))));
    EXPECT_EQ(OrvoTest::readFile(file(kFirstStaging + QStringLiteral("/Vorna.bin"))), QByteArray("image bytes"));
    EXPECT_EQ(OrvoTest::readFile(file(kFirstStaging + QStringLiteral("/CKS.TXT"))), QByteArray("sum"));
    EXPECT_FALSE(m_client->isUpdating());

    // Five seconds later, a second update leaves only its own staging folder; the earlier folder
    // is removed.
    m_waits.advance(5000);
    ASSERT_TRUE(m_client->_updateTotal(zip, QString()));
    EXPECT_EQ(stagingFolders(), QStringList{QStringLiteral("Tarv3x!#@1700000005")});
    EXPECT_FALSE(m_client->isUpdating());
}

TEST_F(OrvoKavel50UpdateTest, StagingCleanUpRemovesALinkedFolderAsALink)
{
    OrvoTest::OutputDir outside;
    const QString kept = outside.filePath(QStringLiteral("kept.txt"));
    ASSERT_TRUE(OrvoTest::writeFile(kept, "not the device's"));
    // A link named like an older staging folder, pointing at a folder outside the drive.
    const QString link = file(QStringLiteral("/Tarv3x!#@1600000000"));
    ASSERT_TRUE(QFile::link(outside.path(), link));

    ASSERT_TRUE(m_client->_updateTotal(firmwarePackage(), QString()));
    // The clean-up removes the link itself and leaves the file it points at unchanged.
    EXPECT_EQ(OrvoTest::readFile(kept), QByteArray("not the device's"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(stagingFolders(), QStringList{QStringLiteral("Tarv3x!#@1700000000")});
}

TEST_F(OrvoKavel50UpdateTest, FailedFirmwareUpdateLeavesNoOrder)
{
    const QString order = file(QStringLiteral("/Update.ini"));
    const QString badZip = m_packages.filePath(QStringLiteral("bad.zip"));
    // A local file header cut short, so the package fails to unpack.
    ASSERT_TRUE(OrvoTest::writeFile(badZip, "PK\x03\x04 cut"));

    EXPECT_FALSE(m_client->_updateTotal(badZip, QString()));
    EXPECT_FALSE(QFileInfo::exists(order));
    EXPECT_EQ(stagingFolders(), QStringList()) << "the staging folder of a package that did not unpack";
    EXPECT_FALSE(m_client->isUpdating());

    // An order file that cannot be opened: the staging folder goes too.
    ASSERT_TRUE(QDir().mkpath(order));
    EXPECT_FALSE(m_client->_updateTotal(firmwarePackage(), QString()));
    EXPECT_EQ(stagingFolders(), QStringList());
    EXPECT_FALSE(m_client->isUpdating());
}

// A second update that fails leaves the device the update that was waiting on it with its order,
// or neither of them: never an order that names a folder that is gone.
TEST_F(OrvoKavel50UpdateTest, AFailedSecondUpdateLeavesThePendingOneWithItsOrderOrNeither)
{
    struct Case
    {
        const char *name;
        // Every copy of this file of the second update's onto the drive fails; none when empty.
        const char *failedFile;
        bool damagedPackage;
    };
    const Case cases[] = {
        {"a damaged package", "", true},
        {"a copy that fails at the image", "Vorna.bin", false},
        {"a copy that fails at a file in a folder", "logo.bin", false},
    };
    // images/logo.bin gives the second update a file inside a folder, so a copy can fail after the
    // image has been copied.
    const QString second =
        package(QStringLiteral("Second.zip"),
                {{"Vorna.bin", "second image"}, {"CKS.TXT", "second sum"}, {"images/logo.bin", "logo"}});
    const QString damaged = m_packages.filePath(QStringLiteral("damaged.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(damaged, "PK\x03\x04 cut"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_client->_updateTotal(firmwarePackage(), QString()));
        const QByteArray order = OrvoTest::readFile(file(QStringLiteral("/Update.ini")));
        const QStringList pending = stagingFolders();
        ASSERT_EQ(pending.size(), 1);
        // Advancing the clock gives the second staging folder a different name from the pending
        // one.
        m_waits.advance(5000);
        const QString failed = QLatin1Char('/') + QLatin1String(c.failedFile);
        OrvoUtility::setCopyStep(
            [&](const QString &source, const QString &destination, const OrvoUtility::CopyProgress &) {
                // An empty failedFile makes failed just a slash, and the size test then matches
                // nothing.
                if (failed.size() > 1 && destination.endsWith(failed))
                    return EIO;
                // QFile::copy does not overwrite an existing file, so the destination is removed
                // first.
                QFile::remove(destination);
                return QFile::copy(source, destination) ? 0 : EIO;
            });
        EXPECT_FALSE(m_client->_updateTotal(c.damagedPackage ? damaged : second, QString()));
        OrvoUtility::setCopyStep({});
        EXPECT_FALSE(m_client->takeOutcome().reason.isEmpty()) << "failed without a reason";
        // Both outcomes are allowed: the order still exists and is unchanged, with its staged
        // image intact, or there is no order and no staging folder at all.
        if (QFileInfo::exists(file(QStringLiteral("/Update.ini")))) {
            EXPECT_EQ(OrvoTest::readFile(file(QStringLiteral("/Update.ini"))), order);
            EXPECT_EQ(stagingFolders(), pending) << "the order names a folder that is gone";
            EXPECT_EQ(OrvoTest::readFile(file(QLatin1Char('/') + pending.value(0) + QStringLiteral("/Vorna.bin"))),
                      QByteArray("image bytes"));
        } else {
            EXPECT_EQ(stagingFolders(), QStringList()) << "a staged firmware that no order names";
        }
        // Staging folders and the order are cleared so that the next case starts from an empty
        // drive.
        for (const QString &folder : stagingFolders())
            ASSERT_TRUE(QDir(file(QLatin1Char('/') + folder)).removeRecursively());
        QFile::remove(file(QStringLiteral("/Update.ini")));
    }
}

// Each package is checked on the computer before anything reaches the drive: one without what
// its update needs answers false and leaves the drive as it was.
TEST_F(OrvoKavel50UpdateTest, PackageWithoutWhatItsUpdateNeedsLeavesTheDriveAsItWas)
{
    struct Case
    {
        const char *name;
        QList<FixtureZip::Entry> entries;
        bool firmware; // else the application package
    };
    QList<FixtureZip::Entry> emptyEntries;
    // Fifty empty entries and no image.
    for (int i = 0; i < 50; ++i)
        emptyEntries.append({QByteArray("empty-") + QByteArray::number(i), QByteArray()});
    const Case cases[] = {
        {"firmware of empty entries and no image", emptyEntries, true},
        {"firmware without its image", {{"CKS.TXT", "sum"}, {"images/Vorna.bin", "image"}}, true},
        {"firmware without its checksum file", {{"Vorna.bin", "image"}}, true},
        {"application without its tree", {{"release.ini", "[MODEL]\n"}, {"app.bin", "app"}}, false},
        {"application tree of folders alone", {{"morvia/", ""}, {"morvia/applications/", ""}}, false},
    };
    // An application this old has its training settings reset by an update.
    Kavel50Drive::Identity identity;
    identity.ap = QStringLiteral("ZK1.2.0.0");
    ASSERT_TRUE(m_drive.writeIdentity(identity));
    ASSERT_TRUE(m_drive.writeSettings(kTrainingSettings, {{QStringLiteral("User Name"), QStringLiteral("aiko")}}));
    const QMap<QString, QByteArray> before = OrvoTest::filesUnder(m_dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString zip = package(QStringLiteral("package.zip"), c.entries);
        // Firmware packages go through _updateTotal and application packages through _updateAP.
        EXPECT_FALSE(c.firmware ? m_client->_updateTotal(zip, QString()) : m_client->_updateAP(zip));
        EXPECT_TRUE(OrvoTest::filesUnder(m_dir.path()) == before) << "the drive changed";
        EXPECT_EQ(stagingFolders(), QStringList());
    }
}

// A package without its image is refused from the zip's directory: of its entries at most the
// release file, which names the image, is unpacked before the refusal.
TEST_F(OrvoKavel50UpdateTest, FirmwarePackageWithoutItsImageIsRefusedBeforeItIsUnpacked)
{
    struct Case
    {
        const char *name;
        QList<FixtureZip::Entry> entries;
        QStringList unpacked;
    };
    QList<FixtureZip::Entry> manyEntries = {{"CKS.TXT", "sum"}};
    // One checksum file followed by 500 empty entries, so a refusal that reads the directory can
    // be told apart from one made after unpacking.
    for (int i = 0; i < 500; ++i)
        manyEntries.append({QByteArray("empty-") + QByteArray::number(i), QByteArray()});
    const Case cases[] = {
        {"many entries and no image", manyEntries, {}},
        {"the image in a folder", {{"CKS.TXT", "sum"}, {"images/Vorna.bin", "image"}}, {}},
        {"the image stored as a link", {{"Vorna.bin", "/etc/passwd", 0120777}, {"CKS.TXT", "sum"}}, {}},
        {"a release file and no image", {{"release.ini", "[IMG]\r\n"}, {"CKS.TXT", "sum"}}, {"release.ini"}},
    };
    const QMap<QString, QByteArray> before = OrvoTest::filesUnder(m_dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString zip = package(QStringLiteral("Total.zip"), c.entries);
        QStringList unpacked;
        // The hook records the file name of each entry as it is unpacked.
        OrvoZipUtil::setEntryHook([&unpacked](const QString &path) { unpacked.append(QFileInfo(path).fileName()); });
        const bool answered = m_client->_updateTotal(zip, QString());
        OrvoZipUtil::setEntryHook({});

        EXPECT_FALSE(answered);
        // Only the release.ini case unpacks anything, and only that one file.
        EXPECT_EQ(unpacked, c.unpacked);
        EXPECT_TRUE(OrvoTest::filesUnder(m_dir.path()) == before) << "the drive changed";
    }
}

TEST_F(OrvoKavel50UpdateTest, DriveUnpluggedWhileStagingAnswersFalseAndKeepsItsRides)
{
    ASSERT_TRUE(m_drive.writeSampleData());
    const QString routeDb = file(QStringLiteral("/morvia/applications/cycling/data/route/route.dat"));
    const QByteArray rides = OrvoTest::readFile(routeDb);
    ASSERT_FALSE(rides.isEmpty());
    const auto platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoPlatform::setImplementationFactory([platform] { return platform; });
    // The emulated platform reports the drive folder as a plugged Kavel50 drive.
    platform->plugDrive(m_dir.path(), QStringLiteral("Tarvex  Kavel50"));
    const QString away = m_dir.path() + QStringLiteral(".unplugged");
    bool unplugged = false;
    // The drive goes in the middle of the first copy onto it, as a pulled cable takes it; from
    // then on every copy onto it fails.
    OrvoUtility::setCopyStep([&](const QString &source, const QString &destination, const OrvoUtility::CopyProgress &) {
        // Copies whose destination is not on the plugged drive go through normally.
        if (!OrvoActionDrive::mounted(destination).startsWith(m_dir.path() + QLatin1Char('/')))
            return QFile::copy(source, destination) ? 0 : EIO;
        if (!unplugged)
            unplugged = platform->unplugDrive(m_dir.path()) && QDir().rename(m_dir.path(), away);
        return ENODEV;
    });
    // The no-op sleeper keeps retries from waiting.
    OrvoUtility::setSleeper([](int) {});
    const bool updated = m_client->_updateTotal(firmwarePackage(), QString());
    OrvoUtility::setCopyStep({});
    OrvoUtility::setSleeper({});
    OrvoPlatform::setImplementationFactory({});
    ASSERT_TRUE(unplugged);
    // The folder is put back before the checks, so they read the drive's own files.
    ASSERT_TRUE(QDir().rename(away, m_dir.path()));

    EXPECT_FALSE(updated);
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("/Update.ini"))));
    EXPECT_EQ(OrvoTest::readFile(routeDb), rides);

    // Plugged in again, the update runs whole and the rides are still there.
    m_waits.advance(5000);
    ASSERT_TRUE(m_client->_updateTotal(firmwarePackage(), QString()));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("/Update.ini"))));
    // Only the new attempt's folder exists, so the interrupted attempt left no staging folder
    // behind.
    EXPECT_EQ(stagingFolders(), QStringList{QStringLiteral("Tarv3x!#@1700000005")});
    EXPECT_EQ(OrvoTest::readFile(routeDb), rides);
    EXPECT_FALSE(m_client->isUpdating());
}

TEST_F(OrvoKavel50UpdateTest, ShortOrderWriteRemovesTheOrder)
{
    const QString order = file(QStringLiteral("/Update.ini"));
    ASSERT_TRUE(OrvoTest::writeFile(order, "an order of an earlier update"));
    const QString zip = firmwarePackage();
    bool updated = true;
    {
        // The limit lives only in this block, so only the update runs under it.
        const FileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        updated = m_client->_updateTotal(zip, QString());
    }
    EXPECT_FALSE(updated);
    // The order of the earlier update is gone as well, so no order is left pointing at a staging
    // folder.
    EXPECT_FALSE(QFileInfo::exists(order));
    EXPECT_EQ(stagingFolders(), QStringList()) << "a staged image that no order names";
    EXPECT_FALSE(m_client->isUpdating());
}

TEST_F(OrvoKavel50UpdateTest, LaunchSecPackageUnpacksIntoTheRoot)
{
    // Entry paths are unpacked relative to the drive root.
    const QString zip = package(QStringLiteral("LaunchSec.zip"), {{"launch/sec.bin", "sec"}});
    EXPECT_TRUE(m_client->updateLaunchsec(zip));
    EXPECT_EQ(OrvoTest::readFile(file(QStringLiteral("/launch/sec.bin"))), QByteArray("sec"));
    EXPECT_FALSE(m_client->isUpdating());
}

TEST_F(OrvoKavel50UpdateTest, LaunchSecPackageIsNotUnpackedWhereAPulledDriveWas)
{
    const QString zip = package(QStringLiteral("LaunchSec.zip"), {{"launch/sec.bin", "sec"}});
    const QString away = m_dir.path() + QStringLiteral(".unplugged");
    ASSERT_TRUE(QDir().rename(m_dir.path(), away));
    const bool updated = m_client->updateLaunchsec(zip);
    // Recorded before the clean-up below, which removes any folder the update may have made.
    const bool remade = QFileInfo::exists(m_dir.path());
    // A remade folder has to go first, otherwise the rename back cannot take its place.
    QDir(m_dir.path()).removeRecursively();
    ASSERT_TRUE(QDir().rename(away, m_dir.path()));

    EXPECT_FALSE(updated);
    EXPECT_FALSE(remade) << "the drive's folder was made anew on the computer";
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("/launch/sec.bin"))));
}

TEST_F(OrvoKavel50UpdateTest, ApVersionComparesThePartsBothHave)
{
    struct Case
    {
        const char *ap;
        bool older;
    };
    const Case cases[] = {
        {"ZK1.2.9.9", true}, {"ZK1.3.0.7", true}, {"ZK1.3.0.8", false}, {"ZK1.3.0.8.1", false}, {"ZK1.10.0.0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ap);
        Kavel50Drive::Identity identity;
        identity.ap = QString::fromLatin1(c.ap);
        ASSERT_TRUE(m_drive.writeIdentity(identity));
        EXPECT_EQ(m_client->isApVersionOlderThan(QStringLiteral("ZK1.3.0.8")), c.older);
    }
}

TEST_F(OrvoKavel50UpdateTest, ApplicationUpdateResetsTrainingSettingsOfOlderDevices)
{
    struct Case
    {
        const char *ap;
        bool reset;
    };
    for (const Case &c : {Case{"ZK1.3.0.7", true}, Case{"ZK1.3.0.8", false}}) {
        SCOPED_TRACE(c.ap);
        Kavel50Drive::Identity identity;
        identity.ap = QString::fromLatin1(c.ap);
        ASSERT_TRUE(m_drive.writeIdentity(identity));
        // Both settings files are written again each round because a reset in the round before
        // deleted them.
        ASSERT_TRUE(OrvoTest::writeFile(file(kTrainingSettings), "<settings/>"));
        ASSERT_TRUE(OrvoTest::writeFile(file(kProTrainingSettings), "<settings/>"));
        EXPECT_TRUE(m_client->_updateAP(appPackage()));
        EXPECT_EQ(QFileInfo::exists(file(kTrainingSettings)), !c.reset);
        EXPECT_EQ(QFileInfo::exists(file(kProTrainingSettings)), !c.reset);
        EXPECT_EQ(OrvoTest::readFile(file(QStringLiteral("/morvia/applications/cycling/app.bin"))), QByteArray("app"));
        EXPECT_FALSE(m_client->isUpdating());
    }
}

TEST_F(OrvoKavel50UpdateTest, ApplicationPackageThatDoesNotUnzipLeavesTheDevice)
{
    const QString zip = m_packages.filePath(QStringLiteral("bad.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(zip, "not a zip"));
    ASSERT_TRUE(OrvoTest::writeFile(file(kTrainingSettings), "<settings/>"));
    EXPECT_FALSE(m_client->_updateAP(zip));
    // A package that does not unzip leaves the training settings in place.
    EXPECT_TRUE(QFileInfo::exists(file(kTrainingSettings)));
    EXPECT_FALSE(m_client->isUpdating());
}

TEST_F(OrvoKavel50UpdateTest, FirstRestorePassAsksTheDeviceToFormat)
{
    // The packages folder is still empty here; the first pass only writes the format request and
    // enters the restore phase.
    ASSERT_TRUE(m_client->_restoreFactory(m_packages.path()));
    EXPECT_EQ(OrvoTest::readFile(file(QStringLiteral("/format.ini"))), QByteArray("1"));
    EXPECT_TRUE(OrvoKavel50::restorePhase());
    EXPECT_EQ(m_client->getState(), OrvoKavel50::kFormattingState);
}

TEST_F(OrvoKavel50UpdateTest, RestoreWithoutFormatRequestChangesNothing)
{
    // A folder at format.ini's path means the format request cannot be written.
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("/format.ini"))));
    EXPECT_FALSE(m_client->_restoreFactory(m_packages.path()));
    EXPECT_FALSE(OrvoKavel50::restorePhase());
    EXPECT_EQ(m_client->getState(), OrvoClient::STATE_IN_SERVICE);
    EXPECT_TRUE(m_client->error());
}

TEST_F(OrvoKavel50UpdateTest, SecondRestorePassStopsAtTheFirstMissingPackage)
{
    package(QStringLiteral("LaunchSec.zip"), {{"launch/sec.bin", "sec"}});
    appPackage();
    OrvoKavel50::setRestorePhase(true);
    OrvoEnv::instance()->setForceDeviceUpdate(true);

    // Total.zip is the missing package. Neither of the packages that are present gets unpacked,
    // and the pass clears the phase and the force flag and leaves the client out of service.
    EXPECT_FALSE(m_client->_restoreFactory(m_packages.path()));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("/launch/sec.bin"))));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("/morvia/applications/cycling/app.bin"))));
    EXPECT_FALSE(OrvoKavel50::restorePhase());
    EXPECT_FALSE(OrvoEnv::instance()->isForceDeviceUpdate());
    EXPECT_EQ(m_client->getState(), OrvoClient::STATE_OUT_OF_SERVICE);
    EXPECT_TRUE(m_client->error());
}

TEST_F(OrvoKavel50UpdateTest, SecondRestorePassReinstallsEveryPackage)
{
    firmwarePackage();
    package(QStringLiteral("LaunchSec.zip"), {{"launch/sec.bin", "sec"}});
    appPackage();
    OrvoKavel50::setRestorePhase(true);

    // With all three packages present, the firmware order, the launch-sec files and the
    // application are all installed, and the phase ends without an error.
    EXPECT_TRUE(m_client->_restoreFactory(m_packages.path()));
    EXPECT_EQ(OrvoTest::readFile(file(QStringLiteral("/Update.ini"))),
              OrvoTest::readFile(OrvoTest::dataPath(QStringLiteral("devices/fs/Update.ini"))));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("/launch/sec.bin"))));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("/morvia/applications/cycling/app.bin"))));
    EXPECT_FALSE(OrvoKavel50::restorePhase());
    EXPECT_FALSE(m_client->error());
}
