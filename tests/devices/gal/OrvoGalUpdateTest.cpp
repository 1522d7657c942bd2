/*
 * Tests the two-phase update of OrvoGalDevice: on the drive, where files and an update.ini trigger
 * are copied and a restart is awaited, and in IAP mode, where the firmware goes out as SCSI
 * command blocks. RecordingScsi plays the device in IAP mode and keeps each block it is sent, and
 * RecordingRows takes the device rows the device adds and removes through OrvoClient. The fixture
 * builds the drive with GalFolderBuilder and the package either as loose files in the shared
 * package folder or as a zip from GalPackageBuilder. Each test then checks what reached the drive
 * or the flash, the device state, the rows and the log.
 */
#include "FixtureZip.h"
#include "GalFolderBuilder.h"
#include "GalPackageBuilder.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceRowRegistration.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoSCSIDeviceService.h"
#include "devices/gal/GalFirmwareImage.h"
#include "devices/gal/OrvoGalDevice.h"
#include "env/OrvoEnv.h"
#include "env/OrvoEnvInterface.h"
#include "env/OrvoZipUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The fields are, in order, product id, model name, match string and an empty last member; the
// match string "TARVEX" marks the model's own row in the row tests.
OrvoDeviceInfo galRow(const QString &model)
{
    return {QStringLiteral("1207"), model, QStringLiteral("TARVEX"), {}};
}

// The device in IAP mode: every command block is kept with the bytes it carried, and the
// command numbered failAt (from 1) fails.
class RecordingScsi : public OrvoSCSIDeviceService
{
public:
    // One recorded command: the command block, the bytes it carried and its direction.
    struct Command
    {
        QByteArray cdb;
        // For reads this holds zeros of the requested length, the same bytes the buffer was filled
        // with.
        QByteArray data;
        // True for readClient, false for writeClient.
        bool dataIn;
    };

    // The row of model Kavel21 is what deviceInfo hands out for the whole life of the service.
    RecordingScsi()
        : m_info(galRow(QStringLiteral("Kavel21")))
    {}
    bool readDeviceId(QString &id) override
    {
        // A fixed id, so the device always sees the same unit in IAP mode.
        id = QStringLiteral("1207A1B2C3D4E5F6");
        return true;
    }
    // Points into this object, so it stays valid only as long as the service does.
    OrvoDeviceInfo *deviceInfo() override { return &m_info; }
    int serviceType() const override { return ScsiPassThroughService; }
    bool openClient() override { return true; }
    bool closeClient() override { return true; }
    // Records the block first and fails afterwards, so a failing command still appears in
    // commands.
    bool writeClient(const quint8 *cdb, int cdbLength, const char *data, qsizetype length) override
    {
        commands.push_back(
            {QByteArray(reinterpret_cast<const char *>(cdb), cdbLength), QByteArray(data, length), false});
        // The count includes the command just pushed: with failAt 3, the third command returns
        // false and commands.size() is 3. With failAt 0 no call fails, because the count is at
        // least 1.
        return int(commands.size()) != failAt;
    }
    bool readClient(const quint8 *cdb, int cdbLength, char *buffer, qsizetype length) override
    {
        // The device always reads zeros back.
        std::fill(buffer, buffer + length, '\0');
        commands.push_back(
            {QByteArray(reinterpret_cast<const char *>(cdb), cdbLength), QByteArray(length, '\0'), true});
        return int(commands.size()) != failAt;
    }

    // The bytes of every block write, in order; erase commands carry no whole block.
    QByteArray written() const
    {
        QByteArray bytes;
        // Only writes of exactly 4096 bytes count, so reads, erases, the 2048-byte internal writes
        // and the 512-byte notice add nothing.
        for (const Command &c : commands)
            bytes += (c.dataIn || c.data.size() != 4096) ? QByteArray() : c.data;
        return bytes;
    }

    std::vector<Command> commands;
    // Counts from 1; 0 means no command fails.
    int failAt = 0;

private:
    OrvoDeviceInfo m_info;
};

// Installs itself as the client's row registration on construction and removes itself on
// destruction, so one instance in scope sees every row change.
class RecordingRows : public OrvoDeviceRowRegistration
{
public:
    RecordingRows() { OrvoClient::setDeviceRows(this); }
    ~RecordingRows() override { OrvoClient::setDeviceRows(nullptr); }
    // New rows go in front, as an IAP row does.
    void addDeviceRowAtFront(const OrvoDeviceInfo &row) override { rows.prepend(row); }
    // Removes only the first row with that model name and ignores a name it does not find. An IAP
    // row shares the model's name and stands in front, so the first removal takes it and a second
    // would take the model's own row.
    void removeDeviceRow(const QString &model) override
    {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows.at(i).modelName == model) {
                rows.removeAt(i);
                return;
            }
        }
    }
    QVector<OrvoDeviceInfo> rows;
};

