#include "GalDriveFixture.h"
#include "OrvoCheckedWriteRows.h"
#include "OrvoTestSupport.h"

#include "device/OrvoDeviceScriptInterface.h"
#include "devices/gal/OrvoFitDevice.h"
#include "devices/gal/OrvoGalDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The clients check that their drive is still mounted before each write; another device mounted
// in its place right after such a check, or right after a file of a copy, gets nothing of the
// action: what the action writes then still reaches the drive it began on.
struct CheckedCase
{
    const char *name;
    // A deletion of several items, each after its own check: one whose drive was replaced right
    // after its first check stops at the next, answers false and leaves the items it did not
    // reach.
    bool severalItems;
    GalFamily family;
    std::function<bool(OrvoClient &, const GalDriveInputs &)> run;
    OrvoTest::CutLeaves leaves = OrvoTest::CutLeaves::ChangesOfTheAction;
};

const CheckedCase kCases[] = {
    {"Kavel21 ride deletion", false, GalFamily::Kavel21,
     [](OrvoClient &client, const GalDriveInputs &) { return client.deleteTracks({GalDriveFixture::kRideIds[0]}); }},
    {"Kavel21 deleting every ride", true, GalFamily::Kavel21,
     [](OrvoClient &client, const GalDriveInputs &) { return client.deleteListedRides(); }},
    {"Kavel21 workout deletion", true, GalFamily::Kavel21,
     [](OrvoClient &client, const GalDriveInputs &) { return client.deleteWorkouts(GalDriveFixture::kWorkoutIds); }},
    {"Kavel21 deleting everything", true, GalFamily::Kavel21,
     [](OrvoClient &client, const GalDriveInputs &) { return client.deleteAll(); }},
    {"Kavel21 profile save", false, GalFamily::Kavel21,
     [](OrvoClient &client, const GalDriveInputs &) {
         return client.saveProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("fra")}});
     }},
    {"Kavel21 share import", false, GalFamily::Kavel21,
     [](OrvoClient &client, const GalDriveInputs &in) { return client.setShareData(in.share); }},
    {"Kavel21 firmware and language image", false, GalFamily::Kavel21,
     [](OrvoClient &client, const GalDriveInputs &in) { return client._updateTotal(in.firmware, QString()); },
     OrvoTest::CutLeaves::Nothing},
    {"Kavel21 language fonts", false, GalFamily::Kavel21,
     [](OrvoClient &client, const GalDriveInputs &in) {
         return dynamic_cast<OrvoGalDevice &>(client).copyLangFiles(in.fonts, {QStringLiteral("deu")});
     }},
    {"Fit components", false, GalFamily::Fit,
     [](OrvoClient &client, const GalDriveInputs &in) { return client._updateTotal(in.fitRelease, QString()); },
     OrvoTest::CutLeaves::Nothing},
    {"Fit workout set", false, GalFamily::Fit,
     [](OrvoClient &client, const GalDriveInputs &in) {
         return client._updateComponent({QStringLiteral("Fit20"), QStringLiteral("1"), QString(), in.fitWorkouts});
     }},
    {"Fit assistance data", false, GalFamily::Fit,
     [](OrvoClient &client, const GalDriveInputs &) { return client._updateAlp(OrvoFitDevice::kAssistanceFile, 200); }},
};

using Row = OrvoTest::CheckedWriteRow<CheckedCase>;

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

class OrvoGalCheckedWriteTest : public GalDriveFixture, public ::testing::WithParamInterface<Row>
{
protected:
    QString m_other = m_dir.filePath(QStringLiteral("OTHER"));
    const StagingScripts m_scripts;
};

} // namespace

// For each check the action makes, and for each file it copies, the drive is replaced right
// after it. The drive mounted in its place stays as it was, byte for byte; the drive the action
// began on has no file changed that the action, run without the change, does not change, and a
// firmware update that answers false leaves it as it was. A copy replaced after a file with more
// to come stops there and answers false.
TEST_P(OrvoGalCheckedWriteTest, AWriteAfterItsCheckReachesOnlyTheDriveTheActionBeganOn)
{
    const Row &row = GetParam();
    const GalFamily family = row.action.family;
    OrvoTest::expectWritesReachOnlyTheDriveTheyBeganOn(
        {m_root, m_away, m_other}, row.change, row.action.severalItems, row.action.leaves,
        [this, family] { return plug(family, firstId(family)); },
        [this, &row](OrvoClient &client) { return row.action.run(client, m_inputs); },
        [this, family](const QString &folder) { return writeDevice(folder, family, otherId(family)); });
}

INSTANTIATE_TEST_SUITE_P(All, OrvoGalCheckedWriteTest, ::testing::ValuesIn(OrvoTest::checkedWriteRows(kCases)),
                         [](const auto &i) { return OrvoTest::checkedWriteRowName(i.param); });
