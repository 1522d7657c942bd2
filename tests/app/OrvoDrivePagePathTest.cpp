#include "AppTestSupport.h"
#include "FixtureZip.h"
#include "GalFolderBuilder.h"
#include "Kavel50Drive.h"
#include "OrvoClientListing.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"

#include "app/OrvoControllerHooks.h"
#include "app/OrvoDaemon.h"
#include "app/OrvoDeviceTypeTable.h"
#include "device/OrvoDeviceFactory.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/fs/OrvoKavel50CR.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"
#include "env/OrvoZipUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

using namespace AppTest;

namespace {

QString url(const QString &path)
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(listenPort()).arg(path);
}

// The page, asked with the patience given.
QString pageAsItIs(int seconds)
{
    const ProcessResult result =
        runProcess(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                                       QString::number(seconds), url("/")} +
                                               tokenArguments());
    EXPECT_EQ(result.exitCode, 0) << "the page did not answer within " << seconds << " s";
    return QString::fromUtf8(result.output);
}

// The page once it holds the rides of the drive as it is now, which the drive lists on its own
// thread; each answer with the patience given.
QString page(int seconds = 30)
{
    QString shown;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            shown = pageAsItIs(seconds);
            return !shown.contains(QStringLiteral("<p id=\"rides\" class=\"listing\">"));
        },
        OrvoTest::kPatienceMs))
        << "the rides were not listed";
    return shown;
}

// The values of the hidden fields and choices of the page's form id: the device it names, the
// key by which it acts once, and the rides it offers.
QStringList formFields(const QString &shown, const QString &id)
{
    const qsizetype at = shown.indexOf(QStringLiteral("<form id=\"%1\"").arg(id));
    const QString form = shown.mid(at, shown.indexOf(QStringLiteral("</form>"), at) - at);
    static const QRegularExpression input(QStringLiteral("<input type=\"(?:hidden|checkbox)\" name=\"([^\"]*)\" "
                                                         "value=\"([^\"]*)\">"));
    QStringList fields;
    for (QRegularExpressionMatchIterator it = input.globalMatch(form); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        fields << match.captured(1) + QLatin1Char('=') + match.captured(2);
    }
    return fields;
}

// The rides the page lists.
QString ridesListed(const QString &shown)
{
    const qsizetype at = shown.indexOf(QStringLiteral("<ul id=\"rides\">"));
    return at < 0 ? QString() : shown.mid(at, shown.indexOf(QStringLiteral("</ul>"), at) - at);
}

// Posts the form fields ("name=value") and answers the page sent back.
QString postForPage(const QString &path, const QStringList &fields)
{
    QStringList arguments = {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("30"),
                             QStringLiteral("-X"), QStringLiteral("POST")};
    for (const QString &field : fields)
        arguments << QStringLiteral("--data-urlencode") << field;
    return QString::fromUtf8(runProcess(QStringLiteral("curl"), arguments << tokenArguments() << url(path)).output);
}

// Posts the form fields ("name=value") and answers the HTTP status.
QString post(const QString &path, const QStringList &fields)
{
    QStringList arguments = {QStringLiteral("-s"), QStringLiteral("-o"),           QStringLiteral("/dev/null"),
                             QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("--max-time"),
                             QStringLiteral("30"), QStringLiteral("-X"),           QStringLiteral("POST")};
    for (const QString &field : fields)
        arguments << QStringLiteral("--data-urlencode") << field;
    return QString::fromUtf8(runProcess(QStringLiteral("curl"), arguments << tokenArguments() << url(path)).output);
}

// The progress of the running action as the page's script asks for it.
double progress()
{
    return QJsonDocument::fromJson(
               runProcess(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), url("/state")} + tokenArguments())
                   .output)
        .object()
        .value(QStringLiteral("progress"))
        .toDouble();
}

// Enough items for an action to pass every progress gate (ProgressGates) strictly between its
// start and its end.
constexpr int kItems = 6;

// A share package of kItems routes.
QList<FixtureZip::Entry> routes()
{
    return Kavel50Drive::shareRoutes(kItems);
}

// kItems rides, a day apart.
QList<DeviceDbTree::Ride> rides()
{
    QList<DeviceDbTree::Ride> rides;
    DeviceDbTree::Ride ride = DeviceDbTree::sampleRide();
    for (int number = 0; number < kItems; ++number) {
        ride.key = 1357000000 + number * 86400;
        ride.startTime = ride.key;
        ride.endTime = ride.key + 3000;
        rides.append(ride);
    }
    return rides;
}

// Gates at the first steps of a Kavel50 action's progress: the action waits at a closed one
// until the test opens it, and the test looks at the page meanwhile. The call gate holds the
// log export at its flash dump and the launcher update before its first write.
struct ProgressGates
{
    // The next action waits at each of its first steps, and passes the call gate.
    void holdAtSteps() { hold(false); }
    // The next action waits at the call gate, and passes its steps.
    void holdAtCall() { hold(true); }
    void open()
    {
        call.open();
        for (OrvoTest::Gate &gate : steps)
            gate.open();
    }

    std::array<OrvoTest::Gate, 3> steps;
    std::atomic<int> passed{0};
    OrvoTest::Gate call;

private:
    void hold(bool atCall)
    {
        passed = 0;
        atCall ? call.close() : call.open();
        for (OrvoTest::Gate &gate : steps)
            atCall ? gate.open() : gate.close();
    }
};

// The Kavel50's client as the device-type table makes it, whose actions pass the installed
// gates at their steps strictly between start and end.
class GatedKavel50 : public OrvoKavel50CR
{
public:
    void setProgress(float value) override
    {
        OrvoKavel50CR::setProgress(value);
        if (s_gates == nullptr || value <= 0 || value >= 1)
            return;
        const int step = s_gates->passed++;
        if (step < int(s_gates->steps.size()))
            s_gates->steps.at(size_t(step)).pass();
    }

    void dumpFlashForLog(const QString &folder, QStringList *files) override
    {
        passCallGate();
        OrvoKavel50CR::dumpFlashForLog(folder, files);
    }

    bool updateLaunchsec(const QString &file) override
    {
        passCallGate();
        return OrvoKavel50CR::updateLaunchsec(file);
    }

    inline static ProgressGates *s_gates = nullptr;

private:
    static void passCallGate()
    {
        if (s_gates != nullptr)
            s_gates->call.pass();
    }
};

// The platform of the emulated drives, whose system keeps a drive from being ejected while
// held is set, as a program that has a file of it open does.
class HoldingPlatform : public OrvoEmulatedPlatform
{
public:
    bool ejectDevice(const QString &drive) override { return !held && OrvoEmulatedPlatform::ejectDevice(drive); }

