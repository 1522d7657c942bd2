#include "Kavel50TestSupport.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoVirtualDeviceWaits.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoActionDrive.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <ostream>
#include <vector>

using namespace Kavel50Test;

namespace {

const QString kMaker = QStringLiteral("Tarvex  Kavel60");

// The client keeps the drive's path after the drive is pulled: an action started then must
// answer false and make nothing where the drive was, least of all the mount point itself. Each
// row runs twice: once the mount point goes with the drive, once it stays as an empty folder (a
// static mount, an fstab entry, a desktop that leaves the folder), where nothing may be written.
enum class Pulled {
    BeforeTheCall,
    // Right after the first file of the action arrived on it, as a pulled cable takes it.
    AfterTheFirstFile,
    // While the package is unpacked on the computer.
    DuringTheUnpack,
};
enum class Drive { Own, MapCard };

struct Inputs : UpdateInputs
{
    QString engine;
    QString maps;
    QString card; // the map card's mount point
};

struct PulledCase
{
    const char *name;
    Drive drive;
    Pulled when;
    std::function<bool(OrvoKavel50CR &, const Inputs &)> run;
    bool leavesFolder = false;
};

void PrintTo(const PulledCase &c, std::ostream *os)
{
    *os << c.name;
}

bool restoreReinstall(OrvoKavel50CR &client, const Inputs &in)
{
    OrvoKavel50::setRestorePhase(true);
    return client._restoreFactory(in.packages);
}

bool updateFirmware(OrvoKavel50CR &client, const Inputs &in)
{
    return client._updateTotal(in.firmware, QString());
}

bool updateLaunchSec(OrvoKavel50CR &client, const Inputs &in)
{
    return client.updateLaunchsec(in.launchSec);
}

bool updateApp(OrvoKavel50CR &client, const Inputs &in)
{
    return client._updateAP(in.app);
}

bool updateMapData(OrvoKavel50CR &client, const Inputs &in)
{
    return client._updateMapData(in.maps + QStringLiteral("^Kavel60"));
}

const PulledCase kCases[] = {
    {"opening the device's databases", Drive::Own, Pulled::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &) { return client.initial(); }},
    {"share import", Drive::Own, Pulled::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.setShareData(in.share); }},
    {"profile save", Drive::Own, Pulled::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &) {
         return client.saveProfile({{QStringLiteral("User Name"), QStringLiteral("kenji")}});
     }},
    {"firmware staging", Drive::Own, Pulled::BeforeTheCall, updateFirmware},
    {"firmware staging cut short", Drive::Own, Pulled::AfterTheFirstFile, updateFirmware},
    {"LaunchSec package", Drive::Own, Pulled::BeforeTheCall, updateLaunchSec},
    {"LaunchSec package cut short", Drive::Own, Pulled::AfterTheFirstFile, updateLaunchSec},
    {"application", Drive::Own, Pulled::BeforeTheCall, updateApp},
    {"application cut short", Drive::Own, Pulled::AfterTheFirstFile, updateApp},
    {"favourite deletion", Drive::Own, Pulled::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.deletePOIs(idsOf(in.lists.pois)); }},
    {"route deletion", Drive::Own, Pulled::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.deleteRoutes(idsOf(in.lists.routes)); }},
    {"ride deletion", Drive::Own, Pulled::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.deleteTracks(idsOf(in.lists.rides)); }},
    {"workout deletion", Drive::Own, Pulled::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &) {
         return client.deleteWorkouts({0, 1});
     }},
    {"factory restore request", Drive::Own, Pulled::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &in) { return client._restoreFactory(in.packages); }},
    {"factory restore reinstall", Drive::Own, Pulled::BeforeTheCall, restoreReinstall},
    {"factory restore reinstall cut short", Drive::Own, Pulled::AfterTheFirstFile, restoreReinstall},
    {"engine on the own drive", Drive::Own, Pulled::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &in) {
         return client._updateComponent(
             {QStringLiteral("Kavel60"), QStringLiteral("1.10"), QStringLiteral("GPST_ENGINE"), in.engine});
     }},
    // The own drive holds the engine of the request already: the card alone takes it.
    {"engine on the map card", Drive::MapCard, Pulled::DuringTheUnpack,
     [](OrvoKavel50CR &client, const Inputs &in) {
         return client._updateComponent(
             {QStringLiteral("Kavel60"), QStringLiteral("1.1.0.0"), QStringLiteral("GPST_ENGINE"), in.engine});
     }},
    // The card holds the engine of the request too: its map data is the only package unpacked.
    {"map component on the map card", Drive::MapCard, Pulled::DuringTheUnpack,
     [](OrvoKavel50CR &client, const Inputs &in) {
         return OrvoTest::writeFile(in.card + QStringLiteral("/data/version.ini"), "version=1.1.0.0\r\n") &&
                client._updateComponent({QStringLiteral("Kavel60"), QStringLiteral("1.1.0.0^2.0.0.0"),
                                         QStringLiteral("MapData"), in.engine});
     }},
    {"map data", Drive::MapCard, Pulled::BeforeTheCall, updateMapData},
    {"map data cut short", Drive::MapCard, Pulled::AfterTheFirstFile, updateMapData},
};

// Every row once more with its mount point left as an empty folder.
std::vector<PulledCase> allCases()
{
    std::vector<PulledCase> cases(std::begin(kCases), std::end(kCases));
    for (const PulledCase &c : kCases) {
        PulledCase leaving = c;
        leaving.leavesFolder = true;
        cases.push_back(leaving);
    }
    return cases;
}

