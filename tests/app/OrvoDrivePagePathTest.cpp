#include "AppTestSupport.h"
#include "BinaryLogFixture.h"
#include "FixtureZip.h"
#include "GalFolderBuilder.h"
#include "Kavel50Drive.h"
#include "OrvoClientListing.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"

#include "app/OrvoControllerHooks.h"
#include "app/OrvoDeviceTypeTable.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/fs/OrvoKavel50CR.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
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

// A binary GPS log of the points, a second apart.
QByteArray gpsLog(int points)
{
    QByteArray log = BinaryLogFixture::header({});
    for (int i = 0; i < points; ++i)
        log += BinaryLogFixture::gpsRecord({.lon = 121500000 + i * 7, .lat = 25030000 + i * 11, .time = i});
    return log;
}

// A share package's sixty routes of two thousand points each: their import takes a drive seconds.
QList<FixtureZip::Entry> longRoutes()
{
    QList<FixtureZip::Entry> routes;
    const QByteArray route = Kavel50Drive::shareEntries().first().data;
    const qsizetype at = route.indexOf("<trkpt");
    const QByteArray point = route.mid(at, route.indexOf("</trkpt>", at) + qsizetype(strlen("</trkpt>")) - at);
    for (int number = 0; number < 60; ++number) {
        const QByteArray name = "Loop " + QByteArray::number(number);
        routes.append({name + ".krm", QByteArray(route).insert(at, point.repeated(2000)).replace("Shared loop", name)});
    }
    return routes;
}

// Forty rides of three thousand points each: packing or exporting them takes a drive seconds.
QList<DeviceDbTree::Ride> longRides()
{
    QList<DeviceDbTree::Ride> rides;
    DeviceDbTree::Ride ride = DeviceDbTree::sampleRide();
    ride.gpsLog = gpsLog(3000);
    for (int number = 0; number < 40; ++number) {
        ride.key = 1357000000 + number * 86400;
        ride.startTime = ride.key;
        ride.endTime = ride.key + 3000;
        rides.append(ride);
    }
    return rides;
}

OrvoDeviceInfo row(const char *model)
{
    for (const OrvoDeviceTypeTable::Row &entry : OrvoDeviceTypeTable::rows()) {
        if (entry.info.modelName == QLatin1String(model))
            return entry.info;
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
        OrvoDeviceWaits::install(&m_waits);
        auto platform = m_platform;
        OrvoPlatform::setImplementationFactory([platform] { return platform; });
        OrvoControllerHooks::setCurrentClientHook([this] { return m_manager ? m_manager->currentClient() : nullptr; });
        m_exportRoot = OrvoEnv::instance()->userFolder() + QStringLiteral("/export");
        ASSERT_TRUE(QDir().mkpath(m_exportRoot));
    }
    void TearDown() override
    {
        ASSERT_TRUE(settled());
        OrvoControllerHooks::setCurrentClientHook({});
        m_manager.reset();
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

    // Once the running action made progress, unplugs the Kavel50 at root and plugs the one at
    // nextRoot in its place; true when the page then shows the device of that id.
    bool replacedMidAction(const QString &root, const QString &nextRoot, const QString &nextId)
    {
        if (!QTest::qWaitFor([] { return progress() > 0; }, OrvoTest::kPatienceMs) || !m_platform->unplugDrive(root))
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

    OrvoVirtualDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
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

// The actions of a Kavel50 that take the drive seconds (an import, an upload package, an export,
// the deletion of every ride) show their progress moving, item by item, as the page's script asks
// for it; the page answers within a second throughout.
TEST_F(OrvoDrivePagePathTest, AKavel50sLongActionsShowMovingProgressWhileThePageAnswers)
{
    ASSERT_TRUE(
        OrvoTest::writeFile(m_exportRoot + QStringLiteral("/routes.zip"), FixtureZip::storedArchive(longRoutes())));
    const QList<DeviceDbTree::Ride> rides = longRides();
    // Six hundred short rides.
    QList<DeviceDbTree::Ride> many;
    DeviceDbTree::Ride brief = DeviceDbTree::sampleRide();
    for (int number = 0; number < 600; ++number) {
        brief.key = 1357000000 + number * 3600;
        brief.startTime = brief.key;
        brief.endTime = brief.key + 600;
        many.append(brief);
    }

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
         [&rides](const Kavel50Drive &drive) { return drive.database().writeRides(rides, drive.traceLogDir()); },
         QStringLiteral("/upload"),
         {},
         QStringLiteral("<p class=\"done\">Upload package: done</p>")},
        {"export",
         [&rides](const Kavel50Drive &drive) { return drive.database().writeRides(rides, drive.traceLogDir()); },
         QStringLiteral("/export"),
         {QStringLiteral("folder=long")},
         QStringLiteral("<p class=\"done\">Export rides: done</p>")},
        {"deletion of every ride",
         [&many](const Kavel50Drive &drive) { return drive.database().writeRides(many, drive.traceLogDir()); },
         QStringLiteral("/delete_history"),
         {QStringLiteral("confirmed=yes")},
         QStringLiteral("<p class=\"done\">Delete every ride: done</p>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Kavel50Drive drive(m_dir.filePath(QLatin1String(c.name)));
        ASSERT_TRUE(drive.writeIdentity({}));
        ASSERT_TRUE(c.write(drive));
        ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));
        ASSERT_EQ(post(c.path, c.fields + formFields(page(), QStringLiteral("upload"))), QStringLiteral("303"));
        // The shares of the work done that the page saw between its start and its end, and
        // whether the bar stood full while the action still ran.
        std::set<double> seen;
        bool fullWhileRunning = false;
        QString shown;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const double now = progress();
                if (now > 0 && now < 1)
                    seen.insert(now);
                // As a browser's user waits.
                shown = pageAsItIs(1);
                const bool running = shown.contains(QStringLiteral("class=\"running\""));
                fullWhileRunning = fullWhileRunning || (running && now >= 1);
                return !running;
            },
            OrvoTest::kPatienceMs * 4))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(c.done)) << shown.toStdString();
        EXPECT_GE(seen.size(), 3u) << "the progress did not move";
        EXPECT_FALSE(fullWhileRunning) << "the bar stood full while the action still ran";
        m_manager.reset();
        ASSERT_TRUE(m_platform->unplugDrive(drive.root()));
    }
}

