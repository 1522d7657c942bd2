#include "FitDrive.h"
#include "FixtureZip.h"
#include "GalFolderBuilder.h"
#include "GalPackageBuilder.h"
#include "OrvoCheckedWriteRows.h"
#include "OrvoHookedDeviceWaits.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceScriptInterface.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "devices/gal/OrvoFitDevice.h"
#include "devices/gal/OrvoGalDevice.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The clients check that their drive is still mounted before each write; another device mounted
// in its place right after such a check, or right after a file of a copy, gets nothing of the
// action: what the action writes then still reaches the drive it began on.
enum class Family { Kavel21, Fit };

struct Inputs
{
    // The unpacked package whose language fonts a language change copies.
    QString fonts;
    QString firmware;
    QString fitRelease;
    QString fitWorkouts;
    QString share;
};

struct CheckedCase
{
    const char *name;
    // A deletion of several items, each after its own check: one whose drive was replaced right
    // after its first check stops at the next, answers false and leaves the items it did not
    // reach.
    bool severalItems;
    Family family;
    std::function<bool(OrvoClient &, const Inputs &)> run;
};

const QString kRides[] = {QStringLiteral("240131120000.gal"), QStringLiteral("240201080000.gal")};
const QString kWorkouts[] = {QStringLiteral("240115070000.wkt"), QStringLiteral("240116070000.wkt")};
const QVector<int> kRideIds = {1706702400, 1706774400};
const QVector<int> kWorkoutIds = {1705302000, 1705388400};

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

const CheckedCase kCases[] = {
    {"Kavel21 ride deletion", false, Family::Kavel21,
     [](OrvoClient &client, const Inputs &) { return client.deleteTracks({kRideIds[0]}); }},
    {"Kavel21 deleting every ride", true, Family::Kavel21,
     [](OrvoClient &client, const Inputs &) { return client.deleteListedRides(); }},
    {"Kavel21 workout deletion", true, Family::Kavel21,
     [](OrvoClient &client, const Inputs &) { return client.deleteWorkouts(kWorkoutIds); }},
    {"Kavel21 deleting everything", true, Family::Kavel21,
     [](OrvoClient &client, const Inputs &) { return client.deleteAll(); }},
    {"Kavel21 profile save", false, Family::Kavel21,
     [](OrvoClient &client, const Inputs &) {
         return client.saveProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("fra")}});
     }},
    {"Kavel21 share import", false, Family::Kavel21,
     [](OrvoClient &client, const Inputs &in) { return client.setShareData(in.share); }},
    {"Kavel21 firmware and language image", false, Family::Kavel21,
     [](OrvoClient &client, const Inputs &in) { return client._updateTotal(in.firmware, QString()); }},
    {"Kavel21 language fonts", false, Family::Kavel21,
     [](OrvoClient &client, const Inputs &in) {
         return dynamic_cast<OrvoGalDevice &>(client).copyLangFiles(in.fonts, {QStringLiteral("deu")});
     }},
    {"Fit components", false, Family::Fit,
     [](OrvoClient &client, const Inputs &in) { return client._updateTotal(in.fitRelease, QString()); }},
    {"Fit workout set", false, Family::Fit,
     [](OrvoClient &client, const Inputs &in) {
         return client._updateComponent({QStringLiteral("Fit20"), QStringLiteral("1"), QString(), in.fitWorkouts});
     }},
    {"Fit assistance data", false, Family::Fit,
     [](OrvoClient &client, const Inputs &) { return client._updateAlp(OrvoFitDevice::kAssistanceFile, 200); }},
};

using Row = OrvoTest::CheckedWriteRow<CheckedCase>;

OrvoDeviceInfo rowOf(Family family)
{
    return family == Family::Kavel21
               ? OrvoDeviceInfo{QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("TARVEX"), {}}
               : OrvoDeviceInfo{QStringLiteral("4401"), QStringLiteral("Fit20"), QStringLiteral("TARVEX"), {}};
}

QString idOf(Family family, bool other)
{
    if (family == Family::Kavel21)
        return other ? QStringLiteral("1207F6E5D4C3B2A1") : QStringLiteral("1207A1B2C3D4E5F6");
    return other ? QStringLiteral("4401F6E5D4C3B2A1") : QStringLiteral("4401A1B2C3D4E5F6");
}

// The scripting host: the profile INI it writes holds the values given, and a share package
// stages two workouts, so that storing them copies a file after the first.
class StagingScripts : public OrvoDeviceScriptInterface
{
public:
    StagingScripts() { OrvoClient::setDeviceScripts(this); }
    ~StagingScripts() override { OrvoClient::setDeviceScripts(nullptr); }
    StagingScripts(const StagingScripts &) = delete;
    StagingScripts &operator=(const StagingScripts &) = delete;

    bool exportKrm(const QString &, const QString &, const QString &, const QString &, const QString &,
                   QStringList &) override
    {
        return false;
    }
    bool createProfileXml(const QString &, const QString &) override { return false; }
    bool createProfileIni(const QStringList &keys, const QStringList &values, const QString &ini) override
    {
        QByteArray text = "[General]\n";
        for (qsizetype i = 0; i < keys.size() && i < values.size(); ++i)
            text += keys.at(i).toUtf8() + '=' + values.at(i).toUtf8() + '\n';
        return OrvoTest::writeFile(ini, text);
    }
    bool galSetShareData(const QString &root, const QString &) override
    {
        return OrvoTest::writeFile(root + QStringLiteral("/Workout/0_0_0/240101000000.wkt"), "first") &&
               OrvoTest::writeFile(root + QStringLiteral("/Workout/0_0_0/240102000000.wkt"), "second");
    }
};