    bool held = false;
};

// The daemon's controller of the device the test's device manager serves: its log export is the
// daemon's.
class ControllerOfTheManager : public OrvoDaemon
{
public:
    explicit ControllerOfTheManager(const std::unique_ptr<OrvoDeviceManager> &manager)
        : m_served(manager)
    {}

    OrvoClient *currentClient() override { return m_served ? m_served->currentClient() : nullptr; }

private:
    const std::unique_ptr<OrvoDeviceManager> &m_served;
};

// The table's row of the model; a Kavel50's client is a GatedKavel50.
OrvoDeviceInfo row(const char *model)
{
    for (const OrvoDeviceTypeTable::Row &entry : OrvoDeviceTypeTable::rows()) {
        if (entry.info.modelName != QLatin1String(model))
            continue;
        OrvoDeviceInfo info = entry.info;
        if (info.modelName == QLatin1String("Kavel50"))
            info.factory = OrvoDeviceFactory::create<GatedKavel50>;
        return info;
    }
    return {};
}

// The web application serving the emulated drive that the device manager found, as the daemon
// serves it.
class OrvoDrivePagePathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        startPython();
        resetPage();
        GatedKavel50::s_gates = &m_gates;
        OrvoDeviceWaits::install(&m_waits);
        auto platform = m_platform;
        OrvoPlatform::setImplementationFactory([platform] { return platform; });
        OrvoControllerHooks::setCurrentClientHook([this] { return m_manager ? m_manager->currentClient() : nullptr; });
        m_exportRoot = OrvoEnv::instance()->userFolder() + QStringLiteral("/export");
        ASSERT_TRUE(QDir().mkpath(m_exportRoot));
    }
    void TearDown() override
    {
        m_gates.open();
        EXPECT_TRUE(settled());
        OrvoControllerHooks::setExportLogHook({});
        OrvoControllerHooks::setCurrentClientHook({});
        m_manager.reset();
        GatedKavel50::s_gates = nullptr;
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    // Plugs the drive at root, of the model the vendor text names, and waits until the page
    // shows it.
    bool plug(const QString &root, const QString &vendor, const char *model)
    {
        m_platform->plugDrive(root, vendor);
        m_manager = std::make_unique<OrvoDeviceManager>();
        m_manager->registerDevice(row(model), false);
        return m_manager->start() && m_manager->currentClient() != nullptr &&
               page().contains(QStringLiteral("<dd id=\"device\">%1</dd>").arg(QLatin1String(model)));
    }

    // Once the running action waits at its first progress gate, unplugs the Kavel50 at root and
    // plugs the one at nextRoot in its place; true when the page then shows the device of that id.
    bool replacedMidAction(const QString &root, const QString &nextRoot, const QString &nextId)
    {
        if (!m_gates.steps.front().waitEntered() || !m_platform->unplugDrive(root))
            return false;
        m_platform->plugDrive(nextRoot, QStringLiteral("Tarvex  Kavel50"));
        const QString shown = QStringLiteral("<dd id=\"uuid\">%1</dd>").arg(nextId);
        return QTest::qWaitFor([&shown] { return page().contains(shown); }, OrvoTest::kPatienceMs);
    }

    // Waits until the page runs no action.
    static bool settled()
    {
        return QTest::qWaitFor([] { return !page().contains(QStringLiteral("class=\"running\"")); },
                               OrvoTest::kPatienceMs);
    }

    // Exports every ride of the plugged device into the folder of the export folder through the
    // page's form, and answers the page once the export ended; empty when the page did not take
    // the form or the export did not end.
    static QString exported(const QString &folder)
    {
        const QString sent = post(QStringLiteral("/export"), QStringList{QStringLiteral("folder=") + folder} +
                                                                 formFields(page(), QStringLiteral("upload")));
        return sent == QStringLiteral("303") && settled() ? page() : QString();
    }

    ProgressGates m_gates;
    OrvoVirtualDeviceWaits m_waits;
    std::shared_ptr<HoldingPlatform> m_platform = std::make_shared<HoldingPlatform>();
    std::unique_ptr<OrvoDeviceManager> m_manager;
    OrvoTest::OutputDir m_dir;
    QString m_exportRoot;
};

} // namespace

