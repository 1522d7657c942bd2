#include "FitDrive.h"
#include "FixtureZip.h"
#include "GalFolderBuilder.h"
#include "GalPackageBuilder.h"
#include "OrvoHookedDeviceWaits.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDriveBinding.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "devices/gal/OrvoFitDevice.h"
#include "devices/gal/OrvoGalDevice.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"
#include "env/OrvoZipUtil.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Family { Kavel21, Fit };

// The client began its action on its drive; then the mount point came to hold something else.
enum class Change {
    // The drive went and left its mount point as an empty folder.
    EmptyFolder,
    // Another device of the model was mounted at the same mount point.
    AnotherDevice,
};
enum class When {
    BeforeTheCall,
    // While the package is unpacked on the computer, which takes seconds for a real image.
    DuringTheUnpack,
    // Right after the first file of the action arrived on the drive, before it read back.
    AfterTheFirstFile,
    // Right after the second file arrived, the first one having read back whole: what the
    // action then takes back of the first goes only from the drive it wrote it to.
    AfterTheSecondFile,
    // Right after the action's check that its drive still holds the device right before its
    // first write (the case's check), before that write.
    RightBeforeTheFirstWrite,
};

struct Inputs
{
    QString firmware;
    QString fitRelease;
    QString fitWorkouts;
    QString share;
};

struct ReplacedCase
{
    const char *name;
    Family family;
    When when;
    std::function<bool(OrvoClient &, const Inputs &)> run;
    // The check of the drive right before the first write, counted from 1: a deletion checks
    // once as it begins and again before each file; an update checks before and after its
    // unpack and again before each file.
    int firstWriteCheck = 0;
};

bool updateFirmware(OrvoClient &client, const Inputs &in)
{
    return client._updateTotal(in.firmware, QString());
}

bool updateFitComponents(OrvoClient &client, const Inputs &in)
{
    return client._updateTotal(in.fitRelease, QString());
}

bool installWorkouts(OrvoClient &client, const Inputs &in)
{
    return client._updateComponent({QStringLiteral("Fit20"), QStringLiteral("1"), QString(), in.fitWorkouts});
}

bool updateAssistance(OrvoClient &client, const Inputs &)
{
    return client._updateAlp(OrvoFitDevice::kAssistanceFile, 200);
}

// The files of the Kavel21's rides and workouts; their ids are the times the names give.
const QString kRides[] = {QStringLiteral("240131120000.gal"), QStringLiteral("240201080000.gal")};
const QString kWorkouts[] = {QStringLiteral("240115070000.wkt"), QStringLiteral("240116070000.wkt")};
const QVector<int> kRideIds = {1706702400, 1706774400};
const QVector<int> kWorkoutIds = {1705302000, 1705388400};

bool deleteRides(OrvoClient &client, const Inputs &)
{
    return client.deleteTracks(kRideIds);
}

bool deleteEveryRide(OrvoClient &client, const Inputs &)
{
    return client.deleteListedRides();
}

bool deleteWorkouts(OrvoClient &client, const Inputs &)
{
    return client.deleteWorkouts(kWorkoutIds);
}

bool deleteEverything(OrvoClient &client, const Inputs &)
{
    return client.deleteAll();
}

GalFolderBuilder::Activity ride(const QString &fileName)
{
    GalFolderBuilder::Activity activity;
    activity.fileName = fileName;
    activity.name = "Morning";
    activity.points = {{1706702400, 35681236, 139767125, 40, 120, 80}};
    return activity;
}

GalFolderBuilder::Workout workout(const QString &fileName, int id)
{
    GalFolderBuilder::Workout workout;
    workout.fileName = fileName;
    workout.id = quint32(id);
    workout.names = {{"eng", "Tempo"}};
    return workout;
}

