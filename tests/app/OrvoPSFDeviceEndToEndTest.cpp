/*
 * Exercises a Kavel40 emulated as a flash SCSI device. plugKavel40 writes an image built by
 * PsfImage15Builder and a device description into the output folder, then loads them as an
 * emulated flash device. The tests plug it into the platform the fixture installs, start a manager
 * registered with only the Kavel40 row, and cast its client to OrvoPSFDevice. After finalize, each
 * test opens a second client on the same device through OrvoDeviceFactory and reads the stored
 * data back. The Python parts create an orvo.OrvoClient, which reaches the test's client through
 * the current-client hook.
 */
#include "AppTestSupport.h"
#include "FixtureBytes.h"
#include "FixtureZip.h"
#include "FlashDeviceDescriptions.h"
#include "OrvoTestSupport.h"
#include "ProfileFixtures.h"
#include "PsfImage15Builder.h"
#include "TestDeviceClient.h"

#include "app/OrvoControllerHooks.h"
#include "app/OrvoDeviceTypeTable.h"
#include "device/OrvoDeviceFactory.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoLanguageImage.h"
#include "device/OrvoLinuxSCSIService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/psf15/OrvoPSFDevice.h"
#include "emulator/OrvoEmulatedFlashDevice.h"
#include "emulator/OrvoEmulatedFolder.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "emulator/OrvoEmulatedScsiHandle.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace AppTest;

namespace {

// The Kavel40 of the demo folder's description, with an image of the builder.
std::shared_ptr<OrvoEmulatedFlashDevice> plugKavel40(const QString &folder, const QByteArray &image)
{
    // Returns null on any write failure, so the caller's ASSERT_TRUE(device) stops the test.
    if (!OrvoTest::writeFile(folder + QStringLiteral("/kosmir.bin"), image))
        return nullptr;
    // The description refers to the image by the same file name written just above.
    const QByteArray description = FlashDeviceDescriptions::kavel40("1105D3E40000C0DE", "kosmir.bin");
    const QString path = folder + QStringLiteral("/kosmir.scsi");
    if (!OrvoTest::writeFile(path, description))
        return nullptr;
    return OrvoEmulatedFolder::loadFlashDevice(path);
}

// Returns a default-constructed info when no row's model name is Kavel40.
OrvoDeviceInfo kavel40Row()
{
    for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows()) {
        if (row.info.modelName == QLatin1String("Kavel40"))
            return row.info;
    }
    return {};
}

// Spins the event loop until the client is not busy, or gives up after kPatienceMs.
bool waitIdle(OrvoClient &client)
{
    return QTest::qWaitFor([&client] { return !client.isBusy(); }, kPatienceMs);
}

class OrvoPSFDeviceEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The waits are installed before the platform; TearDown clears the hook, the platform
        // factory and then the waits.
        OrvoDeviceWaits::install(&m_waits);
        auto platform = m_platform;
        OrvoPlatform::setImplementationFactory([platform] { return platform; });
    }
    void TearDown() override
    {
        OrvoControllerHooks::setCurrentClientHook({});
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    OrvoVirtualDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
};

} // namespace

