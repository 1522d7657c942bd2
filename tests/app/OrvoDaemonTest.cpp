/*
 * Tests the device controller: attaching and detaching devices, registering the model table, the
 * tray role's proxy, and packing logs into a zip file. ControllerWithClient replaces
 * currentClient, so the export tests pick the device, or none. RecordingClient and
 * RecordingModelSetup record what the controller asks of them. The fixture resets the environment
 * for each test and clears the platform factory afterwards, so one test's emulated drives never
 * reach the next. Export results are read back with unzip, and each export must leave the data
 * folder and the working folder as they were.
 */
#include "AppTestSupport.h"
#include "FileSizeLimit.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"
#include "RecordingClient.h"

#include "app/OrvoControllerHooks.h"
#include "app/OrvoDaemon.h"
#include "app/OrvoDaemonProxy.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoDeviceService.h"
#include "device/OrvoPlatform.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"
#include "util/ZKTraceLog.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace AppTest;

namespace {

// The match string that most table entries register, compared against each entry's matchString.
const QString kVendors = QStringLiteral("Tarvex:kavel:Kavel:VORNA Device:VORNA MS:VORNA");

// The entries of a zip file as unzip lists them, and one entry's bytes.
QStringList zipEntries(const QString &zip)
{
    // -Z1 lists one entry name per line, in archive order, so the tests also compare the order.
    // SkipEmptyParts drops the empty string after the last newline.
    const ProcessResult listed = runProcess(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    return QString::fromUtf8(listed.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray zipEntry(const QString &zip, const QString &entry)
{
    // -p writes the entry's bytes to standard output.
    return runProcess(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entry}).output;
}

// A controller whose current client the test chooses.
class ControllerWithClient : public OrvoDaemon
{
public:
    // Null stands for no device. The test owns the client, which must outlive every export that
    // uses it.
    OrvoClient *client = nullptr;
    OrvoClient *currentClient() override { return client; }
};

class OrvoDaemonTest : public ::testing::Test
{
protected:
    void SetUp() override { initEnvironment(); }
    // An empty factory lets later tests use the default platform again.
    void TearDown() override { OrvoPlatform::setImplementationFactory({}); }

    // The device manager sees only the emulated platform's drives.
    std::shared_ptr<OrvoEmulatedPlatform> emulatedPlatform()
    {
        auto platform = std::make_shared<OrvoEmulatedPlatform>();
        // The factory returns this same instance on every call, so drives plugged through the
        // returned pointer are the ones the device manager finds.
        OrvoPlatform::setImplementationFactory([platform] { return platform; });
        return platform;
    }

    // Creates a drive folder holding a device.ini with the given model and UUID, using CRLF line
    // ends and Latin-1 text, and returns its path for plugDrive.
    QString deviceDrive(const QString &name, const QString &model, const QString &id)
    {
        const QString folder = m_dir.filePath(name);
        QDir().mkpath(folder);
        OrvoTest::writeFile(folder + QStringLiteral("/device.ini"),
                            "[MODEL]\r\nModel=" + model.toLatin1() + "\r\n[UUID]\r\nUUID=" + id.toLatin1() + "\r\n");
        return folder;
    }

    OrvoTest::OutputDir m_dir;
    // The process-wide environment. Tests that raise its update flags lower them again.
    OrvoEnv *env = OrvoEnv::instance();
};

TEST_F(OrvoDaemonTest, AttachSetsUpTheModelAndTellsTheWebApplication)
{
    startPython();
    struct Case
    {
        const char *name;
        QString model;
        QString total;
        QString bootLoader;
        int serviceType;
        bool hasDrive;
        QStringList libraryCalls;
        bool announced;
    };
    const QString fs = QStringLiteral("FS");
    // The cases show the length limits. A name of nine characters is set but not one of ten. An
    // image of three characters is set but not one of four. A boot loader of three is set. Empty
    // texts cause no call. Only devices with a drive and the file-system service are announced,
    // except Kavel50 and Kavel50CR, which are matched by exact case. An update request goes out
    // for every case.
    const std::vector<Case> cases = {
        {"GAL model on its drive",
         QStringLiteral("Kavel21"),
         QStringLiteral("A01"),
         QStringLiteral("B2"),
         OrvoDeviceService::FileSystemService,
         true,
         {QStringLiteral("SetModelName Kavel21"), QStringLiteral("SetModelIMG A01"), QStringLiteral("SetModelIAP B2")},
         true},
        {"ten-character name, four-character image, three-character boot loader",
         QStringLiteral("Kavel35Pro"),
         QStringLiteral("1234"),
         QStringLiteral("123"),
         OrvoDeviceService::FileSystemService,
         true,
         {QStringLiteral("SetModelIAP 123")},
         true},
        {"nine-character name",
         QStringLiteral("Kavel20pl"),
         QString(),
         QString(),
         OrvoDeviceService::FileSystemService,
         true,
         {QStringLiteral("SetModelName Kavel20pl")},
         true},
        {"Kavel50 on its drive",
         QStringLiteral("Kavel50"),
         QString(),
         QString(),
         OrvoDeviceService::FileSystemService,
         true,
         {QStringLiteral("SetModelName Kavel50")},
         false},
        {"Kavel50CR on its drive",
         QStringLiteral("Kavel50CR"),
         QString(),
         QString(),
         OrvoDeviceService::FileSystemService,
         true,
         {QStringLiteral("SetModelName Kavel50CR")},
         false},
        {"lower-case kavel50 is another model",
         QStringLiteral("kavel50"),
         QString(),
         QString(),
         OrvoDeviceService::FileSystemService,
         true,
         {QStringLiteral("SetModelName kavel50")},
         true},
        {"flash device",
         QStringLiteral("Kavel40"),
         QString(),
         QString(),
         OrvoDeviceService::ScsiPassThroughService,
         true,
         {QStringLiteral("SetModelName Kavel40")},
         false},
        {"drive not known",
         QStringLiteral("Kavel21"),
         QString(),
         QString(),
         OrvoDeviceService::FileSystemService,
         false,
         {QStringLiteral("SetModelName Kavel21")},
         false},
        {"no texts at all", QString(), QString(), QString(), OrvoDeviceService::FileSystemService, true, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the Python modules recorded, so each case sees only its own announcement and
        // update request.
        runPython(
            QStringLiteral("import serveree, orvoupdate\nserveree.announced = None\norvoupdate.requested = None"));
        RecordingModelSetup library;
        OrvoDaemon daemon;
        daemon.setModelSetup(&library);
        RecordingClient client;
        client.model = c.model;
        client.total = c.total;
        client.bootLoader = c.bootLoader;
        client.serviceType = c.serviceType;
        client.hasDrive = c.hasDrive;
        // The drive path the announcement is expected to carry.
        client.drive = QStringLiteral("/media/orvo/KAVEL");

        daemon.onDeviceConnected(&client);

        // Connecting runs one version check, with the shared environment.
        EXPECT_EQ(client.versionChecks, 1);
        EXPECT_EQ(client.checkedEnv, env);
        EXPECT_EQ(ZKTraceLog::modelName(), c.model);
        EXPECT_EQ(library.calls, c.libraryCalls);
        EXPECT_EQ(evalPython(QStringLiteral("serveree.announced")),
                  c.announced ? QStringLiteral("('/media/orvo/KAVEL', '14d')") : QStringLiteral("None"));
        EXPECT_EQ(evalPython(QStringLiteral("orvoupdate.requested")),
                  QStringLiteral("('%1', '%2')").arg(env->updateUrl(), c.model));
    }
}

TEST_F(OrvoDaemonTest, DetachClearsTheUpdateFlagsButKeepsTheDeviceFlagOfADeviceThatFormatsItself)
{
    struct Case
    {
        const char *name;
        int state;
        bool deviceFlagAfter;
    };
    const std::vector<Case> cases = {
        {"in service", OrvoClient::STATE_IN_SERVICE, false},
        {"busy", OrvoClient::STATE_OUT_OF_SERVICE, false},
        {"formatting", OrvoDaemon::kFormattingState, true},
    };
    // Detaching always clears the program-update flag. The device flag survives only in
    // kFormattingState.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        env->setForceOrvoUpdate(true);
        env->setForceDeviceUpdate(true);
        RecordingClient client;
        client.state = c.state;
        OrvoDaemon daemon;
        daemon.onDeviceDisconnected(&client);
        EXPECT_FALSE(env->isForceOrvoUpdate());
        EXPECT_EQ(env->isForceDeviceUpdate(), c.deviceFlagAfter);
    }
    // Lowers the device flag that the formatting case left raised.
    env->setForceDeviceUpdate(false);
}

TEST_F(OrvoDaemonTest, RegistersTheTableInItsOrderAndServesEveryModel)
{
    auto platform = emulatedPlatform();
    // The drive's UUID begins with 0901, the product id of the Kavel50 entry, which then becomes
    // the current client.
    platform->plugDrive(
        deviceDrive(QStringLiteral("KAVEL50"), QStringLiteral("Kavel50"), QStringLiteral("0901A1B2C3D4E5F6")),
        QStringLiteral("TarvexKavel50"));
    LogWatch log;
    OrvoDaemon daemon;
    // True adds the built-in table. The next test passes false and keeps only the one type it
    // registered itself.
    EXPECT_TRUE(daemon.registerDevices(true));
    ASSERT_NE(daemon.currentClient(), nullptr);
    QString model;
    EXPECT_TRUE(daemon.currentClient()->getName(model));
    EXPECT_EQ(model, QStringLiteral("Kavel50"));

    // Matches kVendors except for the letter case of its first word.
    const QString m1 = QStringLiteral("TARVEX:kavel:Kavel:VORNA Device:VORNA MS:VORNA");
    const QStringList expected = {
        "1207 Kavel21 " + m1,         "1206 Kavel20plus " + kVendors, "1102 Kavel20 TREVANIS", "1105 Kavel40 KOSMIR",
        "1104 Kavel50CR " + kVendors, "0901 Kavel50 " + kVendors,     "1103 Pulmor35 ZUNDAR",  "1004 Pulmor30 TESKA",
        "1003 Kavel35 QUILMA",        "1101 Kavel35 QUILMA",
    };
    QStringList registered;
    const QVector<OrvoDeviceInfo> types = daemon.deviceManager()->deviceTypes();
    for (const OrvoDeviceInfo &info : types) {
        registered << QStringLiteral("%1 %2 %3").arg(info.productId, info.modelName, info.matchString);
        const QStringList served = {
            QStringLiteral("Kavel40"),     QStringLiteral("Kavel35"),   QStringLiteral("Kavel21"),
            QStringLiteral("Kavel20plus"), QStringLiteral("Kavel50CR"), QStringLiteral("Kavel50"),
            QStringLiteral("Kavel20"),     QStringLiteral("Pulmor35"),  QStringLiteral("Pulmor30")};
        // Every model in the table is in the served list, so each entry must come with a factory.
        EXPECT_EQ(bool(info.factory), served.contains(info.modelName)) << info.modelName.toStdString();
    }
    EXPECT_EQ(registered, expected);
    // Every model of the table is served.
    EXPECT_FALSE(log.contains(QStringLiteral("models not supported yet"))) << log.text().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("no client class"))) << log.text().toStdString();
}

TEST_F(OrvoDaemonTest, DeviceAttachedAtStartBecomesTheCurrentClientAndTheControllerHearsOfItsEnd)
{
    auto platform = emulatedPlatform();
    platform->plugDrive(deviceDrive(QStringLiteral("DEMO"), QStringLiteral("Demo"), QStringLiteral("4242000000000001")),
                        QStringLiteral("TarvexDemo"));
    OrvoDaemon daemon;
    RecordingClient *made = nullptr;
    daemon.deviceManager()->registerDevice({QStringLiteral("4242"), QStringLiteral("Demo"), kVendors,
                                            [&made](std::unique_ptr<OrvoDeviceService>) {
                                                auto client = std::make_unique<RecordingClient>();
                                                client->model = QStringLiteral("Demo");
                                                made = client.get();
                                                return std::unique_ptr<OrvoClient>(std::move(client));
                                            }},
                                           false);

    // The drive is already plugged, so registration creates the client at once. Its UUID begins
    // with the Demo entry's product id, 4242.
    EXPECT_TRUE(daemon.registerDevices(false));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(daemon.currentClient(), made);
    EXPECT_EQ(daemon.deviceManager()->deviceTypes().size(), 1);
    // Once as it was connected, once more when registration ends.
    EXPECT_EQ(made->versionChecks, 2);
    EXPECT_EQ(ZKTraceLog::modelName(), QStringLiteral("Demo"));

    env->setForceOrvoUpdate(true);
    // Releasing the device goes through the controller's disconnect handling, which lowers the
    // update flag and drops the current client.
    EXPECT_TRUE(daemon.deviceManager()->releaseCurrentDevice());
    EXPECT_FALSE(env->isForceOrvoUpdate());
    EXPECT_EQ(daemon.currentClient(), nullptr);
}

TEST_F(OrvoDaemonTest, TrayRoleGetsAProxyWithoutClientAndReleaseTakesTheCommandsAway)
{
    // In this test environment instance() gives the tray role's proxy, and a second call returns
    // the same object.
    OrvoDaemon *controller = OrvoDaemon::instance();
    EXPECT_NE(dynamic_cast<OrvoDaemonProxy *>(controller), nullptr);
    EXPECT_EQ(controller->currentClient(), nullptr);
    EXPECT_EQ(OrvoControllerHooks::currentClient(), nullptr);
    EXPECT_EQ(OrvoDaemon::instance(), controller);
    // With the controller released, the hooks have nothing to forward to. The export fails with a
    // fixed reason and logs it.
    OrvoDaemon::release();
    LogWatch log;
    QString error;
    EXPECT_FALSE(OrvoControllerHooks::exportLog(m_dir.filePath(QStringLiteral("orvoexport.zip")), error));
    EXPECT_EQ(error, QStringLiteral("no device controller runs"));
    EXPECT_TRUE(log.contains(QStringLiteral("no device controller"))) << log.text().toStdString();
}

// An export that wrote no zip file says so and why, whatever stopped it: a missing folder, a
// folder that is a file, a full disk, a file already there, or a folder where others could put
// their own file in the export's place.
TEST_F(OrvoDaemonTest, ExportLogPacksCopiesUnderBareNamesAndLeavesNoneBehind)
{
    const QString userFolder = env->userFolder();
    const QString log = userFolder + QStringLiteral("/orvo.log");
    struct Case
    {
        const char *name;
        bool daemonLog;
        bool client;
        QString dest;
        QStringList entries;
        // Part of the reason an export that wrote nothing gives.
        QString reason = {};
        // Bytes a file may take, as on a disk about to be full; 0 for no limit.
        qint64 fileSizeLimit = 0;
        // The device runs an action meanwhile.
        bool busy = false;
        // Run on a thread of the page's pool, neither the GUI thread nor a client's worker.
        bool elsewhere = false;
    };
    const QString spaced = m_dir.filePath(QStringLiteral("export dir"));
    QDir().mkpath(spaced);
    const QString aFile = m_dir.filePath(QStringLiteral("a file"));
    ASSERT_TRUE(OrvoTest::writeFile(aFile, "not a folder"));
    const QString notWritten = QStringLiteral("could not be written");
    const QString openToAll = m_dir.filePath(QStringLiteral("open to all"));
    QDir().mkpath(openToAll);
    // 0x7777 sets every Qt read, write and execute flag, so group and others can write to the
    // folder.
    ASSERT_TRUE(QFile::setPermissions(openToAll, QFileDevice::Permissions(0x7777)));
    // The "destination exists" case reuses the path that the first case wrote its zip to. That
    // earlier zip is what must survive unchanged.
    const std::vector<Case> cases = {
        {"both logs and the flash dump",
         true,
         true,
         spaced + QStringLiteral("/orvo export.zip"),
         {QStringLiteral("orvolog.txt"), QStringLiteral("orvouserlog.txt"), QStringLiteral("Kavel40flash.dat")}},
        {"a device that runs an action, whose flash is left out",
         true,
         true,
         spaced + QStringLiteral("/busy.zip"),
         {QStringLiteral("orvolog.txt"), QStringLiteral("orvouserlog.txt")},
         {},
         0,
         true},
        // The current client is the GUI thread's to read: one read elsewhere could be retired and
        // deleted while the export uses it.
        {"from a thread of the page's pool, which takes no client",
         true,
         true,
         spaced + QStringLiteral("/pool.zip"),
         {QStringLiteral("orvolog.txt"), QStringLiteral("orvouserlog.txt")},
         {},
         0,
         false,
         true},
        {"the program's own log only",
         false,
         false,
         spaced + QStringLiteral("/second.zip"),
         {QStringLiteral("orvouserlog.txt")}},
        {"destination folder missing", true, true, m_dir.filePath(QStringLiteral("missing/orvo.zip")), {}, notWritten},
        {"destination folder is a file", true, true, aFile + QStringLiteral("/orvo.zip"), {}, notWritten},
        {"disk full", true, true, spaced + QStringLiteral("/full.zip"), {}, notWritten, 100},
        // Anyone there could swap the export for a link of theirs once it is written.
        {"destination folder open to all",
         true,
         true,
         openToAll + QStringLiteral("/orvo.zip"),
         {},
         QStringLiteral("could not be written: others may remove or replace files in its folder")},
        // Whoever names a file must not get it removed.
        {"destination exists",
         true,
         true,
         spaced + QStringLiteral("/orvo export.zip"),
         {},
         QStringLiteral("exists; the export replaces no file")},
    };
    // An export must not leave the process in another working folder.
    const QString startFolder = QDir::currentPath();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log);
        if (c.daemonLog) {
            ASSERT_TRUE(OrvoTest::writeFile(log, "daemon log line\n"));
        }
        // A failed export must leave the destination byte for byte as it was. For a missing file,
        // both reads are empty.
        const QByteArray before = OrvoTest::readFile(c.dest);
        // This line goes into the tray program's log. The copy packed as orvouserlog.txt must
        // contain it.
        qWarning() << "before the export";
        // Snapshot of the data folder, to prove the export removes every copy it made.
        const QStringList dataFolder = QDir(userFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        RecordingClient client;
        client.model = QStringLiteral("Kavel40");
        client.flash = "FLASH";
        if (c.busy) {
            // Moving the client out of service makes it busy, and a busy device's flash is left
            // out.
            ASSERT_TRUE(client.setStateWithMatch(OrvoClient::STATE_IN_SERVICE, OrvoClient::STATE_OUT_OF_SERVICE));
        }
        ControllerWithClient daemon;
        daemon.client = c.client ? &client : nullptr;

        QString error;
        std::optional<FileSizeLimit> limit;
        if (c.fileSizeLimit > 0) {
            // Limits file size to the case's byte count, e.g. 100 bytes for the full-disk case,
            // which is too small for the zip.
            limit.emplace(c.fileSizeLimit);
            ASSERT_TRUE(limit->ok());
        }
        bool written = false;
        // The export runs on a thread that is neither this thread nor the client's, so it must not
        // read the client and packs no flash.
        if (c.elsewhere)
            std::thread([&] { written = daemon.exportLog(c.dest, error); }).join();
        else
            written = daemon.exportLog(c.dest, error);
        // The limit is lifted right after the export, so the test's own reads and unzip runs are
        // not cut short.
        limit.reset();

        EXPECT_EQ(written, !c.entries.isEmpty());
        EXPECT_EQ(error.isEmpty(), written);
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();

        if (c.entries.isEmpty())
            EXPECT_EQ(OrvoTest::readFile(c.dest), before);
        else
            EXPECT_EQ(zipEntries(c.dest), c.entries);
        if (c.entries.contains(QStringLiteral("orvolog.txt"))) {
            EXPECT_EQ(zipEntry(c.dest, QStringLiteral("orvolog.txt")), QByteArray("daemon log line\n"));
        }
        if (c.entries.contains(QStringLiteral("Kavel40flash.dat"))) {
            EXPECT_EQ(zipEntry(c.dest, QStringLiteral("Kavel40flash.dat")), QByteArray("FLASH"));
        }
        if (!c.entries.isEmpty()) {
            const QByteArray copied = zipEntry(c.dest, QStringLiteral("orvouserlog.txt"));
            EXPECT_TRUE(copied.contains("before the export")) << copied.toStdString();
            // The packed copy is a prefix of the live log, which keeps growing after the copy is
            // taken.
            EXPECT_TRUE(OrvoTest::readFile(env->logFilePath()).startsWith(copied));
        }
        // The data folder must hold the same entries as before, so no copy was left behind.
        EXPECT_EQ(QDir(userFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), dataFolder)
            << "the export left a copy behind";
        EXPECT_EQ(QDir::currentPath(), startFolder);
    }
}