// Two rides of one name, as an automatic title gives them, on a Kavel50 and on a Kavel21: the
// page offers each its own choice, by its identity, and ticking one deletes that ride alone.
TEST_F(OrvoDrivePagePathTest, RidesOfOneNameAreChosenAndDeletedApart)
{
    struct Case
    {
        const char *model;
        QString vendor;
        std::function<bool(const QString &)> write;
        QString name;
    };
    const std::vector<Case> cases = {
        {"Kavel50", QStringLiteral("Tarvex  Kavel50"),
         [](const QString &root) {
             const Kavel50Drive drive(root);
             DeviceDbTree::Ride early = DeviceDbTree::sampleRide();
             DeviceDbTree::Ride late = early;
             late.key = early.key + 86400;
             late.startTime = late.key;
             late.endTime = late.key + 3725;
             return drive.writeIdentity({}) && drive.database().writeRides({early, late}, drive.traceLogDir());
         },
         QStringLiteral("Morning ride")},
        {"Kavel21", QStringLiteral("TARVEXKavel21"),
         [](const QString &root) {
             const GalFolderBuilder drive(root);
             const auto morning = [](const char *file, quint32 start) {
                 return GalFolderBuilder::Activity{.fileName = QLatin1String(file),
                                                   .name = "Morning",
                                                   .start = start,
                                                   .end = start + 3600,
                                                   .distance = 30500,
                                                   .points = {{start, 35681236, 139767125, 40, 120, 80}}};
             };
             return drive.setDeviceIni(GalFolderBuilder::DeviceIni()) &&
                    drive.addActivity(morning("240131120000.gal", 1706702400)) &&
                    drive.addActivity(morning("240201080000.gal", 1706774400));
         },
         QStringLiteral("Morning")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        const QString root = m_dir.filePath(QLatin1String(c.model));
        ASSERT_TRUE(c.write(root));
        ASSERT_TRUE(plug(root, c.vendor, c.model));
        const QString shown = page();
        EXPECT_EQ(ridesListed(shown).count(QStringLiteral("<span class=\"ride-name\">%1</span>").arg(c.name)), 2)
            << shown.toStdString();
        const QStringList form = formFields(shown, QStringLiteral("delete"));
        const QStringList choices = form.filter(QRegularExpression(QStringLiteral("^ride=")));
        ASSERT_EQ(choices.size(), 2) << shown.toStdString();
        EXPECT_NE(choices.at(0), choices.at(1));

        QStringList sent = form;
        sent.removeAll(choices.at(1));
        ASSERT_EQ(post(QStringLiteral("/delete"), sent), QStringLiteral("303"));
        ASSERT_TRUE(settled());
        const QString after = page();
        EXPECT_TRUE(after.contains(QStringLiteral("<p class=\"done\">Delete rides: done</p>"))) << after.toStdString();
        EXPECT_EQ(ridesListed(after).count(QStringLiteral("<span class=\"ride-name\">%1</span>").arg(c.name)), 1)
            << after.toStdString();
        EXPECT_EQ(formFields(after, QStringLiteral("delete")).filter(QRegularExpression(QStringLiteral("^ride="))),
                  QStringList{choices.at(1)});
        m_manager.reset();
        ASSERT_TRUE(m_platform->unplugDrive(root));
    }
}

// The item of the page's ride list that names the ride, empty when none does; "many" when more
// than one does.
QString rideItem(const QString &shown, const QString &name)
{
    const QString label = QStringLiteral("<span class=\"ride-name\">%1</span>").arg(name.toHtmlEscaped());
    QStringList items;
    for (const QString &item : ridesListed(shown).split(QStringLiteral("<li class=\"ride\">"))) {
        if (item.contains(label))
            items << item;
    }
    return items.size() > 1 ? QStringLiteral("many") : items.value(0);
}

// A Kavel50 gives each ride's times and name from its database as they are there: in
// milliseconds, past any calendar, none or no number, an end before its start, control
// characters in a name. The page answers and lists every ride; a value it cannot show is left
// out, and the ride is listed by what can be shown of it.
TEST_F(OrvoDrivePagePathTest, EveryRideIsListedByWhatThePageCanShowOfIt)
{
    struct Case
    {
        const char *name;
        std::optional<qint64> start;
        std::optional<qint64> end;
        QString title;
        // What the row is given after it was written, as SQL, for what SQL text cannot say.
        QString update;
        // The name as the page shows it, the start and how long the ride lasted; empty where
        // the page leaves them out.
        QString shown;
        QString started;
        QString lasted;
    };
    const std::vector<Case> cases = {
        {"as the device writes it", 1357000000, 1357003725, "Morning", {}, "Morning", "2013-01-01 09:26", "1:02:05"},
        {"times in milliseconds", 1357000000000, 1357003725000, "Milliseconds", {}, "Milliseconds", {}, {}},
        {"a start past the year 9999", 253402300800, 253402304400, "Far", {}, "Far", {}, {}},
        {"the largest times",
         std::numeric_limits<qint64>::max(),
         std::numeric_limits<qint64>::max(),
         "Largest",
         {},
         "Largest",
         {},
         {}},
        {"a start before 1970", -1, 1357003725, "Before", {}, "Before", {}, {}},
        {"no times", std::nullopt, std::nullopt, "Untimed", {}, "Untimed", {}, {}},
        {"times that are no number",
         1357000000,
         1357003725,
         "Wordy",
         "StartTime = 'soon', EndTime = 'later'",
         "Wordy",
         {},
         {}},
        {"an end before its start", 1357400000, 1357300000, "Backwards", {}, "Backwards", "2013-01-06 00:33", {}},
        {"BEL and ESC in its name",
         1357500000,
         1357503600,
         QStringLiteral("Bell\aand\x1b"
                        "escape"),
         {},
         QStringLiteral("Bell\uFFFDand\uFFFDescape"),
         "2013-01-07 04:20",
         "1:00:00"},
        {"NUL in its name", 1357500000, 1357503600, "Night", "Title = 'Night' || char(0) || 'ride'",
         QStringLiteral("Night\uFFFDride"), "2013-01-07 04:20", "1:00:00"},
    };
    const Kavel50Drive drive(m_dir.filePath(QStringLiteral("drive")));
    ASSERT_TRUE(drive.writeIdentity({}));
    QList<DeviceDbTree::Ride> rows;
    QStringList updates;
    for (const Case &c : cases) {
        DeviceDbTree::Ride ride;
        ride.key = 1356000000 + rows.size();
        ride.startTime = c.start;
        ride.endTime = c.end;
        ride.title = c.title;
        rows.append(ride);
        if (!c.update.isEmpty())
            updates << QStringLiteral("UPDATE TraceLog SET %1 WHERE idRoute = %2").arg(c.update).arg(ride.key);
    }
    ASSERT_TRUE(drive.database().writeRides(rows, drive.traceLogDir()));
    ASSERT_TRUE(drive.database().writeDatabase(QStringLiteral("/data/route/route.dat"), updates));
    ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));

    const QString shown = page();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString item = rideItem(shown, c.shown);
        ASSERT_FALSE(item.isEmpty()) << "the ride is not listed: " << shown.toStdString();
        ASSERT_NE(item, QStringLiteral("many"));
        const auto fact = [&item](const char *kind, const QString &text) {
            return text.isEmpty()
                       ? !item.contains(QLatin1String(kind))
                       : item.contains(QStringLiteral("<span class=\"%1\">%2</span>").arg(QLatin1String(kind), text));
        };
        EXPECT_TRUE(fact("ride-start", c.started)) << item.toStdString();
        EXPECT_TRUE(fact("ride-duration", c.lasted)) << item.toStdString();
    }
    m_manager.reset();
    ASSERT_TRUE(m_platform->unplugDrive(drive.root()));
}

// A ride whose name holds NUL or BEL is exported as every other ride: its file holds the name
// without them, as an XML file can, and the export is done.
TEST_F(OrvoDrivePagePathTest, RidesWhoseNamesHoldControlCharactersAreExported)
{
    const Kavel50Drive drive(m_dir.filePath(QStringLiteral("drive")));
    DeviceDbTree::Ride bell = DeviceDbTree::sampleRide();
    bell.title = QStringLiteral("Bell\aride");
    DeviceDbTree::Ride night = DeviceDbTree::sampleRide();
    night.key = bell.key + 86400;
    night.startTime = night.key;
    night.endTime = night.key + 3725;
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(drive.database().writeRides({bell, night}, drive.traceLogDir()));
    ASSERT_TRUE(drive.database().writeDatabase(
        QStringLiteral("/data/route/route.dat"),
        {QStringLiteral("UPDATE TraceLog SET Title = 'Night' || char(0) || ' ride' WHERE idRoute = %1")
             .arg(night.key)}));
    ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));

    const QString shown = exported(QStringLiteral("named"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"done\">Export rides: done</p>"))) << shown.toStdString();
    QStringList names;
    const QDir folder(m_exportRoot + QStringLiteral("/named"));
    for (const QString &file : folder.entryList({QStringLiteral("*.gpx")}, QDir::Files, QDir::Name)) {
        QFile gpx(folder.filePath(file));
        ASSERT_TRUE(gpx.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&gpx);
        // The ride's name is the first element of the metadata, which opens the document.
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("name")) {
                names << xml.readElementText();
                break;
            }
        }
        EXPECT_FALSE(xml.hasError()) << file.toStdString() << ": " << xml.errorString().toStdString();
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Bellride"), QStringLiteral("Night ride")}));
    m_manager.reset();
    ASSERT_TRUE(m_platform->unplugDrive(drive.root()));
}

