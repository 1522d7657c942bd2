/*
 * Runs the web application's script over each demo device family in turn, on the demo folder
 * served as the daemon serves it, and checks the script's JSON report. SetUp starts the serving
 * with the Kavel50 entry and loads the script once. For each family, the test writes the entry's
 * name into the folder's "plugged" file to swap the served device. exercise then writes the share
 * package and profile beside the folder, calls start() and polls look() from the Qt event loop
 * until it answers True. The report's tracks, exported files, upload zip, imported item and
 * profile read back are then checked against the folder, xmllint, unzip and a freshly read
 * listing.
 */
#include "AppTestSupport.h"
#include "DemoDevicesFolder.h"
#include "DemoDevicesServed.h"
#include "FixtureZip.h"
#include "Kavel50Drive.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"

#include "app/OrvoControllerHooks.h"
#include "device/OrvoClient.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "emulator/OrvoEmulatedPlugControl.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace AppTest;

namespace {

// The web application's way through a device: wait until the device of the model is served,
// then list, export, build the upload package, import a share package, write the profile, write
// a flash device back and read the profile. Results reach the one callback registered first.
// Every wait returns at once to the loop that called it, which looks again later: nothing blocks
// while it holds the interpreter.
const char *const kScript = R"(
import json
import orvo

demo = {}

def on_result(result):
    demo['results'].append([str(item) for item in result])

def wait_until(ready):
    while not ready():
        yield

def act(name, start):
    count = len(demo['results'])
    if not start(on_result):
        raise RuntimeError(name + ' did not start')
    yield from wait_until(lambda: len(demo['results']) > count)
    demo['steps'][name] = demo['results'][count]

def exercise(model, folder, share, profile_in, profile_out, flash):
    yield from wait_until(lambda: orvo.OrvoClient().getName() == model)
    client = orvo.OrvoClient()
    demo['tracks'] = [track.getName() for track in client.getTracks()]
    yield from act('export', lambda done: client.asyncExportTrack(folder, done))
    yield from act('upload', lambda done: client.asyncPrepareUploadData(done))
    yield from act('import', lambda done: client.asyncImportDownloadZip(share, done))
    yield from act('write profile', lambda done: client.asyncWriteDeviceProfile(profile_in, done))
    if flash:
        yield from act('finalize', lambda done: client.asyncFinalize(done))
    yield from act('read profile', lambda done: client.asyncReadDeviceProfile(profile_out, done))

def start(*arguments):
    demo.clear()
    demo.update(results=[], steps={}, tracks=[], error='', done=False)
    demo['steps_left'] = exercise(*arguments)

# One look: takes the next step when it is ready and returns at once; True when all is done.
def look():
    if demo['done']:
        return True
    try:
        next(demo['steps_left'])
        return False
    except StopIteration:
        pass
    except Exception as error:
        demo['error'] = repr(error)
    demo['done'] = True
    return True

def report():
    return json.dumps({key: value for key, value in demo.items() if key != 'steps_left'})
)";

// Sets the metric weight to 64; the test later checks that the profile read back holds 64 while
// the demo device's own weight is something else.
const QByteArray kProfile = "<settings><property name=\"User Weight.Metric\" value=\"64\"/>"
                            "<property name=\"Sys-langCode\" value=\"eng\"/></settings>";

// What each family takes in and lists afterwards.
struct Family
{
    // The demo folder entry, whose name plugged into the folder's "plugged" file selects the
    // served device.
    QString entry;
    // When true, the script also runs finalize, and listed() reads the items through a new client
    // over the flash device instead of the current one.
    bool flash;
    // Written to "<base>-share.zip" and passed to the script's import step.
    QByteArray share;
    // The route or workout the share package adds, and whether it is a route.
    QString imported;
    // Picks getRoutes over getWorkouts in listed().
    bool route;
};

