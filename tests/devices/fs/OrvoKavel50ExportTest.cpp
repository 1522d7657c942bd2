/*
 * Runs the Kavel50 client's export and import actions against a sample drive written into a
 * temporary folder, then checks the packages they write with the system unzip tool and the route
 * database with SQL queries. The fixture writes the drive and a ride that follows workout 40, and
 * it opens the client on that drive before each test. Tests that replace the copy or sleep hooks
 * of OrvoUtility rely on TearDown to reset them, so one test's faults do not carry into the next.
 */
#include "Kavel50TestSupport.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "env/OrvoEnv.h"
#include "env/OrvoUtility.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

using namespace Kavel50Test;

namespace {

// The workout id the fixture's ride follows, which is why the packages are expected to hold
// "export-40.wrk".
constexpr int kTempoWid = 40;

// The entries of a zip file as unzip lists them, sorted; "<no zip>" when unzip does not read it.
QStringList zipEntries(const QString &zip)
{
    // Sorts the names so they can be compared with lists written in sorted order, such as the
    // dumps followed by the logs.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    // waitForFinished uses its default timeout, so an unzip that does not start or hangs reads as
    // "<no zip>" and fails any comparison.
    if (!unzip.waitForFinished())
        return {QStringLiteral("<no zip>")};
    // unzip -Z1 exits non-zero on a zip with no entries, so that case is told apart from an
    // unreadable file by its "Empty zipfile" output. The second upload package relies on this to
    // compare equal to an empty list.
    if (unzip.exitCode() != 0) {
        const bool empty = QString::fromUtf8(unzip.readAllStandardOutput()).startsWith(QLatin1String("Empty zipfile"));
        return empty ? QStringList() : QStringList{QStringLiteral("<no zip>")};
    }
    QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

QStringList withSuffix(const QStringList &names, const QString &suffix)
{
    QStringList found;
    std::copy_if(names.cbegin(), names.cend(), std::back_inserter(found),
                 [&](const QString &name) { return name.endsWith(suffix); });
    return found;
}

// Places the drive at the root of m_dir and writes every package and export into m_out. This keeps
// the files the client writes out of the tree being listed.
class OrvoKavel50ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_drive.writeIdentity({}));
        ASSERT_TRUE(m_drive.writeSampleData());
        ASSERT_TRUE(m_drive.writeRideFollowing(kTempoWid));
        m_client = makeClient(m_dir.path());
        ASSERT_TRUE(m_client->initial());
    }

    void TearDown() override
    {
        // Resets the hooks that LogExportKeepsSyslogUntilAllOfItIsCopied replaces, even when that
        // test stops at a failed assertion.
        OrvoUtility::setCopyStep({});
        OrvoUtility::setSleeper({});
    }

    QString routeDb() const
    {
        return m_drive.path(QStringLiteral("/morvia/applications/cycling/data/route/route.dat"));
    }

    // Reads each ride's uploaded flag in the order getTracks lists the rides, so two rides give a
    // two-element vector.
    QVector<bool> uploadedMarks()
    {
        QVector<OrvoClientData> rides;
        m_client->getTracks(rides);
        QVector<bool> marks;
        for (const OrvoClientData &ride : std::as_const(rides))
            marks.append(ride.uploaded);
        return marks;
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_out;
    Kavel50Drive m_drive{m_dir.path()};
    std::unique_ptr<OrvoKavel50CR> m_client;
};

} // namespace