// A ride the device cannot give (its GPS log is gone) is named in the export's reason by what the
// page lists of it, its name and its start where they can be shown, newest first; the other
// rides are written, and the export is no "done".
TEST_F(OrvoDrivePagePathTest, AnExportNamesEachRideItCouldNotRead)
{
    const Kavel50Drive drive(m_dir.filePath(QStringLiteral("drive")));
    const DeviceDbTree::Ride kept = DeviceDbTree::sampleRide();
    DeviceDbTree::Ride lost = kept;
    lost.key = kept.key + 86400;
    lost.startTime = lost.key;
    lost.endTime = lost.key + 3725;
    lost.title = QStringLiteral("Lost");
    lost.gpsLog.clear();
    DeviceDbTree::Ride far = lost;
    far.key = lost.key + 86400;
    far.startTime = qint64(far.key) * 1000;
    far.endTime = far.startTime;
    far.title = QStringLiteral("Far\aaway");
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(drive.database().writeRides({kept, lost, far}, drive.traceLogDir()));
    ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));

    const QString shown = exported(QStringLiteral("rides"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"failed\">Export rides: failed</p>"))) << shown.toStdString();
    const QString folder = m_exportRoot + QStringLiteral("/rides");
    const QString reason = QStringLiteral("Not every ride was exported: &quot;Far\uFFFDaway&quot;, &quot;Lost&quot; "
                                          "of 2013-01-02 09:26 could not be read from the device; the others were "
                                          "written to %1.")
                               .arg(folder);
    EXPECT_TRUE(shown.contains(reason)) << shown.toStdString();
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.gpx")}, QDir::Files),
              QStringList{QStringLiteral("20130101002640.gpx")});
    m_manager.reset();
    ASSERT_TRUE(m_platform->unplugDrive(drive.root()));
}

// The actions of a Kavel50 that take the drive seconds (an import, an upload package, an export,
// the deletion of every ride, the log export, the launcher update) show their progress moving,
// item by item, as the page's script asks for it; the page answers while the action waits
// between two items.
TEST_F(OrvoDrivePagePathTest, AKavel50sLongActionsShowMovingProgressWhileThePageAnswers)
{
    ASSERT_TRUE(OrvoTest::writeFile(m_exportRoot + QStringLiteral("/routes.zip"), FixtureZip::storedArchive(routes())));
    QList<FixtureZip::Entry> launcherFiles;
    for (int number = 0; number < kItems; ++number)
        launcherFiles.append({"launcher" + QByteArray::number(number) + ".bin", "launcher"});
    ASSERT_TRUE(
        OrvoTest::writeFile(m_exportRoot + QStringLiteral("/launcher.zip"), FixtureZip::storedArchive(launcherFiles)));
    ControllerOfTheManager controller(m_manager);
    OrvoControllerHooks::setExportLogHook(
        [&controller](const QString &dest, QString &error) { return controller.exportLog(dest, error); });

    struct Case
    {
        const char *name;
        std::function<bool(const Kavel50Drive &)> write;
        QString path;
        QStringList fields;
        QString done;
    };
    const std::vector<Case> cases = {
        {"share import",
         [](const Kavel50Drive &drive) { return drive.writeSampleData(); },
         QStringLiteral("/import"),
         {QStringLiteral("package=routes.zip")},
         QStringLiteral("<p class=\"done\">Share import: done</p>")},
        {"upload package",
         [](const Kavel50Drive &drive) { return drive.database().writeRides(rides(), drive.traceLogDir()); },
         QStringLiteral("/upload"),
         {},
         QStringLiteral("<p class=\"done\">Upload package: done</p>")},
        {"export",
         [](const Kavel50Drive &drive) { return drive.database().writeRides(rides(), drive.traceLogDir()); },
         QStringLiteral("/export"),
         {QStringLiteral("folder=long")},
         QStringLiteral("<p class=\"done\">Export rides: done</p>")},
        {"deletion of every ride",
         [](const Kavel50Drive &drive) { return drive.database().writeRides(rides(), drive.traceLogDir()); },
         QStringLiteral("/delete_history"),
         {QStringLiteral("confirmed=yes")},
         QStringLiteral("<p class=\"done\">Delete every ride: done</p>")},
        {"log export",
         [](const Kavel50Drive &drive) { return drive.writeSampleData(); },
         QStringLiteral("/log"),
         {QStringLiteral("log=moving.zip")},
         QStringLiteral("<p class=\"done\">Export log: done</p>")},
        {"launcher update",
         [](const Kavel50Drive &drive) { return drive.writeSampleData(); },
         QStringLiteral("/update"),
         {QStringLiteral("component=LaunchSEC"), QStringLiteral("update=launcher.zip"),
          QStringLiteral("confirmed=yes")},
         QStringLiteral("<p class=\"done\">Update Launcher: done</p>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Kavel50Drive drive(m_dir.filePath(QLatin1String(c.name)));
        ASSERT_TRUE(drive.writeIdentity({}));
        ASSERT_TRUE(c.write(drive));
        ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));
        m_gates.holdAtSteps();
        ASSERT_EQ(post(c.path, c.fields + formFields(page(), QStringLiteral("upload"))), QStringLiteral("303"));
        // The shares of the work done that the page showed while the action waited.
        std::set<double> seen;
        for (OrvoTest::Gate &gate : m_gates.steps) {
            ASSERT_TRUE(gate.waitEntered());
            const double now = progress();
            EXPECT_TRUE(now > 0 && now < 1) << now;
            seen.insert(now);
            const QString shown = pageAsItIs(30);
            EXPECT_TRUE(shown.contains(QStringLiteral("class=\"running\""))) << shown.toStdString();
            gate.open();
        }
        EXPECT_EQ(seen.size(), m_gates.steps.size()) << "the progress did not move";
        ASSERT_TRUE(settled());
        const QString shown = page();
        EXPECT_TRUE(shown.contains(c.done)) << shown.toStdString();
        m_manager.reset();
        ASSERT_TRUE(m_platform->unplugDrive(drive.root()));
    }
}

