/*
 * Tests how the Kavel50 client installs the map engine and map data onto a second drive, the map
 * card, and onto its own drive, all over an emulated platform. The fixture makes the emulated
 * platform the one the client gets, writes a device identity into a temporary folder and plugs
 * that folder as the device's drive; tests then plug a second folder beside it under a label.
 * Packages are stored zip archives written into a third temporary folder, and versions live in
 * each drive's data/version.ini, read back through OrvoDeviceVersionUtil. TearDown clears the
 * platform factory and the copy step, so a test that replaces either leaves later tests
 * unaffected.
 */
#include "FileSizeLimit.h"
#include "FixtureZip.h"
#include "Kavel50TestSupport.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoDeviceVersionUtil.h"
#include "device/OrvoPlatform.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <vector>

using namespace Kavel50Test;

namespace {

// Both the device's drive and the card are plugged under this one maker string; only the card's
// label differs between the tests.
const QString kMaker = QStringLiteral("Tarvex  Kavel60");

class OrvoKavel50ComponentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lambda captures the shared pointer by value, so every platform the client asks for
        // is this fixture's emulated one, kept alive for as long as the factory holds it.
        OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
        // The identity is written before the drive is plugged, so the drive already holds it when
        // the platform reports it.
        ASSERT_TRUE(m_drive.writeIdentity({}));
        m_platform->plugDrive(m_dir.path(), kMaker);
    }

    void TearDown() override
    {
        // Both hooks are set through the class rather than on the fixture, so they are put back
        // here; without this a later test would still get this test's platform or its replaced
        // copy step.
        OrvoPlatform::setImplementationFactory({});
        OrvoUtility::setCopyStep({});
    }

    // The map card beside the device's own drive; its "/data" exists unless withData is false.
    void plugCard(const QString &label, bool withData = true)
    {
        // The folder is made before plugging, so the card already has "/data" when it appears;
        // EngineUpdateNeedsASecondDriveWithData passes false to plug a card without it.
        if (withData) {
            ASSERT_TRUE(QDir().mkpath(card(QStringLiteral("/data"))));
        }
        // The label decides whether the client treats this drive as the map card: "KAVEL60MAP" and
        // "Kavel60Map" are both accepted below, while "SDCARD" is not.
        m_platform->plugDrive(m_card.path(), kMaker, label);
    }

    // Paths are given with a leading slash and simply appended; an empty relative path gives the
    // root of that drive.
    QString card(const QString &relative) const { return m_card.path() + relative; }
    QString own(const QString &relative) const { return m_dir.path() + relative; }

    // QSettings writes the file when it is destroyed at the end of this function, so the values
    // are on disk before the caller reads them.
    void writeVersions(const QString &folder, const QString &engine, const QString &mapData = QString())
    {
        QSettings ini(folder + QStringLiteral("/data/version.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("version"), engine);
        // An empty mapData writes no "dat" key; it leaves any "dat" already in the file as it was
        // rather than removing it.
        if (!mapData.isEmpty())
            ini.setValue(QStringLiteral("dat"), mapData);
    }

    QString package(const QList<FixtureZip::Entry> &entries)
    {
        // Every call overwrites the same component.zip, so a returned path holds the entries of
        // the latest call only; tests build the package just before the request that uses it.
        const QString path = m_packages.filePath(QStringLiteral("component.zip"));
        EXPECT_TRUE(OrvoTest::writeFile(path, FixtureZip::storedArchive(entries)));
        return path;
    }

    // An engine package with the supplier's files that a drive must not get.
    QString enginePackage()
    {
        // The version.ini carries version=9.9 and supplier=yes; the first test expects neither
        // engine install to copy the supplier key onto the card.
        return package({{"engine.bin", "engine"},
                        {"version.ini", "[General]\nversion=9.9\nsupplier=yes\n"},
                        {"gpstuner.dat", "tuner"},
                        {"mapengine.dll", "dll"},
                        {"release.md5", "md5"}});
    }

    // A client that sees both drives; makeClient with only the own drive is used where no second
    // drive should exist.
    std::unique_ptr<OrvoKavel50CR> client() { return makeClient(m_dir.path(), m_card.path()); }

    const OrvoTest::UserFolderScope m_userFolder;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_card;
    OrvoTest::OutputDir m_packages;
    // Declared after m_dir, so m_dir already exists when this member is built from its path, since
    // members are built in declaration order.
    Kavel50Drive m_drive{m_dir.path()};
};

// The version fills the request's second field, extra; the map component below puts the engine and
// map versions there joined by "^".
OrvoComponentRequest engineRequest(const QString &version, const QString &file)
{
    return {QStringLiteral("Kavel50"), version, QStringLiteral("GPST_ENGINE"), file};
}

} // namespace

