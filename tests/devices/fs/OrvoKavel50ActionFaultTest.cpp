/*
 * Runs every action of kActions under every fault of kFaults against an emulated device drive and
 * its map card, and then runs the same action again without the fault. SetUp writes a sample
 * drive, old and new map files, and two restore-package folders in which either the firmware image
 * or the application is larger than a full disk lets through; it then plugs both drives and
 * initializes a client. runUnder injects the fault: a file-size limit, or a drive that is
 * unplugged and moved away, either at the first copy onto it (through the copy-step hook) or
 * before the action starts. The test checks that the failure sets the error flag and changes
 * nothing, and TearDown resets every host hook.
 */
#include "FileSizeLimit.h"
#include "FixtureZip.h"
#include "Kavel50TestSupport.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoActionDrive.h"
#include "env/OrvoEnv.h"
#include "env/OrvoUtility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace Kavel50Test;

namespace {

const QString kMaker = QStringLiteral("Tarvex  Kavel60");
const QString kCountries = QStringLiteral("/data/mapengine/map/Countries");
// Larger than the full disk below lets through.
const QByteArray kLarge(4096, 'x');
constexpr qint64 kFullDiskBytes = 1024;

// Where an action's input lies and which drives it works on.
struct Paths
{
    QString root;
    QString card;
    QString maps;
    QString largeImage;
    QString largeApp;
};

// A numbered action as the device manager starts it on the client; true when it started.
struct ActionCase
{
    const char *name;
    std::function<bool(OrvoClient &, const Paths &)> start;
    // The device came back formatted: the restore reinstalls.
    bool restorePhase;
    // The action writes onto the map card, not onto the device's own drive.
    bool onCard;
    // A pulled drive goes in the middle of the first copy onto it; an action that copies
    // nothing onto it finds it gone from the start.
    bool copies;
    // Bytes the full disk lets through: less than the first file the action writes.
    qint64 fullDiskBytes;
    // Whether the action can succeed at all.
    bool succeeds;
};

// Map import and map deletion are expected to fail even without a fault, and the format request
// copies nothing and runs with a limit of 0 bytes.
const ActionCase kActions[] = {
    {"map data",
     [](OrvoClient &client, const Paths &paths) {
         return client.updateMapData(paths.maps + QStringLiteral("^Kavel60"));
     },
     false, true, true, kFullDiskBytes, true},
    {"map import", [](OrvoClient &client, const Paths &) { return client.importMap(1); }, false, true, false,
     kFullDiskBytes, false},
    {"map deletion", [](OrvoClient &client, const Paths &) { return client.deleteMap(1); }, false, true, false,
     kFullDiskBytes, false},
    {"factory restore, format request",
     [](OrvoClient &client, const Paths &paths) { return client.restoreFactory(paths.largeImage); }, false, false,
     false, 0, true},
    {"factory restore, reinstall of a large firmware",
     [](OrvoClient &client, const Paths &paths) { return client.restoreFactory(paths.largeImage); }, true, false, true,
     kFullDiskBytes, true},
    {"factory restore, reinstall of a large application",
     [](OrvoClient &client, const Paths &paths) { return client.restoreFactory(paths.largeApp); }, true, false, true,
     kFullDiskBytes, true},
};

enum class Fault { FullDisk, Pulled };

using FaultCase = NamedFault<Fault>;

const FaultCase kFaults[] = {
    {"full disk", Fault::FullDisk},
    {"drive pulled", Fault::Pulled},
};

class OrvoKavel50ActionFaultTest : public ::testing::TestWithParam<std::tuple<ActionCase, FaultCase>>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writeSampleDrive(m_drive));
        // The card holds TWN.1.map and JPN.1.map, and the maps folder holds a larger TWN.2.map;
        // after a successful map update the card must list JPN.1.map and TWN.2.map only.
        ASSERT_TRUE(OrvoTest::writeFile(m_paths.card + kCountries + QStringLiteral("/TWN.1.map"), "old map"));
        ASSERT_TRUE(OrvoTest::writeFile(m_paths.card + kCountries + QStringLiteral("/JPN.1.map"), "other country"));
        ASSERT_TRUE(OrvoTest::writeFile(m_paths.card + QStringLiteral("/data/mapsinfo/currentMap.xml"), "<old/>"));
        ASSERT_TRUE(OrvoTest::writeFile(m_paths.card + QStringLiteral("/data/mapsinfo/temp.xml"), "<new/>"));
        ASSERT_TRUE(OrvoTest::writeFile(m_paths.maps + QStringLiteral("/TWN/TWN.2.map"), kLarge));
        // Only the firmware image is large in one folder, and only the application in the other,
        // so each reinstall case hits the full disk on a different file.
        writeRestorePackages(m_paths.largeImage, kLarge, "app");
        writeRestorePackages(m_paths.largeApp, "image bytes", kLarge);
        useEmulatedHost(m_platform, nullptr);
        m_platform->plugDrive(m_paths.root, kMaker);
        // The card is plugged under its volume label, and runUnder plugs it back under the same
        // label.
        m_platform->plugDrive(m_paths.card, kMaker, QStringLiteral("KAVEL60MAP"));
        m_client = makeClient(m_paths.root, m_paths.card);
        ASSERT_TRUE(m_client->initial());
    }

    void TearDown() override { resetHost(); }

    static void writeRestorePackages(const QString &folder, const QByteArray &image, const QByteArray &app)
    {
        const auto write = [&folder](const char *name, const QList<FixtureZip::Entry> &entries) {
            // ASSERT_TRUE returns only from this lambda, so a failed package write is recorded but
            // the next writes still run.
            ASSERT_TRUE(writePackage(folder + QLatin1Char('/') + QLatin1String(name), entries));
        };
        write("Total.zip", {{"Vorna.bin", image}, {"CKS.TXT", "sum"}});
        write("LaunchSec.zip", {{"launch/sec.bin", "sec"}});
        write("DeviceAp.zip", {{"morvia/applications/cycling/app.bin", app}});
    }

    // Starts the action, waits for its end and lets the client announce it, as the manager's
    // event loop does.
    bool runAction(const ActionCase &action)
    {
        // A process-wide switch that resetHost clears again, set before the action starts.
        OrvoKavel50::setRestorePhase(action.restorePhase);
        if (!action.start(*m_client, m_paths))
            return false;
        m_client->wait();
        QCoreApplication::processEvents();
        return true;
    }

    bool runUnder(Fault fault, const ActionCase &action)
    {
        if (fault == Fault::FullDisk) {
            // The limit object lives only until runAction returns inside this block, so the
            // fault-free rerun in the test body runs without it.
            const FileSizeLimit limit(action.fullDiskBytes);
            EXPECT_TRUE(limit.ok());
            return runAction(action);
        }
        const QString drive = action.onCard ? m_paths.card : m_paths.root;
        const QString away = drive + QStringLiteral(".unplugged");
        bool pulled = false;
        // The || keeps pull from running twice: after the first success, later calls leave the
        // drive alone.
        const auto pull = [&] { pulled = pulled || (m_platform->unplugDrive(drive) && QDir().rename(drive, away)); };
        if (action.copies) {
            OrvoUtility::setCopyStep(
                [&](const QString &source, const QString &destination, const OrvoUtility::CopyProgress &) {
                    // Copies that go to any other drive pass through as a plain copy that reports
                    // EIO on failure; every copy onto the target drive pulls it (only the first
                    // call acts) and fails with ENODEV.
                    if (!OrvoActionDrive::mounted(destination).startsWith(drive + QLatin1Char('/')))
                        return QFile::copy(source, destination) ? 0 : EIO;
                    pull();
                    return ENODEV;
                });
        } else {
            pull();
        }
        const bool started = runAction(action);
        // The hook is cleared before the drive comes back, so the rerun copies normally.
        OrvoUtility::setCopyStep({});
        EXPECT_TRUE(pulled);
        // The folder is moved back and the drive plugged in again, so the rerun finds the device
        // as it was.
        EXPECT_TRUE(QDir().rename(away, drive));
        m_platform->plugDrive(drive, kMaker, action.onCard ? QStringLiteral("KAVEL60MAP") : QString());
        return started;
    }

    QStringList stagingFolders() const
    {
        // Staging folders are counted in the drive's root by their name pattern.
        return QDir(m_paths.root).entryList({QStringLiteral("Tarv3x*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    static QStringList userStaging()
    {
        return QDir(OrvoEnv::instance()->tmpDir()).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    // m_paths depends on m_dir, and m_drive on m_paths, so these members must stay in their
    // declared order.
    const Paths m_paths{m_dir.filePath(QStringLiteral("drive")), m_dir.filePath(QStringLiteral("card")),
                        m_dir.filePath(QStringLiteral("maps")), m_dir.filePath(QStringLiteral("large-image")),
                        m_dir.filePath(QStringLiteral("large-app"))};
    Kavel50Drive m_drive{m_paths.root};
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    // Declared last, so the client is destroyed before the platform it found its drives on.
    std::unique_ptr<OrvoKavel50CR> m_client;
};

} // namespace

TEST_P(OrvoKavel50ActionFaultTest, FailedActionRaisesTheErrorFlagAndKeepsTheDevice)
{
    const ActionCase &action = std::get<0>(GetParam());
    const FaultCase &fault = std::get<1>(GetParam());
    // Snapshots taken before the fault, to compare with what is left after the failed run.
    const Lists lists = listAll(*m_client);
    const QString share = m_paths.root + QLatin1String(Kavel50Drive::kSharePath);
    const QMap<QString, QByteArray> rides = OrvoTest::filesUnder(share);
    const QMap<QString, QByteArray> card = OrvoTest::filesUnder(m_paths.card);
    const QStringList user = userStaging();

    // Under either fault the action must still start; only its result has to fail.
    ASSERT_TRUE(runUnder(fault.fault, action));
    EXPECT_TRUE(m_client->error()) << "the failed action raises the error flag";
    EXPECT_EQ(m_client->getState(), OrvoClient::STATE_IN_SERVICE);
    EXPECT_TRUE(sameLists(listAll(*m_client), lists)) << "an item of the drive changed or went";
    EXPECT_TRUE(OrvoTest::filesUnder(share) == rides) << "a file of the rides' folder changed";
    EXPECT_TRUE(OrvoTest::filesUnder(m_paths.card) == card) << "a file of the map card changed";
    EXPECT_FALSE(QFileInfo::exists(m_paths.root + QStringLiteral("/Update.ini"))) << "an update order was left";
    // A drive pulled in the middle of a copy keeps what reached it until the next update
    // clears it; a full disk leaves nothing staged.
    if (fault.fault == Fault::FullDisk) {
        EXPECT_EQ(stagingFolders(), QStringList());
    }
    EXPECT_EQ(userStaging(), user) << "a staging folder was left in the user folder";

    // Without the fault the action runs whole, and clears what the failure left.
    ASSERT_TRUE(runAction(action));
    EXPECT_EQ(m_client->error(), !action.succeeds);
    EXPECT_EQ(userStaging(), user);
    if (action.restorePhase) {
        // Exactly one staging folder means the rerun cleared any leftover staging from the pulled
        // copy.
        EXPECT_EQ(stagingFolders().size(), 1) << "one firmware staged, no older staging left";
        EXPECT_TRUE(QFileInfo::exists(m_paths.root + QStringLiteral("/Update.ini")));
    }
    if (action.onCard && action.succeeds) {
        EXPECT_EQ(QDir(m_paths.card + kCountries).entryList(QDir::Files, QDir::Name),
                  (QStringList{QStringLiteral("JPN.1.map"), QStringLiteral("TWN.2.map")}));
    }
    EXPECT_TRUE(sameLists(listAll(*m_client), lists)) << "the action took an item of the drive";
}

INSTANTIATE_TEST_SUITE_P(All, OrvoKavel50ActionFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kActions), ::testing::ValuesIn(kFaults)),
                         [](const auto &i) { return pairName(i.param); });