TEST_F(OrvoKavel50ExportTest, UploadPackagesEachRideOnceWithItsWorkoutAndLogs)
{
    QString zip = m_out.filePath(QStringLiteral("first.zip"));
    // With false, only rides not yet marked uploaded are packed. The second call further down
    // finds none, and both rides are marked only after this package is written.
    ASSERT_TRUE(m_client->prepareUploadData(zip, false));
    const QStringList first = zipEntries(zip);
    EXPECT_EQ(withSuffix(first, QStringLiteral(".krm")).size(), 2) << first.join(u' ').toStdString();
    EXPECT_EQ(withSuffix(first, QStringLiteral(".gpx")), QStringList());
    EXPECT_EQ(withSuffix(first, QStringLiteral(".wrk")), QStringList{QStringLiteral("export-40.wrk")});
    EXPECT_TRUE(first.contains(QStringLiteral("flash.dat")));
    EXPECT_EQ(uploadedMarks(), QVector<bool>({true, true}));

    // The ride logs are packed under their own names.
    const QString flash = m_out.filePath(QStringLiteral("flash.dat"));
    // flash.dat is itself a zip, so it is unpacked into m_out and listed with the same helper.
    ASSERT_EQ(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("flash.dat"),
                                                          QStringLiteral("-d"), m_out.path()}),
              0);
    const QString key = QString::number(Kavel50Drive::kWorkoutRideKey);
    EXPECT_TRUE(zipEntries(flash).contains(key + QStringLiteral("-GPS.dat")));
    EXPECT_TRUE(zipEntries(flash).contains(key + QStringLiteral("-TRN.dat")));

    QString second = m_out.filePath(QStringLiteral("second.zip"));
    ASSERT_TRUE(m_client->prepareUploadData(second, false));
    // Both rides were marked by the first package, so this package holds no entries at all.
    EXPECT_EQ(zipEntries(second), QStringList());

    QString all = m_out.filePath(QStringLiteral("all.zip"));
    ASSERT_TRUE(m_client->prepareUploadData(all, true));
    EXPECT_EQ(withSuffix(zipEntries(all), QStringLiteral(".krm")).size(), 2);
}

TEST_F(OrvoKavel50ExportTest, UploadWithoutAPathWritesTheDefaultPackage)
{
    QString zip;
    // The empty path is an in/out argument that the call fills with the default package path. With
    // true, the package leaves both rides unmarked, as the check below shows.
    ASSERT_TRUE(m_client->prepareUploadData(zip, true));
    EXPECT_EQ(zip, OrvoEnv::instance()->tmpDir() + QLatin1Char('/') + OrvoEnv::instance()->uploadFileName());
    EXPECT_TRUE(zipEntries(zip).contains(QStringLiteral("flash.dat")));
    EXPECT_EQ(uploadedMarks(), QVector<bool>({false, false}));
}

TEST_F(OrvoKavel50ExportTest, FailedPackageMarksNoRide)
{
    // The parent folders do not exist, so writing the package fails before any ride can be marked.
    QString zip = m_out.filePath(QStringLiteral("missing/folder/up.zip"));
    EXPECT_FALSE(m_client->prepareUploadData(zip, false));
    EXPECT_EQ(uploadedMarks(), QVector<bool>({false, false}));
}

TEST_F(OrvoKavel50ExportTest, OneShotWorkoutStaysUntilItsPackageIsWritten)
{
    // Turns workout 40 into a one-shot workout. A failed package must keep its row, and only a
    // written package removes it.
    sqliteAnswer(routeDb(), QStringLiteral("update Workout set oneshot='true' where wid=40"));
    ASSERT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select oneshot from Workout where wid=40")),
              QStringLiteral("true"));

    QString failed = m_out.filePath(QStringLiteral("missing/folder/up.zip"));
    EXPECT_FALSE(m_client->prepareUploadData(failed, false));
    EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select count(*) from Workout where wid=40")),
              QStringLiteral("1"));

    QString retry = m_out.filePath(QStringLiteral("retry.zip"));
    ASSERT_TRUE(m_client->prepareUploadData(retry, false));
    EXPECT_EQ(withSuffix(zipEntries(retry), QStringLiteral(".wrk")), QStringList{QStringLiteral("export-40.wrk")});
    EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select count(*) from Workout where wid=40")),
              QStringLiteral("0"));
}