// Each test gets its own output folder, a default device.ini and a profile on the drive. The
// package folder lives outside the output folder and is shared by all tests, so SetUp clears it.
class OrvoGalUpdateTest : public ::testing::Test
{
protected:
    // The environment is a process-wide instance and is set up once for the suite.
    static void SetUpTestSuite() { OrvoEnv::instance()->init(QStringLiteral("daemon"), QString()); }

    void SetUp() override
    {
        // The library's call log goes to this test's output folder, so runs do not write into each
        // other's logs.
        qputenv("LUMOLIB_CALL_LOG", QFile::encodeName(m_dir.filePath(QStringLiteral("calls.log"))));
        // Clears the package a previous test may have left in the shared package folder.
        ASSERT_TRUE(QDir(m_package).removeRecursively());
        ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
        ASSERT_TRUE(m_device.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}));
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it is removed before the fixture is destroyed.
        OrvoZipUtil::setEntryHook({});
        qunsetenv("LUMOLIB_CALL_LOG");
    }
    // From now on, the name of each file an unpack writes goes to unpacked.
    void recordUnpacks()
    {
        // Starts from an empty list, and only the file name of each unpacked entry is kept.
        m_unpacked.clear();
        OrvoZipUtil::setEntryHook([this](const QString &path) { m_unpacked.append(QFileInfo(path).fileName()); });
    }

    // Writes a file into the package folder that GalFirmwareImage reads from.
    bool put(const QString &name, const QByteArray &bytes) const
    {
        return OrvoTest::writeFile(m_package + QLatin1Char('/') + name, bytes);
    }
    // A package whose image starts at block 0x20 and whose language binary at block 0x100.
    bool putPackage(const QByteArray &imageAddress = "0x20000", const QByteArray &languageAddress = "0x100000") const
    {
        // Size is in KiB, so Size=8 is 8192 bytes, two 4096-byte blocks. The addresses divided by
        // 4096 give the start blocks: 0x20000 is block 0x20 and 0x100000 is block 0x100.
        return put(QStringLiteral("release.ini"), "[IMG]\r\nName=TrevanisBR\r\nSize=8\r\nExt_FlashImageStartAddr=" +
                                                      imageAddress + "\r\nExt_FlashLangStartAddr=" + languageAddress +
                                                      "\r\nLangVersion=01020305\r\n[OS]\r\nVersion=1.06\r\n") &&
               put(QStringLiteral("TrevanisBR.bin"), QByteArray(3000, 'i')) &&
               put(QStringLiteral("header.bin"), QByteArray(100, 'h')) &&
               put(QStringLiteral("f_deu_.bft"), QByteArray("DEU1deu") + QByteArray(50, 'd'));
    }
    // The device on its drive, served under the row of model.
    std::unique_ptr<OrvoGalDevice> deviceOnDrive(const QString &model = QStringLiteral("Kavel21"))
    {
        // The file-system service serves the drive folder under the given model's row, with
        // device.ini read from the drive root.
        auto device = std::make_unique<OrvoGalDevice>();
        device->setDeviceService(
            std::make_unique<OrvoFSDeviceService>(m_root, galRow(model), m_root + QStringLiteral("/device.ini")));
        return device;
    }
    // A package zip whose release carries the device's own OS and language versions.
    QString samePackage(GalPackageBuilder::Package package = {})
    {
        package.release.osVersion = QStringLiteral("1.05");
        package.release.languageVersion = QStringLiteral("01020304");
        // Always the same path, so each call overwrites the previous zip.
        const QString path = m_dir.filePath(QStringLiteral("package.zip"));
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; a failed write is still reported.
        EXPECT_TRUE(GalPackageBuilder::write(path, package));
        return path;
    }
    // What the update left in the drive's root besides the device's own files and the library
    // emulator's.
    QStringList writtenToDrive() const
    {
        // Sorted by name, so the expected lists in the tests are written in that order.
        QStringList names = QDir(m_root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        names.removeAll(QStringLiteral("device.ini"));
        names.removeAll(QStringLiteral("System"));
        names.removeAll(QStringLiteral("emu.ini"));
        return names;
    }
    // The device read on its drive first, then in IAP mode.
    std::unique_ptr<OrvoGalDevice> deviceInIapMode(RecordingScsi *&scsi)
    {
        // The device first reads its info and languages from the drive. Only then is the service
        // replaced, so the IAP-mode device keeps what it learned on the drive. The scsi pointer
        // stays valid only while the returned device owns the service.
        auto device = std::make_unique<OrvoGalDevice>();
        device->setDeviceService(std::make_unique<OrvoFSDeviceService>(m_root, galRow(QStringLiteral("Kavel21")),
                                                                       m_root + QStringLiteral("/device.ini")));
        QStringList languages;
        device->loadDeviceInfo();
        device->getLanguageOnDevice(languages);
        auto service = std::make_unique<RecordingScsi>();
        scsi = service.get();
        device->setDeviceService(std::move(service));
        return device;
    }

    // Declared first because m_root is initialised from it.
    OrvoTest::OutputDir m_dir;
    QString m_root = m_dir.filePath(QStringLiteral("KAVEL21"));
    GalFolderBuilder m_device{m_root};
    // The shared package folder: putPackage writes here and SetUp clears it.
    QString m_package = GalFirmwareImage::packageFolder();
    // Filled by the hook that recordUnpacks installs.
    QStringList m_unpacked;
};

