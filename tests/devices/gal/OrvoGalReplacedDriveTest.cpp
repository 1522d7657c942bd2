#include "GalDriveFixture.h"
#include "OrvoCheckedWriteRows.h"
#include "OrvoTestSupport.h"

#include "device/OrvoDrive.h"
#include "devices/gal/OrvoFitDevice.h"
#include "devices/gal/OrvoGalDevice.h"
#include "env/OrvoZipUtil.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// The moment the mount point came to hold something else, once the client began its action on
// its drive.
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

struct ReplacedCase
{
    const char *name;
    GalFamily family;
    When when;
    std::function<bool(OrvoClient &, const GalDriveInputs &)> run;
    // The check of the drive right before the first write, counted from 1: a deletion checks
    // once as it begins and again before each file; an update checks before and after its
    // unpack and again before each file.
    int firstWriteCheck = 0;
};

bool updateFirmware(OrvoClient &client, const GalDriveInputs &in)
{
    return client._updateTotal(in.firmware, QString());
}

// The package's fonts of both languages the device holds go over the device's older ones.
bool copyFonts(OrvoClient &client, const GalDriveInputs &in)
{
    return dynamic_cast<OrvoGalDevice &>(client).copyLangFiles(in.fonts, {QStringLiteral("deu")});
}

bool updateFitComponents(OrvoClient &client, const GalDriveInputs &in)
{
    return client._updateTotal(in.fitRelease, QString());
}

bool installWorkouts(OrvoClient &client, const GalDriveInputs &in)
{
    return client._updateComponent({QStringLiteral("Fit20"), QStringLiteral("1"), QString(), in.fitWorkouts});
}

bool updateAssistance(OrvoClient &client, const GalDriveInputs &)
{
    return client._updateAlp(OrvoFitDevice::kAssistanceFile, 200);
}

bool deleteRides(OrvoClient &client, const GalDriveInputs &)
{
    return client.deleteTracks(GalDriveFixture::kRideIds);
}

bool deleteEveryRide(OrvoClient &client, const GalDriveInputs &)
{
    return client.deleteListedRides();
}

bool deleteWorkouts(OrvoClient &client, const GalDriveInputs &)
{
    return client.deleteWorkouts(GalDriveFixture::kWorkoutIds);
}

bool deleteEverything(OrvoClient &client, const GalDriveInputs &)
{
    return client.deleteAll();
}

const ReplacedCase kCases[] = {
    {"Kavel21 firmware and language image", GalFamily::Kavel21, When::DuringTheUnpack, updateFirmware},
    {"Kavel21 firmware and language image", GalFamily::Kavel21, When::AfterTheFirstFile, updateFirmware},
    {"Kavel21 firmware and language image", GalFamily::Kavel21, When::AfterTheSecondFile, updateFirmware},
    // Replaced once the first font arrived: the second is checked on its own before its copy, so
    // it never goes, and the copy answers false.
    {"Kavel21 language fonts", GalFamily::Kavel21, When::AfterTheFirstFile, copyFonts},
    {"Kavel21 profile save", GalFamily::Kavel21, When::BeforeTheCall,
     [](OrvoClient &client, const GalDriveInputs &) {
         return client.saveProfile({{QStringLiteral("Sys-langCode"), QStringLiteral("fra")}});
     }},
    {"Kavel21 share import", GalFamily::Kavel21, When::BeforeTheCall,
     [](OrvoClient &client, const GalDriveInputs &in) { return client.setShareData(in.share); }},
    {"Kavel21 ride deletion", GalFamily::Kavel21, When::BeforeTheCall, deleteRides},
    {"Kavel21 ride deletion", GalFamily::Kavel21, When::RightBeforeTheFirstWrite, deleteRides, 2},
    {"Kavel21 deleting every ride", GalFamily::Kavel21, When::BeforeTheCall, deleteEveryRide},
    {"Kavel21 deleting every ride", GalFamily::Kavel21, When::RightBeforeTheFirstWrite, deleteEveryRide, 2},
    {"Kavel21 workout deletion", GalFamily::Kavel21, When::BeforeTheCall, deleteWorkouts},
    {"Kavel21 workout deletion", GalFamily::Kavel21, When::RightBeforeTheFirstWrite, deleteWorkouts, 2},
    {"Kavel21 deleting everything", GalFamily::Kavel21, When::BeforeTheCall, deleteEverything},
    {"Kavel21 deleting everything", GalFamily::Kavel21, When::RightBeforeTheFirstWrite, deleteEverything, 2},
    {"Fit components", GalFamily::Fit, When::DuringTheUnpack, updateFitComponents},
    {"Fit components", GalFamily::Fit, When::AfterTheFirstFile, updateFitComponents},
    {"Fit components", GalFamily::Fit, When::AfterTheSecondFile, updateFitComponents},
    {"Fit components", GalFamily::Fit, When::RightBeforeTheFirstWrite, updateFitComponents, 3},
    {"Fit workout set", GalFamily::Fit, When::DuringTheUnpack, installWorkouts},
    {"Fit workout set", GalFamily::Fit, When::RightBeforeTheFirstWrite, installWorkouts, 3},
    {"Fit assistance data", GalFamily::Fit, When::BeforeTheCall, updateAssistance},
    {"Fit assistance data", GalFamily::Fit, When::AfterTheFirstFile, updateAssistance},
};

