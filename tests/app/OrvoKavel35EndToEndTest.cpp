/*
 * Tests that drive emulated PSF flash devices end to end, from the plugged image through the
 * device manager to the served client and the Python page. Each test writes a flash image and a
 * device description into a folder, loads the description as an emulated SCSI device and plugs it
 * into the emulated platform that the fixture installs. It then registers rows of the device-type
 * table with a manager and starts it to get the current client. Writes and imports only reach the
 * emulated flash once `finalize` has run. The last two tests also route the page's Python actions
 * to that client through the controller hook.
 */
#include "AppTestSupport.h"
#include "FixtureZip.h"
#include "FlashDeviceDescriptions.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"
#include "ProfileFixtures.h"
#include "PsfImage14Builder.h"
#include "PsfImage15Builder.h"

#include "app/OrvoControllerHooks.h"
#include "app/OrvoDeviceTypeTable.h"
#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoDeviceService.h"
#include "device/OrvoFlashRecoveryCopy.h"
#include "device/OrvoLinuxSCSIService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/psf14/OrvoKavel35.h"
#include "devices/psf14/OrvoPulmor30.h"
#include "emulator/OrvoEmulatedFlashDevice.h"
#include "emulator/OrvoEmulatedFolder.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "emulator/OrvoEmulatedScsiHandle.h"
#include "profile/OrvoProfileData.h"
#include "profile/OrvoProfileKeys.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using OrvoTest::kPatienceMs;

namespace {

// The Kavel35 as a folder describes it: its flash erased before every write, its language
// area, and the plain memories of the firmware, clock and zero-sector areas.
// Other PSF 1.4 models differ in their identity only.
std::shared_ptr<OrvoEmulatedFlashDevice> plugKavel35(const QString &folder, const QByteArray &image,
                                                     const QByteArray &product = "QUILMA",
                                                     const QByteArray &deviceId = "1003A1B2C3D4E5F6")
{
    // The image goes in first because the description written next refers to it by the file name
    // "quilma.bin". A failed write returns nullptr, so the caller's ASSERT_TRUE(device) ends the
    // test.
    if (!OrvoTest::writeFile(folder + QStringLiteral("/quilma.bin"), image))
        return nullptr;
    // The same description serves every PSF 1.4 model here; only the product and device id passed
    // in change.
    const QByteArray description = FlashDeviceDescriptions::psf14(product, deviceId, "quilma.bin");
    const QString path = folder + QStringLiteral("/quilma.scsi");
    if (!OrvoTest::writeFile(path, description))
        return nullptr;
    return OrvoEmulatedFolder::loadFlashDevice(path);
}

// Polls `isBusy` until it turns false or kPatienceMs runs out, and returns false on timeout.
// Callers assert this before reading `error()`, since the error is only settled once the client is
// idle.
bool waitIdle(OrvoClient &client)
{
    return QTest::qWaitFor([&client] { return !client.isBusy(); }, kPatienceMs);
}

// Only rows whose model name is Kavel35 are registered. The result is nullptr if `start` fails or
// if the current client is not an OrvoKavel35.
OrvoKavel35 *servedKavel35(OrvoDeviceManager &manager)
{
    for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows()) {
        if (row.info.modelName == QLatin1String("Kavel35"))
            manager.registerDevice(row.info, false);
    }
    return manager.start() ? dynamic_cast<OrvoKavel35 *>(manager.currentClient()) : nullptr;
}

// Keeps the input order; an empty vector gives an empty list.
QStringList names(const QVector<OrvoClientData> &items)
{
    QStringList list;
    for (const OrvoClientData &item : items)
        list << item.name;
    return list;
}

class OrvoKavel35EndToEndTest : public ::testing::Test
{
protected:
    // The factory hands back the same shared platform on every call, so devices plugged into
    // m_platform are the ones the manager finds. The pointer is copied into the lambda so that it
    // captures the shared_ptr rather than `this`.
    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        auto platform = m_platform;
        OrvoPlatform::setImplementationFactory([platform] { return platform; });
    }
    // Both globals are reset to empty, so nothing after this test reaches the fixture's waits or
    // platform once they are destroyed.
    void TearDown() override
    {
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    // Installed as the process's device waits for the length of each test; the clock test reads
    // local time from it.
    OrvoVirtualDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    // Holds the images, descriptions and exported files of the test that owns it.
    OrvoTest::OutputDir m_dir;
    // Each test process has its own temporary folder: parallel runs must not empty each other's.
    const OrvoTest::UserFolderScope m_userFolder;
};

} // namespace