// Another Kavel50 mounted in the drive's place while every ride is deleted: the deletion stops at
// the next ride and the page shows it failed, with the reason, naming the device it began on and
// how many of its rides went. The drive mounted now keeps every file; the one pulled keeps the
// rides not reached yet.
TEST_F(OrvoDrivePagePathTest, DeletingEveryRideEndsFailedWithItsReasonOnceTheDriveIsAnother)
{
    const Kavel50Drive first(m_dir.filePath(QStringLiteral("drive")));
    ASSERT_TRUE(first.writeIdentity({}));
    ASSERT_TRUE(first.database().writeRides(rides(), first.traceLogDir()));
    ASSERT_TRUE(plug(first.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));
    m_gates.holdAtSteps();
    ASSERT_EQ(post(QStringLiteral("/delete_history"),
                   QStringList{QStringLiteral("confirmed=yes")} + formFields(page(), QStringLiteral("upload"))),
              QStringLiteral("303"));
    // The other drive is made aside and takes the mount point at once, as a drive mounts.
    Kavel50Drive::Identity other;
    other.uuid = QStringLiteral("0901FFFFFFFFFFFF");
    const Kavel50Drive second(m_dir.filePath(QStringLiteral("other")));
    ASSERT_TRUE(second.writeIdentity(other));
    ASSERT_TRUE(second.database().writeRides({DeviceDbTree::sampleRide()}, second.traceLogDir()));
    const QMap<QString, QByteArray> mounted = OrvoTest::filesUnder(second.root());
    ASSERT_TRUE(m_gates.steps.front().waitEntered());
    const QString away = m_dir.filePath(QStringLiteral("pulled"));
    ASSERT_TRUE(QDir().rename(first.root(), away));
    ASSERT_TRUE(QDir().rename(second.root(), first.root()));
    m_gates.open();

    ASSERT_TRUE(settled());
    const QString shown = page();
    const qsizetype at = shown.indexOf(QStringLiteral("<p class=\"failed\">Delete every ride: failed</p>"));
    ASSERT_GE(at, 0) << shown.toStdString();
    EXPECT_TRUE(shown.mid(0, at).endsWith(
        QStringLiteral("<h2 class=\"action-device\">Results of the Kavel50 0901A1B2C3D4E5F6</h2>\n")))
        << shown.toStdString();
    const QString lines = shown.mid(at, shown.indexOf(QStringLiteral("</ul>"), at) - at);
    EXPECT_TRUE(lines.contains(QStringLiteral("<ul>\n<li>The device was unplugged, or another took its place, before "
                                              "the deletion ended.</li>")))
        << lines.toStdString();
    EXPECT_TRUE(OrvoTest::filesUnder(first.root()) == mounted) << "a file of the drive mounted now changed or went";
    EXPECT_FALSE(QDir(away + QLatin1String(Kavel50Drive::kTraceLogPath)).isEmpty(QDir::Files))
        << "the pulled drive lost every ride";
    m_manager.reset();
    OrvoKavel50CR pulled;
    pulled.setDeviceService(
        std::make_unique<OrvoFSDeviceService>(away, row("Kavel50"), away + QStringLiteral("/device.ini")));
    ASSERT_TRUE(pulled.initial());
    const qsizetype left = OrvoTest::listingOf(pulled).rides.size();
    const QString deleted = QStringLiteral("deleted %1 of %2 rides").arg(kItems - left).arg(kItems);
    EXPECT_TRUE(
        lines.contains(QStringLiteral("<li>%1%2</li>")
                           .arg(deleted, left == 0 ? QString() : QStringLiteral("; %1 still on the device").arg(left))))
        << lines.toStdString();
    ASSERT_TRUE(m_platform->unplugDrive(first.root()));
}

// A drive unplugged in the middle of a share import leaves the import to its client, which runs it
// to its own end: the page shows that end, not the unplug. Another drive plugged in its place
// takes no action until then, and the page says why; the import stores nothing in that drive's
// databases and stops, failed, saying what it stored: the pulled drive holds just that. So it
// does when the drive plugged in its place is unplugged too while the import still runs.
TEST_F(OrvoDrivePagePathTest, AnImportWhoseDriveIsUnpluggedShowsItsOwnEnd)
{
    ASSERT_TRUE(OrvoTest::writeFile(m_exportRoot + QStringLiteral("/routes.zip"), FixtureZip::storedArchive(routes())));
    struct Case
    {
        const char *name;
        bool nextUnpluggedToo;
    };
    const Case cases[] = {{"another drive in its place", false}, {"another drive in its place, unplugged too", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Kavel50Drive drive(m_dir.filePath(QLatin1String(c.name) + QStringLiteral(" drive")));
        ASSERT_TRUE(drive.writeIdentity({}));
        ASSERT_TRUE(drive.writeSampleData());
        Kavel50Drive::Identity other;
        other.uuid = QStringLiteral("0901FFFFFFFFFFFF");
        const Kavel50Drive next(m_dir.filePath(QLatin1String(c.name) + QStringLiteral(" next")));
        ASSERT_TRUE(next.writeIdentity(other));
        ASSERT_TRUE(next.writeSampleData());
        ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));
        m_gates.holdAtSteps();
        ASSERT_EQ(post(QStringLiteral("/import"), QStringList{QStringLiteral("package=routes.zip")} +
                                                      formFields(page(), QStringLiteral("upload"))),
                  QStringLiteral("303"));
        ASSERT_TRUE(replacedMidAction(drive.root(), next.root(), other.uuid));
        QString shown = page();
        EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"running\">Share import: running</p>")))
            << shown.toStdString();
        const QString refused = postForPage(QStringLiteral("/upload"), formFields(shown, QStringLiteral("upload")));
        EXPECT_TRUE(
            refused.contains(QStringLiteral("The Kavel50 0901A1B2C3D4E5F6 was unplugged during &quot;Share "
                                            "import&quot;, which its connection still finishes; nothing was done.")))
            << refused.toStdString();
        if (c.nextUnpluggedToo) {
            ASSERT_TRUE(m_platform->unplugDrive(next.root()));
            const QString gone = QStringLiteral("<dd id=\"uuid\">%1</dd>").arg(other.uuid);
            ASSERT_TRUE(QTest::qWaitFor([&gone] { return !pageAsItIs(30).contains(gone); }, OrvoTest::kPatienceMs));
            shown = pageAsItIs(30);
            EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"running\">Share import: running</p>")))
                << shown.toStdString();
        }
        m_gates.open();

        ASSERT_TRUE(settled());
        shown = pageAsItIs(30);
        const qsizetype at = shown.indexOf(QStringLiteral("<p class=\"failed\">Share import: failed</p>"));
        ASSERT_GE(at, 0) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("disconnected"))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("Upload package"))) << "the refused form ran";
        const QString lines = shown.mid(at, shown.indexOf(QStringLiteral("</ul>"), at) - at);
        EXPECT_TRUE(lines.contains(QStringLiteral("<ul>\n<li>The device was unplugged, or another took its place, "
                                                  "before the import ended.</li>")))
            << lines.toStdString();
        static const QRegularExpression stored(QStringLiteral("<li>imported (\\d+) of %1: ").arg(kItems));
        const QRegularExpressionMatch said = stored.match(lines);
        ASSERT_TRUE(said.hasMatch()) << lines.toStdString();
        EXPECT_LT(said.captured(1).toInt(), kItems);
        m_manager.reset();
        OrvoKavel50CR pulled;
        pulled.setDeviceService(std::make_unique<OrvoFSDeviceService>(drive.root(), row("Kavel50"),
                                                                      drive.path(QStringLiteral("/device.ini"))));
        ASSERT_TRUE(pulled.initial());
        EXPECT_EQ(OrvoTest::listingOf(pulled).routes.size(), Kavel50Drive::kRoutes + said.captured(1).toInt());
        OrvoKavel50CR inItsPlace;
        inItsPlace.setDeviceService(std::make_unique<OrvoFSDeviceService>(next.root(), row("Kavel50"),
                                                                          next.path(QStringLiteral("/device.ini"))));
        ASSERT_TRUE(inItsPlace.initial());
        EXPECT_EQ(OrvoTest::listingOf(inItsPlace).routes.size(), Kavel50Drive::kRoutes);
        if (!c.nextUnpluggedToo) {
            ASSERT_TRUE(m_platform->unplugDrive(next.root()));
        }
    }
}