// The image and language binaries are prepared here only to get the exact bytes the flash should
// receive.
TEST_F(OrvoGalUpdateTest, IapModeWritesImageAndLanguageBinaryFromTheirBlocksAndNotifies)
{
    ASSERT_TRUE(putPackage());
    RecordingScsi *scsi = nullptr;
    auto device = deviceInIapMode(scsi);
    QByteArray image;
    QByteArray language;
    const OrvoImageMetaInfo meta = device->getImageMetaInfo(m_package + QStringLiteral("/release.ini"));
    ASSERT_TRUE(device->prepareImageBinary({QStringLiteral("deu")}, image, meta));
    ASSERT_TRUE(device->prepareLangBinary(language));

    OrvoMessageCapture log;
    // Sent 7 commands: for the image, an erase and a write for each of its 2 blocks; then an erase
    // and a write for the language block; then a read of the notice.
    ASSERT_TRUE(device->upgradeInIAPMode());
    // 8 KiB image = 2 blocks; the language binary fits one padded block.
    QByteArray expected = image + language + QByteArray(4096 - language.size(), char(0xFF));
    EXPECT_EQ(scsi->written(), expected);
    ASSERT_EQ(scsi->commands.size(), size_t(2 + 2 + 1 + 1 + 1)) << "erase and write 2 blocks, then 1, then notify";
    // The notice is the last command: a read of 512 bytes with this fixed command block.
    EXPECT_EQ(scsi->commands.back().cdb, QByteArray::fromHex("2800000000001A000100"));
    EXPECT_EQ(scsi->commands.back().data.size(), 512);
}

// Size is given in KiB and imageSize is reported in bytes, with 0 meaning refused. 262144 KiB is
// exactly 256 MiB and is accepted as 268435456 bytes; one KiB more, a value near 2 GiB, and text
// that is not a number all give 0.
TEST_F(OrvoGalUpdateTest, ImageSizeIsBoundedByTheExternalFlash)
{
    struct Case
    {
        const char *name;
        QByteArray size;
        int bytes;
    };
    const Case cases[] = {
        {"the whole flash", "262144", 256 * 1024 * 1024},
        {"one KiB more than the flash", "262145", 0},
        {"two GiB", "2097151", 0},
        {"not a number", "big", 0},
    };
    RecordingScsi *scsi = nullptr;
    // One device reads every case; only release.ini is rewritten between cases.
    auto device = deviceInIapMode(scsi);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(put(QStringLiteral("release.ini"), "[IMG]\r\nName=TrevanisBR\r\nSize=" + c.size + "\r\n"));
        EXPECT_EQ(device->getImageMetaInfo(m_package + QStringLiteral("/release.ini")).imageSize, c.bytes);
    }
}

struct RefusedAddressCase
{
    const char *name;
    QByteArray image;
    QByteArray language;
};

