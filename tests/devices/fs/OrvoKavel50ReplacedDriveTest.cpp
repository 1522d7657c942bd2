#include "JournalUnplug.h"
#include "Kavel50TestSupport.h"
#include "OrvoCheckedWriteRows.h"
#include "OrvoHookedDeviceWaits.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoDrive.h"
#include "device/OrvoDriveFiles.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoZipUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace Kavel50Test;

namespace {

// The Kavel60 carries its map engine on its own drive.
const QString kMaker = QStringLiteral("Tarvex  Kavel60");

// The moment the mount point came to hold something else, once the client began its action on
// its drive. Another Kavel50 can come there: two drives of one model share a label.
enum class When {
    BeforeTheCall,
    // While the package is unpacked on the computer, which takes seconds for a real image.
    DuringTheUnpack,
    // Right after the check the action made once the package was unpacked.
    AfterTheCheck,
    // Right after the first item of a deletion went from the drive's database, before the next.
    BetweenTheTurns,
    // After the action's first look at the drive, while it removes the package an earlier upload
    // left on the computer.
    WhileTheLastPackageGoes,
    // Right after the action's check that its drive still holds the device right before its
    // first write (the case's check), before that write.
    RightBeforeTheFirstWrite,
};

struct Inputs : UpdateInputs
{
    QString engine;
    QString lastUpload; // a package an earlier upload left
    QString exportFolder;
};

struct ReplacedCase
{
    const char *name;
    When when;
    std::function<bool(OrvoKavel50CR &, const Inputs &)> run;
    // The check of the drive right before the first write, counted from 1: a deletion checks
    // right before each item.
    int firstWriteCheck = 0;
};

bool updateFirmware(OrvoKavel50CR &client, const Inputs &in)
{
    return client._updateTotal(in.firmware, QString());
}

bool restoreReinstall(OrvoKavel50CR &client, const Inputs &in)
{
    OrvoKavel50::setRestorePhase(true);
    return client._restoreFactory(in.packages);
}

bool importShare(OrvoKavel50CR &client, const Inputs &in)
{
    return client.setShareData(in.share);
}

bool deletePOIs(OrvoKavel50CR &client, const Inputs &in)
{
    return client.deletePOIs(idsOf(in.lists.pois));
}

bool deleteRoutes(OrvoKavel50CR &client, const Inputs &in)
{
    return client.deleteRoutes(idsOf(in.lists.routes));
}

bool deleteRides(OrvoKavel50CR &client, const Inputs &in)
{
    return client.deleteTracks(idsOf(in.lists.rides));
}

bool deleteWorkouts(OrvoKavel50CR &client, const Inputs &in)
{
    return client.deleteWorkouts(idsOf(in.lists.workouts));
}

bool deleteEveryRide(OrvoKavel50CR &client, const Inputs &)
{
    return client.deleteListedRides();
}

bool makeUploadPackage(OrvoKavel50CR &client, const Inputs &in)
{
    QString zip = in.lastUpload;
    return client.prepareUploadData(zip, false);
}

const ReplacedCase kCases[] = {
    {"share import", When::BeforeTheCall, importShare},
    {"share import", When::DuringTheUnpack, importShare},
    {"profile save", When::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &) {
         return client.saveProfile({{QStringLiteral("User Name"), QStringLiteral("kenji")}});
     }},
    {"firmware staging", When::DuringTheUnpack, updateFirmware},
    {"firmware staging", When::AfterTheCheck, updateFirmware},
    {"LaunchSec package", When::DuringTheUnpack,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.updateLaunchsec(in.launchSec); }},
    {"application", When::DuringTheUnpack,
     [](OrvoKavel50CR &client, const Inputs &in) { return client._updateAP(in.app); }},
    {"factory restore request", When::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &in) { return client._restoreFactory(in.packages); }},
    {"factory restore reinstall", When::DuringTheUnpack, restoreReinstall},
    {"engine on the own drive", When::DuringTheUnpack,
     [](OrvoKavel50CR &client, const Inputs &in) {
         return client._updateComponent(
             {QStringLiteral("Kavel60"), QStringLiteral("1.10"), QStringLiteral("GPST_ENGINE"), in.engine});
     }},
    // The package marks the rides it holds uploaded on the drive.
    {"upload package", When::BeforeTheCall, makeUploadPackage},
    // Listing the rides removes those the device never finished, with their files: the three
    // actions that list them find no ride of another drive to list. A drive that no longer holds
    // the device is no ride database that cannot be read.
    {"upload package", When::WhileTheLastPackageGoes, makeUploadPackage},
    {"ride listing", When::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &) {
         QVector<OrvoClientData> rides;
         client.setError(false);
         client.getTracks(rides);
         return !rides.isEmpty() || client.error();
     }},
    {"ride export", When::BeforeTheCall,
     [](OrvoKavel50CR &client, const Inputs &in) { return !client._exportTrack(in.exportFolder).isEmpty(); }},
    {"favourite deletion", When::BeforeTheCall, deletePOIs},
    {"favourite deletion", When::BetweenTheTurns, deletePOIs},
    {"favourite deletion", When::RightBeforeTheFirstWrite, deletePOIs, 1},
    {"route deletion", When::BeforeTheCall, deleteRoutes},
    {"route deletion", When::BetweenTheTurns, deleteRoutes},
    {"route deletion", When::RightBeforeTheFirstWrite, deleteRoutes, 1},
    {"ride deletion", When::BeforeTheCall, deleteRides},
    {"ride deletion", When::BetweenTheTurns, deleteRides},
    {"ride deletion", When::RightBeforeTheFirstWrite, deleteRides, 1},
    {"deleting every ride", When::BeforeTheCall, deleteEveryRide},
    {"deleting every ride", When::RightBeforeTheFirstWrite, deleteEveryRide, 1},
    {"workout deletion", When::BeforeTheCall, deleteWorkouts},
    {"workout deletion", When::BetweenTheTurns, deleteWorkouts},
    {"workout deletion", When::RightBeforeTheFirstWrite, deleteWorkouts, 1},
};

