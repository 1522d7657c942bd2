/*
 * Drives a Kavel50 end to end through an emulated platform. Each test builds a drive folder with
 * Kavel50Drive and plugs it into the OrvoEmulatedPlatform that SetUp installs as OrvoPlatform's
 * factory. It then starts an OrvoDeviceManager over every device-table row and casts the current
 * client to OrvoKavel50CR. Each action is started, awaited until the client is no longer busy, and
 * checked on disk with outside tools (sqlite3, unzip, xmllint) and through /proc/self/fd for
 * handles left open on the drive. The actions fixture also starts Python, installs virtual device
 * waits on a fixed clock, and collects asynchronous results in a Python list that takeResults
 * reads and clears.
 */
#include "AppTestSupport.h"
#include "FixtureZip.h"
#include "Kavel50Drive.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"

#include "app/OrvoClientWrapper.h"
#include "app/OrvoControllerHooks.h"
#include "app/OrvoDeviceTypeTable.h"
#include "app/OrvoPython.h"
#include "app/PythonCppBridge.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/fs/OrvoKavel50CR.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"
#include "profile/OrvoProfileData.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

using namespace AppTest;
namespace py = pybind11;

namespace {

// Spins the Qt event loop until the client reports it is not busy, returning false if kPatienceMs
// passes first; asynchronous actions must be awaited this way before error() or any result is
// read.
bool waitIdle(OrvoClient &client)
{
    return QTest::qWaitFor([&client] { return !client.isBusy(); }, OrvoTest::kPatienceMs);
}

// No file below the folder is open in this process.
bool noFileOpenBelow(const QString &folder)
{
    // Each entry here is a symbolic link to what the descriptor refers to, so a target starting
    // with the folder path means a file below it is still open; this relies on the Linux proc
    // filesystem.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System keeps descriptors in the list whose link targets are not regular files, such as
    // pipes or sockets.
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget().startsWith(folder))
            return false;
    }
    return true;
}

QMap<QString, QString> readXml(const QString &path)
{
    // A parse failure is only a non-fatal expectation, so the caller still gets whatever values()
    // holds and the test goes on.
    OrvoProfileData data(path.toUtf8(), OrvoProfileData::XmlFile);
    EXPECT_TRUE(data.parse()) << path.toStdString();
    return data.values();
}

// Counts TraceLog rows for one route key straight from the SQLite file, returning -1 when the file
// cannot be opened or the query fails, so an error is told apart from zero rows.
int rideRows(const QString &database, qint64 key)
{
    // A fresh UUID names the connection so it cannot clash with any other QSqlDatabase connection
    // in the process.
    const QString name = QUuid::createUuid().toString(QUuid::Id128);
    int rows = -1;
    {
        // The handle lives in this inner block so it is destroyed before removeDatabase, which Qt
        // needs for the connection to be removed while no handle still uses it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("select count(*) from TraceLog where idRoute=?"));
            query.addBindValue(key);
            if (query.exec() && query.next())
                rows = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Base fixture that hands one emulated platform to OrvoPlatform for the length of a single test;
// m_dir gives each test its own output folder.
class OrvoKavel50EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Copying the shared pointer lets the factory lambda keep the platform alive and return
        // that same instance on every call.
        auto platform = m_platform;
        OrvoPlatform::setImplementationFactory([platform] { return platform; });
    }
    // Clearing the factory after each test keeps a later test from reaching this fixture's
    // platform.
    void TearDown() override { OrvoPlatform::setImplementationFactory({}); }

    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
};