// The start addresses are checked before any command is sent. "zz" is not a number. 0x100800 is
// 0x100 blocks plus half a block. 0x10000000 is block 0x10000, one past the largest 16-bit block
// number.
TEST_F(OrvoGalUpdateTest, UnusableStartAddressesAreRefusedBeforeAnyErase)
{
    const std::vector<RefusedAddressCase> cases = {
        {"unknown image address", "zz", "0x100000"},
        {"language not at a block start", "0x20000", "0x100800"},
        {"beyond 16-bit blocks", "0x10000000", "0x100000"},
    };
    for (const RefusedAddressCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(putPackage(c.image, c.language));
        RecordingScsi *scsi = nullptr;
        auto device = deviceInIapMode(scsi);
        EXPECT_FALSE(device->upgradeInIAPMode());
        // No erase, no write and no notice reach the device.
        EXPECT_TRUE(scsi->commands.empty());
    }
}

TEST_F(OrvoGalUpdateTest, AFailedFlashCommandStopsTheUpdateBeforeTheNotice)
{
    ASSERT_TRUE(putPackage());
    // A fresh device for each run, failing at the first, second and third command in turn.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        SCOPED_TRACE(failAt);
        RecordingScsi *scsi = nullptr;
        auto device = deviceInIapMode(scsi);
        scsi->failAt = failAt;
        EXPECT_FALSE(device->upgradeInIAPMode());
        // Equal to failAt because the failing command is itself recorded.
        EXPECT_EQ(scsi->commands.size(), size_t(failAt)) << "nothing is sent after the failed command";
    }
}

TEST_F(OrvoGalUpdateTest, IapRowMatchesTheIapNameAtTheFrontAndGoesAfterTheSecondPhase)
{
    RecordingRows rows;
    rows.rows.append(galRow(QStringLiteral("Kavel21")));
    RecordingScsi *scsi = nullptr;
    auto device = deviceInIapMode(scsi);
    // With an empty name the IAP row matches "TrevanisIAP" and is put in front of the model's row.
    // It keeps the product id and carries a factory.
    device->registerIapDeviceInfo(QString());
    ASSERT_EQ(rows.rows.size(), 2);
    EXPECT_EQ(rows.rows.first().productId, QStringLiteral("1207"));
    EXPECT_EQ(rows.rows.first().matchString, QStringLiteral("TrevanisIAP"));
    EXPECT_TRUE(bool(rows.rows.first().factory));
    // A given name is matched upper-cased and gives another row in front.
    device->registerIapDeviceInfo(QStringLiteral("trevanis"));
    EXPECT_EQ(rows.rows.first().matchString, QStringLiteral("TREVANIS"));

    ASSERT_TRUE(putPackage());
    // The update fails on a folder that does not exist, yet the row at the front, the one matching
    // "TREVANIS", is still removed. The earlier IAP row is now back in front.
    EXPECT_FALSE(device->updateFlashes(m_dir.filePath(QStringLiteral("none"))));
    EXPECT_EQ(rows.rows.size(), 2) << "the first row of the model went";
    EXPECT_EQ(rows.rows.first().matchString, QStringLiteral("TrevanisIAP"));
}

// The files are picked by the release file's top-level Name, not by the Name under [IMG].
// Trevanis.bin goes to the internal flash and TrevanisExData.bin to the external flash.
TEST_F(OrvoGalUpdateTest, RestoreWritesTheReleasesInternalAndExternalImages)
{
    const QString restore = m_dir.filePath(QStringLiteral("restore"));
    ASSERT_TRUE(
        OrvoTest::writeFile(restore + QStringLiteral("/release.ini"), "Name=Trevanis\r\n[IMG]\r\nName=other\r\n"));
    ASSERT_TRUE(OrvoTest::writeFile(restore + QStringLiteral("/Trevanis.bin"), QByteArray(2048, 'n')));
    ASSERT_TRUE(OrvoTest::writeFile(restore + QStringLiteral("/TrevanisExData.bin"), QByteArray(5000, 'x')));
    RecordingScsi *scsi = nullptr;
    auto device = deviceInIapMode(scsi);
    ASSERT_TRUE(device->updateFlashes(restore));
    QByteArray internal;
    QByteArray external;
    for (const RecordingScsi::Command &c : scsi->commands) {
        // Internal writes carry 2048 bytes and external ones 4096, so the block size tells the two
        // flashes apart.
        internal += c.data.size() == 2048 ? c.data : QByteArray();
        external += c.data.size() == 4096 ? c.data : QByteArray();
    }
    EXPECT_EQ(internal, QByteArray(2048, 'n'));
    // 5000 bytes take two 4096-byte blocks, 8192 bytes, and the last 3192 are padded with 0xFF.
    EXPECT_EQ(external, QByteArray(5000, 'x') + QByteArray(3192, char(0xFF)));
}

