/*
 * Checks the emulated return of an updating drive: a GAL drive that carries an update.ini trigger
 * and is ejected restarts as an SCSI updater. findSCSIDevices finds that updater through the
 * second type row, and it takes flash erases and writes. After it answers the notice, it restarts
 * back into the same removable drive. Each test plugs the drive through plugGalDrive and ejects
 * it. The restarts then run either by hand through finishRestarts, because SetUp sets the delay to
 * -1, or by themselves with a zero delay. m_events keeps each DeviceChange code in order, so a
 * test can compare the sequence of removals, node changes and arrivals.
 */
#include "GalFolderBuilder.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"

#include "device/OrvoDeviceEvent.h"
#include "device/OrvoDeviceInfo.h"
#include "device/OrvoSCSIDeviceService.h"
#include "emulator/OrvoEmulatedFlashDevice.h"
#include "emulator/OrvoEmulatedIapReturn.h"
#include "emulator/OrvoEmulatedPlatform.h"

#include <QDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// These three values match the OrvoDeviceEvent codes, and the platform test checks that the enum
// holds exactly these numbers.
constexpr quint32 kNodesChanged = 0x0007;
constexpr quint32 kArrival = 0x8000;
constexpr quint32 kRemoveComplete = 0x8004;

// The notice that starts the updater, written out here apart from the device code.
constexpr std::array<quint8, 10> kNotice = {0x28, 0, 0, 0, 0, 0, 0x1A, 0, 0x01, 0};

// A row that never answers, then the row the update registers for the updater.
const QVector<OrvoDeviceInfo> kTypes = {
    {QStringLiteral("1105"), QStringLiteral("Kavel40"), QStringLiteral("KOSMIR"), {}},
    {QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("TrevanisIAP"), {}},
};

// Fills the buffer so that byte i is seed + i % 29, which makes the content repeat every 29 bytes.
// For seed 'a', byte 0 and byte 29 are both 'a'. Because 29 divides neither 2048 nor 4096, a block
// that lands at the wrong offset would not compare equal.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 29);
    return bytes;
}

class OrvoEmulatedIapReturnTest : public ::testing::Test
{
protected:
    // Records every DeviceChange code. A restart delay of -1 leaves each restart pending until the
    // test calls finishRestarts; the third test sets 0 so that restarts happen by themselves.
    void SetUp() override
    {
        QObject::connect(&m_platform, &OrvoEmulatedPlatform::DeviceChange,
                         [this](quint32 deviceEvent) { m_events.append(deviceEvent); });
        m_platform.iapReturn().setRestartDelay(-1);
    }

    // A GAL drive of the given identity, plugged, with the trigger on it when asked.
    QString plugGalDrive(const GalFolderBuilder::DeviceIni &ini, bool trigger)
    {
        // Every call uses the same KAVEL21 folder, so the folder is wiped first. This is what lets
        // the stays-away loop plug a fresh drive for each case; removeRecursively also returns
        // true when the folder does not exist yet.
        const QString root = m_dir.filePath(QStringLiteral("KAVEL21"));
        EXPECT_TRUE(QDir(root).removeRecursively());
        EXPECT_TRUE(GalFolderBuilder(root).setDeviceIni(ini));
        if (trigger) {
            // The empty file is the trigger: only its presence counts, and the first test checks
            // that the updater deletes it when it returns.
            EXPECT_TRUE(OrvoTest::writeFile(root + QStringLiteral("/update.ini"), QByteArray()));
        }
        // The vendor text and the volume label given here are compared again after the drive comes
        // back.
        m_platform.plugDrive(root, QStringLiteral("TARVEXKavel21"), QStringLiteral("KAVEL21"));
        return root;
    }

    // Searches with kTypes and moves the first service out of the returned list into its own
    // owner. The result is nullptr when no device matches, for instance while a restart is still
    // pending.
    std::unique_ptr<OrvoSCSIDeviceService> findUpdater()
    {
        OrvoPlatformInterface::DeviceServices services = m_platform.findSCSIDevices(kTypes);
        if (services.empty())
            return nullptr;
        return std::unique_ptr<OrvoSCSIDeviceService>(
            dynamic_cast<OrvoSCSIDeviceService *>(services.front().release()));
    }

    OrvoTest::OutputDir m_dir;
    OrvoEmulatedPlatform m_platform;
    // DeviceChange codes in the order they were emitted; tests clear the list just before the step
    // whose events they compare.
    QVector<quint32> m_events;
};

} // namespace