TEST_F(OrvoKavel50ComponentTest, EngineIsInstalledOnlyOverAnOlderOne)
{
    struct Case
    {
        const char *name;
        QString installed;
        QString requested;
        bool installs;
    };
    // Parts compare as numbers, not text: "1.10" counts as newer than "1.9" because 10 > 9, while
    // "1.0" is not newer than "1.0.1".
    const Case cases[] = {
        {"newer", QStringLiteral("1.9"), QStringLiteral("1.10"), true},
        {"older", QStringLiteral("1.10"), QStringLiteral("1.9"), false},
        {"other shape", QStringLiteral("1.0.1"), QStringLiteral("1.0"), false},
        {"same", QStringLiteral("1.9"), QStringLiteral("1.9"), false},
    };
    plugCard(QStringLiteral("KAVEL60MAP"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the engine each round means its presence shows this round's install alone.
        QFile::remove(card(QStringLiteral("/data/engine.bin")));
        writeVersions(card(QString()), c.installed);
        // The call answers true even when the installed engine is newer or the same and nothing is
        // copied.
        EXPECT_TRUE(client()->_updateComponent(engineRequest(c.requested, enginePackage())));
        EXPECT_EQ(QFileInfo::exists(card(QStringLiteral("/data/engine.bin"))), c.installs);
        EXPECT_EQ(OrvoDeviceVersionUtil::GetGPSENGINEVersion(QStringLiteral("version"), card(QString())),
                  c.installs ? c.requested : c.installed);
        EXPECT_EQ(OrvoDeviceVersionUtil::GetGPSENGINEVersion(QStringLiteral("supplier"), card(QString())),
                  QStringLiteral("0.0.0.0"));
        // The Kavel50's own drive carries no engine.
        EXPECT_FALSE(QFileInfo::exists(own(QStringLiteral("/data/engine.bin"))));
    }
}

// A request that names no version takes the one the package gives of itself; a package that
// gives none installs nothing and says why, where no version at all would be taken as older than
// the card's engine and the card left as it is.
TEST_F(OrvoKavel50ComponentTest, AnEngineRequestOfNoVersionTakesThePackagesOwn)
{
    struct Case
    {
        const char *name;
        QList<FixtureZip::Entry> entries;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"a package that gives its version",
         {{"engine.bin", "engine"}, {"version.ini", "[General]\nversion=9.9\n"}},
         true},
        {"a package that gives none", {{"engine.bin", "engine"}}, false},
    };
    plugCard(QStringLiteral("KAVEL60MAP"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(card(QStringLiteral("/data/engine.bin")));
        writeVersions(card(QString()), QStringLiteral("1.9"));
        const std::unique_ptr<OrvoKavel50CR> device = client();
        // An empty version makes the client take the one in the package's own version.ini, 9.9
        // here, which beats the card's 1.9.
        EXPECT_EQ(device->_updateComponent(engineRequest(QString(), package(c.entries))), c.installs);
        EXPECT_EQ(QFileInfo::exists(card(QStringLiteral("/data/engine.bin"))), c.installs);
        EXPECT_EQ(OrvoDeviceVersionUtil::GetGPSENGINEVersion(QStringLiteral("version"), card(QString())),
                  c.installs ? QStringLiteral("9.9") : QStringLiteral("1.9"));
        // The outcome carries the failure flag and its reason for the last action; the package
        // without a version must name that as the cause.
        const OrvoClient::Outcome outcome = device->takeOutcome();
        EXPECT_EQ(outcome.failed, !c.installs);
        EXPECT_EQ(outcome.reason.contains(QStringLiteral("does not say which version of the map engine")), !c.installs)
            << outcome.reason.toStdString();
    }
}

TEST_F(OrvoKavel50ComponentTest, EngineUpdateNeedsASecondDriveWithData)
{
    const QString zip = enginePackage();
    // With only the device's own drive there is no card to put the engine on, so the request
    // fails.
    EXPECT_FALSE(makeClient(m_dir.path())->_updateComponent(engineRequest(QStringLiteral("1.10"), zip)));

    plugCard(QStringLiteral("KAVEL60MAP"), false);
    // A card without "/data" answers true yet gains no "/data": nothing installed still counts as
    // success here.
    EXPECT_TRUE(client()->_updateComponent(engineRequest(QStringLiteral("1.10"), zip)));
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/data"))));

    OrvoComponentRequest other = engineRequest(QStringLiteral("1.10"), zip);
    other.component = QStringLiteral("gpst_engine");
    // The component name is matched case for case: "gpst_engine" is refused where "GPST_ENGINE" is
    // accepted.
    EXPECT_FALSE(client()->_updateComponent(other));
}

TEST_F(OrvoKavel50ComponentTest, PackageThatDoesNotUnzipCopiesNothing)
{
    plugCard(QStringLiteral("KAVEL60MAP"));
    writeVersions(card(QString()), QStringLiteral("1.9"));
    const QString zip = m_packages.filePath(QStringLiteral("bad.zip"));
    // The bytes begin like a zip entry but are cut short, so unpacking fails before anything is
    // copied.
    ASSERT_TRUE(OrvoTest::writeFile(zip, "PK\x03\x04 cut"));
    EXPECT_FALSE(client()->_updateComponent(engineRequest(QStringLiteral("1.10"), zip)));
    // Only the version file written above remains on the card, and the own drive gains no engine
    // file.
    EXPECT_EQ(QDir(card(QStringLiteral("/data"))).entryList(QDir::Files), QStringList{QStringLiteral("version.ini")});
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.bin")}, QDir::Files), QStringList());
}

TEST_F(OrvoKavel50ComponentTest, VersionThatCannotBeWrittenAnswersFalse)
{
    ASSERT_TRUE(QDir().mkpath(card(QStringLiteral("/data"))));
    // "/data" exists but holds no version.ini yet; the setter creates it and the key reads back.
    EXPECT_TRUE(OrvoKavel50Update::SetGPSENGINEVersion(QStringLiteral("dat"), QStringLiteral("2.0"), card(QString())));
    EXPECT_EQ(OrvoDeviceVersionUtil::GetGPSENGINEVersion(QStringLiteral("dat"), card(QString())),
              QStringLiteral("2.0"));

    // mkpath makes a folder where the version file would go, so the setter cannot write it and
    // answers false.
    ASSERT_TRUE(QDir().mkpath(m_packages.filePath(QStringLiteral("locked/data/version.ini"))));
    EXPECT_FALSE(OrvoKavel50Update::SetGPSENGINEVersion(QStringLiteral("dat"), QStringLiteral("2.0"),
                                                        m_packages.filePath(QStringLiteral("locked"))));
}

TEST_F(OrvoKavel50ComponentTest, EngineVersionNotWrittenOnTheOwnDriveFailsTheUpdate)
{
    struct Case
    {
        const char *name;
        QString component;
        QString extra;
    };
    const Case cases[] = {
        {"engine", QStringLiteral("GPST_ENGINE"), QStringLiteral("1.10")},
        {"map", QStringLiteral("MapData"), QStringLiteral("1.10^2.0")},
    };
    plugCard(QStringLiteral("KAVEL60MAP"));
    const QString ownFolder = own(QStringLiteral("/morvia/applications/cycling"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The card's engine is already 1.10, so only the own drive's engine version is due to be
        // written.
        writeVersions(card(QString()), QStringLiteral("1.10"), QStringLiteral("1.0"));
        // The own drive's version file is too long to be written again under the limit below,
        // while the engine files and the card's short version file are not.
        ASSERT_TRUE(OrvoTest::writeFile(ownFolder + QStringLiteral("/data/version.ini"),
                                        "[General]\nversion=1.9\nnote=" + QByteArray(100, 'n') + "\n"));
        const QString zip = enginePackage();
        const OrvoComponentRequest request{QStringLiteral("Kavel60"), c.extra, c.component, zip};
        // The limit is held across the update, so the rewrite of the long own-drive version file
        // fails while the shorter files still pass.
        const FileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(client()->_updateComponent(request));
    }
}

TEST_F(OrvoKavel50ComponentTest, MapComponentInstallsEngineAndMapDataOfTheKavel60)
{
    plugCard(QStringLiteral("KAVEL60MAP"));
    writeVersions(card(QString()), QStringLiteral("1.10"), QStringLiteral("1.0"));
    // The extra holds the engine version and the map data version joined by "^": engine 1.10, map
    // 2.0.
    const OrvoComponentRequest request{QStringLiteral("Kavel60"), QStringLiteral("1.10^2.0"), QStringLiteral("MapData"),
                                       enginePackage()};
    EXPECT_TRUE(client()->_updateComponent(request));

    // The own drive had no engine version: it gets the engine below its cycling application.
    const QString ownFolder = own(QStringLiteral("/morvia/applications/cycling"));
    EXPECT_TRUE(QFileInfo::exists(ownFolder + QStringLiteral("/data/engine.bin")));
    // The own drive gets engine.bin but not the map's gpstuner.dat.
    EXPECT_FALSE(QFileInfo::exists(ownFolder + QStringLiteral("/data/gpstuner.dat")));
    EXPECT_EQ(OrvoDeviceVersionUtil::GetGPSENGINEVersion(QStringLiteral("version"), ownFolder), QStringLiteral("1.10"));

    // The card's engine is current: only its map data come, without the engine's files.
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/data/engine.bin"))));
    // Map data land under the card's data/mapengine, where mapengine.dll is still not expected.
    EXPECT_TRUE(QFileInfo::exists(card(QStringLiteral("/data/mapengine/gpstuner.dat"))));
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/data/mapengine/mapengine.dll"))));
    EXPECT_EQ(OrvoDeviceVersionUtil::GetGPSENGINEVersion(QStringLiteral("dat"), card(QString())),
              QStringLiteral("2.0"));

    OrvoComponentRequest noMapVersion = request;
    noMapVersion.extra = QStringLiteral("1.10");
    // Without the "^" part there is no map version, and the map request fails.
    EXPECT_FALSE(client()->_updateComponent(noMapVersion));
}

TEST_F(OrvoKavel50ComponentTest, MapDataReplacesOlderCountryFilesOnTheMapCard)
{
    // A mixed-case label is still taken as the map card.
    plugCard(QStringLiteral("Kavel60Map"));
    const QString countries = card(QStringLiteral("/data/mapengine/map/Countries"));
    ASSERT_TRUE(OrvoTest::writeFile(countries + QStringLiteral("/TWN.1.map"), "old map"));
    ASSERT_TRUE(OrvoTest::writeFile(countries + QStringLiteral("/JPN.1.map"), "other country"));
    ASSERT_TRUE(OrvoTest::writeFile(card(QStringLiteral("/data/mapsinfo/currentMap.xml")), "<old/>"));
    ASSERT_TRUE(OrvoTest::writeFile(card(QStringLiteral("/data/mapsinfo/temp.xml")), "<new/>"));
    const QString source = m_packages.filePath(QStringLiteral("maps"));
    ASSERT_TRUE(OrvoTest::writeFile(source + QStringLiteral("/TWN/TWN.2.map"), "new map"));

    // The argument joins the source folder and the device name with "^".
    EXPECT_TRUE(client()->_updateMapData(source + QStringLiteral("^Kavel60")));
    // TWN.1.map gives way to the source's TWN.2.map; JPN.1.map, a country absent from the source,
    // stays.
    EXPECT_EQ(QDir(countries).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("JPN.1.map"), QStringLiteral("TWN.2.map")}));
    // After a good copy temp.xml takes the place of currentMap.xml and is itself gone.
    EXPECT_EQ(OrvoTest::readFile(card(QStringLiteral("/data/mapsinfo/currentMap.xml"))), QByteArray("<new/>"));
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/data/mapsinfo/temp.xml"))));
}