using Row = OrvoTest::CheckedWriteRow<ReplacedCase>;

// The action, when the drive changed and how, as a test name.
std::string rowName(const Row &row)
{
    const char *whens[] = {"before the call",   "during the unpack",           "after the check",
                           "between the turns", "while the last package goes", "right before the first write"};
    return OrvoTest::checkedWriteRowName(row, whens[int(row.action.when)]);
}

class OrvoKavel50ReplacedDriveTest : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        useEmulatedHost(m_platform, &m_waits);
        ASSERT_TRUE(writeSampleDrive(m_drive));
        ASSERT_TRUE(writeUserSettings(m_drive));
        m_platform->plugDrive(m_dir.path(), kMaker);
        writeInputs();
        m_client = makeClient(m_dir.path());
        ASSERT_TRUE(m_client->initial());
        // Every deletion meets two items or more, so that one is left when the drive changes.
        m_inputs.lists = listAll(*m_client);
        for (const QVector<OrvoClientData> *items :
             {&m_inputs.lists.pois, &m_inputs.lists.routes, &m_inputs.lists.rides, &m_inputs.lists.workouts})
            ASSERT_GE(items->size(), 2);
    }

    void TearDown() override { resetHost(); }

    void writeInputs()
    {
        ASSERT_TRUE(writeUpdatePackages(m_inputs, m_packages.path(), m_other.path(),
                                        {{"launch/sec.bin", "sec"}, {"launch/sec2.bin", "sec2"}}));
        m_inputs.engine = m_packages.filePath(QStringLiteral("engine.zip"));
        ASSERT_TRUE(writePackage(m_inputs.engine, {{"engine.bin", "engine"}, {"engine2.bin", "engine2"}}));
        m_inputs.lastUpload = m_other.filePath(QStringLiteral("upload.zip"));
        ASSERT_TRUE(OrvoTest::writeFile(m_inputs.lastUpload, "an earlier package"));
        m_inputs.exportFolder = m_other.filePath(QStringLiteral("rides"));
    }

    // The drive goes; the mount point is left empty or gets another Kavel50 with the same
    // contents under another id: its items have the ids and the ride files the names of those
    // the client listed. It also holds a ride it never finished, titled "...", with its logs.
    void replace(OrvoTest::DriveChange change) { m_replacement.replace(change, writeAnother); }

    static bool writeAnother(const QString &root)
    {
        const Kavel50Drive another(root);
        DeviceDbTree::Ride unfinished = DeviceDbTree::sampleRide();
        unfinished.key = Kavel50Drive::kWorkoutRideKey + 86400;
        unfinished.startTime = unfinished.key;
        unfinished.endTime = std::nullopt;
        unfinished.title = QStringLiteral("...");
        return writeSampleDrive(another, anotherDevice()) &&
               another.database().writeRide(unfinished, another.traceLogDir());
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::HookedDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_packages;
    OrvoTest::OutputDir m_other;
    OrvoTest::DriveReplacement m_replacement{m_dir.path(), m_dir.path() + QStringLiteral(".pulled")};
    Kavel50Drive m_drive{m_dir.path()};
    Inputs m_inputs;
    std::unique_ptr<OrvoKavel50CR> m_client;
    std::unique_ptr<JournalUnplug> m_journal;
};

} // namespace

