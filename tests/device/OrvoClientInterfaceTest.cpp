/*
 * Checks the parts of the client interface that need no worker thread: the service type a client
 * reports, the version getters and their defaults, the placeholder client, the per-model settings
 * and the flash dump added to a log export. Most cases use RecordingClient from the shared test
 * header, whose model text is TestModel. The settings tests write into the TestModel group while a
 * UserFolderScope is alive, and then read the values back through the client. The placeholder is
 * also started like any client, so its results and notices reach the same recorders.
 */
#include "ClientTestDoubles.h"
#include "OrvoTestSupport.h"

#include "device/OrvoClientDummy.h"
#include "device/OrvoDeviceService.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

using namespace ClientTest;

namespace {

// A device class that holds a service of the given type.
class ServiceStub : public OrvoDeviceService
{
public:
    explicit ServiceStub(int type)
        : m_type(type)
    {}
    // Reads nothing and reports failure; only the type this stub returns matters to these tests.
    bool readDeviceId(QString &) override { return false; }
    OrvoDeviceInfo *deviceInfo() override { return nullptr; }
    // The client's deviceServiceType() must return exactly this value while the stub is its
    // service.
    int serviceType() const override { return m_type; }

private:
    int m_type;
};

// Lets a test swap the service a RecordingClient hands out, through the public pointer, so that
// deviceServiceType() can be checked against each value.
class ServicedClient : public RecordingClient
{
public:
    OrvoDeviceService *deviceService() override { return service; }
    // Not owned; each assignment below points it at a stub on the test's stack, which outlives
    // every later use.
    OrvoDeviceService *service = nullptr;
};

// Fixes the numbers callers may rely on: no service gives -1, FileSystemService gives 0 and
// ScsiPassThroughService gives 1.
TEST(OrvoClientInterface, TheServiceTypeIsTheHeldServicesOrMinusOneWithoutOne)
{
    ServicedClient client;
    EXPECT_EQ(client.deviceService(), nullptr);
    EXPECT_EQ(client.deviceServiceType(), -1);

    ServiceStub fileSystem(OrvoDeviceService::FileSystemService);
    client.service = &fileSystem;
    EXPECT_EQ(client.deviceServiceType(), 0);
    ServiceStub scsi(OrvoDeviceService::ScsiPassThroughService);
    client.service = &scsi;
    EXPECT_EQ(client.deviceServiceType(), 1);
}

TEST(OrvoClientInterface, VersionGettersDefaultsAndTheVersionList)
{
    RecordingClient client;
    // At first the total version is the only version set; ap is added further down to show that
    // the list grows.
    client.total = QStringLiteral("2.1.0");

    // The OS version of a class that knows only its total version is that version.
    QString os;
    EXPECT_TRUE(client.getOS(os));
    EXPECT_EQ(os, QStringLiteral("2.1.0"));

    // A caller that checks the answer goes on with an untouched boot-loader text.
    QString bootLoader = QStringLiteral("kept");
    EXPECT_TRUE(client.getBootloader(bootLoader));
    EXPECT_EQ(bootLoader, QStringLiteral("kept"));

    // The empty name is included so that a lookup with no component name gets the same fixed
    // answer.
    for (const char *component : {"GPST_ENGINE", "CYCLEROAD", ""}) {
        SCOPED_TRACE(component);
        EXPECT_EQ(client.getComponentVersion(QString::fromLatin1(component)), QStringLiteral("not support"));
    }

    QStringList versions;
    client.getVersions(versions);
    // Before ap is set only the total version appears; once ap is set, the AP version follows the
    // total one.
    EXPECT_EQ(versions, QStringList{"2.1.0"});
    client.ap = QStringLiteral("0.9");
    // Cleared first, so the check does not depend on whether getVersions appends or replaces.
    versions.clear();
    client.getVersions(versions);
    EXPECT_EQ(versions, (QStringList{"2.1.0", "0.9"}));
}

TEST(OrvoClientInterface, ThePlaceholderIsInvalidNamelessAndProducesNothing)
{
    OrvoClientDummy dummy;
    QString model;
    // getName fails and still fills in the text dummy, so the text alone does not show success.
    EXPECT_FALSE(dummy.getName(model));
    EXPECT_EQ(model, QStringLiteral("dummy"));
    EXPECT_FALSE(dummy.isValid());
    QString path = QStringLiteral("untouched");
    // The refusal leaves the path argument as it was, even with the upload check flag true.
    EXPECT_FALSE(dummy.prepareUploadData(path, true));
    EXPECT_EQ(path, QStringLiteral("untouched"));
    EXPECT_TRUE(dummy._exportTrack(QStringLiteral("/out")).isEmpty());
    // Without a model name the model's settings are never consulted.
    EXPECT_EQ(dummy.getMinOrvoVer(), QStringLiteral(""));
}

TEST(OrvoClientInterface, ThePlaceholdersActionsRunAndReportLikeAnyClients)
{
    ResultRecorder results;
    ActionRecorder actions;
    OrvoClientDummy dummy;

    // The placeholder goes through the same worker path as a device class; its empty result
    // reaches the ResultRecorder once the client is idle.
    ASSERT_TRUE(dummy.exportTrack(QStringLiteral("/out")));
    ASSERT_TRUE(QTest::qWaitFor([&dummy] { return !dummy.isBusy(); }, kPatienceMs));
    ASSERT_EQ(results.results.size(), 1);
    EXPECT_TRUE(results.results[0].isEmpty());

    QSignalSpy done(&dummy, &OrvoClient::finalizeDone);
    ASSERT_TRUE(dummy.finalize());
    ASSERT_TRUE(done.wait(kPatienceMs));
    EXPECT_FALSE(dummy.error());
    // One notice for the export and one for finalize, in that order; the first names the
    // placeholder as its client.
    ASSERT_EQ(actions.notices.size(), 2);
    EXPECT_EQ(actions.notices[0].client, &dummy);
    EXPECT_EQ(actions.notices[1].action, OrvoClient::Action_Finalize);
}

// One row of the settings table: the key stored in the TestModel group, whether getName succeeds,
// and the two flags the client must then return.
struct SettingCase
{
    const char *name;
    bool hasName;
    const char *key;
    // Null leaves the key out of the settings file.
    const char *stored;
    bool dontCheckUploaded;
    bool usePsfLanguageFilter;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const SettingCase &row, std::ostream *os)
{
    *os << row.name;
}

class OrvoClientSettingTest : public ::testing::TestWithParam<SettingCase>
{};

TEST_P(OrvoClientSettingTest, ReadsTheModelsGroupWithItsDefaults)
{
    const SettingCase &c = GetParam();
    const UserFolderScope settings;
    // Only one key is written per row, so the other flag is read with its default.
    if (c.stored != nullptr)
        OrvoEnv::instance()->setGroupValue("TestModel", c.key, c.stored);
    RecordingClient client;
    // With hasName false getName fails, and then neither setting is read, as the Nameless rows
    // show.
    client.hasName = c.hasName;
    EXPECT_EQ(client.dontCheckUploaded(), c.dontCheckUploaded);
    EXPECT_EQ(client.usePsfLanguageFilter(), c.usePsfLanguageFilter);
}

// dontcheckuploaded defaults to false and is true for any stored text other than 0, so 1 and yes
// both turn it on; psflanguagefilter defaults to true and only 0 turns it off, so 2 keeps it on.
const SettingCase kSettingCases[] = {
    {"NoGroup", true, "dontcheckuploaded", nullptr, false, true},
    {"UploadCheckOn", true, "dontcheckuploaded", "0", false, true},
    {"UploadCheckOff", true, "dontcheckuploaded", "1", true, true},
    {"UploadCheckOffByAnyOtherValue", true, "dontcheckuploaded", "yes", true, true},
    {"FilterOff", true, "psflanguagefilter", "0", false, false},
    {"FilterOnByAnyOtherValue", true, "psflanguagefilter", "2", false, true},
    {"NamelessClientIgnoresTheGroup", false, "dontcheckuploaded", "1", false, true},
    {"NamelessClientKeepsTheFilter", false, "psflanguagefilter", "0", false, true},
};

// The row name becomes the test name, so each name must be a unique identifier that GoogleTest
// accepts.
INSTANTIATE_TEST_SUITE_P(Settings, OrvoClientSettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(OrvoClientInterface, TheMinimumProgramVersionIsTheModelsSetting)
{
    const UserFolderScope settings;
    OrvoEnv::instance()->setGroupValue("TestModel", "MinOrvoVer", "2.8.1.0");
    RecordingClient client;
    EXPECT_EQ(client.getMinOrvoVer(), QStringLiteral("2.8.1.0"));
    // The answer of getName does not matter, only the text.
    client.hasName = false;
    EXPECT_EQ(client.getMinOrvoVer(), QStringLiteral("2.8.1.0"));
    // An empty model text gives an empty string, although the setting is still stored.
    client.model.clear();
    EXPECT_EQ(client.getMinOrvoVer(), QStringLiteral(""));
}

// Records the path that dumpFlashForLog asks for and writes 16 bytes there unless writes is false,
// which acts as a device class that wrote no dump.
class FlashDumpClient : public RecordingClient
{
public:
    void saveExtFlashToFile(const QString &path) override
    {
        requested = path;
        if (writes)
            OrvoTest::writeFile(path, QByteArray(16, '\xFF'));
    }
    bool writes = true;
    QString requested;
};

TEST(OrvoClientInterface, TheFlashDumpIsListedOnlyWhenTheDeviceClassWroteIt)
{
    OrvoTest::OutputDir out;
    FlashDumpClient client;
    // The dump is named after the model text followed by flash.dat, inside the output folder.
    const QString dump = out.filePath(QStringLiteral("TestModelflash.dat"));

    QStringList files = {"orvo.log"};
    // Only the file name, not the full path, is appended after the names already in the list.
    client.dumpFlashForLog(out.path(), &files);
    EXPECT_EQ(client.requested, dump);
    EXPECT_EQ(files, (QStringList{"orvo.log", "TestModelflash.dat"}));

    // A dump left from an earlier export is removed, not listed as this one.
    client.writes = false;
    files.clear();
    client.dumpFlashForLog(out.path(), &files);
    EXPECT_TRUE(files.isEmpty());
    // The file from the first call must be gone, since the device class wrote nothing this time.
    EXPECT_FALSE(QFile::exists(dump));
}

} // namespace
