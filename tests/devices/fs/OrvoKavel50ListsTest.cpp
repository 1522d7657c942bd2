/*
 * Tests how the drive client lists favourites, routes, rides and workouts and deletes them, on a
 * sample drive written in SetUp. Listings are read either record by record or by one query of
 * columns, chosen by a setting the fixture toggles, and both must give the same records. Further
 * tests cover the answers of deletions, an older device without a route database, ejecting a main
 * and a second drive through an emulated platform, and a damaged ride database. The last covers a
 * second device plugged while a listing runs, which must not reach that listing.
 */
#include "Kavel50TestSupport.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoDrive.h"
#include "device/OrvoPlatform.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>

using namespace Kavel50Test;

namespace {

class OrvoKavel50ListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_drive.writeIdentity({}));
        ASSERT_TRUE(m_drive.writeSampleData());
        // The client is made on m_dir.path(), the folder m_drive writes to, and initial() must
        // succeed before any listing.
        m_client = makeClient(m_dir.path());
        ASSERT_TRUE(m_client->initial());
    }

    // Stores 1 or 0 as the Kavel50 group's newLoaddbapi value; on selects the one-query column
    // read for the listings that follow, off the record by record read.
    void setColumnQueries(bool on)
    {
        OrvoEnv::instance()->setGroupValue(QStringLiteral("Kavel50"), QStringLiteral("newLoaddbapi"),
                                           on ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // With ride key K and suffix -GPS.dat this gives traceLogDir/K-GPS.dat, a file of the sample
    // ride.
    QString ridePath(const char *suffix) const
    {
        return m_drive.traceLogDir() + QLatin1Char('/') + QString::number(DeviceDbTree::sampleRide().key) +
               QLatin1String(suffix);
    }

    // m_drive takes its root from m_dir, declared above it, and the user folder scope outlives the
    // drive and client because members are destroyed in reverse order.
    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    Kavel50Drive m_drive{m_dir.path()};
    std::unique_ptr<OrvoKavel50CR> m_client;
};

// Both sides are sorted by id, so the read paths may return records in any order; the size ASSERT
// ends only this helper, skipping the field comparison on a mismatch.
void expectSameRecords(const QVector<OrvoClientData> &a, const QVector<OrvoClientData> &b)
{
    const QVector<OrvoClientData> left = sortedById(a);
    const QVector<OrvoClientData> right = sortedById(b);
    ASSERT_EQ(left.size(), right.size());
    for (qsizetype i = 0; i < left.size(); ++i)
        EXPECT_TRUE(fields(left[i]) == fields(right[i])) << "record " << left[i].id;
}

// No file below the folder is open in this process.
bool noFileOpenBelow(const QString &folder)
{
    // Each entry of /proc/self/fd links to what that descriptor has open, so a target under folder
    // means this process still holds a file there.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget().startsWith(folder))
            return false;
    }
    return true;
}

} // namespace

TEST_F(OrvoKavel50ListsTest, BothReadPathsGiveEqualRecords)
{
    // One client lists twice, record by record and then by one column query; the open-file check
    // after both confirms neither read left a database file open.
    setColumnQueries(false);
    const Lists records = listAll(*m_client);
    setColumnQueries(true);
    const Lists columns = listAll(*m_client);
    EXPECT_TRUE(noFileOpenBelow(m_dir.path()));

    // Counts are asserted on the record by record result; expectSameRecords then holds the column
    // result to the same records, workouts included.
    ASSERT_EQ(records.pois.size(), Kavel50Drive::kFavorites);
    ASSERT_EQ(records.routes.size(), Kavel50Drive::kRoutes);
    ASSERT_EQ(records.rides.size(), 1);
    expectSameRecords(records.pois, columns.pois);
    expectSameRecords(records.routes, columns.routes);
    expectSameRecords(records.rides, columns.rides);
    expectSameRecords(records.workouts, columns.workouts);

    const OrvoClientData cafe = sortedById(records.pois).first();
    EXPECT_EQ(cafe.id, 3);
    EXPECT_EQ(cafe.name, QStringLiteral("Cafe"));
    EXPECT_EQ(cafe.description, QStringLiteral("Good coffee"));
    EXPECT_EQ(cafe.latitude, 25170000);
    EXPECT_EQ(cafe.place, QStringLiteral("Tamsui"));
    const OrvoClientData river = sortedById(records.routes).first();
    EXPECT_EQ(river.name, QStringLiteral("River loop"));
    EXPECT_EQ(river.totalLength, 24000);
    EXPECT_EQ(river.endPlace, QStringLiteral("Tamsui"));
    EXPECT_TRUE(river.uploaded);
    EXPECT_EQ(river.kind, OrvoClientData::KindRoute);
    const OrvoClientData ride = records.rides.first();
    const DeviceDbTree::Ride sample = DeviceDbTree::sampleRide();
    EXPECT_EQ(ride.id, int(sample.key));
    EXPECT_EQ(ride.startTime.toSecsSinceEpoch(), *sample.startTime);
    EXPECT_EQ(ride.endTime.toSecsSinceEpoch(), *sample.endTime);
    EXPECT_EQ(ride.totalLength, sample.totalLength);
    EXPECT_EQ(ride.kind, OrvoClientData::KindRide);
}

