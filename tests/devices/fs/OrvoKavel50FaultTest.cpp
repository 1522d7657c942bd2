/*
 * Checks that each write action of the drive client either cannot create its destination or runs
 * under a file size limit, and in both cases answers false. It must also leave the drive's files
 * byte for byte as they were and put nothing in the export folder, then succeed when run again
 * without the fault. SetUp builds a sample drive with settings and logs and starts one client, and
 * every action is crossed with every fault. A second test runs the actions that write onto the
 * drive itself under a tighter limit, each on a freshly built drive.
 */
#include "FileSizeLimit.h"
#include "Kavel50TestSupport.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace Kavel50Test;

namespace {

// A write action of the drive that puts its result into a destination folder; true when it
// answered that the work was done.
struct ActionCase
{
    const char *name;
    std::function<bool(OrvoKavel50 &, const QString &)> run;
};

// Each run builds its own file or folder name below the destination it gets, so the test can hand
// all four the same folder, or one below a blocking file.
const ActionCase kActions[] = {
    {"upload package",
     [](OrvoKavel50 &client, const QString &destination) {
         QString zip = destination + QStringLiteral("/upload.zip");
         return client.prepareUploadData(zip, false);
     }},
    {"ride export",
     [](OrvoKavel50 &client, const QString &destination) {
         return !client._exportTrack(destination + QStringLiteral("/rides")).isEmpty();
     }},
    {"profile upload",
     [](OrvoKavel50 &client, const QString &destination) {
         return client.prepareUploadProfile(destination + QStringLiteral("/profile.xml"));
     }},
    // The log export answers through the error flag alone.
    {"log export",
     [](OrvoKavel50 &client, const QString &destination) {
         client.exportLog(destination + QStringLiteral("/log.zip"));
         return !client.error();
     }},
};

// UnwritableDestination puts a file where the destination's parent folder should be; FileSizeLimit
// runs the action while a 512-byte FileSizeLimit is in scope.
enum class Fault { UnwritableDestination, FileSizeLimit };

using FaultCase = NamedFault<Fault>;

const FaultCase kFaults[] = {
    {"destination that cannot be written", Fault::UnwritableDestination},
    {"full disk", Fault::FileSizeLimit},
};

class OrvoKavel50FaultTest : public ::testing::TestWithParam<std::tuple<ActionCase, FaultCase>>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writeSampleDrive(m_drive));
        ASSERT_TRUE(m_drive.writeSettings(QStringLiteral("/morvia/applications/training/user_settings.xml"),
                                          {{QStringLiteral("User Name"), QStringLiteral("aiko")},
                                           {QStringLiteral("User MHR"), QStringLiteral("185")}}));
        // Logs the log export takes, one of them larger than the full disk below lets through.
        ASSERT_TRUE(OrvoTest::writeFile(m_drive.path(QStringLiteral("/DumpFiles/app.dmp")), "dump"));
        // At 2048 bytes this log is four times the 512-byte limit of the full-disk case, so that
        // case has a file larger than its limit to take.
        ASSERT_TRUE(OrvoTest::writeFile(m_drive.path(QStringLiteral("/syslog/day1.log")), QByteArray(2048, 'l')));
        m_client = makeClient(m_drive.path(QString()));
        ASSERT_TRUE(m_client->initial());
    }

    // Members are built in declaration order: the user folder scope first, and m_dir before
    // m_drive, which takes its root from m_dir; m_out holds the exports, apart from the drive.
    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_out;
    Kavel50Drive m_drive{m_dir.filePath(QStringLiteral("drive"))};
    std::unique_ptr<OrvoKavel50CR> m_client;
};

} // namespace