// Only the profile sector may change on the flash, and only the weight inside it.
TEST_F(OrvoKavel35EndToEndTest, AKavel35IsServedAndItsProfileWrittenBackIntoItsSectorOnly)
{
    // The last value, 180, is the one read back later as kMhr to show that values the XML leaves
    // out are kept.
    const ProfileFixtures::UserRecord user{1, 40, 0, 175, 69, 70.5f, 155, 180};
    const QByteArray image =
        PsfImage14Builder::flashImage(PsfImage14Builder::Model::Kavel35, PsfImage14Builder::sampleContent(), user);
    auto device = plugKavel35(m_dir.path(), image);
    ASSERT_TRUE(device);
    m_platform->plugScsiDevice(device);
    OrvoDeviceManager manager;
    for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows()) {
        if (row.info.modelName == QLatin1String("Kavel35"))
            manager.registerDevice(row.info, false);
    }
    ASSERT_TRUE(manager.start());
    auto *client = dynamic_cast<OrvoKavel35 *>(manager.currentClient());
    ASSERT_NE(client, nullptr);
    // The expected product id is the first four characters of the device id passed to plugKavel35.
    EXPECT_EQ(client->deviceService()->deviceInfo()->productId, QStringLiteral("1003"));

    const QString xml = m_dir.filePath(QStringLiteral("profile.xml"));
    // The profile XML sets only the metric weight, to 64.
    ASSERT_TRUE(OrvoTest::writeFile(xml, "<settings><property name=\"User Weight.Metric\" value=\"64\"/></settings>"));
    ASSERT_TRUE(client->writeProfile(xml));
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());
    // Clearing the log here means it holds only the commands that `finalize` sends.
    device->clearCommandLog();
    ASSERT_TRUE(client->finalize());
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());

    const QByteArray after = device->memory(QStringLiteral("flash"));
    ASSERT_EQ(after.size(), image.size());
    // 0xF9000 − 0xF8000 = 0x1000 = 4096 bytes, the one sector parsed below. Every byte before and
    // after it must be unchanged.
    EXPECT_EQ(after.left(0xF8000), image.left(0xF8000));
    EXPECT_EQ(after.mid(0xF9000), image.mid(0xF9000));
    // The sector is parsed in the PsfObsolete format of the profile data.
    OrvoProfileData profile(after.mid(0xF8000, 4096), OrvoProfileData::PsfObsolete);
    ASSERT_TRUE(profile.parse());
    EXPECT_EQ(profile.value(OrvoProfileKeys::kWeightMetric), QStringLiteral("64"));
    EXPECT_EQ(profile.value(OrvoProfileKeys::kMhr), QStringLiteral("180")) << "the other values stay";
    int writes = 0;
    for (const auto &command : device->commandLog()) {
        // 0x2A is the SCSI WRITE(10) opcode. Each logged command, write or not, must also end with
        // status 0.
        writes += quint8(command.cdb[0]) == 0x2A ? 1 : 0;
        EXPECT_EQ(command.status, 0) << command.cdb.toHex(' ').toStdString();
    }
    EXPECT_EQ(writes, 257) << "one erase and the 256 blocks of the image";
}