TEST_F(OrvoKavel50ListsTest, WorkoutsAreNumberedFromZeroOnEveryListing)
{
    // Two rounds on one client: the second listing must again number workouts 0, 1, …, so ids
    // never carry on from the earlier listing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QVector<OrvoClientData> workouts;
        m_client->getWorkouts(workouts);
        ASSERT_EQ(workouts.size(), Kavel50Drive::kWorkouts);
        for (int i = 0; i < workouts.size(); ++i)
            EXPECT_EQ(workouts[i].id, i);
    }
    QVector<OrvoClientData> workouts;
    m_client->getWorkouts(workouts);
    const auto tempo = std::find_if(workouts.cbegin(), workouts.cend(),
                                    [](const auto &w) { return w.name == QStringLiteral("Tempo"); });
    ASSERT_NE(tempo, workouts.cend());
    EXPECT_EQ(tempo->kind, OrvoClientData::KindWorkout);
    EXPECT_EQ(tempo->startTime, QDateTime(QDate(2013, 1, 1), QTime(0, 26, 40), QTimeZone::utc()));
}

TEST_F(OrvoKavel50ListsTest, DeleteWorkoutsDeletesOnlyListedIndexes)
{
    QVector<OrvoClientData> workouts;
    m_client->getWorkouts(workouts);
    ASSERT_EQ(workouts.size(), 2);
    // Neither 2 nor -1 is an index of the two workouts listed, so the call answers false and both
    // workouts stay.
    EXPECT_FALSE(m_client->deleteWorkouts({2, -1}));
    QVector<OrvoClientData> after;
    m_client->getWorkouts(after);
    EXPECT_EQ(after.size(), 2);

    EXPECT_TRUE(m_client->deleteWorkouts({0}));
    // The slot is empty now: a second deletion of it fails.
    EXPECT_FALSE(m_client->deleteWorkouts({0}));
    QVector<OrvoClientData> left;
    m_client->getWorkouts(left);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().name, after[1].name);

    // A repeated index is one deletion.
    EXPECT_TRUE(m_client->deleteWorkouts({0, 0}));
    QVector<OrvoClientData> none;
    m_client->getWorkouts(none);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(noFileOpenBelow(m_dir.path()));
}

TEST_F(OrvoKavel50ListsTest, ListDeletionsAnswerWhetherEveryItemWent)
{
    const qint64 key = DeviceDbTree::sampleRide().key;
    // key + 1 names no ride while key is the sample ride: the call answers false because not every
    // item went, yet the existing ride's files are expected gone.
    EXPECT_FALSE(m_client->deleteTracks({int(key) + 1, int(key)}));
    EXPECT_FALSE(QFileInfo::exists(ridePath("-GPS.dat")));
    EXPECT_FALSE(QFileInfo::exists(ridePath("-TRN.dat")));
    EXPECT_TRUE(m_client->deleteRoutes({1}));
    EXPECT_TRUE(m_client->deletePOIs({3, 8}));
    const Lists lists = listAll(*m_client);
    EXPECT_TRUE(lists.rides.isEmpty());
    ASSERT_EQ(lists.routes.size(), 1);
    EXPECT_EQ(lists.routes.first().id, 2);
    EXPECT_TRUE(lists.pois.isEmpty());
    EXPECT_TRUE(noFileOpenBelow(m_dir.path()));
}