// A log's previous part, which its rotation kept, goes into the export beside the log, so that
// a session's lines from before a rotation are in the next export: the daemon's and the tray
// program's, each under a name of its own.
TEST_F(OrvoDaemonTest, ExportLogPacksThePreviousPartOfEachLog)
{
    const QDir data(env->userFolder());
    ASSERT_TRUE(OrvoTest::writeFile(data.filePath(QStringLiteral("orvo.log")), "daemon log line\n"));
    ASSERT_TRUE(OrvoTest::writeFile(data.filePath(QStringLiteral("orvo.old")), "daemon line before\n"));
    ASSERT_TRUE(OrvoTest::writeFile(data.filePath(QStringLiteral("orvouser.old")), "tray line before\n"));
    ControllerWithClient daemon;
    const QString dest = m_dir.filePath(QStringLiteral("previous.zip"));
    QString error;
    // No client is set, so the zip holds only the two logs and their previous parts, without any
    // flash.
    EXPECT_TRUE(daemon.exportLog(dest, error)) << error.toStdString();
    // Removes the logs this test wrote, so later tests start without them.
    QFile::remove(data.filePath(QStringLiteral("orvo.log")));
    QFile::remove(data.filePath(QStringLiteral("orvo.old")));
    QFile::remove(data.filePath(QStringLiteral("orvouser.old")));

    // Each previous part sits right after its log: orvo.old becomes orvoold.txt and orvouser.old
    // becomes orvouserold.txt.
    EXPECT_EQ(zipEntries(dest), QStringList({QStringLiteral("orvolog.txt"), QStringLiteral("orvoold.txt"),
                                             QStringLiteral("orvouserlog.txt"), QStringLiteral("orvouserold.txt")}));
    EXPECT_EQ(zipEntry(dest, QStringLiteral("orvoold.txt")), QByteArray("daemon line before\n"));
    EXPECT_EQ(zipEntry(dest, QStringLiteral("orvouserold.txt")), QByteArray("tray line before\n"));
}