TEST_F(OrvoEmulatedIapReturnTest, AnEjectedUpdatingDriveComesBackAsItsUpdaterAndReturnsAfterTheNotice)
{
    // A default DeviceIni with the trigger is the updating case; the cases at the end change one
    // setting each to keep the drive away.
    const QString root = plugGalDrive({}, true);
    m_events.clear();
    ASSERT_TRUE(m_platform.ejectDevice(root));
    EXPECT_TRUE(m_platform.getRemovableDrives(QString()).isEmpty());
    EXPECT_EQ(findUpdater(), nullptr) << "still restarting";
    // One pending restart completes. The events are RemoveComplete from the eject, then
    // NodesChanged as the updater appears.
    EXPECT_EQ(m_platform.iapReturn().finishRestarts(), 1);
    EXPECT_EQ(m_events, (QVector<quint32>{kRemoveComplete, kNodesChanged}));

    auto service = findUpdater();
    ASSERT_NE(service, nullptr);
    // The first row never answers, so the match comes from the second row, whose model name is
    // Kavel21.
    EXPECT_EQ(service->deviceInfo()->modelName, QStringLiteral("Kavel21")) << "recognised by the updater's row";
    QString id;
    ASSERT_TRUE(service->readDeviceId(id));
    // The updater reports the same 16-character UUID that the stays-away cases give the drive.
    EXPECT_EQ(id, QStringLiteral("1207A1B2C3D4E5F6"));
    // updaterOf gives the emulated device behind the service, so the test can inspect its memory
    // and its command log.
    const std::shared_ptr<OrvoEmulatedFlashDevice> updater = m_platform.iapReturn().updaterOf(root);
    ASSERT_NE(updater, nullptr);

    const QByteArray image = pattern(5000, 'a');
    const QByteArray internal = pattern(3000, 'n');
    // 5000 bytes in 4096-byte blocks round up to two blocks, so blocks 32 and 33 (8192 bytes from
    // offset 131072) are erased.
    ASSERT_TRUE(service->eraseFlashBlocks(image.size(), 4096, 32));
    ASSERT_TRUE(service->writeFlashBlocks(image.constData(), 15, image.size(), 4096, 32));
    // Per the check below, this write lands at the start of the internal flash, in 2048-byte
    // blocks, and needs no erase before it.
    ASSERT_TRUE(service->writeFlashBlocks(internal.constData(), 12, internal.size(), 2048, 0));
    const QByteArray external = updater->memory(OrvoEmulatedIapReturn::kExternalFlash);
    // The image fills the first 5000 bytes of the erased span, and the remaining 8192 - 5000 =
    // 3192 bytes keep the erased value 0xFF.
    EXPECT_EQ(external.mid(32 * 4096, 8192), image + QByteArray(8192 - image.size(), char(0xFF)));
    EXPECT_EQ(external.left(32 * 4096), QByteArray(32 * 4096, char(0xFF))) << "blocks before 32 untouched";
    // The 3000 internal bytes are followed by 1096 bytes of 0xFF, up to 4096.
    EXPECT_EQ(updater->memory(OrvoEmulatedIapReturn::kInternalFlash).left(4096),
              internal + QByteArray(4096 - internal.size(), char(0xFF)));

    // The external flash takes no second write before its block is erased again.
    EXPECT_FALSE(service->writeFlashBlocks(image.constData(), 15, 4096, 4096, 32));
    // Erasing just block 32 (4096 bytes) again lets the same 4096-byte write succeed.
    ASSERT_TRUE(service->eraseFlashBlocks(4096, 4096, 32));
    EXPECT_TRUE(service->writeFlashBlocks(image.constData(), 15, 4096, 4096, 32));

    // No restart is pending while the updater has not yet received the notice.
    EXPECT_EQ(m_platform.iapReturn().finishRestarts(), 0) << "no return before the notice";
    // Prefilled with 0x55, so the all-zero check proves that the updater overwrote all 512 bytes.
    QByteArray answer(512, '\x55');
    ASSERT_TRUE(service->readClient(kNotice.data(), int(kNotice.size()), answer.data(), answer.size()));
    EXPECT_EQ(answer, QByteArray(512, '\0'));
    const auto log = updater->commandLog();
    ASSERT_FALSE(log.isEmpty());
    // The last logged command holds the notice's bytes exactly as sent, along with the 512-byte
    // answer length.
    EXPECT_EQ(log.back().cdb, QByteArray::fromHex("2800000000001A000100"));
    EXPECT_EQ(log.back().dataInLength, 512);

    m_events.clear();
    EXPECT_EQ(m_platform.iapReturn().finishRestarts(), 1);
    // The order is reversed from the way in: NodesChanged as the updater leaves, then Arrival as
    // the drive returns.
    EXPECT_EQ(m_events, (QVector<quint32>{kNodesChanged, kArrival}));
    EXPECT_EQ(findUpdater(), nullptr);
    EXPECT_FALSE(updater->isPresent());
    EXPECT_EQ(m_platform.getRemovableDrives(QString()), QStringList{root});
    EXPECT_EQ(m_platform.getDriveVendorName(root), QStringLiteral("TARVEXKavel21"));
    EXPECT_EQ(m_platform.getVolumeLabel(root), QStringLiteral("KAVEL21"));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/update.ini"))) << "the updater took its trigger";
    EXPECT_EQ(m_platform.iapReturn().updaterOf(root), nullptr);
}

