/*
 * Unit tests of OrvoFitDevice on a Fit20 drive kept in a temporary folder. SetUp installs virtual
 * device waits, makes the platform factory return a SpacePlatform whose free space a test may
 * lower, plugs the folder as a drive and writes a default device.txt. TearDown clears the zip
 * entry hook, the factory and the waits. device() builds a new client on each call, which the
 * tests need because a client reads device.txt only once. package and release write stored zip
 * archives into a separate folder, and recordUnpacks shows which entries an action unpacked.
 */
#include "FitDrive.h"
#include "FixtureZip.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoCapabilityInterface.h"
#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/gal/OrvoFitDevice.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"
#include "env/OrvoZipUtil.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using Component = OrvoFitDevice::Component;

// The catalogue row every client of these tests is built with, except where a test copies and
// edits it.
OrvoDeviceInfo fitRow()
{
    return {QStringLiteral("4401"), QStringLiteral("Fit20"), QStringLiteral("TARVEX"), {}};
}

// The emulated machine with a free space of the test's choosing on every drive.
class SpacePlatform : public OrvoEmulatedPlatform
{
public:
    // Gives total and free as one value and succeeds for any path. The default of quint32's
    // maximum (4294967295 bytes) exceeds every package here, and a test lowers it to 1 to force a
    // lack of space.
    bool getDiskSpace(const QString &, quint64 &totalBytes, quint64 &freeBytes) override
    {
        totalBytes = freeBytes = free;
        return true;
    }
    quint64 free = std::numeric_limits<quint32>::max();
};

// The device while its updater runs: no drive.
class NoDriveService : public OrvoDeviceService
{
public:
    // Always fails, so a client with this service finds no device id on a drive.
    bool readDeviceId(QString &) override { return false; }
    OrvoDeviceInfo *deviceInfo() override { return &m_info; }
    // Reports a SCSI pass-through service rather than a file system one, so the client has no
    // folder to write to.
    int serviceType() const override { return ScsiPassThroughService; }

private:
    OrvoDeviceInfo m_info = fitRow();
};

class OrvoFitDeviceTest : public ::testing::Test
{
protected:
    // The waits and the factory are installed before plugDrive, so the drive is plugged into this
    // test's platform. The default device.txt gives the uuid 4401A1B2C3D4E5F6 and total version
    // 1.2 that later tests expect.
    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
        m_platform->plugDrive(m_root.path(), QStringLiteral("TARVEX  Fit20"));
        ASSERT_TRUE(m_drive.setDeviceTxt({}));
    }
    void TearDown() override
    {
        // The hook set by recordUnpacks captures this fixture, so it is cleared before the fixture
        // goes away.
        OrvoZipUtil::setEntryHook({});
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    // A new client with its own service each call. Since a client reads device.txt at most once, a
    // test that rewrites the file needs a new client to see it.
    std::unique_ptr<OrvoFitDevice> device()
    {
        auto fit = std::make_unique<OrvoFitDevice>();
        fit->setDeviceService(std::make_unique<OrvoFSDeviceService>(root(), fitRow(), root() + "/System/device.txt"));
        return fit;
    }

    // From now on, the name of each file an unpack writes goes to unpacked.
    void recordUnpacks()
    {
        m_unpacked.clear();
        // Only the file name is kept, so an entry in a subfolder appears by its name alone.
        OrvoZipUtil::setEntryHook([this](const QString &path) { m_unpacked.append(QFileInfo(path).fileName()); });
    }

    QString root() const { return m_root.path(); }
    QString onDrive(const QString &relative) const { return root() + relative; }

    // Uses EXPECT because gtest's ASSERT macros only work in functions that return void.
    QString package(const QString &name, const QList<FixtureZip::Entry> &entries) const
    {
        const QString path = m_packages.filePath(name);
        EXPECT_TRUE(OrvoTest::writeFile(path, FixtureZip::storedArchive(entries)));
        return path;
    }
    // A release package of the components (group, file name, version), each file holding its
    // group's name.
    QString release(const QList<Component> &components) const
    {
        // Each component adds a section to release.ini and a file holding its group's name. For
        // example, {"OS", "os.bin", "1.2"} adds "[OS]\r\nName=os.bin\r\nVersion=1.2\r\n" and an
        // os.bin holding "OS". The package is always release.zip, so a second call overwrites the
        // first.
        QByteArray ini = "[MODEL]\r\nName=Fit20\r\n";
        QList<FixtureZip::Entry> entries;
        for (const Component &c : components) {
            ini += "[" + c.group.toLatin1() + "]\r\nName=" + c.name.toLatin1() + "\r\nVersion=" + c.version.toLatin1() +
                   "\r\n";
            entries.append({c.name.toLatin1(), c.group.toLatin1()});
        }
        entries.append({"release.ini", ini});
        return package(QStringLiteral("release.zip"), entries);
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoVirtualDeviceWaits m_waits;
    std::shared_ptr<SpacePlatform> m_platform = std::make_shared<SpacePlatform>();
    OrvoTest::OutputDir m_root;
    OrvoTest::OutputDir m_packages;
    // Declared after m_root, so m_root is built first and its path is ready.
    FitDrive m_drive{m_root.path()};
    QStringList m_unpacked;
};

} // namespace