const ReplacedCase kCases[] = {
    {"Kavel21 firmware and language image", Family::Kavel21, When::DuringTheUnpack, updateFirmware},
    {"Kavel21 firmware and language image", Family::Kavel21, When::AfterTheFirstFile, updateFirmware},
    {"Kavel21 firmware and language image", Family::Kavel21, When::AfterTheSecondFile, updateFirmware},
    {"Kavel21 profile save", Family::Kavel21, When::BeforeTheCall,
     [](OrvoClient &client, const Inputs &) {
         return client.saveProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("fra")}});
     }},
    {"Kavel21 share import", Family::Kavel21, When::BeforeTheCall,
     [](OrvoClient &client, const Inputs &in) { return client.setShareData(in.share); }},
    {"Kavel21 ride deletion", Family::Kavel21, When::BeforeTheCall, deleteRides},
    {"Kavel21 ride deletion", Family::Kavel21, When::RightBeforeTheFirstWrite, deleteRides, 2},
    {"Kavel21 deleting every ride", Family::Kavel21, When::BeforeTheCall, deleteEveryRide},
    {"Kavel21 deleting every ride", Family::Kavel21, When::RightBeforeTheFirstWrite, deleteEveryRide, 2},
    {"Kavel21 workout deletion", Family::Kavel21, When::BeforeTheCall, deleteWorkouts},
    {"Kavel21 workout deletion", Family::Kavel21, When::RightBeforeTheFirstWrite, deleteWorkouts, 2},
    {"Kavel21 deleting everything", Family::Kavel21, When::BeforeTheCall, deleteEverything},
    {"Kavel21 deleting everything", Family::Kavel21, When::RightBeforeTheFirstWrite, deleteEverything, 2},
    {"Fit components", Family::Fit, When::DuringTheUnpack, updateFitComponents},
    {"Fit components", Family::Fit, When::AfterTheFirstFile, updateFitComponents},
    {"Fit components", Family::Fit, When::AfterTheSecondFile, updateFitComponents},
    {"Fit components", Family::Fit, When::RightBeforeTheFirstWrite, updateFitComponents, 3},
    {"Fit workout set", Family::Fit, When::DuringTheUnpack, installWorkouts},
    {"Fit workout set", Family::Fit, When::RightBeforeTheFirstWrite, installWorkouts, 3},
    {"Fit assistance data", Family::Fit, When::BeforeTheCall, updateAssistance},
    {"Fit assistance data", Family::Fit, When::AfterTheFirstFile, updateAssistance},
};

struct Row
{
    ReplacedCase action;
    Change change;
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.action.name;
}