// A share zip holding a route and a workout is imported and finalized. A separate client then
// reads both back from the flash, and the rides export as GPX.
TEST_F(OrvoKavel35EndToEndTest, ASharePackageReachesTheFlashAndRidesExportAsGpx)
{
    const ProfileFixtures::UserRecord user{1, 40, 0, 175, 69, 70.5f, 155, 180};
    const QByteArray image =
        PsfImage14Builder::flashImage(PsfImage14Builder::Model::Kavel35, PsfImage14Builder::sampleContent(), user);
    auto device = plugKavel35(m_dir.path(), image);
    ASSERT_TRUE(device);
    m_platform->plugScsiDevice(device);
    OrvoDeviceManager manager;
    OrvoKavel35 *client = servedKavel35(manager);
    ASSERT_NE(client, nullptr);

    // A workout file as the device itself exports it, and a route as the web application shares it.
    QVector<OrvoClientData> before;
    // Reading the workouts first fills `before` and leaves the container that the export below
    // needs.
    client->getWorkouts(before);
    ASSERT_NE(client->container(), nullptr);
    client->container()->setFlag2(1);
    // The returned names are relative to the output folder; the first one is read back through
    // `filePath`.
    const QStringList exported = client->container()->workoutsToFile(m_dir.path(), client->exportDevice());
    ASSERT_FALSE(exported.isEmpty());
    const QByteArray route = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<gpx xmlns=\"http://www.tarvex.com/xmlschemas/KRM/2/2\" creator=\"Tarvex\" "
                             "version=\"2.2.0.3\">\n<metadata><name>River path</name>"
                             "<extensions><sharetype>1</sharetype></extensions></metadata>\n"
                             "<rte><rtept lat=\"35.0\" lon=\"139.0\"/><rtept lat=\"35.01\" lon=\"139.0\"/></rte>\n"
                             "<trk><trkseg><trkpt lat=\"35.0\" lon=\"139.0\"/><trkpt lat=\"35.01\" lon=\"139.0\"/>"
                             "</trkseg></trk>\n</gpx>\n";
    const QString package = m_dir.filePath(QStringLiteral("share.zip"));
    // The stored archive pairs the shared route under "route.KRM" with the exported workout under
    // "w.Wrk".
    ASSERT_TRUE(OrvoTest::writeFile(
        package, FixtureZip::storedArchive(
                     {{"route.KRM", route}, {"w.Wrk", OrvoTest::readFile(m_dir.filePath(exported.first()))}})));

    ASSERT_TRUE(client->importDownloadZip(package));
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());
    ASSERT_TRUE(client->finalize());
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());

    // A new client is opened on the same emulated device through a new SCSI handle and the served
    // client's device info. What it reads therefore shows what `finalize` left on the flash.
    OrvoKavel35 fresh;
    fresh.setDeviceService(
        OrvoLinuxSCSIService::probe(OrvoEmulatedScsiHandle::open(device), {*client->deviceService()->deviceInfo()}));
    QVector<OrvoClientData> routes;
    fresh.getRoutes(routes);
    EXPECT_TRUE(names(routes).contains(QStringLiteral("River path")));
    QVector<OrvoClientData> workouts;
    fresh.getWorkouts(workouts);
    // The import must add exactly one workout to those listed before it.
    EXPECT_EQ(workouts.size(), before.size() + 1);

    const QString rides = m_dir.filePath(QStringLiteral("rides"));
    ASSERT_TRUE(client->exportTrack(rides));
    ASSERT_TRUE(waitIdle(*client));
    EXPECT_FALSE(client->error());
    // Only *.gpx files directly inside the rides folder are counted.
    EXPECT_EQ(QDir(rides).entryList({QStringLiteral("*.gpx")}, QDir::Files).size(), 2);
}

TEST_F(OrvoKavel35EndToEndTest, APulmor30AttachesByItsRowAndSetsItsClock)
{
    const ProfileFixtures::UserRecord user{1, 40, 0, 175, 69, 70.5f, 155, 180};
    const QByteArray image =
        PsfImage14Builder::flashImage(PsfImage14Builder::Model::Pulmor30, PsfImage14Builder::sampleContent(), user);
    // plugKavel35 is reused with the Pulmor30's product and device id, since the PSF 1.4 models
    // differ in identity only.
    auto device = plugKavel35(m_dir.path(), image, "TESKA", "1004A1B2C3D4E5F6");
    ASSERT_TRUE(device);
    m_platform->plugScsiDevice(device);
    OrvoDeviceManager manager;
    // This row is picked by product id, not by model name; the checks below show that it yields a
    // Pulmor30 client.
    for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows()) {
        if (row.info.productId == QLatin1String("1004"))
            manager.registerDevice(row.info, false);
    }
    ASSERT_TRUE(manager.start());
    auto *client = dynamic_cast<OrvoPulmor30 *>(manager.currentClient());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->deviceService()->deviceInfo()->modelName, QStringLiteral("Pulmor30"));

    device->clearCommandLog();
    ASSERT_TRUE(client->syncTime());
    // The expected time comes from the waits installed in SetUp, not from the system clock.
    const QDateTime local = OrvoDeviceWaits::current().currentLocal();
    const QByteArray clock = device->memory(QStringLiteral("clock"));
    // Bytes 0, 2 and 4 of the clock area are compared with the second, hour and month.
    EXPECT_EQ(quint8(clock[0]), local.time().second());
    EXPECT_EQ(quint8(clock[2]), local.time().hour());
    EXPECT_EQ(quint8(clock[4]), local.date().month());
    // Setting the clock must cost exactly one command, with 6 in byte 6 of its CDB.
    ASSERT_EQ(device->commandLog().size(), 1);
    EXPECT_EQ(quint8(device->commandLog().first().cdb[6]), 6);
}