TEST_F(OrvoFitDeviceTest, OsVersionCarriesTheTailsOfTheComponentVersions)
{
    struct Case
    {
        const char *name;
        FitDrive::DeviceTxt txt;
        bool found;
        QString os;
    };
    FitDrive::DeviceTxt noBootLoader;
    noBootLoader.bootLoader.clear();
    // Distinct values show the order of the tail: bluetooth 4, time zone 5 and notification
    // language 6 come out as 4.5.6, after the boot loader's "1" (from "B1") and the device
    // language's 12.
    const FitDrive::DeviceTxt shortParts{.bootLoader = QStringLiteral("B1"),
                                         .deviceLang = QStringLiteral("12"),
                                         .notificationLang = QStringLiteral("6"),
                                         .timeZone = QStringLiteral("5"),
                                         .bluetooth = QStringLiteral("4")};
    // Without a boot loader, getOS returns false but still gives the OS version 1.2 alone.
    const Case cases[] = {
        {"every version", {}, true, QStringLiteral("1.2.0.9.0012.34.005.006")},
        {"no boot loader", noBootLoader, false, QStringLiteral("1.2")},
        {"short versions stay whole", shortParts, true, QStringLiteral("1.2.1.12.4.5.6")},
    };
    // Each case rewrites device.txt and reads it through a new client.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_drive.setDeviceTxt(c.txt));
        QString os;
        EXPECT_EQ(device()->getOS(os), c.found);
        EXPECT_EQ(os, c.os);
    }
}

TEST_F(OrvoFitDeviceTest, DeviceFileGivesProductTypeAndCapabilityAndIsReadOnce)
{
    struct Case
    {
        const char *name;
        QString type;
        int productType;
    };
    // Only "Watch" gives 0; any other type gives 1, and a missing type falls back to 0.
    const Case cases[] = {{"a watch", QStringLiteral("Watch"), 0},
                          {"anything else", QStringLiteral("Band"), 1},
                          {"no type", QString(), 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_drive.setDeviceTxt({.capability = QStringLiteral("GPS|HRM"), .productType = c.type}));
        auto fit = device();
        EXPECT_EQ(fit->productType(), c.productType);
        EXPECT_EQ(fit->getCapability(), QStringLiteral("GPS|HRM"));
    }

    auto fit = device();
    QString uuid;
    ASSERT_TRUE(fit->getUUID(uuid));
    EXPECT_EQ(uuid, QStringLiteral("4401A1B2C3D4E5F6"));
    // The file is rewritten after this client read it, yet getTotal still gives the first OS
    // version.
    ASSERT_TRUE(m_drive.setDeviceTxt({.os = QStringLiteral("9.9")}));
    QString total;
    ASSERT_TRUE(fit->getTotal(total));
    EXPECT_EQ(total, QStringLiteral("1.2")) << "the file is read once per device";

    // Without device.txt, getBootloader fails and leaves its output empty, and the product type
    // falls back to 0.
    ASSERT_TRUE(QFile::remove(onDrive("/System/device.txt")));
    auto bare = device();
    EXPECT_FALSE(bare->getBootloader(total));
    EXPECT_EQ(total, QString());
    EXPECT_EQ(bare->productType(), 0);
}