// Another Kavel50 mounted in the drive's place while every ride is deleted: the deletion stops at
// the next ride and the page shows it failed, with the reason, naming the device it began on. The
// drive mounted now keeps every file; the one pulled keeps the rides not reached yet.
TEST_F(OrvoDrivePagePathTest, DeletingEveryRideEndsFailedWithItsReasonOnceTheDriveIsAnother)
{
    QList<DeviceDbTree::Ride> many;
    DeviceDbTree::Ride ride = DeviceDbTree::sampleRide();
    for (int number = 0; number < 600; ++number) {
        ride.key = 1357000000 + number * 3600;
        ride.startTime = ride.key;
        ride.endTime = ride.key + 600;
        many.append(ride);
    }
    const Kavel50Drive first(m_dir.filePath(QStringLiteral("drive")));
    ASSERT_TRUE(first.writeIdentity({}));
    ASSERT_TRUE(first.database().writeRides(many, first.traceLogDir()));
    ASSERT_TRUE(plug(first.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));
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
    ASSERT_TRUE(QTest::qWaitFor([] { return progress() > 0; }, OrvoTest::kPatienceMs));
    const QString away = m_dir.filePath(QStringLiteral("pulled"));
    ASSERT_TRUE(QDir().rename(first.root(), away));
    ASSERT_TRUE(QDir().rename(second.root(), first.root()));

    ASSERT_TRUE(settled());
    const QString shown = page();
    const qsizetype at = shown.indexOf(QStringLiteral("<p class=\"failed\">Delete every ride: failed</p>"));
    ASSERT_GE(at, 0) << shown.toStdString();
    EXPECT_TRUE(shown.mid(0, at).endsWith(QStringLiteral("<p class=\"action-device\">Kavel50 0901A1B2C3D4E5F6</p>\n")))
        << shown.toStdString();
    const QString lines = shown.mid(at, shown.indexOf(QStringLiteral("</ul>"), at) - at);
    EXPECT_TRUE(lines.contains(QStringLiteral("<li>the device is no longer at")) && lines.contains(first.root()))
        << lines.toStdString();
    EXPECT_TRUE(OrvoTest::filesUnder(first.root()) == mounted) << "a file of the drive mounted now changed or went";
    EXPECT_FALSE(QDir(away + QLatin1String(Kavel50Drive::kTraceLogPath)).isEmpty(QDir::Files))
        << "the pulled drive lost every ride";
    m_manager.reset();
    ASSERT_TRUE(m_platform->unplugDrive(first.root()));
}