TEST_F(OrvoKavel50ComponentTest, MapDataThatArrivesChangedKeepsTheInstalledDescription)
{
    plugCard(QStringLiteral("KAVEL60MAP"));
    ASSERT_TRUE(OrvoTest::writeFile(card(QStringLiteral("/data/mapsinfo/currentMap.xml")), "<old/>"));
    ASSERT_TRUE(OrvoTest::writeFile(card(QStringLiteral("/data/mapsinfo/temp.xml")), "<new/>"));
    const QString source = m_packages.filePath(QStringLiteral("maps"));
    ASSERT_TRUE(OrvoTest::writeFile(source + QStringLiteral("/TWN/TWN.2.map"), "new map"));
    ASSERT_TRUE(OrvoTest::writeFile(source + QStringLiteral("/TWN/TWN.2.idx"), "index"));
    // The copy step replaces real copying for this test; it answers 0 on success or EIO when
    // writing fails.
    OrvoUtility::setCopyStep([](const QString &from, const QString &to, const OrvoUtility::CopyProgress &) {
        // The first file of the country arrives changed, the last one intact.
        const QByteArray bytes = from.endsWith(QLatin1String(".idx")) ? QByteArray("damaged") : QByteArray("new map");
        return OrvoTest::writeFile(to, bytes) ? 0 : EIO;
    });
    // One damaged file fails the whole update, and currentMap.xml still holds the old description.
    EXPECT_FALSE(client()->_updateMapData(source + QStringLiteral("^Kavel60")));
    EXPECT_EQ(OrvoTest::readFile(card(QStringLiteral("/data/mapsinfo/currentMap.xml"))), QByteArray("<old/>"));
}