// Each failure of the launcher update of the Kavel30 family and of the Pulmor30's actions, run as
// the page runs them, shows first the reason the code that failed gave, in the words of the
// device's user, never that the device gave none.
TEST_F(OrvoKavel35EndToEndTest, EachFailureThePageShowsSaysWhy)
{
    // Python is started and the page reset once; every case then reuses the same interpreter.
    AppTest::startPython();
    AppTest::resetPage();
    const QString broken = m_dir.filePath(QStringLiteral("broken.zip"));
    // The file begins with a zip local-header signature and stops right after it, so unpacking
    // fails.
    ASSERT_TRUE(OrvoTest::writeFile(broken, "PK\x03\x04 cut short"));
    const QString notes = m_dir.filePath(QStringLiteral("notes.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(notes, FixtureZip::storedArchive({{"readme.txt", "no firmware here"}})));
    // A loader larger than the device's loader area (495,616 bytes): its last blocks are refused.
    const QString loader = m_dir.filePath(QStringLiteral("loader.zip"));
    // 512 × 1024 = 524,288 bytes, which is 28,672 bytes more than the loader area holds.
    ASSERT_TRUE(OrvoTest::writeFile(loader, FixtureZip::storedArchive({{"IT1.bin", QByteArray(512 * 1024, 'L')}})));
    const QString unpacked = QStringLiteral("The package %1 could not be unpacked: it is damaged or no zip file.");
    struct Case
    {
        const char *name;
        PsfImage14Builder::Model model;
        QString call;
        QString reason;
    };
    const PsfImage14Builder::Model kavel35 = PsfImage14Builder::Model::Kavel35;
    const PsfImage14Builder::Model pulmor30 = PsfImage14Builder::Model::Pulmor30;
    // Each case names the model to plug, the Python call the page makes and the first line of
    // history it must leave.
    const std::vector<Case> cases = {
        {"Kavel35 launcher from a damaged package", kavel35,
         QStringLiteral("actions.update(device, 'LaunchSEC', 'Launcher', '%1')").arg(broken), unpacked.arg(broken)},
        {"Kavel35 launcher from a package without its loader", kavel35,
         QStringLiteral("actions.update(device, 'LaunchSEC', 'Launcher', '%1')").arg(notes),
         QStringLiteral("The package %1 holds no launcher for this device; nothing was written.").arg(notes)},
        {"Kavel35 launcher the device does not take", kavel35,
         QStringLiteral("actions.update(device, 'LaunchSEC', 'Launcher', '%1')").arg(loader),
         QStringLiteral("The launcher could not be written to the device.")},
        {"Pulmor30 launcher from a damaged package", pulmor30,
         QStringLiteral("actions.update(device, 'LaunchSEC', 'Launcher', '%1')").arg(broken), unpacked.arg(broken)},
        {"Pulmor30 firmware from a damaged package", pulmor30,
         QStringLiteral("actions.update(device, 'Total', 'Firmware', '%1')").arg(broken), unpacked.arg(broken)},
        {"Pulmor30 firmware from a package without its image", pulmor30,
         QStringLiteral("actions.update(device, 'Total', 'Firmware', '%1')").arg(notes),
         QStringLiteral("The package %1 holds no firmware for this device; nothing was written.").arg(notes)},
        {"Pulmor30 share import", pulmor30, QStringLiteral("actions.import_share(device, '%1')").arg(notes),
         QStringLiteral("This device takes no share packages; nothing was imported.")},
    };
    const ProfileFixtures::UserRecord user{1, 40, 0, 175, 69, 70.5f, 155, 180};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so one case's image and description never serve the next.
        const OrvoTest::OutputDir folder;
        const bool isKavel35 = c.model == kavel35;
        auto device =
            plugKavel35(folder.path(), PsfImage14Builder::flashImage(c.model, PsfImage14Builder::sampleContent(), user),
                        isKavel35 ? "QUILMA" : "TESKA", isKavel35 ? "1003A1B2C3D4E5F6" : "1004A1B2C3D4E5F6");
        ASSERT_TRUE(device);
        m_platform->plugScsiDevice(device);
        OrvoDeviceManager manager;
        // All rows are registered here, so the manager has to tell the model from the plugged
        // device alone.
        for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows())
            manager.registerDevice(row.info, false);
        ASSERT_TRUE(manager.start());
        OrvoClient *client = manager.currentClient();
        ASSERT_NE(client, nullptr);
        // The hook makes the client that Python's `orvo.OrvoClient()` works on the one this
        // manager serves.
        OrvoControllerHooks::setCurrentClientHook([client] { return client; });
        AppTest::runPython(QStringLiteral("import orvo\nfrom orvoweb import actions\ndevice = orvo.OrvoClient()\n"));
        EXPECT_EQ(AppTest::ended(c.call), QStringLiteral("failed"));
        // The reason is read from `actions.history[0].lines[0]`, the first line of history entry
        // 0.
        EXPECT_EQ(AppTest::evalPython(QStringLiteral("actions.history[0].lines[0]")), c.reason);
        // The hook is cleared and the device unplugged before the manager goes out of scope. The
        // next case then starts with only its own device and no hook to a destroyed client.
        OrvoControllerHooks::setCurrentClientHook({});
        m_platform->unplugScsiDevice(device);
    }
}