// A drive unplugged in the middle of a share import leaves the import to its client, which runs it
// to its own end: the page shows that end, not the unplug. Another drive plugged in its place
// takes no action until then, and the page says why; the import stores nothing in that drive's
// databases and stops, failed, saying what it stored: the pulled drive holds just that.
TEST_F(OrvoDrivePagePathTest, AnImportWhoseDriveIsUnpluggedShowsItsOwnEnd)
{
    ASSERT_TRUE(
        OrvoTest::writeFile(m_exportRoot + QStringLiteral("/routes.zip"), FixtureZip::storedArchive(longRoutes())));
    const Kavel50Drive drive(m_dir.filePath(QStringLiteral("drive")));
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(drive.writeSampleData());
    Kavel50Drive::Identity other;
    other.uuid = QStringLiteral("0901FFFFFFFFFFFF");
    const Kavel50Drive next(m_dir.filePath(QStringLiteral("next")));
    ASSERT_TRUE(next.writeIdentity(other));
    ASSERT_TRUE(next.writeSampleData());
    ASSERT_TRUE(plug(drive.root(), QStringLiteral("Tarvex  Kavel50"), "Kavel50"));
    ASSERT_EQ(post(QStringLiteral("/import"),
                   QStringList{QStringLiteral("package=routes.zip")} + formFields(page(), QStringLiteral("upload"))),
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

    ASSERT_TRUE(settled());
    shown = page();
    const qsizetype at = shown.indexOf(QStringLiteral("<p class=\"failed\">Share import: failed</p>"));
    ASSERT_GE(at, 0) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("disconnected"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Upload package"))) << "the refused form ran";
    const QString lines = shown.mid(at, shown.indexOf(QStringLiteral("</ul>"), at) - at);
    EXPECT_TRUE(lines.contains(QStringLiteral("the device databases are those of another device now")))
        << lines.toStdString();
    static const QRegularExpression stored(QStringLiteral("<li>imported (\\d+) of 60: "));
    const QRegularExpressionMatch said = stored.match(lines);
    ASSERT_TRUE(said.hasMatch()) << lines.toStdString();
    EXPECT_LT(said.captured(1).toInt(), 60);
    OrvoKavel50CR pulled;
    pulled.setDeviceService(
        std::make_unique<OrvoFSDeviceService>(drive.root(), row("Kavel50"), drive.path(QStringLiteral("/device.ini"))));
    ASSERT_TRUE(pulled.initial());
    EXPECT_EQ(OrvoTest::listingOf(pulled).routes.size(), Kavel50Drive::kRoutes + said.captured(1).toInt());
    m_manager.reset();
    OrvoKavel50CR inItsPlace;
    inItsPlace.setDeviceService(
        std::make_unique<OrvoFSDeviceService>(next.root(), row("Kavel50"), next.path(QStringLiteral("/device.ini"))));
    ASSERT_TRUE(inItsPlace.initial());
    EXPECT_EQ(OrvoTest::listingOf(inItsPlace).routes.size(), Kavel50Drive::kRoutes);
    ASSERT_TRUE(m_platform->unplugDrive(next.root()));
}

// An export whose drive is unplugged in the middle, with another drive plugged in its place,
// exports no ride of that drive: it ends failed, saying why, and writes nothing into the folder.
TEST_F(OrvoDrivePagePathTest, AnExportWhoseDriveIsUnpluggedTakesNoRideOfTheDriveInItsPlace)
{
    const Kavel50Drive drive(m_dir.filePath(QStringLiteral("drive")));
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(drive.database().writeRides(longRides(), drive.traceLogDir()));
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
    ASSERT_EQ(post(QStringLiteral("/export"),
                   QStringList{QStringLiteral("folder=moved")} + formFields(page(), QStringLiteral("upload"))),
              QStringLiteral("303"));
    ASSERT_TRUE(replacedMidAction(drive.root(), next.root(), other.uuid));

    ASSERT_TRUE(settled());
    const QString shown = page();
    const qsizetype at = shown.indexOf(QStringLiteral("<p class=\"failed\">Export rides: failed</p>"));
    ASSERT_GE(at, 0) << shown.toStdString();
    const QString lines = shown.mid(at, shown.indexOf(QStringLiteral("</ul>"), at) - at);
    EXPECT_TRUE(lines.contains(QStringLiteral("the device databases are those of another device now")))
        << lines.toStdString();
    EXPECT_TRUE(QDir(m_exportRoot + QStringLiteral("/moved")).isEmpty()) << lines.toStdString();
    m_manager.reset();
    ASSERT_TRUE(m_platform->unplugDrive(next.root()));
}