TEST(OrvoKavel50OlderDeviceTest, FavouritesAreListedWithoutRouteDatabase)
{
    const OrvoTest::UserFolderScope userFolder;
    OrvoTest::OutputDir dir;
    Kavel50Drive drive(dir.path());
    Kavel50Drive::Identity older;
    older.ap = QStringLiteral("ZK1.4.0.2");
    ASSERT_TRUE(drive.writeIdentity(older));
    ASSERT_TRUE(drive.writeFavorites());
    auto client = makeClient(dir.path());
    ASSERT_TRUE(client->initial());
    // With this older identity the client reports no route database; favourites are still listed,
    // routes and workouts come back empty, and each deletion answers false even for an empty list.
    ASSERT_FALSE(client->hasRouteDatabase());
    const Lists lists = listAll(*client);
    EXPECT_EQ(lists.pois.size(), Kavel50Drive::kFavorites);
    EXPECT_TRUE(lists.routes.isEmpty());
    EXPECT_TRUE(lists.workouts.isEmpty());
    EXPECT_FALSE(client->deleteRoutes({}));
    EXPECT_FALSE(client->deleteTracks({}));
    EXPECT_FALSE(client->deleteWorkouts({}));
}

TEST(OrvoKavel50EjectTest, EjectAnswersForTheMainDriveAndEjectsTheSecond)
{
    const OrvoTest::UserFolderScope userFolder;
    OrvoTest::OutputDir dir;
    // The factory hands out this one shared emulated platform, so the drives plugged here are the
    // ones the client sees.
    auto platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoPlatform::setImplementationFactory([platform] { return platform; });
    const QString main = dir.filePath(QStringLiteral("main"));
    const QString second = dir.filePath(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(main) && QDir().mkpath(second));
    // Only a drive whose device file names the device is ejected as the device's.
    ASSERT_TRUE(Kavel50Drive(main).writeIdentity({}));
    platform->plugDrive(second, QStringLiteral("Tarvex"));
    auto client = makeClient(main, second);
    // The main drive is not plugged yet, so the call answers false, yet the second drive is
    // ejected and no longer listed.
    EXPECT_FALSE(client->eject());
    EXPECT_FALSE(platform->getRemovableDrives(QStringLiteral("msdos")).contains(second));

    platform->plugDrive(main, QStringLiteral("Tarvex"));
    EXPECT_TRUE(client->eject());
    EXPECT_TRUE(platform->getRemovableDrives(QStringLiteral("msdos")).isEmpty());
    OrvoPlatform::setImplementationFactory({});
}

// A ride database the device holds but that cannot be read is an error the page shows, never a
// device without rides.
TEST_F(OrvoKavel50ListsTest, DamagedRideDatabaseIsAnErrorNotAnEmptyList)
{
    struct Case
    {
        const char *name;
        std::function<bool(OrvoKavel50CR &, const QString &)> run;
    };
    // Makes a case for one read path; the setting is applied inside the case, right before its
    // listing.
    const auto listRides = [this](bool columns) {
        return [this, columns](OrvoKavel50CR &client, const QString &) {
            setColumnQueries(columns);
            QVector<OrvoClientData> rides;
            client.getTracks(rides);
            return !rides.isEmpty();
        };
    };
    const Case cases[] = {
        {"ride list, one query", listRides(true)},
        {"ride list, record by record", listRides(false)},
        {"ride export",
         [](OrvoKavel50CR &client, const QString &folder) { return !client._exportTrack(folder).isEmpty(); }},
        {"upload package",
         [](OrvoKavel50CR &client, const QString &folder) {
             QString zip = folder + QStringLiteral("/upload.zip");
             return client.prepareUploadData(zip, true);
         }},
    };
    const QString routeDb = m_drive.database().path(QStringLiteral("/data/route/route.dat"));
    // 4096 bytes of x replace the route database file, so the file is present but unreadable.
    ASSERT_TRUE(OrvoTest::writeFile(routeDb, QByteArray(4096, 'x')));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrvoTest::OutputDir out;
        // The flag is cleared before every case and a capture made per case, so neither an earlier
        // flag nor an earlier message can pass this case's checks.
        m_client->setError(false);
        const OrvoMessageCapture capture;
        EXPECT_FALSE(c.run(*m_client, out.path()));
        EXPECT_TRUE(m_client->error());
        EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("the device's ride database cannot be read")));
    }
}