TEST_P(OrvoKavel50FaultTest, FailedWriteAnswersFalseAndKeepsTheDriveWhole)
{
    const ActionCase &action = std::get<0>(GetParam());
    const FaultCase &fault = std::get<1>(GetParam());
    const QMap<QString, QByteArray> drive = OrvoTest::filesUnder(m_drive.path(QString()));
    QString destination = m_out.filePath(QStringLiteral("export"));
    ASSERT_TRUE(QDir().mkpath(destination));
    bool answered = true;
    if (fault.fault == Fault::UnwritableDestination) {
        // A file where the destination's folder belongs: nothing can be made below it.
        ASSERT_TRUE(OrvoTest::writeFile(m_out.filePath(QStringLiteral("blocker")), "file"));
        // The action gets blocker/export, whose parent is the file just written, while destination
        // stays an empty folder that the checks below and the retry use.
        answered = action.run(*m_client, m_out.filePath(QStringLiteral("blocker/export")));
    } else {
        // The limit lives only inside this block, so the retry at the end of the test runs after
        // it is destroyed.
        const FileSizeLimit limit(512);
        ASSERT_TRUE(limit.ok());
        answered = action.run(*m_client, destination);
    }
    // The client's run turns the false answer into the error flag.
    EXPECT_FALSE(answered);
    // Keys are compared first so that a failure shows added or removed files apart from changed
    // contents.
    EXPECT_EQ(OrvoTest::filesUnder(m_drive.path(QString())).keys(), drive.keys());
    EXPECT_TRUE(OrvoTest::filesUnder(m_drive.path(QString())) == drive) << "a file of the drive changed";
    // In the unwritable case this folder was never handed to the action, so the check confirms
    // nothing reached it either.
    EXPECT_EQ(OrvoTest::filesUnder(destination).keys(), QStringList()) << "a file was left in the export folder";

    // Without the fault the action succeeds, on the drive the failure left.
    EXPECT_TRUE(action.run(*m_client, destination));
}

// Actions that write onto the drive itself, on a disk that is full: each answers false and the
// drive keeps every file as it was.
TEST(OrvoKavel50DriveFaultTest, FullDiskLeavesTheDriveAsItWas)
{
    struct Case
    {
        const char *name;
        std::function<bool(OrvoKavel50 &, const QString &)> run;
    };
    const Case cases[] = {
        {"profile save",
         [](OrvoKavel50 &client, const QString &) {
             return client.saveProfile({{QStringLiteral("User Name"), QStringLiteral("kenji")}});
         }},
        {"share import", [](OrvoKavel50 &client, const QString &package) { return client.setShareData(package); }},
    };
    // Every round builds its own user folder scope, folder, drive and client, so the first case's
    // writes cannot reach the second.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OrvoTest::UserFolderScope userFolder;
        OrvoTest::OutputDir dir;
        const Kavel50Drive drive(dir.filePath(QStringLiteral("drive")));
        ASSERT_TRUE(drive.writeIdentity({}));
        ASSERT_TRUE(drive.writeSampleData());
        ASSERT_TRUE(writeUserSettings(drive));
        const QString package = dir.filePath(QStringLiteral("share.zip"));
        ASSERT_TRUE(OrvoTest::writeFile(package, Kavel50Drive::sharePackage()));
        const std::unique_ptr<OrvoKavel50CR> client = makeClient(drive.path(QString()));
        ASSERT_TRUE(client->initial());
        const QMap<QString, QByteArray> before = OrvoTest::filesUnder(drive.path(QString()));
        bool answered = true;
        {
            // 64 bytes, below the 512 of the parameterised test; the block ends the limit before
            // the retry, which runs on the drive the failed attempt left.
            const FileSizeLimit limit(64);
            ASSERT_TRUE(limit.ok());
            answered = c.run(*client, package);
        }
        EXPECT_FALSE(answered);
        EXPECT_EQ(OrvoTest::filesUnder(drive.path(QString())).keys(), before.keys());
        EXPECT_TRUE(OrvoTest::filesUnder(drive.path(QString())) == before) << "a file of the drive changed";
        EXPECT_TRUE(c.run(*client, package)) << "the action without the fault";
    }
}

// Combine crosses the four actions with the two faults into eight cases, each named by pairName
// from its pair.
INSTANTIATE_TEST_SUITE_P(All, OrvoKavel50FaultTest,
                         ::testing::Combine(::testing::ValuesIn(kActions), ::testing::ValuesIn(kFaults)),
                         [](const auto &i) { return pairName(i.param); });