TEST_F(OrvoGalUpdateTest, RestoreOnTheDeviceRemovesOnlyItsIapRowOnce)
{
    const QString restore = m_dir.filePath(QStringLiteral("restore"));
    ASSERT_TRUE(
        OrvoTest::writeFile(restore + QStringLiteral("/release.ini"), "Name=Trevanis\r\n[IMG]\r\nName=other\r\n"));
    ASSERT_TRUE(OrvoTest::writeFile(restore + QStringLiteral("/Trevanis.bin"), QByteArray(2048, 'n')));
    ASSERT_TRUE(OrvoTest::writeFile(restore + QStringLiteral("/TrevanisExData.bin"), QByteArray(5000, 'x')));
    RecordingRows rows;
    rows.rows.append(galRow(QStringLiteral("Kavel21")));
    auto device = deviceOnDrive();
    // The device info is read from the drive before the first phase, as the device would do when
    // it appears.
    device->loadDeviceInfo();

    // First phase on the drive: the trigger, and the IAP row in front of the model's own.
    ASSERT_TRUE(device->_restoreFactory(restore));
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/update.ini")));
    ASSERT_EQ(rows.rows.size(), 2);

    // Second phase in IAP mode: the flashes are written and only the IAP row goes.
    auto service = std::make_unique<RecordingScsi>();
    RecordingScsi *scsi = service.get();
    device->setDeviceService(std::move(service));
    // The same call, now made over the IAP-mode service, runs the second phase.
    EXPECT_TRUE(device->_restoreFactory(restore));
    EXPECT_FALSE(scsi->commands.empty());
    // One removal from the front takes the IAP row, so the model's own row is what remains.
    ASSERT_EQ(rows.rows.size(), 1) << "the model's own row went too";
    EXPECT_EQ(rows.rows.first().matchString, QStringLiteral("TARVEX"));
}

// Update method 1 cannot be handled by a restore on the drive, so the restore answers false and
// raises the environment's force-update flag instead.
TEST_F(OrvoGalUpdateTest, RestoreWithUpdateMethod1DemandsAnUpdateAndAnswersFalse)
{
    GalFolderBuilder::DeviceIni ini;
    ini.updateMethod = QStringLiteral("1");
    ASSERT_TRUE(m_device.setDeviceIni(ini));
    auto device = std::make_unique<OrvoGalDevice>();
    device->setDeviceService(std::make_unique<OrvoFSDeviceService>(m_root, galRow(QStringLiteral("Kavel21")),
                                                                   m_root + QStringLiteral("/device.ini")));
    // The flag lives in the process-wide environment, so it is cleared before the check and again
    // after it, keeping other tests unaffected.
    OrvoEnv::instance()->setForceDeviceUpdate(false);
    EXPECT_FALSE(device->_restoreFactory(m_package));
    EXPECT_TRUE(OrvoEnv::instance()->isForceDeviceUpdate());
    OrvoEnv::instance()->setForceDeviceUpdate(false);
}

struct SameVersionCase
{
    const char *name;
    QString updateMethod;
    QString releaseBootLoader;
    QByteArray iapBin;
    bool result;
    QStringList written;
};

// The package carries the device's own OS and language versions, so no image is copied. Only a
// boot loader that differs from the device's, here B300, is copied as iap.bin before the trigger.
// A differing boot loader that the package does not hold fails the update before the trigger is
// written, and logs the failed copy.
TEST_F(OrvoGalUpdateTest, EqualVersionsWriteOnlyTheTriggerAfterADifferentBootLoader)
{
    const QByteArray iap(5000, 'b');
    const std::vector<SameVersionCase> cases = {
        {"method 1, same boot loader", "1", "B210", iap, true, {"update.ini"}},
        {"method 2, no boot loader in the release", "2", "", iap, true, {"update.ini"}},
        {"method 1, new boot loader", "1", "B300", iap, true, {"iap.bin", "update.ini"}},
        {"method 2, new boot loader", "2", "B300", iap, true, {"iap.bin", "update.ini"}},
        {"new boot loader missing from the package", "2", "B300", QByteArray(), false, {}},
    };
    for (const SameVersionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Wiping the drive also removes device.ini and the profile, so both are written again.
        ASSERT_TRUE(QDir(m_root).removeRecursively());
        GalFolderBuilder::DeviceIni ini;
        ini.updateMethod = c.updateMethod;
        ASSERT_TRUE(m_device.setDeviceIni(ini));
        ASSERT_TRUE(m_device.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}));
        GalPackageBuilder::Package package;
        package.release.bootLoaderVersion = c.releaseBootLoader;
        package.iapBin = c.iapBin;
        // Made inside the loop, so each case starts with no rows and unregisters at its end.
        RecordingRows rows;
        auto device = deviceOnDrive();
        OrvoMessageCapture log;
        EXPECT_EQ(device->_updateTotal(samePackage(package), QString()), c.result);
        EXPECT_EQ(writtenToDrive(), c.written);
        // State stays in service and no row is added: the device does not wait for a restart.
        EXPECT_EQ(device->getState(), int(OrvoClient::STATE_IN_SERVICE));
        EXPECT_TRUE(rows.rows.isEmpty()) << "no restart awaited";
        if (c.written.contains(QStringLiteral("iap.bin"))) {
            EXPECT_EQ(OrvoTest::readFile(m_root + QStringLiteral("/iap.bin")), iap);
        }
        if (!c.result) {
            EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("copy iap.bin failed")));
        }
    }
}