TEST_F(OrvoKavel50ExportTest, WorkoutIdComesFromTheFirstWorkoutLogElement)
{
    struct Case
    {
        const char *name;
        QByteArray text;
        std::optional<int> id;
    };
    // Only an element that comes after the start of the file counts, and only the first one is
    // taken. In "a second element" the first element sits at offset 0, so the later id 16 is
    // ignored. "<gpx>" is 5 bytes and 65536 - 9 spaces follow, so "<wrklog" starts at byte 65532
    // and straddles the 65536 boundary.
    const Case cases[] = {
        {"inside the ride", "<gpx><wrklog id=\"12\" type=\"1\"/></gpx>", 12},
        {"at the start", "<wrklog id=\"12\" type=\"1\"/>", std::nullopt},
        {"no closing quote", "<gpx><wrklog id=\"12", std::nullopt},
        {"not a number", "<gpx><wrklog id=\"twelve\"/>", std::nullopt},
        {"no element", "<gpx/>", std::nullopt},
        {"after a long ride", "<gpx>" + QByteArray(200000, ' ') + "<wrklog id=\"14\"/></gpx>", 14},
        {"across a block boundary", "<gpx>" + QByteArray(65536 - 9, ' ') + "<wrklog id=\"15\"/></gpx>", 15},
        {"a second element", "<wrklog id=\"1\"/>" + QByteArray(70000, ' ') + "<wrklog id=\"16\"/>", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_out.filePath(QStringLiteral("ride.gpx"));
        ASSERT_TRUE(OrvoTest::writeFile(path, c.text));
        EXPECT_EQ(OrvoKavel50Exchange::workoutIdOfRide(path), c.id);
    }
    // A file that cannot be opened gives no id rather than an error.
    EXPECT_EQ(OrvoKavel50Exchange::workoutIdOfRide(m_out.filePath(QStringLiteral("missing.gpx"))), std::nullopt);
}

TEST_F(OrvoKavel50ExportTest, ExportTrackCopiesEachRideOnce)
{
    const QString folder = m_out.filePath(QStringLiteral("rides"));
    const QStringList copied = m_client->_exportTrack(folder);
    ASSERT_EQ(copied.size(), 2);
    for (const QString &path : copied) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
        // Each exported ride is named with 14 digits followed by ".gpx" and placed directly in the
        // given folder.
        EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression(QStringLiteral("^\\d{14}\\.gpx$"))))
            << path.toStdString();
    }
    // Exported again into the same folder, the rides' files are there the same: they are named
    // again, so the export holds every ride and does not read as a failed one.
    QStringList again = m_client->_exportTrack(folder);
    QStringList first = copied;
    again.sort();
    first.sort();
    EXPECT_EQ(again, first);
    // Exporting rides is not an upload, so neither ride gets marked.
    EXPECT_EQ(uploadedMarks(), QVector<bool>({false, false}));
}

// An export of a drive pulled from under its mount point, which is left as an empty folder, has
// written none of the device's rides: it raises the error flag that fails the export, although
// the empty folder lists no ride either.
TEST_F(OrvoKavel50ExportTest, ExportOfAPulledDriveFails)
{
    const QString away = m_out.filePath(QStringLiteral("away"));
    // Moves the drive away and leaves an empty folder at its mount point, so the client sees a
    // drive that lists nothing.
    ASSERT_TRUE(QDir().rename(m_dir.path(), away));
    ASSERT_TRUE(QDir().mkpath(m_dir.path()));
    const QString folder = m_out.filePath(QStringLiteral("rides"));
    // Clears the flag first, so the value read afterwards comes only from this export.
    m_client->setError(false);
    const QStringList exported = m_client->_exportTrack(folder);
    const bool failed = m_client->error();
    // Puts the drive back before any EXPECT runs, so the fixture's folders are whole again
    // whatever the checks find.
    ASSERT_TRUE(QDir(m_dir.path()).removeRecursively());
    ASSERT_TRUE(QDir().rename(away, m_dir.path()));

    EXPECT_EQ(exported, QStringList());
    EXPECT_TRUE(failed);
    EXPECT_TRUE(QDir(folder).isEmpty());
}

TEST_F(OrvoKavel50ExportTest, SharePackageAddsItsRouteAsOwnAndItsWorkout)
{
    const QString zip = m_out.filePath(QStringLiteral("share.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(zip, Kavel50Drive::sharePackage()));
    // The shared route is stored with RouteType 1, and its workout is stored under wid 9.
    ASSERT_TRUE(m_client->setShareData(zip));
    EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select RouteType from Route where Title='Shared loop'")),
              QStringLiteral("1"));
    EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select name from Workout where wid=9")),
              QStringLiteral("Shared intervals"));
}

TEST_F(OrvoKavel50ExportTest, SharePackageThatDoesNotUnzipIsRefused)
{
    const QString zip = m_out.filePath(QStringLiteral("share.zip"));
    // The file starts like a zip entry but has nothing valid after that, so unpacking it fails.
    // The Route count must stay as it was.
    ASSERT_TRUE(OrvoTest::writeFile(zip, QByteArray("PK\x03\x04 cut short")));
    const QString routesBefore = sqliteAnswer(routeDb(), QStringLiteral("select count(*) from Route"));
    EXPECT_FALSE(m_client->setShareData(zip));
    EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select count(*) from Route")), routesBefore);
}