// An export whose drive is unplugged in the middle, with another drive plugged in its place,
// exports no ride of that drive: it ends failed, saying why, and writes nothing into the folder.
TEST_F(OrvoDrivePagePathTest, AnExportWhoseDriveIsUnpluggedTakesNoRideOfTheDriveInItsPlace)
{
    const Kavel50Drive drive(m_dir.filePath(QStringLiteral("drive")));
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(drive.database().writeRides(rides(), drive.traceLogDir()));
    Kavel50Drive::Identity other;
    other.uuid = QStringLiteral("0901FFFFFFFFFFFF");
    const Kavel50Drive next(m_dir.filePath(QStringLiteral("next")));
    DeviceDbTree::Ride itsOwn = DeviceDbTree::sampleRide();
    itsOwn.key = 1500000000;
    itsOwn.startTime = itsOwn.key;
    itsOwn.endTime = itsOwn.key + 600;
    ASSERT_TRUE(next.writeIdentity(other));
    ASSERT_TRUE(next.database().writeRides({itsOwn}, next.traceLogDir()));
    ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));
    m_gates.holdAtSteps();
    ASSERT_EQ(post(QStringLiteral("/export"),
                   QStringList{QStringLiteral("folder=moved")} + formFields(page(), QStringLiteral("upload"))),
              QStringLiteral("303"));
    ASSERT_TRUE(replacedMidAction(drive.root(), next.root(), other.uuid));
    m_gates.open();

    ASSERT_TRUE(settled());
    const QString shown = page();
    const qsizetype at = shown.indexOf(QStringLiteral("<p class=\"failed\">Export rides: failed</p>"));
    ASSERT_GE(at, 0) << shown.toStdString();
    const QString lines = shown.mid(at, shown.indexOf(QStringLiteral("</ul>"), at) - at);
    EXPECT_TRUE(lines.contains(QStringLiteral("<ul>\n<li>The device was unplugged, or another took its place, before "
                                              "its rides were exported.</li>")))
        << lines.toStdString();
    EXPECT_TRUE(QDir(m_exportRoot + QStringLiteral("/moved")).isEmpty()) << lines.toStdString();
    m_manager.reset();
    ASSERT_TRUE(m_platform->unplugDrive(next.root()));
}