TEST_F(OrvoFitDeviceTest, CapabilityWithoutItsKeyComesFromTheLibraryOnce)
{
    struct Library : OrvoCapabilityInterface
    {
        bool projSwCapability(const QByteArray &model, QString &capability) override
        {
            ++calls;
            capability = QString::fromLatin1("library capability of " + model);
            return true;
        }
        int calls = 0;
    } library;
    // The capability source is set on OrvoClient itself, not on one client. A failed EXPECT does
    // not leave the test, so the reset below always runs.
    OrvoClient::setCapabilitySource(&library);
    auto fit = device();
    EXPECT_EQ(fit->getCapability(), QStringLiteral("library capability of Fit20"));
    EXPECT_EQ(fit->getCapability(), QStringLiteral("library capability of Fit20"));
    // The second getCapability is answered from the first, without asking the library again.
    EXPECT_EQ(library.calls, 1);
    OrvoClient::setCapabilitySource(nullptr);
}

TEST_F(OrvoFitDeviceTest, AssistanceDateIsFourBigEndianBytesBesideTheFile)
{
    struct Case
    {
        const char *name;
        bool assistance;
        QByteArray dateFile;
        int date;
    };
    // Only exactly four bytes count, read big-endian and signed: 00003039 is 12345 and fffffffe is
    // -2. Any other length, or a missing assistance file, gives 0.
    const Case cases[] = {
        {"a date", true, QByteArray::fromHex("00003039"), 12345},
        {"a negative date", true, QByteArray::fromHex("fffffffe"), -2},
        {"five bytes", true, QByteArray::fromHex("0000303900"), 0},
        {"three bytes", true, QByteArray::fromHex("000030"), 0},
        {"no assistance file", false, QByteArray::fromHex("00003039"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so a previous case's file does not carry over. The result is ignored
        // because the file may be absent.
        QFile::remove(onDrive("/System/AssitOff.alp"));
        if (c.assistance) {
            ASSERT_TRUE(m_drive.setAssistance("alp"));
        }
        ASSERT_TRUE(m_drive.setDateFile(c.dateFile));
        EXPECT_EQ(device()->getAlpDate(), c.date);
    }
}

TEST_F(OrvoFitDeviceTest, OnlyComponentsNewerThanTheDevicesAreCopied)
{
    // Against these versions, parts compare as numbers: 1.10 is newer than 1.9. An empty time zone
    // counts as a version the device does not report.
    ASSERT_TRUE(m_drive.setDeviceTxt({.os = QStringLiteral("1.2"),
                                      .bootLoader = QStringLiteral("1.10"),
                                      .deviceLang = QStringLiteral("1.9"),
                                      .timeZone = QString()}));
    struct Case
    {
        const char *name;
        Component component;
        bool copied;
    };
    const Case cases[] = {
        {"the same version", {"OS", "os.bin", "1.2"}, false},
        {"1.9 does not replace 1.10", {"BootLoader", "boot.bin", "1.9"}, false},
        {"1.10 replaces 1.9", {"DeviceLang", "lang.bin", "1.10"}, true},
        {"a version the device does not report", {"TimeZone", "tz.bin", "1"}, true},
        {"a group the device does not know", {"Sensor", "sensor.bin", "0.1"}, true},
        {"a group without version", {"Extra", "extra.bin", ""}, false},
    };
    QList<Component> components;
    for (const Case &c : cases)
        components.append(c.component);
    auto fit = device();
    // Called directly and checked right after with no wait, so the files are on the drive when it
    // returns.
    EXPECT_TRUE(fit->_updateTotal(release(components), QString()));
    EXPECT_EQ(fit->errorCode(), OrvoFitDevice::NoError);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString copy = onDrive("/" + c.component.name);
        EXPECT_EQ(QFileInfo::exists(copy), c.copied);
        if (c.copied) {
            EXPECT_EQ(OrvoTest::readFile(copy), c.component.group.toLatin1());
        }
    }
    // Something was copied, so update.ini is written, and it is empty.
    EXPECT_TRUE(QFileInfo::exists(onDrive("/update.ini")));
    EXPECT_EQ(OrvoTest::readFile(onDrive("/update.ini")), QByteArray());
}

TEST_F(OrvoFitDeviceTest, NothingNewWritesNoUpdateOrder)
{
    auto fit = device();
    // Neither component is newer than the device's, so nothing at all lands at the drive root, not
    // even update.ini.
    EXPECT_TRUE(fit->_updateTotal(release({{"OS", "os.bin", "1.2"}, {"BootLoader", "boot.bin", "B0.9"}}), QString()));
    EXPECT_EQ(QDir(root()).entryList(QDir::Files), QStringList());
}

TEST_F(OrvoFitDeviceTest, FailedUpdatesLeaveTheirErrorCode)
{
    struct Case
    {
        const char *name;
        std::function<bool(OrvoFitDevice &)> run;
        int code;
        // Whether any entry of the package was unpacked: one without a workout set is refused
        // from its zip directory.
        bool unpacked;
    };
    const QString notZip = m_packages.filePath(QStringLiteral("broken.zip"));
    // A zip local header signature followed by nothing usable.
    ASSERT_TRUE(OrvoTest::writeFile(notZip, "PK\x03\x04 cut"));
    const QString withoutWorkouts = package(QStringLiteral("plain.zip"), {{"readme.txt", "x"}});
    const QString brokenWorkouts = package(QStringLiteral("broken-set.zip"), {{"workout.zip", "not a zip"}});
    const QString big = release({{"OS", "os.bin", "2.0"}});
    // Builds a case that runs _updateComponent on the package, with install flag "0" or "1".
    const auto component = [](const QString &file, const char *install) {
        return [file, install](OrvoFitDevice &fit) {
            return fit._updateComponent({QStringLiteral("Fit20"), QLatin1String(install), QString(), file});
        };
    };
    const Case cases[] = {
        {"no drive",
         [&](OrvoFitDevice &fit) {
             // Swapped in just before the call, so the client has no drive to write to.
             fit.setDeviceService(std::make_unique<NoDriveService>());
             return fit._updateComponent({QStringLiteral("Fit20"), QStringLiteral("1"), QString(), withoutWorkouts});
         },
         OrvoFitDevice::NoDrive, false},
        {"package that does not unzip", component(notZip, "1"), OrvoFitDevice::NoSpaceOrBadPackage, false},
        {"too little space",
         [&](OrvoFitDevice &fit) {
             // With 1 byte free, the release fails only after its entries were unpacked, and
             // reports NoSpaceOrBadPackage.
             m_platform->free = 1;
             return fit._updateTotal(big, QString());
         },
         OrvoFitDevice::NoSpaceOrBadPackage, true},
        {"workout set that does not unzip", component(brokenWorkouts, "1"), OrvoFitDevice::WriteFailed, true},
        {"no workout set", component(withoutWorkouts, "0"), OrvoFitDevice::NoWorkoutPackage, false},
        {"no workout set, installing", component(withoutWorkouts, "1"), OrvoFitDevice::NoWorkoutPackage, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset each case because "too little space" lowers it. Error code 99 is preset so each
        // case has to set its own code.
        m_platform->free = std::numeric_limits<quint32>::max();
        auto fit = device();
        fit->setErrorCode(99);
        recordUnpacks();
        EXPECT_FALSE(c.run(*fit));
        EXPECT_EQ(fit->errorCode(), c.code);
        EXPECT_EQ(!m_unpacked.isEmpty(), c.unpacked);
    }
    // Checked once after all cases: no failed case left a file at the drive root.
    EXPECT_EQ(QDir(root()).entryList(QDir::Files), QStringList()) << "no update order after a failure";
}

TEST_F(OrvoFitDeviceTest, AComponentThatDoesNotArriveStartsNoUpdate)
{
    struct Case
    {
        const char *name;
        QString package;
        int code;
        // Judged from the zip directory and the release file: nothing else is unpacked.
        QStringList unpacked;
    };
    // A release file that names a file the package lacks, one that names a file outside the
    // drive, and a package without its release file.
    const QString missing =
        package(QStringLiteral("missing.zip"), {{"release.ini", "[OS]\r\nName=os.bin\r\nVersion=2.0\r\n"
                                                                "[BootLoader]\r\nName=boot.bin\r\nVersion=2.0\r\n"},
                                                {"boot.bin", "boot"}});
    const QString outside =
        package(QStringLiteral("outside.zip"),
                {{"release.ini", "[OS]\r\nName=../outside.bin\r\nVersion=2.0\r\n"}, {"outside.bin", "escaped"}});
    const QString withoutRelease = package(QStringLiteral("no-release.zip"), {{"os.bin", "os"}, {"boot.bin", "boot"}});
    const QStringList release = {QStringLiteral("release.ini")};
    // A release without its release file is refused with NoError and no entry unpacked. The other
    // two are refused with NoSpaceOrBadPackage after only release.ini was unpacked.
    const Case cases[] = {
        {"a missing file", missing, OrvoFitDevice::NoSpaceOrBadPackage, release},
        {"a path out of the drive", outside, OrvoFitDevice::NoSpaceOrBadPackage, release},
        {"no release file", withoutRelease, OrvoFitDevice::NoError, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto fit = device();
        recordUnpacks();
        EXPECT_FALSE(fit->_updateTotal(c.package, QString()));
        // Checked before the first copy: the package is refused, nothing was written.
        EXPECT_EQ(fit->errorCode(), c.code);
        EXPECT_EQ(m_unpacked, c.unpacked);
        EXPECT_FALSE(QFileInfo::exists(onDrive("/update.ini")));
        EXPECT_FALSE(QFileInfo::exists(onDrive("/boot.bin")));
    }
    // "../outside.bin" would land beside the drive folder; that file must never appear.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(root()).path() + "/outside.bin"));
}

TEST_F(OrvoFitDeviceTest, WorkoutSetIsInstalledOnlyWhenAskedFor)
{
    const QByteArray set = FixtureZip::storedArchive({{"Tarvexwrk/", ""}, {"Tarvexwrk/run/tempo.wkt", "tempo"}});
    const QString zip = package(QStringLiteral("workouts.zip"), {{"workout.zip", set}});
    auto fit = device();
    // Install flag "0" succeeds but writes nothing. Only "1" unpacks the set under /System.
    EXPECT_TRUE(fit->_updateComponent({QStringLiteral("Fit20"), QStringLiteral("0"), QString(), zip}));
    EXPECT_FALSE(QFileInfo::exists(onDrive("/System/Tarvexwrk")));
    EXPECT_TRUE(fit->_updateComponent({QStringLiteral("Fit20"), QStringLiteral("1"), QString(), zip}));
    EXPECT_EQ(OrvoTest::readFile(onDrive("/System/Tarvexwrk/run/tempo.wkt")), QByteArray("tempo"));
}

TEST_F(OrvoFitDeviceTest, AssistanceFileIsReplacedOnlyByOneThatArrived)
{
    ASSERT_TRUE(m_drive.setAssistance("old data"));
    ASSERT_TRUE(m_drive.setDateFile(FitDrive::date(100)));
    const QString updates = OrvoEnv::instance()->userFolder() + "/updates/Fit20";
    auto fit = device();

    // Missing at the source, or named out of the folder: the device keeps what it had.
    ASSERT_TRUE(OrvoTest::writeFile(OrvoEnv::instance()->userFolder() + "/updates/AssitOff.alp", "elsewhere"));
    // The plain name is missing from updates/Fit20, while "../AssitOff.alp" would reach the file
    // written one folder up. Both must fail.
    for (const QString &name : {QStringLiteral("AssitOff.alp"), QStringLiteral("../AssitOff.alp")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(fit->_updateAlp(name, 200));
        EXPECT_EQ(OrvoTest::readFile(onDrive("/System/AssitOff.alp")), QByteArray("old data"));
        EXPECT_EQ(fit->getAlpDate(), 100);
        // /System holds device.txt, AssitOff.alp and date.txt; a fourth file would be a leftover
        // copy.
        EXPECT_EQ(QDir(onDrive("/System")).entryList(QDir::Files).size(), 3);
    }

    ASSERT_TRUE(OrvoTest::writeFile(updates + "/AssitOff.alp", "new data"));
    // The date is written big-endian as bytes 01 02 03 04. Both this client and a new one then
    // read it back, so this client's read sees the new date.
    EXPECT_TRUE(fit->_updateAlp(QStringLiteral("AssitOff.alp"), 0x01020304));
    EXPECT_EQ(OrvoTest::readFile(onDrive("/System/AssitOff.alp")), QByteArray("new data"));
    EXPECT_EQ(OrvoTest::readFile(onDrive("/System/date.txt")), QByteArray::fromHex("01020304"));
    EXPECT_EQ(fit->getAlpDate(), 0x01020304);
    EXPECT_EQ(device()->getAlpDate(), 0x01020304);
    EXPECT_EQ(QDir(onDrive("/System")).entryList(QDir::Files).size(), 3) << "no staged copy left";
}

TEST_F(OrvoFitDeviceTest, EjectUnplugsTheDrive)
{
    auto fit = device();
    // After the drive is unplugged, a second eject, upload preparation and track export all find
    // no drive.
    EXPECT_TRUE(fit->eject());
    EXPECT_FALSE(fit->eject()) << "the drive is gone";
    QString path;
    EXPECT_FALSE(fit->prepareUploadData(path, false));
    EXPECT_EQ(fit->_exportTrack(root()), QStringList());
}

TEST_F(OrvoFitDeviceTest, AModelNameWithFoldersEmptiesNoFolderOutsideTheTemporaryOne)
{
    // The victim folder sits beside the temporary folder, where a model name of "../victim" would
    // point from inside it.
    const QString victim = QFileInfo(OrvoEnv::instance()->tmpDir()).path() + QStringLiteral("/victim");
    ASSERT_TRUE(OrvoTest::writeFile(victim + QStringLiteral("/keep.txt"), "keep"));
    OrvoDeviceInfo row = fitRow();
    row.modelName = QStringLiteral("../victim");
    OrvoFitDevice fit;
    fit.setDeviceService(std::make_unique<OrvoFSDeviceService>(root(), row, root() + "/System/device.txt"));
    // Both updates fail with this model name, and keep.txt must survive them.
    EXPECT_FALSE(fit._updateTotal(release({{"OS", "os.bin", "2.0"}}), QString()));
    EXPECT_FALSE(fit._updateComponent({row.modelName, QStringLiteral("1"), QString(), release({})}));
    EXPECT_EQ(OrvoTest::readFile(victim + QStringLiteral("/keep.txt")), QByteArray("keep"));
    // The victim folder lies outside the test's output folders, so the test removes it itself.
    EXPECT_TRUE(QDir(victim).removeRecursively());
}