TEST_F(OrvoKavel50ExportTest, LogExportKeepsSyslogUntilAllOfItIsCopied)
{
    ASSERT_TRUE(OrvoTest::writeFile(m_drive.path(QStringLiteral("/DumpFiles/app.dmp")), "dump"));
    ASSERT_TRUE(OrvoTest::writeFile(m_drive.path(QStringLiteral("/DumpFiles/old/boot.dmp")), "boot"));
    const QString zip = m_out.filePath(QStringLiteral("logs.zip"));
    const QStringList dumps = {QStringLiteral("crashdump/app.dmp"), QStringLiteral("crashdump/old/boot.dmp")};

    // Without "/syslog" only the dumps go and the device stays as it was.
    m_client->exportLog(zip);
    // Dumps from DumpFiles, nested folders included, are packed under crashdump/ and stay on the
    // device.
    EXPECT_EQ(zipEntries(zip), dumps);
    EXPECT_TRUE(QFileInfo::exists(m_drive.path(QStringLiteral("/DumpFiles/app.dmp"))));

    ASSERT_TRUE(OrvoTest::writeFile(m_drive.path(QStringLiteral("/syslog/day1.log")), "one"));
    ASSERT_TRUE(OrvoTest::writeFile(m_drive.path(QStringLiteral("/syslog/day2.log")), "two"));
    // The no-op sleeper keeps the failing copy's retries from waiting. The copy step fails
    // day2.log with EIO, so the syslog folder must survive with that file still in it.
    OrvoUtility::setSleeper([](int) {});
    OrvoUtility::setCopyStep([](const QString &source, const QString &, const OrvoUtility::CopyProgress &) {
        return source.endsWith(QLatin1String("day2.log")) ? EIO : 0;
    });
    m_client->exportLog(zip);
    EXPECT_TRUE(QFileInfo::exists(m_drive.path(QStringLiteral("/syslog/day2.log"))));

    OrvoUtility::setCopyStep({});
    // Once every log copies, the package holds the dumps followed by both logs, and the device's
    // syslog folder is removed.
    m_client->exportLog(zip);
    const QStringList logs = {QStringLiteral("syslog/day1.log"), QStringLiteral("syslog/day2.log")};
    EXPECT_EQ(zipEntries(zip), dumps + logs);
    EXPECT_FALSE(QFileInfo::exists(m_drive.path(QStringLiteral("/syslog"))));
}

// The copies an action stages in the temporary folder (the rides of a package or an export, an
// unpacked share package, the device's logs) are removed when the action ends, whether it
// succeeded or not.
TEST_F(OrvoKavel50ExportTest, StagedCopiesAreRemovedWhenTheActionEnds)
{
    const QString share = m_out.filePath(QStringLiteral("share.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(share, Kavel50Drive::sharePackage()));
    const QString broken = m_out.filePath(QStringLiteral("broken.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(broken, QByteArray("PK\x03\x04 cut short")));
    ASSERT_TRUE(OrvoTest::writeFile(m_drive.path(QStringLiteral("/DumpFiles/app.dmp")), "dump"));
    struct Case
    {
        const char *name;
        std::function<bool()> action;
        bool succeeds;
    };
    // Each case lists whether the action must succeed, which covers both the success and the
    // failure path for every action. An export without a folder must return no paths, so its
    // lambda returns false on success.
    const std::vector<Case> cases = {
        {"upload package",
         [&] {
             QString zip = m_out.filePath(QStringLiteral("up.zip"));
             return m_client->prepareUploadData(zip, true);
         },
         true},
        {"upload package into a missing folder",
         [&] {
             QString zip = m_out.filePath(QStringLiteral("missing/folder/up.zip"));
             return m_client->prepareUploadData(zip, true);
         },
         false},
        {"ride export", [&] { return m_client->_exportTrack(m_out.filePath(QStringLiteral("rides"))).size() == 2; },
         true},
        {"ride export without a folder", [&] { return !m_client->_exportTrack(QString()).isEmpty(); }, false},
        {"share import", [&] { return m_client->setShareData(share); }, true},
        {"share import of a broken package", [&] { return m_client->setShareData(broken); }, false},
        {"log export",
         [&] {
             const QString zip = m_out.filePath(QStringLiteral("logs.zip"));
             m_client->exportLog(zip);
             return zipEntries(zip) == QStringList{QStringLiteral("crashdump/app.dmp")};
         },
         true},
    };
    const QString temporary = OrvoEnv::instance()->tmpDir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.action(), c.succeeds);
        // These three folders in the temporary directory must all be gone after each action.
        for (const char *staging : {"/Kavel50ExportTmp", "/kavel50", "/kavel50Log"})
            EXPECT_FALSE(QFileInfo::exists(temporary + QLatin1String(staging))) << staging;
    }
}