TEST_F(OrvoPSFDeviceEndToEndTest, AKavel40IsServedItsProfileWrittenBackAndItsLanguageFileMade)
{
    PsfImage15Builder builder;
    // One profile entry with a fixed four-byte value gives the image a profile section that the
    // write below replaces.
    builder.setProfileEntries({ProfileFixtures::listEntry(9, 7, QByteArray::fromHex("00 00 8D 42"))});
    auto device = plugKavel40(m_dir.path(), builder.build().bytes);
    ASSERT_TRUE(device);
    m_platform->plugScsiDevice(device);
    OrvoDeviceManager manager;
    manager.registerDevice(kavel40Row(), false);
    ASSERT_TRUE(manager.start());
    auto *client = dynamic_cast<OrvoPSFDevice *>(manager.currentClient());
    ASSERT_NE(client, nullptr);

    const QString xml = m_dir.filePath(QStringLiteral("profile.xml"));
    ASSERT_TRUE(OrvoTest::writeFile(xml, "<settings><property name=\"User Weight.Metric\" value=\"64\"/></settings>"));
    // Snapshot of the flash range expected to change; comparing it after finalize shows that the
    // profile write reached flash memory.
    const QByteArray before = device->memory(QStringLiteral("flash")).mid(0x1F8000, 0x2000);
    ASSERT_TRUE(client->writeProfile(xml));
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());
    // finalize is an asynchronous step of its own and must also be awaited before the flash is
    // read.
    ASSERT_TRUE(client->finalize());
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());
    EXPECT_NE(device->memory(QStringLiteral("flash")).mid(0x1F8000, 0x2000), before);

    const OrvoDeviceInfo row = kavel40Row();
    // A second client on a new SCSI handle to the same emulated device reads what the flash now
    // holds, apart from any state kept by the first client.
    auto fresh = OrvoDeviceFactory::create<OrvoPSFDevice>(
        std::make_unique<OrvoLinuxSCSIService>(OrvoEmulatedScsiHandle::open(device), row));
    ASSERT_TRUE(fresh);
    const QString read = m_dir.filePath(QStringLiteral("read.xml"));
    ASSERT_TRUE(fresh->readProfile(read));
    ASSERT_TRUE(waitIdle(*fresh));
    EXPECT_TRUE(OrvoTest::readFile(read).contains("name=\"User Weight.Metric\" value=\"64\""))
        << OrvoTest::readFile(read).toStdString();

    // The language file of the package the client's firmware update unpacked, built on the GUI
    // thread from Python; the environment's folders are the ones Python starts with.
    startPython();
    // The language folder is emptied before and after the check, so leftovers from other runs
    // cannot satisfy it.
    const QString folder = OrvoLanguageImage::folder();
    QDir(folder).removeRecursively();
    // The language entry's first four bytes are copied into the expected header, so they are
    // spelled out here.
    const QByteArray eng = QByteArray("\x01\x02\x03\x04", 4) + "eng" + "words";
    const QString firmware = m_dir.filePath(QStringLiteral("firmware.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(
        firmware, FixtureZip::storedArchive({{"Kosmir.bin", QByteArray(1008, 'B')}, {"lang_eng_.bin", eng}})));
    // Unpacks the package for language eng; makelanfile later builds its file from what was
    // unpacked.
    ASSERT_TRUE(client->_updateTotal(firmware, QStringLiteral("eng")));
    // Expected header: 229 bytes, all zero except the fields set below; offset 69 holds 229 itself
    // and offset 149 holds the entry size, 4 + 3 + 5 = 12 bytes.
    QByteArray header(229, '\0');
    FixtureBytes::putU32Le(header, 0, 0x77A0B2C3);
    FixtureBytes::putBytes(header, 4, eng.left(4));
    FixtureBytes::putU8(header, 8, 1);
    FixtureBytes::putBytes(header, 9, "eng");
    FixtureBytes::putU32Le(header, 69, 229);
    FixtureBytes::putU32Le(header, 149, quint32(eng.size()));
    const QString lanfile = OrvoEnv::instance()->tmpDir() + QStringLiteral("/lanfile.txt");
    // Removed first so that the check reads only what makelanfile writes.
    QFile::remove(lanfile);

    OrvoControllerHooks::setCurrentClientHook([client] { return client; });
    runPython(QStringLiteral("import orvo\nkavel40 = orvo.OrvoClient()\n"));
    // True shows makelanfile reported success; the file must then be the image, the header and the
    // language bytes, 1008 + 229 + 12 = 1249 bytes in all.
    EXPECT_EQ(evalPython(QStringLiteral("repr(kavel40.makelanfile(['eng']))")), QStringLiteral("True"));
    EXPECT_EQ(OrvoTest::readFile(lanfile), QByteArray(1008, 'B') + header + eng);
    QDir(folder).removeRecursively();
}

namespace {

// Four little-endian bytes of the value, used for the workout log's start and end times.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    FixtureBytes::putU32Le(bytes, 0, value);
    return bytes;
}

} // namespace