using Row = OrvoTest::CheckedWriteRow<ReplacedCase>;

// The action, when the drive changed and how, as a test name.
std::string rowName(const Row &row)
{
    const char *whens[] = {"before the call", "during the unpack", "after the first file", "after the second file",
                           "right before the first write"};
    return OrvoTest::checkedWriteRowName(row, whens[int(row.action.when)]);
}

class OrvoGalReplacedDriveTest : public GalDriveFixture
{
protected:
    // The drive goes; the mount point is left empty or gets another device of the family.
    void replace(GalFamily family, OrvoTest::DriveChange change) { m_replacement.replace(change, another(family)); }

    static OrvoTest::DriveReplacement::WriteAnother another(GalFamily family)
    {
        return [family](const QString &root) { return writeDevice(root, family, otherId(family)); };
    }

    void putBack() { ASSERT_TRUE(m_replacement.putBack()); }

    OrvoTest::DriveReplacement m_replacement{m_root, m_away};
};

class OrvoGalReplacedDriveActionTest : public OrvoGalReplacedDriveTest, public ::testing::WithParamInterface<Row>
{};

} // namespace

TEST_P(OrvoGalReplacedDriveActionTest, WriteToADriveThatNoLongerHoldsTheDeviceAnswersFalseAndChangesNothingThere)
{
    const Row &row = GetParam();
    const GalFamily family = row.action.family;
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
        m_replacement.replaceAfterCheck(row.action.firstWriteCheck, row.change, another(family));
        break;
    }

    const bool answered = row.action.run(*client, m_inputs);
    OrvoDrive::setCheckHook({});
    OrvoZipUtil::setEntryHook({});
    const QMap<QString, QByteArray> now = OrvoTest::filesUnder(m_root);
    ASSERT_TRUE(m_replacement.replaced()) << "the drive was never replaced";
    putBack();

    EXPECT_FALSE(answered);
    EXPECT_EQ(now.keys(), m_replacement.after().keys());
    EXPECT_TRUE(now == m_replacement.after()) << "a file of what the mount point now holds was changed";
}

INSTANTIATE_TEST_SUITE_P(All, OrvoGalReplacedDriveActionTest, ::testing::ValuesIn(OrvoTest::checkedWriteRows(kCases)),
                         [](const auto &i) { return rowName(i.param); });

// The page shows the identity the drive holds now, as the check before a write reads it.
TEST_F(OrvoGalReplacedDriveTest, IdentityIsTheOneTheDriveHoldsNow)
{
    struct Case
    {
        const char *name;
        GalFamily family;
        OrvoTest::DriveChange change;
        QString shown;
    };
    const Case cases[] = {
        {"Kavel21 replaced", GalFamily::Kavel21, OrvoTest::DriveChange::AnotherDevice, otherId(GalFamily::Kavel21)},
        {"Kavel21 pulled", GalFamily::Kavel21, OrvoTest::DriveChange::EmptyFolder, QString()},
        {"Fit replaced", GalFamily::Fit, OrvoTest::DriveChange::AnotherDevice, otherId(GalFamily::Fit)},
        {"Fit pulled", GalFamily::Fit, OrvoTest::DriveChange::EmptyFolder, QString()},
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