// What the recovery of a cut save does at a plug is shown among the statuses under the name the
// page gives the device everywhere else, whichever flash family the device is of: here a
// recovery copy of the device, made under other firmware, is set aside as the device is opened.
TEST_F(OrvoKavel35EndToEndTest, ARecoveryAtThePlugIsShownUnderTheDevicesOwnName)
{
    AppTest::startPython();
    AppTest::resetPage();
    const ProfileFixtures::UserRecord user{1, 40, 0, 175, 69, 70.5f, 155, 180};
    struct Case
    {
        // The model name the page is expected to show in front of the device id.
        const char *model;
        // The first part of the names of the model's recovery copies.
        const char *copies;
        QByteArray deviceId;
        QByteArray description;
        QByteArray image;
    };
    const std::vector<Case> cases = {
        {"Kavel35", "kavel30", "1003A1B2C3D4E5F6",
         FlashDeviceDescriptions::psf14("QUILMA", "1003A1B2C3D4E5F6", "image.bin"),
         PsfImage14Builder::flashImage(PsfImage14Builder::Model::Kavel35, PsfImage14Builder::sampleContent(), user)},
        {"Kavel40", "kavel40", "1105D3E40000C0DE", FlashDeviceDescriptions::kavel40("1105D3E40000C0DE", "image.bin"),
         PsfImage15Builder().build().bytes},
    };
    // One case is a PSF 1.4 Kavel35 and the other a Kavel40 built by the PSF 1.5 builder.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        const OrvoTest::OutputDir folder;
        // A user folder per case keeps one case's recovery copy from being found at the other's
        // plug.
        const OrvoTest::UserFolderScope userFolder;
        const QString id = QString::fromLatin1(c.deviceId);
        // Both blocks of the saved copy are one recovery block of 'a' bytes each.
        const QByteArray block(OrvoFlashRecoveryCopy::kBlockSize, 'a');
        // The copy is saved under version "0.0.1" before the device exists, so it is already there
        // when the device is opened.
        ASSERT_TRUE(
            OrvoFlashRecoveryCopy(QLatin1String(c.copies), id).save({id, QStringLiteral("0.0.1"), block, block, {}}));
        ASSERT_TRUE(OrvoTest::writeFile(folder.filePath(QStringLiteral("image.bin")), c.image));
        ASSERT_TRUE(OrvoTest::writeFile(folder.filePath(QStringLiteral("image.scsi")), c.description));
        auto device = OrvoEmulatedFolder::loadFlashDevice(folder.filePath(QStringLiteral("image.scsi")));
        ASSERT_TRUE(device);
        // `actions.changes()` runs once here, before the plug, and again once the client is
        // current.
        AppTest::runPython(QStringLiteral("import orvo\nfrom orvoweb import actions\nfrom orvoweb import device as "
                                          "identity\nactions.changes()\n"));
        m_platform->plugScsiDevice(device);
        OrvoDeviceManager manager;
        for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows())
            manager.registerDevice(row.info, false);
        ASSERT_TRUE(manager.start());
        OrvoClient *client = manager.currentClient();
        ASSERT_NE(client, nullptr);
        OrvoControllerHooks::setCurrentClientHook([client] { return client; });
        AppTest::runPython(QStringLiteral("actions.changes()\n"));
        // The title and the device name of history entry 0 are joined with " | ". The device name
        // must be the model followed by the device id.
        EXPECT_EQ(
            AppTest::evalPython(QStringLiteral("'%s | %s' % (actions.history[0].title, actions.history[0].device)")),
            QStringLiteral("Recovery copy set aside | %1 %2").arg(QLatin1String(c.model), id));
        // The identity text of the current client must match the name shown in the recovery
        // status.
        EXPECT_EQ(AppTest::evalPython(QStringLiteral("identity.text(orvo.OrvoClient())")),
                  QStringLiteral("%1 %2").arg(QLatin1String(c.model), id))
            << "every other status names the device so";
        OrvoControllerHooks::setCurrentClientHook({});
        m_platform->unplugScsiDevice(device);
    }
}