// A ride leaves the device as a workout file and a GPX file through Python's export, and a
// share package from Python reaches the flash with the next finalize.
TEST_F(OrvoPSFDeviceEndToEndTest, ARideIsExportedAndASharePackageIsStoredOnTheKavel40)
{
    // Binds a callable of its own for every asynchronous result, which only the process's first
    // binding does.
    if (!onlyTestOfTheProcess())
        return;
    // Builds one recorded ride with a single two-point segment and a sensor log, and a workout
    // that logs that ride.
    PsfImage15Builder builder;
    PsfImage15Builder::Route ride;
    ride.recorded = true;
    ride.startTime = 1700000000;
    ride.names = {{"eng", "Evening"}};
    PsfImage15Builder::Segment segment;
    segment.time = 1700000000;
    // Coordinates are integers in millionths of a degree: 35600000 comes out in the GPX as lat
    // 35.600000.
    segment.lat = 35600000;
    segment.lon = 139600000;
    // The last two numbers of each point act as longitude and then latitude offsets in millionths,
    // added in turn: 120 and -40 give 139.600120 and 35.599960, then -7 and 2000 give 139.600113
    // and 35.601960.
    segment.points = {{0, 1, 5, 120, -40}, {1, 2, -300, -7, 2000}};
    segment.sensorLog = builder.addSensorLog({0x05, 0, {QByteArray::fromHex("50 8C"), QByteArray::fromHex("48 8E")}});
    ride.segments = {segment};
    ride.laps = {{1700000000, 1700000300, 1500}};
    ride.hasSummary = true;
    ride.summary = {1700000000, 1700000300, 1500};
    const int rideIndex = builder.addRoute(ride);
    PsfImage15Builder::Workout workout;
    workout.number = 5;
    workout.names = {{"eng", "Steps"}};
    workout.intervals = {{2, 2, 300, -1, 0}};
    // The log names the ride by its index and carries its start and end times, which makes the
    // export pair the ride with workout Steps.
    workout.logs = {{rideIndex, {le32(1700000000) + le32(1700000300)}}};
    builder.addWorkout(workout);
    auto device = plugKavel40(m_dir.path(), builder.build().bytes);
    ASSERT_TRUE(device);
    m_platform->plugScsiDevice(device);
    OrvoDeviceManager manager;
    manager.registerDevice(kavel40Row(), false);
    ASSERT_TRUE(manager.start());
    auto *client = dynamic_cast<OrvoPSFDevice *>(manager.currentClient());
    ASSERT_NE(client, nullptr);

    startPython();
    // Set before orvo.OrvoClient() is created in Python, because that object reaches its client
    // through this hook.
    OrvoControllerHooks::setCurrentClientHook([client] { return client; });
    const QString folder = m_dir.filePath(QStringLiteral("rides"));
    runPython(QStringLiteral("import orvo\nkavel40 = orvo.OrvoClient()\nresults = []\n"
                             "def on_result(r):\n    results.append(r)\n"));
    // True only means the export started; the result arrives later through on_result.
    EXPECT_EQ(evalPython(QStringLiteral("repr(kavel40.asyncExportTrack('%1', on_result))").arg(folder)),
              QStringLiteral("True"));
    ASSERT_TRUE(waitIdle(*client));
    // The callback may run after the client goes idle, so the results list itself is polled until
    // it holds one entry.
    ASSERT_TRUE(
        QTest::qWaitFor([] { return evalPython(QStringLiteral("len(results)")) == QLatin1String("1"); }, kPatienceMs));
    // Export names are the ride and workout names with an index appended: Evening0.gpx and
    // Steps0.wrk.
    const QString gpx = folder + QStringLiteral("/Evening0.gpx");
    EXPECT_EQ(evalPython(QStringLiteral("repr(results[0])")),
              QStringLiteral("['%1/Steps0.wrk', '%2']").arg(folder, gpx));

    const ProcessResult lint = runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), gpx});
    EXPECT_EQ(lint.exitCode, 0) << lint.output.toStdString();
    const QByteArray written = OrvoTest::readFile(gpx);
    for (const char *point : {R"(lat="35.600000" lon="139.600000")", R"(lat="35.599960" lon="139.600120")",
                              R"(lat="35.601960" lon="139.600113")"})
        EXPECT_TRUE(written.contains(point)) << point;
    EXPECT_TRUE(written.contains("<ssrlog")) << written.toStdString();
    // Exactly two heart-rate entries across the two expected values shows that each sensor record
    // appears once.
    EXPECT_EQ(written.count("<hrm>140</hrm>") + written.count("<hrm>142</hrm>"), 2) << written.toStdString();

    const QString share = m_dir.filePath(QStringLiteral("share.zip"));
    // The package holds route Loop and workout 31, which has only a French name.
    ASSERT_TRUE(OrvoTest::writeFile(
        share, FixtureZip::storedArchive(
                   {{"Loop.krm", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<gpx creator=\"tarvex\" version=\"2.2.0.3\"><metadata><name>Loop</name></metadata>"
                                 "<rte><rtept lat=\"35.6\" lon=\"139.6\"/></rte><trk><trkseg>"
                                 "<trkpt lat=\"35.6\" lon=\"139.6\"><ele>10</ele></trkpt>"
                                 "<trkpt lat=\"35.61\" lon=\"139.6\"><ele>40</ele></trkpt></trkseg></trk></gpx>\n"},
                    {"Hill.wrk", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<trncrs creator=\"tarvex\" version=\"1.3.0.9\"><wrk id=\"31\">"
                                 "<name lang=\"fra\">Colline</name><itv id=\"1\"><name>Work</name>"
                                 "<target type=\"2\" low=\"100\" high=\"150\"/><duration type=\"2\" value=\"60\"/>"
                                 "</itv></wrk></trncrs>\n"}})));
    EXPECT_EQ(evalPython(QStringLiteral("repr(kavel40.newSetShareData('%1'))").arg(share)), QStringLiteral("True"));
    // The stored package is checked through a fresh client only after finalize has been awaited.
    ASSERT_TRUE(client->finalize());
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());

    auto fresh = OrvoDeviceFactory::create<OrvoPSFDevice>(
        std::make_unique<OrvoLinuxSCSIService>(OrvoEmulatedScsiHandle::open(device), kavel40Row()));
    ASSERT_TRUE(fresh);
    QVector<OrvoClientData> routes;
    fresh->getRoutes(routes);
    // The recorded ride does not count as a route, so the one route listed is the shared Loop.
    ASSERT_EQ(routes.size(), 1);
    EXPECT_EQ(routes[0].name, QStringLiteral("Loop"));
    QVector<OrvoClientData> workouts;
    fresh->getWorkouts(workouts);
    // Two workouts: Steps from the built image and Colline from the package, whose name and id 31
    // carry over.
    ASSERT_EQ(workouts.size(), 2);
    EXPECT_EQ(workouts[1].name, QStringLiteral("Colline"));
    EXPECT_EQ(workouts[1].itemId, 31);
}