class OrvoKavel50PulledDriveTest : public ::testing::TestWithParam<PulledCase>
{
protected:
    void SetUp() override
    {
        useEmulatedHost(m_platform, &m_waits);
        ASSERT_TRUE(m_drive.writeIdentity({}));
        ASSERT_TRUE(m_drive.writeSampleData());
        ASSERT_TRUE(writeUserSettings(m_drive));
        ASSERT_TRUE(QDir().mkpath(m_card.filePath(QStringLiteral("data"))));
        ASSERT_TRUE(OrvoTest::writeFile(m_dir.filePath(QStringLiteral("morvia/applications/cycling/data/version.ini")),
                                        "version=1.1.0.0\r\n"));
        m_platform->plugDrive(m_dir.path(), kMaker);
        m_platform->plugDrive(m_card.path(), kMaker, QStringLiteral("KAVEL60MAP"));
        writeInputs();
        m_client = makeClient(m_dir.path(), m_card.path());
        ASSERT_TRUE(m_client->initial());
        m_inputs.lists = listAll(*m_client);
        ASSERT_FALSE(m_inputs.lists.pois.isEmpty());
        ASSERT_FALSE(m_inputs.lists.routes.isEmpty());
    }

    void TearDown() override { resetHost(); }

    // Each package copies a file onto the drive before it makes a folder there.
    void writeInputs()
    {
        m_inputs.card = m_card.path();
        // The LaunchSec package has a file at the top, then a folder: the folder is made in the
        // root after the file.
        ASSERT_TRUE(writeUpdatePackages(m_inputs, m_packages.path(), m_other.path(),
                                        {{"boot.bin", "boot"}, {"launch/sec.bin", "sec"}}));
        m_inputs.engine = m_other.filePath(QStringLiteral("engine.zip"));
        ASSERT_TRUE(writePackage(m_inputs.engine, {{"engine.bin", "engine"}}));
        m_inputs.maps = m_other.filePath(QStringLiteral("maps"));
        ASSERT_TRUE(OrvoTest::writeFile(m_inputs.maps + QStringLiteral("/JPN/JPN.2.map"), "japan"));
        ASSERT_TRUE(OrvoTest::writeFile(m_inputs.maps + QStringLiteral("/TWN/TWN.2.map"), "taiwan"));
    }

    // The first copy onto the folder arrives, then the folder goes, leaving an empty one in its
    // place when asked. Every later copy onto the drive fails; one into the empty folder lands
    // on the computer's disk, as it would there.
    void pullAfterTheFirstFile(const QString &folder, const QString &away, bool leaveFolder)
    {
        OrvoUtility::setCopyStep([this, folder, away, leaveFolder](const QString &source, const QString &destination,
                                                                   const OrvoUtility::CopyProgress &) {
            const bool onTheDrive = OrvoActionDrive::mounted(destination).startsWith(folder + QLatin1Char('/'));
            if (onTheDrive && m_pulled && !leaveFolder)
                return ENODEV;
            QFile::remove(destination);
            if (!QFile::copy(source, destination))
                return EIO;
            if (onTheDrive && !m_pulled)
                m_pulled = QDir().rename(folder, away) && (!leaveFolder || QDir().mkdir(folder));
            return 0;
        });
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoVirtualDeviceWaits m_waits{QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc())};
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_card;
    OrvoTest::OutputDir m_packages;
    OrvoTest::OutputDir m_other;
    Kavel50Drive m_drive{m_dir.path()};
    Inputs m_inputs;
    std::unique_ptr<OrvoKavel50CR> m_client;
    bool m_pulled = false;
};

} // namespace

TEST_P(OrvoKavel50PulledDriveTest, ActionOnAPulledDriveAnswersFalseAndMakesNothingWhereItWas)
{
    const PulledCase &c = GetParam();
    const QString folder = c.drive == Drive::Own ? m_dir.path() : m_card.path();
    const QString away = folder + QStringLiteral(".pulled");
    const bool leavesFolder = c.leavesFolder;
    const auto pull = [this, folder, away, leavesFolder] {
        m_pulled = QDir().rename(folder, away) && (!leavesFolder || QDir().mkdir(folder));
    };
    switch (c.when) {
    case Pulled::BeforeTheCall:
        pull();
        break;
    case Pulled::AfterTheFirstFile:
        pullAfterTheFirstFile(folder, away, leavesFolder);
        break;
    case Pulled::DuringTheUnpack:
        OrvoZipUtil::setEntryHook([pull](const QString &) {
            OrvoZipUtil::setEntryHook({});
            pull();
        });
        break;
    }

    const bool answered = c.run(*m_client, m_inputs);
    OrvoZipUtil::setEntryHook({});
    OrvoUtility::setCopyStep({});
    const QStringList written =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const bool remade = !leavesFolder && QFileInfo::exists(folder);
    if (QFileInfo::exists(folder))
        QDir(folder).removeRecursively();
    ASSERT_TRUE(m_pulled) << "the drive was never pulled";
    ASSERT_TRUE(QDir().rename(away, folder));

    EXPECT_FALSE(answered);
    EXPECT_FALSE(remade) << "the drive's folder was made anew on the computer";
    EXPECT_TRUE(written.isEmpty()) << "written where the drive was: " << written.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, OrvoKavel50PulledDriveTest, ::testing::ValuesIn(allCases()), [](const auto &i) {
    return OrvoTest::testName(std::string(i.param.name) + (i.param.leavesFolder ? " leaving an empty folder" : ""));
});