// Four families: the Kavel50 takes the drive's own share package; the Kavel40 and Kavel35 take the
// same route document stored under different member names, one with an upper-case suffix; the
// Kavel21 takes a workout stored in a subfolder.
std::vector<Family> families()
{
    const QByteArray krm = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<gpx xmlns=\"http://www.tarvex.com/xmlschemas/KRM/2/2\" creator=\"Tarvex\" "
                           "version=\"2.2.0.3\">\n<metadata><name>River path</name>"
                           "<extensions><sharetype>1</sharetype></extensions></metadata>\n"
                           "<rte><rtept lat=\"35.0\" lon=\"139.0\"/><rtept lat=\"35.01\" lon=\"139.0\"/></rte>\n"
                           "<trk><trkseg><trkpt lat=\"35.0\" lon=\"139.0\"/><trkpt lat=\"35.01\" lon=\"139.0\"/>"
                           "</trkseg></trk>\n</gpx>\n";
    const QByteArray wrk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<trncrs xmlns=\"http://www.tarvex.com/xmlschemas/WRK/1/3\" creator=\"tarvex\" "
                           "version=\"1.3.0.9\">\n"
                           "  <wrk id=\"1704067200\" type=\"2\" subtype=\"3\">\n"
                           "    <acttype>1</acttype>\n"
                           "    <name>\\eng|Threshold</name>\n"
                           "  </wrk>\n"
                           "</trncrs>\n";
    return {
        {DemoDevicesFolder::kKavel50, false, Kavel50Drive::sharePackage(), QStringLiteral("Shared loop"), true},
        {DemoDevicesFolder::kKavel40, true, FixtureZip::storedArchive({{"River.krm", krm}}),
         QStringLiteral("River path"), true},
        {DemoDevicesFolder::kKavel35, true, FixtureZip::storedArchive({{"route.KRM", krm}}),
         QStringLiteral("River path"), true},
        {DemoDevicesFolder::kKavel21, false, FixtureZip::storedArchive({{"plans/threshold.wrk", wrk}}),
         QStringLiteral("Threshold"), false},
    };
}

// Wraps the text in single quotes without escaping, so the text must hold no quote or backslash to
// reach Python as it is.
QString pythonText(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Formats in UTC with a trailing Z, so 0 gives "1970-01-01T00:00:00Z", the form the exported files
// are searched for.
QString utcText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
}

// A value that is no array gives an empty list; an element that is no string becomes an empty
// string.
QStringList texts(const QJsonValue &list)
{
    QStringList values;
    for (const QJsonValue &value : list.toArray())
        values.append(value.toString());
    return values;
}

QStringList names(const QVector<OrvoClientData> &items)
{
    QStringList found;
    found.reserve(items.size());
    for (const OrvoClientData &item : items)
        found.append(item.name);
    return found;
}

// The demo folder served as the daemon serves it, with the web application's script.
class OrvoDemoDevicesEndToEndTest : public ::testing::Test
{
protected:
    // The serving must start before the hook is set, since the hook hands the script the daemon's
    // current client.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_served.start(DemoDevicesFolder::kKavel50, error)) << error.toStdString();
        OrvoControllerHooks::setCurrentClientHook([this] { return m_served.daemon().currentClient(); });
        // Defines the script's functions and its shared state once; each exercise() resets that
        // state through start().
        runPython(QString::fromUtf8(kScript));
    }
    void TearDown() override
    {
        // The hook is cleared before the daemon stops, so that nothing reaches the client being
        // torn down.
        OrvoControllerHooks::setCurrentClientHook({});
        m_served.stop();
    }

    void plug(const QString &entry)
    {
        // The trailing newline ends the entry's line in the file the served folder reads.
        ASSERT_TRUE(OrvoTest::writeFile(m_served.folder() + QStringLiteral("/plugged"), entry.toUtf8() + '\n'));
    }

    // Runs the script over the device of the entry; its report, or an empty object.
    QJsonObject exercise(const Family &family)
    {
        // base serves both as the export folder the script is given and as the prefix of the input
        // and output files.
        const QString base = m_served.dir().filePath(family.entry);
        const QString share = base + QStringLiteral("-share.zip");
        const QString profileIn = base + QStringLiteral("-profile-in.xml");
        if (!QDir().mkpath(base) || !OrvoTest::writeFile(share, family.share) ||
            !OrvoTest::writeFile(profileIn, kProfile)) {
            ADD_FAILURE() << "no input files";
            return {};
        }
        // The arguments follow exercise()'s order: model, export folder, share package, profile
        // in, profile out, flash.
        runPython(QStringLiteral("start(%1, %2, %3, %4, %5, %6)")
                      .arg(pythonText(DemoDevicesFolder::device(family.entry).model), pythonText(base),
                           pythonText(share), pythonText(profileIn), pythonText(base + QStringLiteral("-profile.xml")),
                           family.flash ? QStringLiteral("True") : QStringLiteral("False")));
        // Each look() takes at most one step and returns; qWaitFor runs the event loop between
        // looks, which lets the asynchronous callbacks append their results.
        const bool done = QTest::qWaitFor([] { return evalPython(QStringLiteral("look()")) == QLatin1String("True"); },
                                          OrvoTest::kPatienceMs);
        // Read even when the wait timed out, so the steps already done still show in the failures.
        const QJsonObject report = QJsonDocument::fromJson(evalPython(QStringLiteral("report()")).toUtf8()).object();
        EXPECT_TRUE(done) << "the script is still waiting";
        EXPECT_EQ(report.value(QStringLiteral("error")).toString(), QString());
        return report;
    }

    // The routes or the workouts of the device, read afresh: for a flash device by a new client
    // over the emulator's image, which holds what the finalize wrote.
    QStringList listed(const Family &family)
    {
        OrvoClient *current = m_served.daemon().currentClient();
        std::unique_ptr<OrvoClient> fresh;
        // The finalize wrote into the emulator's image, so a new client is made from the first
        // SCSI service that matches the manager's device types; the factory takes that service
        // over.
        if (family.flash) {
            OrvoPlatformInterface::DeviceServices services =
                OrvoPlatform().findSCSIDevices(m_served.daemon().deviceManager()->deviceTypes());
            // The texts returned here make the contains() check fail and name the cause in its
            // message.
            if (services.empty())
                return {QStringLiteral("<no flash device>")};
            const OrvoDeviceInfo::Factory factory = services.front()->deviceInfo()->factory;
            fresh = factory(std::move(services.front()));
            if (!fresh)
                return {QStringLiteral("<no fresh client>")};
            current = fresh.get();
        }
        QVector<OrvoClientData> items;
        if (family.route)
            current->getRoutes(items);
        else
            current->getWorkouts(items);
        return names(items);
    }

    DemoDevicesServed m_served;
};

} // namespace