// A client whose flash dump, the export's slowest part, is when something else appears at the
// export's name: a link to a file of the user's, or a file of someone's.
class PlantingClient : public RecordingClient
{
public:
    std::function<void()> plant;
    void saveExtFlashToFile(const QString &path) override
    {
        RecordingClient::saveExtFlashToFile(path);
        // plant must be set: calling an empty std::function throws.
        plant();
    }
};

// The export's folder may be one others write to: what appears at the export's name while the
// logs are packed is neither followed nor replaced, and the export fails with its reason.
TEST_F(OrvoDaemonTest, ExportLogNeverFollowsOrReplacesWhatAppearsAtItsNameMeanwhile)
{
    const QString victim = m_dir.filePath(QStringLiteral("users-own.txt"));
    const QString shared = m_dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    const QString dest = shared + QStringLiteral("/orvo.zip");
    struct Case
    {
        const char *name;
        std::function<void()> plant;
        bool link;
    };
    const Case cases[] = {
        {"a link to the user's file", [&] { QFile::link(victim, dest); }, true},
        {"someone's file", [&] { OrvoTest::writeFile(dest, "someone's\n"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case planted at the destination.
        QFile::remove(dest);
        // Rewrites the user's file, so each case can prove the export never wrote through the
        // link.
        ASSERT_TRUE(OrvoTest::writeFile(victim, "the user's\n"));
        PlantingClient client;
        client.flash = "FLASH";
        client.plant = c.plant;
        ControllerWithClient daemon;
        daemon.client = &client;
        QString error;
        EXPECT_FALSE(daemon.exportLog(dest, error));
        EXPECT_TRUE(error.contains(QStringLiteral("could not be written"))) << error.toStdString();
        EXPECT_EQ(OrvoTest::readFile(victim), QByteArray("the user's\n"));
        // What was planted stays as it was: a link stays a link, and someone's file keeps its
        // bytes.
        EXPECT_EQ(QFileInfo(dest).isSymLink(), c.link);
        if (!c.link) {
            EXPECT_EQ(OrvoTest::readFile(dest), QByteArray("someone's\n"));
        }
        // Hidden and system entries are listed too, so a leftover temporary file would show.
        EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("orvo.zip")});
    }
}

// A client whose flash dump, an export's last copy, waits at the gate.
class GatedDumpClient : public RecordingClient
{
public:
    OrvoTest::Gate gate;
    void saveExtFlashToFile(const QString &path) override
    {
        RecordingClient::saveExtFlashToFile(path);
        // The gate is closed in the test, so the first export stops here, after copying its logs,
        // until the other thread opens the gate.
        gate.pass();
    }
};

// Two exports at once, as the page's and the tray program's: the second runs whole while the
// first waits at its flash dump, its logs copied. Each packs copies of its own, so the second
// waits for nothing, both write their zip file whole and neither takes or removes the other's
// files.
TEST_F(OrvoDaemonTest, TwoLogExportsAtOnceBothWriteTheirZipWhole)
{
    const QString log = env->userFolder() + QStringLiteral("/orvo.log");
    ASSERT_TRUE(OrvoTest::writeFile(log, "daemon log line\n"));
    qWarning() << "before the exports";
    GatedDumpClient client;
    client.model = QStringLiteral("Kavel40");
    client.flash = "FLASH";
    client.gate.close();
    ControllerWithClient withDevice;
    withDevice.client = &client;
    ControllerWithClient withoutDevice;
    const QString first = m_dir.filePath(QStringLiteral("first.zip"));
    const QString second = m_dir.filePath(QStringLiteral("second.zip"));

    // The first export runs on this thread, whose device it dumps; the second comes from another.
    std::atomic<bool> firstEnded = false;
    bool entered = false;
    bool secondWritten = false;
    bool secondWhileFirstHeld = false;
    QString secondError;
    std::thread other([&] {
        // Returns once the first export reaches the gate. Only then does the second export start.
        entered = client.gate.waitEntered();
        secondWritten = withoutDevice.exportLog(second, secondError);
        // Still false means the second export finished while the first was held at its flash dump.
        secondWhileFirstHeld = !firstEnded;
        // The gate opens only after the second export has returned, which lets the first one
        // finish.
        client.gate.open();
    });
    QString firstError;
    const bool firstWritten = withDevice.exportLog(first, firstError);
    firstEnded = true;
    other.join();
    ASSERT_TRUE(entered);
    EXPECT_TRUE(secondWhileFirstHeld) << "the second export waited for the first";

    EXPECT_TRUE(firstWritten) << firstError.toStdString();
    EXPECT_TRUE(secondWritten) << secondError.toStdString();
    EXPECT_EQ(zipEntries(first), QStringList({QStringLiteral("orvolog.txt"), QStringLiteral("orvouserlog.txt"),
                                              QStringLiteral("Kavel40flash.dat")}));
    EXPECT_EQ(zipEntries(second), QStringList({QStringLiteral("orvolog.txt"), QStringLiteral("orvouserlog.txt")}));
    for (const QString &zip : {first, second}) {
        EXPECT_EQ(zipEntry(zip, QStringLiteral("orvolog.txt")), QByteArray("daemon log line\n")) << zip.toStdString();
        EXPECT_TRUE(zipEntry(zip, QStringLiteral("orvouserlog.txt")).contains("before the exports"))
            << zip.toStdString();
    }
    EXPECT_EQ(zipEntry(first, QStringLiteral("Kavel40flash.dat")), QByteArray("FLASH"));
    // Removes the daemon log this test wrote.
    QFile::remove(log);
}

} // namespace