// Each failure the page's actions meet on a drive shows, first, the reason the code that failed
// gave, in the words of the device's user: a damaged package, a firmware another device's, an
// update of the application alone that the Kavel21 does not take.
TEST_F(OrvoDrivePagePathTest, EachFailureShowsTheReasonOfItsSite)
{
    ASSERT_TRUE(OrvoTest::writeFile(m_exportRoot + QStringLiteral("/broken.zip"), "PK\x03\x04 cut short"));
    ASSERT_TRUE(OrvoTest::writeFile(m_exportRoot + QStringLiteral("/notes.zip"),
                                    FixtureZip::storedArchive({{"readme.txt", "no firmware here"}})));
    const QString broken = QDir(m_exportRoot).canonicalPath() + QStringLiteral("/broken.zip");
    const QString notes = QDir(m_exportRoot).canonicalPath() + QStringLiteral("/notes.zip");
    struct Case
    {
        const char *name;
        const char *model;
        QString path;
        QStringList fields;
        QString status;
        QString reason;
        // The system keeps the drive from being ejected.
        bool held;
        // A map card beside the drive, which holds a map engine already.
        bool mapCard = false;
    };
    const QString ejectRefused = QStringLiteral("The computer did not let the device go: a program may still be "
                                                "using its files. Close it and eject the device again.");
    const std::vector<Case> cases = {
        {"Kavel50 share import of a damaged package",
         "Kavel50",
         QStringLiteral("/import"),
         {QStringLiteral("package=broken.zip")},
         QStringLiteral("Share import: failed"),
         QStringLiteral("The package %1 could not be unpacked: it is damaged or no zip file.").arg(broken),
         false},
        {"Kavel50 firmware without its image",
         "Kavel50",
         QStringLiteral("/update"),
         {QStringLiteral("component=Total"), QStringLiteral("update=notes.zip"), QStringLiteral("confirmed=yes")},
         QStringLiteral("Update Firmware: failed"),
         QStringLiteral("The package %1 holds no firmware this device takes, or it is damaged; nothing was written.")
             .arg(notes),
         false},
        {"Kavel50 application from a damaged package",
         "Kavel50",
         QStringLiteral("/update"),
         {QStringLiteral("component=DeviceAp"), QStringLiteral("update=broken.zip"), QStringLiteral("confirmed=yes")},
         QStringLiteral("Update Application: failed"),
         QStringLiteral("The package %1 could not be unpacked: it is damaged or no zip file.").arg(broken),
         false},
        {"Kavel21 firmware from a damaged package",
         "Kavel21",
         QStringLiteral("/update"),
         {QStringLiteral("component=Total"), QStringLiteral("update=broken.zip"), QStringLiteral("confirmed=yes")},
         QStringLiteral("Update Firmware: failed"),
         QStringLiteral("The package %1 could not be read: it is damaged or no zip file.").arg(broken),
         false},
        {"Kavel50 map engine without its map card",
         "Kavel50",
         QStringLiteral("/update"),
         {QStringLiteral("component=GPST_ENGINE"), QStringLiteral("update=notes.zip"), QStringLiteral("confirmed=yes")},
         QStringLiteral("Update Map engine: failed"),
         QStringLiteral("No drive of the device took the map engine: its map card is not plugged in; nothing was "
                        "written."),
         false},
        {"Kavel50 map engine from a package that gives no version, beside the map card's engine",
         "Kavel50",
         QStringLiteral("/update"),
         {QStringLiteral("component=GPST_ENGINE"), QStringLiteral("update=notes.zip"), QStringLiteral("confirmed=yes")},
         QStringLiteral("Update Map engine: failed"),
         QStringLiteral("The package %1 does not say which version of the map engine it holds; nothing was written.")
             .arg(notes),
         false,
         true},
        {"Kavel50 launcher from a damaged package",
         "Kavel50",
         QStringLiteral("/update"),
         {QStringLiteral("component=LaunchSEC"), QStringLiteral("update=broken.zip"), QStringLiteral("confirmed=yes")},
         QStringLiteral("Update Launcher: failed"),
         QStringLiteral("The package %1 could not be unpacked: it is damaged or no zip file.").arg(broken),
         false},
        {"Kavel50 eject the system refuses",
         "Kavel50",
         QStringLiteral("/eject"),
         {},
         QStringLiteral("Eject: failed"),
         ejectRefused,
         true},
        {"Kavel21 eject the system refuses",
         "Kavel21",
         QStringLiteral("/eject"),
         {},
         QStringLiteral("Eject: failed"),
         ejectRefused,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = m_dir.filePath(QLatin1String(c.name));
        const bool kavel50 = QLatin1String(c.model) == QLatin1String("Kavel50");
        if (kavel50) {
            const Kavel50Drive drive(root);
            ASSERT_TRUE(drive.writeIdentity({}) && drive.writeSampleData());
        } else {
            ASSERT_TRUE(GalFolderBuilder(root).setDeviceIni(GalFolderBuilder::DeviceIni()));
        }
        ASSERT_TRUE(plug(root, kavel50 ? QStringLiteral("Tarvex  Kavel50") : QStringLiteral("TARVEXKavel21"), c.model));
        m_platform->held = c.held;
        const QString card = root + QStringLiteral(" map card");
        if (c.mapCard) {
            ASSERT_TRUE(OrvoTest::writeFile(card + QStringLiteral("/data/version.ini"), "[General]\nversion=2.0\n"));
            m_platform->plugDrive(card, QStringLiteral("Tarvex  MapCard"), QStringLiteral("KAVEL60MAP"));
        }
        ASSERT_EQ(post(c.path, c.fields + formFields(page(), QStringLiteral("upload"))), QStringLiteral("303"));
        ASSERT_TRUE(settled());
        const QString shown = page();
        const qsizetype at = shown.indexOf(QStringLiteral("<p class=\"failed\">") + c.status);
        ASSERT_GE(at, 0) << shown.toStdString();
        const QString lines = shown.mid(at, shown.indexOf(QStringLiteral("</ul>"), at) - at);
        EXPECT_TRUE(
            lines.contains(QStringLiteral("</p>\n<ul>\n<li>") + c.reason.toHtmlEscaped() + QStringLiteral("</li>")))
            << lines.toStdString();
        m_manager.reset();
        ASSERT_TRUE(m_platform->unplugDrive(root));
        if (c.mapCard) {
            ASSERT_TRUE(m_platform->unplugDrive(card));
        }
    }
}

// The Update list offers each model the components its device class takes, and only those: no
// question before an erase is asked for an update the model never takes, and such an update sent
// all the same is refused before it reaches the device.
TEST_F(OrvoDrivePagePathTest, TheUpdateListOffersOnlyWhatTheModelTakes)
{
    ASSERT_TRUE(OrvoTest::writeFile(m_exportRoot + QStringLiteral("/package.zip"), "PK"));
    struct Case
    {
        const char *model;
        QStringList offered;
        QStringList notTaken;
    };
    const std::vector<Case> cases = {
        {"Kavel50", {"Total", "DeviceAp", "LaunchSEC", "GPST_ENGINE"}, {"MapData"}},
        {"Kavel21", {"Total"}, {"DeviceAp", "LaunchSEC", "MapData", "GPST_ENGINE"}},
    };
    static const QRegularExpression option(QStringLiteral("<option value=\"([^\"]*)\">"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        const QString root = m_dir.filePath(QLatin1String(c.model));
        const bool kavel50 = QLatin1String(c.model) == QLatin1String("Kavel50");
        if (kavel50) {
            const Kavel50Drive drive(root);
            ASSERT_TRUE(drive.writeIdentity({}) && drive.writeSampleData());
        } else {
            ASSERT_TRUE(GalFolderBuilder(root).setDeviceIni(GalFolderBuilder::DeviceIni()));
        }
        ASSERT_TRUE(plug(root, kavel50 ? QStringLiteral("Tarvex  Kavel50") : QStringLiteral("TARVEXKavel21"), c.model));
        const QString shown = page();
        QStringList offered;
        for (QRegularExpressionMatchIterator it = option.globalMatch(shown); it.hasNext();)
            offered << it.next().captured(1);
        EXPECT_EQ(offered, c.offered);
        const QMap<QString, QByteArray> before = OrvoTest::filesUnder(root);
        for (const QString &component : c.notTaken) {
            SCOPED_TRACE(component.toStdString());
            const QString refused =
                postForPage(QStringLiteral("/update"), QStringList{QStringLiteral("component=") + component,
                                                                   QStringLiteral("update=package.zip")} +
                                                           formFields(page(), QStringLiteral("upload")));
            EXPECT_TRUE(refused.contains(QStringLiteral("This device takes no update of that kind.")))
                << refused.toStdString();
            EXPECT_FALSE(refused.contains(QStringLiteral("<section id=\"confirm\">"))) << "no question before an erase";
        }
        EXPECT_TRUE(OrvoTest::filesUnder(root) == before) << "nothing reached the drive";
        m_manager.reset();
        ASSERT_TRUE(m_platform->unplugDrive(root));
    }
}

// The log export and the launcher update reach the device on its own thread: held there, the
// page and what its script asks answer at once, showing the action running, and nothing is
// written yet; once let go, the page shows its end, and the file is there.
TEST_F(OrvoDrivePagePathTest, TheLogExportAndTheLauncherUpdateRunWhileThePageAnswers)
{
    ASSERT_TRUE(OrvoTest::writeFile(m_exportRoot + QStringLiteral("/launcher.zip"),
                                    FixtureZip::storedArchive({{"launcher.bin", "launcher"}})));
    ControllerOfTheManager controller(m_manager);
    OrvoControllerHooks::setExportLogHook(
        [&controller](const QString &dest, QString &error) { return controller.exportLog(dest, error); });
    struct Case
    {
        const char *name;
        QString path;
        QStringList fields;
        QString title;
        // The file the action writes, below the drive's root or the export folder.
        std::function<QString(const QString &)> written;
    };
    const std::vector<Case> cases = {
        {"log export",
         QStringLiteral("/log"),
         {QStringLiteral("log=held.zip")},
         QStringLiteral("Export log"),
         [this](const QString &) { return m_exportRoot + QStringLiteral("/held.zip"); }},
        {"launcher update",
         QStringLiteral("/update"),
         {QStringLiteral("component=LaunchSEC"), QStringLiteral("update=launcher.zip"),
          QStringLiteral("confirmed=yes")},
         QStringLiteral("Update Launcher"),
         [](const QString &root) { return root + QStringLiteral("/launcher.bin"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Kavel50Drive drive(m_dir.filePath(QLatin1String(c.name)));
        ASSERT_TRUE(drive.writeIdentity({}) && drive.writeSampleData());
        ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));
        m_gates.holdAtCall();
        ASSERT_EQ(post(c.path, c.fields + formFields(page(), QStringLiteral("upload"))), QStringLiteral("303"));
        ASSERT_TRUE(m_gates.call.waitEntered());
        const ProcessResult state =
            runProcess(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                                           QStringLiteral("30"), url("/state")} +
                                                   tokenArguments());
        ASSERT_EQ(state.exitCode, 0) << "the state did not answer";
        EXPECT_TRUE(QJsonDocument::fromJson(state.output).object().value(QStringLiteral("working")).toBool());
        const QString held = pageAsItIs(30);
        EXPECT_TRUE(held.contains(QStringLiteral("<p class=\"running\">%1: running</p>").arg(c.title)))
            << held.toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.written(drive.root())));
        m_gates.open();

        ASSERT_TRUE(settled());
        const QString shown = page();
        EXPECT_TRUE(shown.contains(QStringLiteral("<p class=\"done\">%1: done</p>").arg(c.title)))
            << shown.toStdString();
        EXPECT_TRUE(QFileInfo(c.written(drive.root())).isFile());
        m_manager.reset();
        ASSERT_TRUE(m_platform->unplugDrive(drive.root()));
    }
}