struct BootLoaderOnlyCase
{
    const char *name;
    QString model;
    QStringList written;
};

// A Kavel20plus with boot loader Z417 and update method 1 receives only the trigger. The same
// setup on another model also gets the image and the language files copied to the drive.
TEST_F(OrvoGalUpdateTest, AZ417BootLoaderOnAKavel20plusTakesOnlyTheTrigger)
{
    const std::vector<BootLoaderOnlyCase> cases = {
        {"Kavel20plus", "Kavel20plus", {"update.ini"}},
        {"another model goes on to the image", "Kavel21", {"IMG.bin", "Lang", "update.ini"}},
    };
    for (const BootLoaderOnlyCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(m_root).removeRecursively());
        GalFolderBuilder::DeviceIni ini;
        // The model is set both in device.ini and in the row the device is served under.
        ini.model = c.model;
        ini.bootLoader = QStringLiteral("Z417");
        ini.updateMethod = QStringLiteral("1");
        ASSERT_TRUE(m_device.setDeviceIni(ini));
        ASSERT_TRUE(m_device.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}));
        const QString package = m_dir.filePath(QStringLiteral("new.zip"));
        ASSERT_TRUE(GalPackageBuilder::write(package, {}));
        auto device = deviceOnDrive(c.model);
        EXPECT_TRUE(device->_updateTotal(package, QString()));
        EXPECT_EQ(writtenToDrive(), c.written);
    }
}

struct ProfileCase
{
    const char *name;
    QString updateMethod;
    QByteArray profileMap;
    QByteArray libraryAnswer;
    const char *message;
    int syncState;
    QStringList written;
};

// The profile step never changes the answer, which stays true in each case. A missing profile map
// or a failing library answer is only logged and leaves the sync state at 0. With a map and
// library answer 2, syncprofile.ini is written and the sync state becomes 2. Update method 1 skips
// the profile and gives sync state 1.
TEST_F(OrvoGalUpdateTest, TheProfileUpdateIsLoggedAndNeverStopsTheUpdate)
{
    const std::vector<ProfileCase> cases = {
        {"no profile map", "2", QByteArray(), "2", "not profile bin exist", 0, {"update.ini"}},
        {"device must synchronise", "2", "map", "2", nullptr, 2, {"syncprofile.ini", "update.ini"}},
        {"library failed", "2", "map", "0", "UpdateProfile() return failed", 0, {"update.ini"}},
        {"method 1 leaves the profile", "1", "map", "2", nullptr, 1, {"update.ini"}},
    };
    for (const ProfileCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(m_root).removeRecursively());
        GalFolderBuilder::DeviceIni ini;
        ini.updateMethod = c.updateMethod;
        ASSERT_TRUE(m_device.setDeviceIni(ini));
        ASSERT_TRUE(m_device.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}));
        // emu.ini tells the library emulator what UpdateProfile answers.
        ASSERT_TRUE(m_device.setEmulator("[EMU]\nUpdateProfile=" + c.libraryAnswer + "\n"));
        GalPackageBuilder::Package package;
        package.profileBin = "profile";
        package.profileMap = c.profileMap;
        auto device = deviceOnDrive();
        OrvoMessageCapture log;
        EXPECT_TRUE(device->_updateTotal(samePackage(package), QString()));
        EXPECT_EQ(writtenToDrive(), c.written);
        EXPECT_EQ(device->profileSyncState(), c.syncState);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(QtCriticalMsg, QString::fromLatin1(c.message)));
        }
    }
}