// What sqlite3 answers, read apart from the code under test.
QString sqliteAnswer(const QString &file, const QString &statement)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {file, statement});
    // On timeout a marker string is returned instead of an empty one, so a comparison with the
    // expected value fails with a readable message.
    if (!process.waitForFinished(OrvoTest::kPatienceMs))
        return QStringLiteral("<sqlite3 did not finish>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Lists the archive's entry names one per line with unzip -Z1; on timeout the list is empty, so
// any later contains or count check fails.
QStringList zipEntries(const QString &zip)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    if (!unzip.waitForFinished(OrvoTest::kPatienceMs))
        return {};
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The Kavel50's actions as the web application starts them, their results handed to Python.
class OrvoKavel50ActionsEndToEndTest : public OrvoKavel50EndToEndTest
{
protected:
    // Fixed start for the virtual waits' clock, in seconds since the Unix epoch, read as UTC.
    static constexpr qint64 kUpdateSeconds = 1700000000;

    // TearDown undoes these steps in the reverse order and restarts the scheduler last.
    void SetUp() override
    {
        startPython();
        // As in the other device suites: the web application's loop stays out of the waits.
        pythonBridge()->stopScheduler();
        OrvoDeviceWaits::install(&m_waits);
        OrvoKavel50EndToEndTest::SetUp();
        OrvoClient::setDeviceScripts(pythonBridge());
    }

    // Binds the results list's append for every asynchronous result, which only the process's
    // first binding does.
    static void bindResults()
    {
        // Creates or resets the module-level list, so each test starts with no results.
        runPython(QStringLiteral("device_results = []"));
        // The GIL must be held while Python objects are touched from C++.
        py::gil_scoped_acquire gil;
        // The bridge calls the list's bound append with each asynchronous result; an ASSERT here
        // ends only this helper, which is why the caller wraps it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(
            pythonBridge()->setAsyncCallback(py::module_::import("__main__").attr("device_results").attr("append")));
    }
    void TearDown() override
    {
        OrvoControllerHooks::setCurrentClientHook({});
        OrvoClient::setDeviceScripts(nullptr);
        OrvoKavel50EndToEndTest::TearDown();
        OrvoDeviceWaits::install(nullptr);
        // Posts slotDoSchedule to the event loop instead of calling it now, so the scheduler
        // resumes once control returns to the loop.
        QTimer::singleShot(0, pythonBridge(), &PythonCppBridge::slotDoSchedule);
    }

    // The results Python got since the last call.
    QString takeResults()
    {
        // The value is Python's text form of the list, so callers compare it with strings such as
        // [['path']].
        const QString results = evalPython(QStringLiteral("device_results"));
        runPython(QStringLiteral("device_results.clear()"));
        return results;
    }

    OrvoVirtualDeviceWaits m_waits{QDateTime::fromSecsSinceEpoch(kUpdateSeconds, QTimeZone::utc())};
};

} // namespace