namespace {

// A list the page shows, read by the device's records or by one query of columns (a setting of
// the model).
struct HeldList
{
    const char *name;
    // The listing member to call; list() applies it to m_client after setting the read path.
    void (OrvoKavel50::*list)(QVector<OrvoClientData> &);
    bool oneQuery;
};

const HeldList kHeldLists[] = {
    {"rides by one query of columns", &OrvoKavel50::getTracks, true},
    {"favourites record by record", &OrvoKavel50::getPOIs, false},
    {"favourites by one query of columns", &OrvoKavel50::getPOIs, true},
    {"routes record by record", &OrvoKavel50::getRoutes, false},
    {"routes by one query of columns", &OrvoKavel50::getRoutes, true},
    {"workouts record by record", &OrvoKavel50::getWorkouts, false},
};

void PrintTo(const HeldList &list, std::ostream *os)
{
    *os << list.name;
}

class OrvoKavel50ListHoldTest : public OrvoKavel50ListsTest, public ::testing::WithParamInterface<HeldList>
{
protected:
    QVector<OrvoClientData> list()
    {
        setColumnQueries(GetParam().oneQuery);
        QVector<OrvoClientData> items;
        ((*m_client).*GetParam().list)(items);
        return items;
    }

    // Another Kavel50, which holds nothing but its identity, opens its databases as a client of
    // it does when it is plugged; the client of this test's drive stays.
    bool plugAnother() const
    {
        const std::unique_ptr<OrvoKavel50CR> client = makeClient(m_another.root());
        return client->initial();
    }

    OrvoTest::OutputDir m_anotherDir;
    Kavel50Drive m_another{m_anotherDir.path()};
};

} // namespace

// A Kavel50 plugged while a list is read, right after the listing checked that its drive holds
// the device, opens its databases only once the listing is done: the list holds none of its
// items, and a listing after it lists nothing of the databases that are no longer the client's.
TEST_P(OrvoKavel50ListHoldTest, ADevicePluggedDuringAListingTakesOverItsDatabasesOnlyAfterIt)
{
    ASSERT_TRUE(m_another.writeIdentity(anotherDevice()));
    const QVector<OrvoClientData> before = list();
    ASSERT_FALSE(before.isEmpty());
    // started makes the plugging thread start at most once, whether from the hook, which runs at
    // every check the listing makes, or from the fallback after the listing.
    std::atomic<bool> started = false;
    bool plugged = false;
    const std::unique_ptr<QThread> plug(QThread::create([this, &plugged] { plugged = plugAnother(); }));
    // The hook runs when the listing checks that its drive holds the device; the first such check
    // starts the thread, which opens the other device's databases while the listing goes on.
    OrvoDrive::setCheckHook([&started, &plug] {
        if (!started.exchange(true))
            plug->start();
    });
    const QVector<OrvoClientData> during = list();
    OrvoDrive::setCheckHook({});
    EXPECT_TRUE(started) << "the listing never checked that its drive holds the device";
    // If the listing never checked, the thread starts here, so wait covers a run that happened and
    // plugged is set.
    if (!started.exchange(true))
        plug->start();
    ASSERT_TRUE(plug->wait());

    ASSERT_TRUE(plugged);
    // The listing made during the plug must give the same records as the one before it.
    EXPECT_TRUE(sameRecords(during, before));
    EXPECT_TRUE(list().isEmpty()) << "the client listed the databases of the device plugged after it";
}

INSTANTIATE_TEST_SUITE_P(All, OrvoKavel50ListHoldTest, ::testing::ValuesIn(kHeldLists),
                         [](const auto &i) { return OrvoTest::testName(i.param.name); });