// A device already in STATE_TOTAL_UPDATE is in its second phase. On the drive that phase cannot go
// on, so it answers false, ends the wait out of service and still removes the IAP row in front.
TEST_F(OrvoGalUpdateTest, ASecondPhaseOnTheDriveAnswersFalseAndEndsTheWait)
{
    RecordingRows rows;
    OrvoDeviceInfo iapRow = galRow(QStringLiteral("Kavel21"));
    iapRow.matchString = QStringLiteral("TrevanisIAP");
    rows.rows = {iapRow, galRow(QStringLiteral("Kavel21"))};
    auto device = deviceOnDrive();
    // Moves the state only if it is currently STATE_IN_SERVICE.
    ASSERT_TRUE(device->setStateWithMatch(OrvoClient::STATE_IN_SERVICE, OrvoClient::STATE_TOTAL_UPDATE));
    EXPECT_FALSE(device->_updateTotal(QString(), QString()));
    EXPECT_EQ(device->getState(), int(OrvoClient::STATE_OUT_OF_SERVICE));
    ASSERT_EQ(rows.rows.size(), 1) << "the updater's row goes all the same";
    EXPECT_EQ(rows.rows.first().matchString, QStringLiteral("TARVEX"));
    EXPECT_TRUE(writtenToDrive().isEmpty());
}

struct BlockedCopyCase
{
    const char *name;
    QString updateMethod;
    QString releaseBootLoader;
    QString blocked;
};

// A copy that never reaches the drive whole must not be followed by the trigger, or the
// device would restart into a half-written boot loader or image.
TEST_F(OrvoGalUpdateTest, ACopyThatNeverReadsBackStopsTheUpdateBeforeTheTrigger)
{
    const std::vector<BlockedCopyCase> cases = {
        {"boot loader", "2", "B300", "iap.bin"},
        {"flash image", "1", "", "IMG.bin"},
    };
    for (const BlockedCopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(m_root).removeRecursively());
        GalFolderBuilder::DeviceIni ini;
        ini.updateMethod = c.updateMethod;
        ASSERT_TRUE(m_device.setDeviceIni(ini));
        ASSERT_TRUE(m_device.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}));
        // A folder in the file's place: nothing can be written there.
        ASSERT_TRUE(QDir().mkpath(m_root + QLatin1Char('/') + c.blocked));
        GalPackageBuilder::Package package;
        package.release.bootLoaderVersion = c.releaseBootLoader;
        package.iapBin = "boot loader";
        const QString file = m_dir.filePath(QStringLiteral("new.zip"));
        ASSERT_TRUE(GalPackageBuilder::write(file, package));
        RecordingRows rows;
        auto device = deviceOnDrive();
        EXPECT_FALSE(device->_updateTotal(file, QString()));
        EXPECT_EQ(writtenToDrive(), QStringList{c.blocked});
        EXPECT_EQ(device->getState(), int(OrvoClient::STATE_IN_SERVICE));
        EXPECT_TRUE(rows.rows.isEmpty());
    }
}

// The update answers false and leaves nothing waiting for a restart.
TEST_F(OrvoGalUpdateTest, AnUnwritableTriggerLeavesTheDeviceWaitingForNothing)
{
    // A folder in the trigger's place: the device could never be told to restart.
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/update.ini")));
    const QString package = m_dir.filePath(QStringLiteral("new.zip"));
    ASSERT_TRUE(GalPackageBuilder::write(package, {}));
    RecordingRows rows;
    auto device = deviceOnDrive();
    EXPECT_FALSE(device->_updateTotal(package, QString()));
    EXPECT_EQ(device->getState(), int(OrvoClient::STATE_IN_SERVICE));
    EXPECT_TRUE(rows.rows.isEmpty());
    // device.ini is still present, which shows the drive was left in place.
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/device.ini"))) << "the drive was not ejected";
}

} // namespace

// One package that holds no usable firmware, with the update method used to try it.
struct NoFirmwareCase
{
    const char *name;
    QString updateMethod;
    // Defaults unless a case clears fields.
    GalPackageBuilder::Release release;
    // Entries beside the release file.
    QList<FixtureZip::Entry> more{};
};