// The tray program's log export asks the daemon's page for the zip file. Held while it packs, on
// the free device's thread or, with no free device, on a thread of its own, the page and what its
// script asks answer at once and nothing is written yet; once let go, the zip arrives whole.
TEST_F(OrvoDrivePagePathTest, TheTrayProgramsLogExportRunsWhileThePageAnswers)
{
    const QString log = OrvoEnv::instance()->userFolder() + QStringLiteral("/orvo.log");
    ControllerOfTheManager controller(m_manager);
    OrvoTest::Gate packing;
    OrvoControllerHooks::setExportLogHook([&controller, &packing](const QString &dest, QString &error) {
        packing.pass();
        return controller.exportLog(dest, error);
    });
    struct Case
    {
        const char *name;
        bool plugged;
        // The device deletes every ride, held at its first step, while the log is packed.
        bool busy;
    };
    const std::vector<Case> cases = {
        {"a free Kavel50", true, false},
        {"a Kavel50 that deletes every ride", true, true},
        {"no device", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Kavel50Drive drive(m_dir.filePath(QLatin1String(c.name)));
        if (c.plugged) {
            ASSERT_TRUE(drive.writeIdentity({}) && drive.database().writeRides(rides(), drive.traceLogDir()));
            ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));
        }
        if (c.busy) {
            m_gates.holdAtSteps();
            ASSERT_EQ(post(QStringLiteral("/delete_history"),
                           QStringList{QStringLiteral("confirmed=yes")} + formFields(page(), QStringLiteral("upload"))),
                      QStringLiteral("303"));
            ASSERT_TRUE(m_gates.steps.front().waitEntered());
        }
        ASSERT_TRUE(OrvoTest::writeFile(log, "daemon log line\n"));
        const QString dest = m_dir.filePath(QLatin1String(c.name) + QStringLiteral(".zip"));
        packing.close();
        QProcess exporting;
        exporting.start(QStringLiteral("curl"),
                        QStringList{QStringLiteral("-sS"), QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                                    QStringLiteral("--max-time"), QStringLiteral("120"),
                                    QStringLiteral("--data-urlencode"), QStringLiteral("dest=") + dest} +
                            tokenArguments() + QStringList{url("/export_log")});
        ASSERT_TRUE(QTest::qWaitFor([&packing] { return packing.entered(); }, OrvoTest::kPatienceMs));

        const ProcessResult state =
            runProcess(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                                           QStringLiteral("30"), url("/state")} +
                                                   tokenArguments());
        ASSERT_EQ(state.exitCode, 0) << "the state did not answer";
        EXPECT_EQ(QJsonDocument::fromJson(state.output).object().value(QStringLiteral("working")).toBool(), c.plugged);
        const QString held = pageAsItIs(30);
        EXPECT_EQ(held.contains(QStringLiteral("<p class=\"running\">Export log: running</p>")), c.plugged && !c.busy)
            << held.toStdString();
        EXPECT_EQ(exporting.state(), QProcess::Running);
        EXPECT_FALSE(QFileInfo::exists(dest));
        packing.open();

        ASSERT_TRUE(
            QTest::qWaitFor([&exporting] { return exporting.state() == QProcess::NotRunning; }, OrvoTest::kPatienceMs));
        EXPECT_EQ(exporting.readAllStandardOutput(), QByteArray("ok\n200"));
        const QString unpacked = m_dir.filePath(QLatin1String(c.name) + QStringLiteral(" unpacked"));
        ASSERT_TRUE(OrvoZipUtil().decompressEntries(dest, unpacked, {QStringLiteral("orvolog.txt")}));
        EXPECT_EQ(OrvoTest::readFile(unpacked + QStringLiteral("/orvolog.txt")), QByteArray("daemon log line\n"));
        m_gates.open();
        ASSERT_TRUE(settled());
        if (c.plugged) {
            m_manager.reset();
            ASSERT_TRUE(m_platform->unplugDrive(drive.root()));
        }
    }
    QFile::remove(log);
}