TEST_F(OrvoKavel50ComponentTest, MapDataNeedsTheMapCard)
{
    // "SDCARD" is not a map card label, so nothing is copied and no mapengine folder is made.
    plugCard(QStringLiteral("SDCARD"));
    const QString source = m_packages.filePath(QStringLiteral("maps"));
    ASSERT_TRUE(OrvoTest::writeFile(source + QStringLiteral("/TWN/TWN.2.map"), "new map"));
    EXPECT_FALSE(client()->_updateMapData(source + QStringLiteral("^Kavel60")));
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/data/mapengine"))));
}

// The version is written the way the bounded reader reads it back; a value that reader would
// read otherwise is refused, and the other keys of the file stay.
TEST_F(OrvoKavel50ComponentTest, VersionFileReadsBackWhatWasWritten)
{
    struct Case
    {
        const char *name;
        QString value;
        bool written;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("1.10"), true},
        {"a quote inside", QStringLiteral("1.1\"0"), true},
        {"a backslash", QStringLiteral("1\\10"), true},
        {"a leading at sign", QStringLiteral("@1.10"), true},
        {"a semicolon", QStringLiteral("1.10;beta"), true},
        {"quoted whole", QStringLiteral("\"1.10\""), false},
        {"blanks around", QStringLiteral(" 1.10 "), false},
        {"a line break", QStringLiteral("1.10\nversion=2"), false},
        {"long", QString(1000, QLatin1Char('1')), true},
        {"longer than the reader takes", QString(64 * 1024, QLatin1Char('1')), false},
    };
    plugCard(QStringLiteral("KAVEL60MAP"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from engine 1.9 and map 2013.1, so a refused value must leave 1.9 in
        // place.
        writeVersions(card(QString()), QStringLiteral("1.9"), QStringLiteral("2013.1"));
        EXPECT_EQ(OrvoKavel50Update::SetGPSENGINEVersion(QStringLiteral("version"), c.value, card(QString())),
                  c.written);
        EXPECT_EQ(OrvoDeviceVersionUtil::GetGPSENGINEVersion(QStringLiteral("version"), card(QString())),
                  c.written ? c.value : QStringLiteral("1.9"));
        // Writing "version" never touches the "dat" key in the same file.
        EXPECT_EQ(OrvoDeviceVersionUtil::GetGPSENGINEVersion(QStringLiteral("dat"), card(QString())),
                  QStringLiteral("2013.1"));
    }
}

// A package of nothing but the supplier's files a drive must not get installs nothing: no
// version is recorded for it.
TEST_F(OrvoKavel50ComponentTest, EnginePackageWithoutEngineFilesIsRefused)
{
    plugCard(QStringLiteral("KAVEL60MAP"));
    writeVersions(card(QString()), QStringLiteral("1.9"));
    // The whole card is captured before the request, so any written file or version change would
    // show in the comparison.
    const QMap<QString, QByteArray> before = OrvoTest::filesUnder(card(QString()));
    EXPECT_FALSE(client()->_updateComponent(
        engineRequest(QStringLiteral("1.10"), package({{"version.ini", "[General]\nversion=9.9\n"}}))));
    EXPECT_TRUE(OrvoTest::filesUnder(card(QString())) == before);
}