// The script's callback takes the results only as the first one bound in the process.
TEST_F(OrvoDemoDevicesEndToEndTest, EachFamilyIsServedInTurnThroughTheWebApplicationsNames)
{
    // The test returns at once, passing, unless onlyTestOfTheProcess() holds, because of the
    // callback rule stated above.
    if (!onlyTestOfTheProcess())
        return;
    // The families' clients must be registered before the first plug, or the script's wait for the
    // model would time out.
    ASSERT_TRUE(m_served.daemon().registerDevices(true));
    for (const Family &family : families()) {
        SCOPED_TRACE(family.entry.toStdString());
        const DemoDevicesFolder::Device demo = DemoDevicesFolder::device(family.entry);
        plug(family.entry);
        const QJsonObject report = exercise(family);
        const QJsonObject steps = report.value(QStringLiteral("steps")).toObject();

        // Both lists are sorted so that only the set of ride names is compared, not the order they
        // are listed in.
        QStringList tracks = texts(report.value(QStringLiteral("tracks")));
        QStringList rides = DemoDevicesFolder::rideNames(family.entry);
        tracks.sort();
        rides.sort();
        EXPECT_EQ(tracks, rides);

        // The contents of every exported .gpx or .krm file, each of which xmllint must also
        // accept, are joined; each demo ride's start time in UTC text must then appear somewhere
        // in them.
        QByteArray gpx;
        for (const QString &file : texts(steps.value(QStringLiteral("export")))) {
            if (!file.endsWith(QLatin1String(".gpx"), Qt::CaseInsensitive) &&
                !file.endsWith(QLatin1String(".krm"), Qt::CaseInsensitive))
                continue;
            const ProcessResult lint = runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
            EXPECT_EQ(lint.exitCode, 0) << file.toStdString();
            gpx += OrvoTest::readFile(file);
        }
        for (const DemoDevicesFolder::Ride &ride : demo.rides)
            EXPECT_TRUE(gpx.contains(utcText(ride.startTime).toLatin1())) << ride.name.toStdString();

        // The list starts with the share package written as input, so exactly one zip among the
        // upload results gives a size of 2, and unzip must list both.
        QStringList zips = {m_served.dir().filePath(family.entry) + QStringLiteral("-share.zip")};
        for (const QString &file : texts(steps.value(QStringLiteral("upload")))) {
            if (file.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
                zips.append(file);
        }
        EXPECT_EQ(zips.size(), 2) << "the upload package is a zip";
        for (const QString &zip : std::as_const(zips))
            EXPECT_EQ(runProcess(QStringLiteral("unzip"), {QStringLiteral("-l"), zip}).exitCode, 0)
                << zip.toStdString();

        // listed() is called a second time only to build the failure message.
        EXPECT_TRUE(listed(family).contains(family.imported)) << listed(family).join(u',').toStdString();
        const QByteArray profile =
            OrvoTest::readFile(m_served.dir().filePath(family.entry) + QStringLiteral("-profile.xml"));
        EXPECT_TRUE(profile.contains("name=\"User Weight.Metric\" value=\"64\"")) << profile.toStdString();
        // This guards the check above: the demo device's own weight differs, so 64 can only come
        // from the profile the script wrote.
        EXPECT_NE(demo.weight, QStringLiteral("64")) << "the value read back is the one written";
    }
    // The swaps and the flash devices' waits passed on the emulated devices' clock.
    auto *waits = dynamic_cast<OrvoVirtualDeviceWaits *>(m_served.selection().deviceWaits());
    ASSERT_NE(waits, nullptr);
    // The wait object counts time on the emulated devices' clock rather than wall time; the bound
    // is six times kHandlingMs.
    EXPECT_GE(waits->sleptMilliseconds(), 3 * 2 * OrvoEmulatedPlugControl::kHandlingMs);
}