TEST_F(OrvoKavel50ActionsEndToEndTest, AKavel50ExportsUploadsImportsAndTakesAFirmwareUpdate)
{
    // Returning early lets the test pass silently whenever other tests share the process.
    if (!onlyTestOfTheProcess())
        return;
    ASSERT_NO_FATAL_FAILURE(bindResults());
    const QString root = m_dir.filePath(QStringLiteral("KAVEL50"));
    Kavel50Drive drive(root);
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(drive.writeSampleData());
    // The ride that follows workout 40 is what later puts export-40.wrk into the upload package.
    ASSERT_TRUE(drive.writeRideFollowing(40));
    m_platform->plugDrive(root, QStringLiteral("TarvexKavel50"));
    OrvoDeviceManager manager;
    // Every row of the table is registered, not only the Kavel50's, so the manager must pick the
    // right client type for the plugged drive.
    for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows())
        manager.registerDevice(row.info, false);
    ASSERT_TRUE(manager.start());
    // dynamic_cast yields null if the manager chose another client type, which the next assertion
    // catches.
    auto *client = dynamic_cast<OrvoKavel50CR *>(manager.currentClient());
    ASSERT_NE(client, nullptr);

    // Action 17: the rides as GPX files in the chosen folder.
    const QString folder = m_dir.filePath(QStringLiteral("rides"));
    ASSERT_TRUE(client->exportTrack(folder));
    ASSERT_TRUE(waitIdle(*client));
    EXPECT_FALSE(client->error());
    const QString exported = takeResults();
    // Expects one result that is a list of two GPX paths in the folder, each with a 14-digit name;
    // the folder is regex-escaped because a temporary path may hold metacharacters.
    const QRegularExpression rideName(
        QStringLiteral("^\\[\\['%1/\\d{14}\\.gpx', '%1/\\d{14}\\.gpx'\\]\\]$").arg(QRegularExpression::escape(folder)));
    EXPECT_TRUE(rideName.match(exported).hasMatch()) << exported.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    // This check follows every action, so a handle the client leaves open on the drive fails the
    // step that left it.
    EXPECT_TRUE(noFileOpenBelow(root));

    // Action 18: the upload package with the rides, the workout one of them followed and the logs.
    ASSERT_TRUE(client->makeUploadZip());
    ASSERT_TRUE(waitIdle(*client));
    EXPECT_FALSE(client->error());
    // The package is written to the environment's temporary folder under its upload file name, and
    // that path is the single result handed to Python.
    const QString zip = OrvoEnv::instance()->tmpDir() + QLatin1Char('/') + OrvoEnv::instance()->uploadFileName();
    EXPECT_EQ(takeResults(), QStringLiteral("[['%1']]").arg(zip));
    const QStringList entries = zipEntries(zip);
    // Two ride entries, the followed workout and flash.dat must all be in the archive.
    EXPECT_EQ(entries.filter(QRegularExpression(QStringLiteral("^\\d{14}\\.krm$"))).size(), 2)
        << entries.join(u' ').toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("export-40.wrk"))) << entries.join(u' ').toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("flash.dat")));
    EXPECT_TRUE(noFileOpenBelow(root));

    // Action 19: a shared route becomes one of the user's own, the workout is stored.
    const QString share = m_dir.filePath(QStringLiteral("share.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(share, Kavel50Drive::sharePackage()));
    ASSERT_TRUE(client->importDownloadZip(share));
    ASSERT_TRUE(waitIdle(*client));
    EXPECT_FALSE(client->error());
    // database().path maps a device path to its file on the emulated drive, read here with the
    // sqlite3 tool rather than the code under test.
    const QString routeDb = drive.database().path(QStringLiteral("/data/route/route.dat"));
    EXPECT_EQ(sqliteAnswer(routeDb, QStringLiteral("select RouteType from Route where Title='Shared loop'")),
              QStringLiteral("1"));
    EXPECT_EQ(sqliteAnswer(routeDb, QStringLiteral("select name from Workout where wid=9")),
              QStringLiteral("Shared intervals"));
    EXPECT_TRUE(noFileOpenBelow(root));

    // A firmware update through the wrapper leaves the order the device acts on.
    const QString firmware = m_dir.filePath(QStringLiteral("Total.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(firmware, FixtureZip::storedArchive({{"Vorna.bin", "image"}, {"CKS.TXT", "sum"}})));
    // The wrapper finds its client through this hook, so new_OrvoClient must return the manager's
    // current client.
    OrvoControllerHooks::setCurrentClientHook([&manager] { return manager.currentClient(); });
    OrvoClientWrapper wrapper;
    ASSERT_EQ(wrapper.new_OrvoClient(), client);
    // A return of 0 means the wrapper accepted the update; the work itself is then awaited like
    // any other action.
    ASSERT_EQ(wrapper.updateDevice(client, QStringLiteral("Total"), firmware, QString()), 0);
    ASSERT_TRUE(waitIdle(*client));
    EXPECT_FALSE(client->error());
    // Update.ini must match the stored expected file byte for byte, and the updating@@!.ini marker
    // must be gone afterwards.
    EXPECT_EQ(OrvoTest::readFile(drive.path(QStringLiteral("/Update.ini"))),
              OrvoTest::readFile(OrvoTest::dataPath(QStringLiteral("devices/fs/Update.ini"))));
    EXPECT_FALSE(QFileInfo::exists(drive.path(QStringLiteral("/updating@@!.ini"))));
}

TEST_F(OrvoKavel50EndToEndTest, AKavel50DriveIsServedListedAndItsProfileWritten)
{
    const QString root = m_dir.filePath(QStringLiteral("KAVEL50"));
    Kavel50Drive drive(root);
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(drive.writeSampleData());
    // Seeds the two settings files that writeProfile later changes: the training file holds the
    // user name and the core file holds the unit system.
    ASSERT_TRUE(drive.writeSettings(QStringLiteral("/morvia/applications/training/user_settings.xml"),
                                    {{QStringLiteral("User Name"), QStringLiteral("aiko")}}));
    ASSERT_TRUE(drive.writeSettings(QStringLiteral("/morvia/applications/core/user_settings.xml"),
                                    {{QStringLiteral("unit system"), QStringLiteral("0")}}));
    m_platform->plugDrive(root, QStringLiteral("TarvexKavel50"));

    OrvoDeviceManager manager;
    for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows())
        manager.registerDevice(row.info, false);
    ASSERT_TRUE(manager.start());
    auto *client = dynamic_cast<OrvoKavel50CR *>(manager.currentClient());
    ASSERT_NE(client, nullptr);
    QString text;
    ASSERT_TRUE(client->getName(text));
    EXPECT_EQ(text, QStringLiteral("Kavel50"));
    ASSERT_TRUE(client->getUUID(text));
    EXPECT_EQ(text, Kavel50Drive::Identity().uuid);
    EXPECT_TRUE(noFileOpenBelow(root));

    const QString list = m_dir.filePath(QStringLiteral("datalist.xml"));
    // Only the first of the three arguments is filled in; the list is written to that file.
    ASSERT_TRUE(client->getShareDataList({list, QString(), QString()}));
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());
    EXPECT_TRUE(noFileOpenBelow(root));
    const QByteArray xml = OrvoTest::readFile(list);
    EXPECT_TRUE(xml.contains("PersonalData")) << xml.toStdString();
    for (const char *name : {"Cafe", "River loop", "Morning ride", "Recovery"})
        EXPECT_TRUE(xml.contains(name)) << name;
    // xmllint --noout exits with 0 only when the file is well-formed XML.
    EXPECT_EQ(QProcess::execute(QStringLiteral("xmllint"), {QStringLiteral("--noout"), list}), 0);

    const DeviceDbTree::Ride ride = DeviceDbTree::sampleRide();
    // The ride's trace files are named after its key, with -GPS.dat and -TRN.dat suffixes, in the
    // trace log folder.
    const QString rideBase = drive.traceLogDir() + QLatin1Char('/') + QString::number(ride.key);
    // Checking that the file exists before the delete lets the absence checks below prove that the
    // delete removed it.
    ASSERT_TRUE(QFileInfo::exists(rideBase + QStringLiteral("-GPS.dat")));
    OrvoControllerHooks::setCurrentClientHook([&manager] { return manager.currentClient(); });
    OrvoClientWrapper wrapper;
    ASSERT_EQ(wrapper.new_OrvoClient(), client);
    QVector<OrvoClientData> rides;
    client->getTracks(rides);
    // The sample ride is found by its title among the tracks the client lists.
    const auto sample = std::find_if(rides.cbegin(), rides.cend(), [&](const auto &r) { return r.name == ride.title; });
    ASSERT_NE(sample, rides.cend());
    // Deleting through the wrapper must remove the ride's TraceLog rows and both of its trace
    // files.
    EXPECT_TRUE(wrapper.deleteHistory(client, {sample->identity()}));
    OrvoControllerHooks::setCurrentClientHook({});
    // 0 rather than -1 shows that the database opened and the query ran.
    EXPECT_EQ(rideRows(drive.database().path(QStringLiteral("/data/route/route.dat")), ride.key), 0);
    EXPECT_FALSE(QFileInfo::exists(rideBase + QStringLiteral("-GPS.dat")));
    EXPECT_FALSE(QFileInfo::exists(rideBase + QStringLiteral("-TRN.dat")));
    EXPECT_TRUE(noFileOpenBelow(root));

    const QString profile = m_dir.filePath(QStringLiteral("profile.xml"));
    // Dst Unit Imperial must come out as unit system 1 in the core settings, while User Name goes
    // to the training settings.
    ASSERT_TRUE(OrvoTest::writeFile(profile, "<settings><property name=\"User Name\" value=\"kenji\"/>"
                                             "<property name=\"Dst Unit\" value=\"Imperial\"/></settings>"));
    ASSERT_TRUE(client->writeProfile(profile));
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());
    EXPECT_TRUE(noFileOpenBelow(root));
    EXPECT_EQ(readXml(drive.path(QStringLiteral("/morvia/applications/training/user_settings.xml")))
                  .value(QStringLiteral("User Name")),
              QStringLiteral("kenji"));
    EXPECT_EQ(readXml(drive.path(QStringLiteral("/morvia/applications/core/user_settings.xml")))
                  .value(QStringLiteral("unit system")),
              QStringLiteral("1"));

    const QString read = m_dir.filePath(QStringLiteral("read.xml"));
    // Reading the profile back must turn unit system into Dst Unit again, closing the round trip.
    ASSERT_TRUE(client->readProfile(read));
    ASSERT_TRUE(waitIdle(*client));
    ASSERT_FALSE(client->error());
    EXPECT_TRUE(noFileOpenBelow(root));
    const QMap<QString, QString> back = readXml(read);
    EXPECT_EQ(back.value(QStringLiteral("User Name")), QStringLiteral("kenji"));
    EXPECT_EQ(back.value(QStringLiteral("Dst Unit")), QStringLiteral("Imperial"));
}