// The action, when the drive changed and how, as a test name.
std::string rowName(const Row &row)
{
    const char *whens[] = {"before the call", "during the unpack", "after the first file", "after the second file",
                           "right before the first write"};
    std::string name = std::string(row.action.name) + " " + whens[int(row.action.when)] +
                       (row.change == Change::EmptyFolder ? " leaving an empty folder" : " by another device");
    for (char &c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::vector<Row> allRows()
{
    std::vector<Row> rows;
    for (const ReplacedCase &c : kCases) {
        rows.push_back({c, Change::EmptyFolder});
        rows.push_back({c, Change::AnotherDevice});
    }
    return rows;
}

OrvoDeviceInfo rowOf(Family family)
{
    return family == Family::Kavel21
               ? OrvoDeviceInfo{QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("TARVEX"), {}}
               : OrvoDeviceInfo{QStringLiteral("4401"), QStringLiteral("Fit20"), QStringLiteral("TARVEX"), {}};
}

const QString kOtherGalId = QStringLiteral("1207F6E5D4C3B2A1");
const QString kOtherFitId = QStringLiteral("4401F6E5D4C3B2A1");

QString firstId(Family family)
{
    return family == Family::Kavel21 ? QStringLiteral("1207A1B2C3D4E5F6") : QStringLiteral("4401A1B2C3D4E5F6");
}

class OrvoGalReplacedDriveTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { OrvoEnv::instance()->init(QStringLiteral("daemon"), QString()); }

    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
        m_platform->plugDrive(m_root, QStringLiteral("TARVEX  DRIVE"));
        writeInputs();
    }

    void TearDown() override
    {
        OrvoDriveBinding::setCheckHook({});
        OrvoZipUtil::setEntryHook({});
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    // The device of the family on the drive, with the service the platform makes as the drive
    // arrives; nothing reads its id before the action.
    std::unique_ptr<OrvoClient> plug(Family family, const QString &id)
    {
        EXPECT_TRUE(writeDevice(family, id));
        std::unique_ptr<OrvoClient> client;
        const QString deviceFile =
            m_root + (family == Family::Kavel21 ? QStringLiteral("/device.ini") : QStringLiteral("/System/device.txt"));
        auto service = std::make_unique<OrvoFSDeviceService>(m_root, rowOf(family), deviceFile);
        if (family == Family::Kavel21) {
            auto gal = std::make_unique<OrvoGalDevice>();
            gal->setDeviceService(std::move(service));
            client = std::move(gal);
        } else {
            auto fit = std::make_unique<OrvoFitDevice>();
            fit->setDeviceService(std::move(service));
            client = std::move(fit);
        }
        return client;
    }

    // A Kavel21 that takes its image from the drive, with two rides and two workouts, or a Fit
    // watch, at the mount point. Every Kavel21 holds items of the same ids.
    bool writeDevice(Family family, const QString &id) const
    {
        if (family == Family::Kavel21) {
            GalFolderBuilder::DeviceIni ini;
            ini.uuid = id;
            ini.updateMethod = QStringLiteral("1");
            const GalFolderBuilder folder(m_root);
            // The boot loader an update stages on every Kavel21 of the test.
            return folder.setDeviceIni(ini) &&
                   OrvoTest::writeFile(m_root + QStringLiteral("/iap.bin"), id.toLatin1()) &&
                   folder.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}) &&
                   folder.addActivity(ride(kRides[0])) && folder.addActivity(ride(kRides[1])) &&
                   folder.addWorkout(workout(kWorkouts[0], kWorkoutIds[0])) &&
                   folder.addWorkout(workout(kWorkouts[1], kWorkoutIds[1]));
        }
        FitDrive::DeviceTxt txt;
        txt.uuid = id;
        const FitDrive drive(m_root);
        // Each watch keeps the component files the update names at its root.
        return drive.setDeviceTxt(txt) && drive.setAssistance("old data") && drive.setDateFile(FitDrive::date(100)) &&
               OrvoTest::writeFile(m_root + QStringLiteral("/os.bin"), id.toLatin1()) &&
               OrvoTest::writeFile(m_root + QStringLiteral("/lang.bin"), id.toLatin1());
    }

    void writeInputs()
    {
        // A new image and a new boot loader: the boot loader is the first file on the drive.
        GalPackageBuilder::Package package;
        package.release.bootLoaderVersion = QStringLiteral("B300");
        package.iapBin = QByteArray(5000, 'b');
        m_inputs.firmware = m_packages.filePath(QStringLiteral("firmware.zip"));
        ASSERT_TRUE(GalPackageBuilder::write(m_inputs.firmware, package));
        m_inputs.fitRelease = m_packages.filePath(QStringLiteral("release.zip"));
        ASSERT_TRUE(OrvoTest::writeFile(
            m_inputs.fitRelease,
            FixtureZip::storedArchive({{"os.bin", "os"},
                                       {"lang.bin", "lang"},
                                       {"release.ini", "[MODEL]\r\nName=Fit20\r\n[OS]\r\nName=os.bin\r\nVersion=1.3\r\n"
                                                       "[DeviceLang]\r\nName=lang.bin\r\nVersion=LANG0013\r\n"}})));
        // Two workouts, so that the copy of the set has a file after its first.
        const QByteArray set =
            FixtureZip::storedArchive({{"Tarvexwrk/run/tempo.wkt", "tempo"}, {"Tarvexwrk/run/rest.wkt", "rest"}});
        m_inputs.fitWorkouts = m_packages.filePath(QStringLiteral("workouts.zip"));
        ASSERT_TRUE(OrvoTest::writeFile(m_inputs.fitWorkouts, FixtureZip::storedArchive({{"workout.zip", set}})));
        m_inputs.share = m_packages.filePath(QStringLiteral("share.zip"));
        ASSERT_TRUE(OrvoTest::writeFile(m_inputs.share, FixtureZip::storedArchive({{"ride.gal", "ride"}})));
        ASSERT_TRUE(OrvoTest::writeFile(OrvoEnv::instance()->userFolder() + "/updates/Fit20/AssitOff.alp", "new data"));
    }

    // The drive goes to m_away; the mount point is left empty or gets another device of the
    // family. What it then holds is kept in m_after.
    void replace(Family family, Change change)
    {
        m_replaced = QDir().rename(m_root, m_away) && QDir().mkdir(m_root);
        if (change == Change::AnotherDevice)
            m_replaced = m_replaced && writeDevice(family, family == Family::Kavel21 ? kOtherGalId : kOtherFitId);
        m_after = OrvoTest::filesUnder(m_root);
    }

    void putBack()
    {
        ASSERT_TRUE(QDir(m_root).removeRecursively());
        ASSERT_TRUE(QDir().rename(m_away, m_root));
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::HookedDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_packages;
    QString m_root = m_dir.filePath(QStringLiteral("DRIVE"));
    QString m_away = m_dir.filePath(QStringLiteral("DRIVE.pulled"));
    Inputs m_inputs;
    bool m_replaced = false;
    int m_checks = 0;
    QMap<QString, QByteArray> m_after;
};