TEST_F(OrvoEmulatedIapReturnTest, TheUpdaterIsKnownByItsModelWithoutAnIapName)
{
    GalFolderBuilder::DeviceIni ini;
    // With no IAP name, only a row whose third field is the model name Kavel21 finds the updater.
    ini.iapName.clear();
    const QString root = plugGalDrive(ini, true);
    ASSERT_TRUE(m_platform.ejectDevice(root));
    ASSERT_EQ(m_platform.iapReturn().finishRestarts(), 1);
    const QVector<OrvoDeviceInfo> byModel = {
        {QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("Kavel21"), {}}};
    OrvoPlatformInterface::DeviceServices services = m_platform.findSCSIDevices(byModel);
    EXPECT_EQ(services.size(), size_t(1));
}

// Without a test deciding, the device comes and goes by itself after the restart delay, also
// when the eject and the notice come from a client's worker thread.
TEST_F(OrvoEmulatedIapReturnTest, WithARestartDelayTheDeviceComesAndGoesByItself)
{
    // A zero delay runs the restarts through the event loop, which the qWaitFor calls below keep
    // spinning.
    m_platform.iapReturn().setRestartDelay(0);
    const QString root = plugGalDrive({}, true);
    // Runs the work on a new thread and blocks until it ends. wait() reports whether the thread
    // finished.
    const auto onWorker = [](const std::function<void()> &work) {
        std::unique_ptr<QThread> worker(QThread::create(work));
        worker->start();
        return worker->wait();
    };
    ASSERT_TRUE(onWorker([&] { EXPECT_TRUE(m_platform.ejectDevice(root)); }));
    std::unique_ptr<OrvoSCSIDeviceService> service;
    // Polls until the updater appears; the lambda stores the found service so it can be used
    // afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (service = findUpdater()) != nullptr; }, OrvoTest::kPatienceMs));
    QByteArray answer(512, '\0');
    ASSERT_TRUE(onWorker(
        [&] { EXPECT_TRUE(service->readClient(kNotice.data(), int(kNotice.size()), answer.data(), answer.size())); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_platform.getRemovableDrives(QString()) == QStringList{root}; },
                                OrvoTest::kPatienceMs));
    EXPECT_EQ(findUpdater(), nullptr);
}

// One way a drive differs from the updating case. trigger tells plugGalDrive whether to write
// update.ini.
struct StaysAwayCase
{
    const char *name;
    QString updateMethod;
    QString uuid;
    bool trigger;
};

// Each case changes one thing from the updating drive: no trigger, update method 1, no method, or
// a 6-character UUID.
TEST_F(OrvoEmulatedIapReturnTest, ADriveThatWasNotToldToUpdateStaysAway)
{
    const std::vector<StaysAwayCase> cases = {
        {"no trigger", QStringLiteral("2"), QStringLiteral("1207A1B2C3D4E5F6"), false},
        {"updates from its files", QStringLiteral("1"), QStringLiteral("1207A1B2C3D4E5F6"), true},
        {"no update method", QString(), QStringLiteral("1207A1B2C3D4E5F6"), true},
        {"short UUID", QStringLiteral("2"), QStringLiteral("1207A1"), true},
    };
    for (const StaysAwayCase &c : cases) {
        SCOPED_TRACE(c.name);
        GalFolderBuilder::DeviceIni ini;
        ini.updateMethod = c.updateMethod;
        ini.uuid = c.uuid;
        const QString root = plugGalDrive(ini, c.trigger);
        m_events.clear();
        ASSERT_TRUE(m_platform.ejectDevice(root));
        // Nothing is left to restart, and the eject gives only RemoveComplete, with no
        // NodesChanged from an updater.
        EXPECT_EQ(m_platform.iapReturn().finishRestarts(), 0);
        EXPECT_EQ(m_events, QVector<quint32>{kRemoveComplete});
        EXPECT_EQ(findUpdater(), nullptr);
        EXPECT_EQ(m_platform.iapReturn().updaterOf(root), nullptr);
    }
}