class OrvoGalCheckedWriteTest : public ::testing::TestWithParam<Row>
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
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    // A Kavel21 that takes its image from the drive, with two rides, two workouts and older
    // versions of two language fonts, or a Fit watch. Every Kavel21 holds items of the same names.
    static bool writeDevice(const QString &folder, Family family, const QString &id)
    {
        if (!QDir().mkpath(folder))
            return false;
        if (family == Family::Kavel21) {
            GalFolderBuilder::DeviceIni ini;
            ini.uuid = id;
            ini.updateMethod = QStringLiteral("1");
            const GalFolderBuilder gal(folder);
            return gal.setDeviceIni(ini) && OrvoTest::writeFile(folder + QStringLiteral("/iap.bin"), id.toLatin1()) &&
                   gal.setProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("deu")}}) &&
                   gal.addActivity(ride(kRides[0])) && gal.addActivity(ride(kRides[1])) &&
                   gal.addWorkout(workout(kWorkouts[0], kWorkoutIds[0])) &&
                   gal.addWorkout(workout(kWorkouts[1], kWorkoutIds[1])) &&
                   OrvoTest::writeFile(folder + QStringLiteral("/Lang/f_deu_.bft"), "DEU0deu" + id.toLatin1()) &&
                   OrvoTest::writeFile(folder + QStringLiteral("/Lang/f_eng_.bft"), "ENG0eng" + id.toLatin1());
        }
        FitDrive::DeviceTxt txt;
        txt.uuid = id;
        const FitDrive fit(folder);
        return fit.setDeviceTxt(txt) && fit.setAssistance("old data") && fit.setDateFile(FitDrive::date(100)) &&
               OrvoTest::writeFile(folder + QStringLiteral("/os.bin"), id.toLatin1()) &&
               OrvoTest::writeFile(folder + QStringLiteral("/lang.bin"), id.toLatin1());
    }

    void writeInputs()
    {
        m_inputs.fonts = m_packages.filePath(QStringLiteral("langpack"));
        ASSERT_TRUE(OrvoTest::writeFile(m_inputs.fonts + QStringLiteral("/f_deu_.bft"), "DEU1deu new glyphs"));
        ASSERT_TRUE(OrvoTest::writeFile(m_inputs.fonts + QStringLiteral("/f_eng_.bft"), "ENG1eng new glyphs"));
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
            FixtureZip::storedArchive({{"Tarvexwrk/run/a.wkt", "tempo"}, {"Tarvexwrk/run/b.wkt", "recovery"}});
        m_inputs.fitWorkouts = m_packages.filePath(QStringLiteral("workouts.zip"));
        ASSERT_TRUE(OrvoTest::writeFile(m_inputs.fitWorkouts, FixtureZip::storedArchive({{"workout.zip", set}})));
        m_inputs.share = m_packages.filePath(QStringLiteral("share.zip"));
        ASSERT_TRUE(OrvoTest::writeFile(m_inputs.share, FixtureZip::storedArchive({{"ride.gal", "ride"}})));
        ASSERT_TRUE(OrvoTest::writeFile(OrvoEnv::instance()->userFolder() + "/updates/Fit20/AssitOff.alp", "new data"));
    }

    // The client of a fresh device of the family at the mount point.
    std::unique_ptr<OrvoClient> plug(Family family)
    {
        EXPECT_TRUE(writeDevice(m_root, family, idOf(family, false)));
        const QString deviceFile =
            m_root + (family == Family::Kavel21 ? QStringLiteral("/device.ini") : QStringLiteral("/System/device.txt"));
        auto service = std::make_unique<OrvoFSDeviceService>(m_root, rowOf(family), deviceFile);
        if (family == Family::Kavel21) {
            auto gal = std::make_unique<OrvoGalDevice>();
            gal->setDeviceService(std::move(service));
            return gal;
        }
        auto fit = std::make_unique<OrvoFitDevice>();
        fit->setDeviceService(std::move(service));
        return fit;
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::HookedDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_packages;
    QString m_root = m_dir.filePath(QStringLiteral("DRIVE"));
    QString m_away = m_dir.filePath(QStringLiteral("DRIVE.pulled"));
    QString m_other = m_dir.filePath(QStringLiteral("OTHER"));
    Inputs m_inputs;
    const StagingScripts m_scripts;
};

} // namespace

// For each check the action makes, and for each file it copies, the drive is replaced right
// after it. The drive mounted in its place stays as it was, byte for byte; the drive the action
// began on has no file changed that the action, run without the change, does not change. A copy
// replaced after a file with more to come stops there and answers false.
TEST_P(OrvoGalCheckedWriteTest, AWriteAfterItsCheckReachesOnlyTheDriveTheActionBeganOn)
{
    const Row &row = GetParam();
    const Family family = row.action.family;
    OrvoTest::expectWritesReachOnlyTheDriveTheyBeganOn(
        {m_root, m_away, m_other}, row.change, row.action.severalItems, [this, family] { return plug(family); },
        [this, &row](OrvoClient &client) { return row.action.run(client, m_inputs); },
        [this, family](const QString &folder) { return writeDevice(folder, family, idOf(family, true)); });
}

INSTANTIATE_TEST_SUITE_P(All, OrvoGalCheckedWriteTest, ::testing::ValuesIn(OrvoTest::checkedWriteRows(kCases)),
                         [](const auto &i) { return OrvoTest::checkedWriteRowName(i.param); });