// A package is judged before anything is written: a trigger beside nothing the device can take
// would have it update from nothing, and the answer would be "done". One without a boot loader
// or an image header at its top is refused from its zip directory, before any of it is unpacked.
TEST_F(OrvoGalUpdateTest, APackageHoldingNoFirmwareWritesNothing)
{
    // A release that names neither an OS version nor a language version.
    GalPackageBuilder::Release noVersions;
    noVersions.osVersion.clear();
    noVersions.languageVersion.clear();
    // The firmware files sit under a folder instead of at the top of the zip.
    const QList<FixtureZip::Entry> inAFolder = {{"fw/TrevanisBR.bin", QByteArray(3000, 'i')},
                                                {"fw/header.bin", QByteArray(100, 'h')},
                                                {"fw/f_deu_.bft", QByteArray("DEU1deu") + QByteArray(50, 'd')}};
    // Each kind of empty package is tried once for each update method: 2 restarts into the
    // updater, 1 takes the image from the drive.
    const std::vector<NoFirmwareCase> cases = {
        {"restart into the updater, the image missing", "2", {}},
        {"image from the drive, the image missing", "1", {}},
        {"restart into the updater, a release naming no version", "2", noVersions},
        {"image from the drive, a release naming no version", "1", noVersions},
        {"restart into the updater, the image in a folder", "2", {}, inAFolder},
        {"image from the drive, the image in a folder", "1", {}, inAFolder},
    };
    for (const NoFirmwareCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(m_root).removeRecursively());
        GalFolderBuilder::DeviceIni ini;
        ini.updateMethod = c.updateMethod;
        ASSERT_TRUE(m_device.setDeviceIni(ini));
        ASSERT_TRUE(m_device.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}));
        const QString path = m_dir.filePath(QStringLiteral("empty.zip"));
        // A stored zip holding the case's release.ini and, for the folder cases, the extra
        // entries.
        ASSERT_TRUE(OrvoTest::writeFile(
            path,
            FixtureZip::storedArchive(
                QList<FixtureZip::Entry>{{"release.ini", GalPackageBuilder::releaseIniText(c.release)}} + c.more)));
        RecordingRows rows;
        OrvoMessageCapture log;
        auto device = deviceOnDrive();
        // Installed after the device is built, so any entry unpacked during the update is
        // recorded.
        recordUnpacks();

        EXPECT_FALSE(device->_updateTotal(path, QString()));
        // An empty list shows the package was refused from its zip directory alone.
        EXPECT_EQ(m_unpacked, QStringList());
        EXPECT_EQ(writtenToDrive(), QStringList());
        EXPECT_EQ(device->getState(), int(OrvoClient::STATE_IN_SERVICE));
        EXPECT_TRUE(rows.rows.isEmpty()) << "no restart awaited";
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("holds no firmware")));
    }
}

// Nothing reaches the drive unless the package holds the release file the update reads, and the
// drive still holds the device (a mount point left empty after the drive went does not).
TEST_F(OrvoGalUpdateTest, NothingReachesTheDriveWithoutTheReleaseFileOrTheDevice)
{
    // A package missing its release file is refused without being unpacked. A mount point emptied
    // of the device gets its package unpacked but receives nothing.
    struct Case
    {
        const char *name;
        bool withRelease;
        bool deviceOnDrive;
        // The package without its release file is refused from its zip directory.
        bool unpacked;
    };
    const Case cases[] = {
        {"a package without its release file", false, true, false},
        {"a mount point left empty", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(m_root).removeRecursively());
        // The drive folder always exists; only the device.ini that marks the device on it varies.
        ASSERT_TRUE(QDir().mkpath(m_root));
        if (c.deviceOnDrive) {
            ASSERT_TRUE(m_device.setDeviceIni(GalFolderBuilder::DeviceIni{}));
        }
        GalPackageBuilder::Package package;
        QByteArray zip = GalPackageBuilder::zip(package);
        if (!c.withRelease) {
            // The same firmware entries as the full package, without release.ini; only the second
            // font entry is included.
            zip = FixtureZip::storedArchive({{"TrevanisBR.bin", package.image},
                                             {"header.bin", package.header},
                                             {"f_deu_.bft", package.fonts.at(1).second}});
        }
        const QString path = m_dir.filePath(QStringLiteral("package.zip"));
        ASSERT_TRUE(OrvoTest::writeFile(path, zip));
        // Hidden entries are included, so stray hidden files would also count as written.
        const QStringList before = QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        recordUnpacks();

        // A temporary device, destroyed right after the call.
        EXPECT_FALSE(deviceOnDrive()->_updateTotal(path, QString()));
        EXPECT_EQ(QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        // Only the case with a mount point left empty gets past the zip directory.
        EXPECT_EQ(!m_unpacked.isEmpty(), c.unpacked);
    }
}