TEST_P(OrvoKavel50ReplacedDriveTest, WriteToADriveThatNoLongerHoldsTheDeviceAnswersFalseAndChangesNothingThere)
{
    const Row &row = GetParam();
    switch (row.action.when) {
    case When::BeforeTheCall:
        replace(row.change);
        break;
    case When::DuringTheUnpack:
        OrvoZipUtil::setEntryHook([this, change = row.change](const QString &) {
            OrvoZipUtil::setEntryHook({});
            replace(change);
        });
        break;
    case When::AfterTheCheck:
        m_waits.hook = [this, change = row.change] { replace(change); };
        break;
    case When::BetweenTheTurns:
        m_journal = std::make_unique<JournalUnplug>(
            m_dir.path(), [this, change = row.change] { replace(change); }, JournalUnplug::Moment::AfterTheFirstCommit);
        ASSERT_TRUE(m_journal->ok());
        break;
    case When::WhileTheLastPackageGoes:
        OrvoDriveFiles::setRemoveStep([this, change = row.change](const QString &path) {
            OrvoDriveFiles::setRemoveStep({});
            replace(change);
            return QFile::remove(path);
        });
        break;
    case When::RightBeforeTheFirstWrite:
        m_replacement.replaceAfterCheck(row.action.firstWriteCheck, row.change, writeAnother);
        break;
    }

    const bool answered = row.action.run(*m_client, m_inputs);
    OrvoDrive::setCheckHook({});
    m_journal.reset();
    OrvoZipUtil::setEntryHook({});
    OrvoDriveFiles::setRemoveStep({});
    const QMap<QString, QByteArray> now = OrvoTest::filesUnder(m_dir.path());
    ASSERT_TRUE(m_replacement.replaced()) << "the drive was never replaced";
    ASSERT_TRUE(m_replacement.putBack());

    EXPECT_FALSE(answered);
    EXPECT_EQ(now.keys(), m_replacement.after().keys());
    EXPECT_TRUE(now == m_replacement.after()) << "a file of what the mount point now holds was changed";
}

INSTANTIATE_TEST_SUITE_P(All, OrvoKavel50ReplacedDriveTest, ::testing::ValuesIn(OrvoTest::checkedWriteRows(kCases)),
                         [](const auto &i) { return rowName(i.param); });