class OrvoGalReplacedDriveActionTest : public OrvoGalReplacedDriveTest, public ::testing::WithParamInterface<Row>
{};

} // namespace

TEST_P(OrvoGalReplacedDriveActionTest, WriteToADriveThatNoLongerHoldsTheDeviceAnswersFalseAndChangesNothingThere)
{
    const Row &row = GetParam();
    const Family family = row.action.family;
    std::unique_ptr<OrvoClient> client = plug(family, firstId(family));
    switch (row.action.when) {
    case When::BeforeTheCall:
        replace(family, row.change);
        break;
    case When::DuringTheUnpack:
        OrvoZipUtil::setEntryHook([this, family, change = row.change](const QString &) {
            OrvoZipUtil::setEntryHook({});
            replace(family, change);
        });
        break;
    case When::AfterTheFirstFile:
        m_waits.hook = [this, family, change = row.change] { replace(family, change); };
        break;
    case When::AfterTheSecondFile:
        // A file's read back reads the clock twice when it reads back at once: the third reading
        // is the second file's.
        m_waits.hook = [this, family, change = row.change] {
            m_waits.hook = [this, family, change] {
                m_waits.hook = [this, family, change] { replace(family, change); };
            };
        };
        break;
    case When::RightBeforeTheFirstWrite:
        // The hook runs as a copy: the count lives in the test.
        OrvoDriveBinding::setCheckHook(
            [this, family, change = row.change, last = row.action.firstWriteCheck](const char *) {
                if (++m_checks == last)
                    replace(family, change);
            });
        break;
    }

    const bool answered = row.action.run(*client, m_inputs);
    OrvoDriveBinding::setCheckHook({});
    OrvoZipUtil::setEntryHook({});
    const QMap<QString, QByteArray> now = OrvoTest::filesUnder(m_root);
    ASSERT_TRUE(m_replaced) << "the drive was never replaced";
    putBack();

    EXPECT_FALSE(answered);
    EXPECT_EQ(now.keys(), m_after.keys());
    EXPECT_TRUE(now == m_after) << "a file of what the mount point now holds was changed";
}

INSTANTIATE_TEST_SUITE_P(All, OrvoGalReplacedDriveActionTest, ::testing::ValuesIn(allRows()),
                         [](const auto &i) { return rowName(i.param); });

// The page shows the identity the drive holds now, as the check before a write reads it.
TEST_F(OrvoGalReplacedDriveTest, IdentityIsTheOneTheDriveHoldsNow)
{
    struct Case
    {
        const char *name;
        Family family;
        Change change;
        QString shown;
    };
    const Case cases[] = {
        {"Kavel21 replaced", Family::Kavel21, Change::AnotherDevice, kOtherGalId},
        {"Kavel21 pulled", Family::Kavel21, Change::EmptyFolder, QString()},
        {"Fit replaced", Family::Fit, Change::AnotherDevice, kOtherFitId},
        {"Fit pulled", Family::Fit, Change::EmptyFolder, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(m_root).removeRecursively());
        const QString first = firstId(c.family);
        std::unique_ptr<OrvoClient> client = plug(c.family, first);
        QString shown;
        ASSERT_TRUE(client->getUUID(shown));
        EXPECT_EQ(shown, first);

        replace(c.family, c.change);
        client->getUUID(shown);
        EXPECT_EQ(shown, c.shown);
        putBack();
    }
}
