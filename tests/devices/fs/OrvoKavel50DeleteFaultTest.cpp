#include "FileSizeLimit.h"
#include "JournalUnplug.h"
#include "Kavel50TestSupport.h"
#include "OrvoDriveSwap.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"
#include "TableRowReads.h"

#include "device/OrvoPlatform.h"
#include "emulator/OrvoEmulatedPlatform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <string>

using namespace Kavel50Test;

namespace {

// The deletion of every item of one kind that the client lists.
struct DeleteCase
{
    const char *name;
    QVector<OrvoClientData> Lists::*items;
    std::function<bool(OrvoKavel50 &, const QVector<int> &)> remove;
};

const DeleteCase kDeletions[] = {
    {"rides", &Lists::rides, [](OrvoKavel50 &client, const QVector<int> &ids) { return client.deleteTracks(ids); }},
    {"routes", &Lists::routes, [](OrvoKavel50 &client, const QVector<int> &ids) { return client.deleteRoutes(ids); }},
    {"POIs", &Lists::pois, [](OrvoKavel50 &client, const QVector<int> &ids) { return client.deletePOIs(ids); }},
    {"workouts", &Lists::workouts,
     [](OrvoKavel50 &client, const QVector<int> &ids) { return client.deleteWorkouts(ids); }},
};

enum class Fault { FullDisk, PulledWhileWriting, GoneBefore };

using FaultCase = NamedFault<Fault>;

const FaultCase kFaults[] = {
    {"full disk", Fault::FullDisk},
    {"drive pulled at the first write", Fault::PulledWhileWriting},
    {"drive gone before the deletion", Fault::GoneBefore},
};

// The folder's tree, hidden entries and empty folders included, at another path.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    bool copied = QDir().mkpath(to);
    while (copied && it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        copied = it.fileInfo().isDir() ? QDir().mkpath(target) : QFile::copy(path, target);
    }
    return copied;
}

// The names made in the folders it watches, as the kernel tells them at once: a file made and
// removed again before anyone looks is still seen.
class CreationWatch
{
public:
    CreationWatch()
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {}
    ~CreationWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CreationWatch(const CreationWatch &) = delete;
    CreationWatch &operator=(const CreationWatch &) = delete;

    bool watch(const QString &folder)
    {
        return m_fd >= 0 &&
               inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) >= 0;
    }

    QStringList created() const
    {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length = ::read(m_fd, buffer, sizeof buffer); length > 0;
             length = ::read(m_fd, buffer, sizeof buffer)) {
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0)
                    names.append(QString::fromUtf8(event->name));
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return names;
    }

private:
    int m_fd;
};

class OrvoKavel50DeleteFaultTest : public ::testing::TestWithParam<std::tuple<DeleteCase, FaultCase>>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writeSampleDrive(m_drive));
        OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
        m_platform->plugDrive(m_root, QStringLiteral("Tarvex  Kavel50"));
        m_client = makeClient(m_root);
        ASSERT_TRUE(m_client->initial());
    }

    void TearDown() override { OrvoPlatform::setImplementationFactory({}); }

    // The platform sees the drive go, and its folder is no longer where it was.
    bool unplug() { return m_platform->unplugDrive(m_root) && QDir().rename(m_root, m_away); }

    // A drive pulled in the middle of a write takes no more of it: the platform sees it go, and
    // its files are reachable by no name, not even through a folder handle opened on the drive,
    // until it is plugged back.
    bool pullMidWrite()
    {
        return m_platform->unplugDrive(m_root) && copyTree(m_root, m_away) && QDir(m_root).removeRecursively();
    }

    void plugBack()
    {
        ASSERT_TRUE(QDir().rename(m_away, m_root));
        m_platform->plugDrive(m_root, QStringLiteral("Tarvex  Kavel50"));
    }

    // The deletion under the fault; the drive is back in its place afterwards.
    bool deleteUnder(Fault fault, const DeleteCase &deletion, const QVector<int> &ids)
    {
        bool answered = true;
        switch (fault) {
        case Fault::FullDisk: {
            const FileSizeLimit limit(64);
            EXPECT_TRUE(limit.ok());
            answered = deletion.remove(*m_client, ids);
            break;
        }
        case Fault::PulledWhileWriting: {
            bool pulled = false;
            {
                const JournalUnplug journal(m_root, [&] { pulled = pullMidWrite(); });
                EXPECT_TRUE(journal.ok());
                answered = deletion.remove(*m_client, ids);
            }
            EXPECT_TRUE(pulled) << "the deletion wrote nothing onto the drive";
            if (pulled)
                plugBack();
            break;
        }
        case Fault::GoneBefore:
            EXPECT_TRUE(unplug());
            answered = deletion.remove(*m_client, ids);
            plugBack();
            break;
        }
        return answered;
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    const QString m_root = m_dir.filePath(QStringLiteral("drive"));
    const QString m_away = m_dir.filePath(QStringLiteral("drive.unplugged"));
    Kavel50Drive m_drive{m_root};
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    std::unique_ptr<OrvoKavel50CR> m_client;
};

} // namespace

TEST_P(OrvoKavel50DeleteFaultTest, FailedDeletionAnswersFalseAndKeepsEveryItem)
{
    const DeleteCase &deletion = std::get<0>(GetParam());
    const FaultCase &fault = std::get<1>(GetParam());
    const Lists before = listAll(*m_client);
    const QVector<int> ids = idsOf(before.*deletion.items);
    ASSERT_FALSE(ids.isEmpty());
    const QMap<QString, QByteArray> files = OrvoTest::filesUnder(m_root);

    EXPECT_FALSE(deleteUnder(fault.fault, deletion, ids));
    EXPECT_TRUE(sameLists(listAll(*m_client), before)) << "an item of the drive changed or went";
    EXPECT_EQ(OrvoTest::filesUnder(m_root).keys(), files.keys());
    EXPECT_TRUE(OrvoTest::filesUnder(m_root) == files) << "a file of the drive changed";

    // Without the fault the same items go, and only they.
    EXPECT_TRUE(deletion.remove(*m_client, ids));
    Lists after = listAll(*m_client);
    EXPECT_TRUE((after.*deletion.items).isEmpty());
    after.*deletion.items = before.*deletion.items;
    EXPECT_TRUE(sameLists(after, before)) << "an item of another kind went";
}

INSTANTIATE_TEST_SUITE_P(All, OrvoKavel50DeleteFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kDeletions), ::testing::ValuesIn(kFaults)),
                         [](const auto &i) { return pairName(i.param); });

namespace {

int indexOfNamed(const QVector<OrvoClientData> &items, const QString &name)
{
    for (const OrvoClientData &item : items) {
        if (item.name == name)
            return item.id;
    }
    return -1;
}

} // namespace

// "Recovery" holds the highest row id (5): SQLite gives its id to the next workout stored, so
// intervals it left behind would be taken for that workout's.
TEST(OrvoKavel50WorkoutDeletionTest, WorkoutGoesWithItsIntervalsOrNotAtAll)
{
    const OrvoTest::UserFolderScope userFolder;
    OrvoTest::OutputDir dir;
    const Kavel50Drive drive(dir.filePath(QStringLiteral("drive")));
    ASSERT_TRUE(drive.writeIdentity({}));
    ASSERT_TRUE(drive.writeSampleData());
    const QString share = dir.filePath(QStringLiteral("share.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(share, Kavel50Drive::sharePackage()));
    const QString routeDb = drive.database().path(QStringLiteral("/data/route/route.dat"));
    ASSERT_TRUE(
        drive.database().writeDatabase(QStringLiteral("/data/route/route.dat"),
                                       {QStringLiteral("CREATE TRIGGER keep_intervals BEFORE DELETE ON WorkoutInterval "
                                                       "BEGIN SELECT RAISE(ABORT, 'intervals held'); END")}));
    const std::unique_ptr<OrvoKavel50CR> client = makeClient(drive.root());
    ASSERT_TRUE(client->initial());
    const Lists before = listAll(*client);
    const int recovery = indexOfNamed(before.workouts, QStringLiteral("Recovery"));
    ASSERT_GE(recovery, 0);

    EXPECT_FALSE(client->deleteWorkouts({recovery})) << "the intervals stayed";
    EXPECT_TRUE(sameLists(listAll(*client), before));
    EXPECT_EQ(sqliteAnswer(routeDb, QStringLiteral("select name from WorkoutInterval where wid=5")),
              QStringLiteral("Easy"));

    ASSERT_TRUE(drive.database().writeDatabase(QStringLiteral("/data/route/route.dat"),
                                               {QStringLiteral("DROP TRIGGER keep_intervals")}));
    listAll(*client);
    EXPECT_TRUE(client->deleteWorkouts({recovery}));
    EXPECT_TRUE(client->setShareData(share));
    EXPECT_GE(indexOfNamed(listAll(*client).workouts, QStringLiteral("Shared intervals")), 0);
    EXPECT_EQ(sqliteAnswer(routeDb, QStringLiteral("select w.name || '/' || i.name from Workout w "
                                                   "join WorkoutInterval i on i.wid = w.id order by w.id")),
              QStringLiteral("\\ENG Tempo\\FRA Tempo/Warm\nShared intervals/Go"));
}

// A deletion cut between a ride's row and its files leaves files no listing shows again; the
// next deletion that succeeds removes them, and only them.
TEST(OrvoKavel50RideDeletionTest, TheNextDeletionRemovesTheFilesACutDeletionLeft)
{
    const OrvoTest::UserFolderScope userFolder;
    OrvoTest::OutputDir dir;
    const Kavel50Drive drive(dir.filePath(QStringLiteral("drive")));
    ASSERT_TRUE(writeSampleDrive(drive));
    const QString cut = QString::number(DeviceDbTree::sampleRide().key) + QLatin1Char('-');
    const QString kept = QString::number(Kavel50Drive::kWorkoutRideKey) + QLatin1Char('-');
    const QString routeDb = drive.database().path(QStringLiteral("/data/route/route.dat"));
    ASSERT_EQ(sqliteAnswer(routeDb, QStringLiteral("delete from TraceLog where CreateTime=%1; select changes()")
                                        .arg(DeviceDbTree::sampleRide().key)),
              QStringLiteral("1"));
    const QStringList before = QDir(drive.traceLogDir()).entryList(QDir::Files);
    ASSERT_FALSE(before.filter(QRegularExpression(QLatin1Char('^') + cut)).isEmpty());
    const std::unique_ptr<OrvoKavel50CR> client = makeClient(drive.root());
    ASSERT_TRUE(client->initial());
    const Lists lists = listAll(*client);
    ASSERT_EQ(lists.rides.size(), 1);
    const QMap<QString, QByteArray> files = OrvoTest::filesUnder(drive.root());

    EXPECT_TRUE(client->deleteTracks({lists.rides.at(0).id}));
    const QStringList left = QDir(drive.traceLogDir()).entryList(QDir::Files);
    EXPECT_TRUE(left.filter(QRegularExpression(QLatin1Char('^') + cut)).isEmpty()) << left.join(' ').toStdString();
    EXPECT_TRUE(left.filter(QRegularExpression(QLatin1Char('^') + kept)).isEmpty()) << left.join(' ').toStdString();
    QStringList changed;
    const QMap<QString, QByteArray> after = OrvoTest::filesUnder(drive.root());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!it.key().contains(cut) && !it.key().contains(kept) && !it.key().contains(QLatin1String("route.dat")) &&
            after.value(it.key()) != it.value())
            changed << it.key();
    }
    EXPECT_TRUE(changed.isEmpty()) << "files of other items went or changed: " << changed.join(' ').toStdString();
}

// A damaged or edited database whose rows' CreateTime is not their idRoute: the listing, the
// device and the files name a ride by its idRoute, and so does the deletion. The ride deleted
// loses its files; the ride kept keeps every one of them and stays listed.
TEST(OrvoKavel50RideDeletionTest, ARideGoesWithTheFilesTheListingNamesItBy)
{
    const qint64 deleted = DeviceDbTree::sampleRide().key;
    const qint64 kept = Kavel50Drive::kWorkoutRideKey;
    for (const KeyDamage &damage : kKeyDamages) {
        SCOPED_TRACE(damage.name);
        const OrvoTest::UserFolderScope userFolder;
        OrvoTest::OutputDir dir;
        const Kavel50Drive drive(dir.filePath(QStringLiteral("drive")));
        ASSERT_TRUE(writeSampleDrive(drive));
        ASSERT_TRUE(damageKeys(drive, damage, deleted, kept));
        const QMap<QString, QByteArray> keptFiles = rideFilesOf(drive, kept);
        ASSERT_FALSE(keptFiles.isEmpty());
        ASSERT_FALSE(rideFilesOf(drive, deleted).isEmpty());
        const std::unique_ptr<OrvoKavel50CR> client = makeClient(drive.root());
        ASSERT_TRUE(client->initial());
        ASSERT_EQ(listAll(*client).rides.size(), 2);

        EXPECT_TRUE(client->deleteTracks({int(deleted)}));
        EXPECT_TRUE(rideFilesOf(drive, deleted).isEmpty()) << "the deleted ride's files stayed";
        EXPECT_TRUE(rideFilesOf(drive, kept) == keptFiles) << "a file of the kept ride went or changed";
        const QVector<OrvoClientData> rides = listAll(*client).rides;
        ASSERT_EQ(rides.size(), 1);
        EXPECT_EQ(rides.first().id, int(kept));
    }
}

// Another Kavel50 mounted in the drive's place while every ride is deleted, right as the first
// batch of rides' rows goes: the deletion stops before the next batch, answers false, and the
// drive mounted now keeps every file it holds and never sees a file made, the first batch's
// journal included.
TEST(OrvoKavel50RideDeletionTest, ADriveReplacedDuringTheDeletionKeepsEveryFileItHolds)
{
    const OrvoTest::UserFolderScope userFolder;
    OrvoTest::OutputDir dir;
    const QString root = dir.filePath(QStringLiteral("drive"));
    const Kavel50Drive first(root);
    ASSERT_TRUE(writeSampleDrive(first));
    QList<DeviceDbTree::Ride> batch;
    for (int i = 0; i < OrvoKavel50::kRidesABatch; ++i) {
        DeviceDbTree::Ride ride = DeviceDbTree::sampleRide();
        ride.key = 1360000000 + i * 3600;
        ride.startTime = ride.key;
        batch.append(ride);
    }
    ASSERT_TRUE(first.database().writeRides(batch, first.traceLogDir()));
    const std::unique_ptr<OrvoKavel50CR> client = makeClient(root);
    ASSERT_TRUE(client->initial());
    ASSERT_EQ(listAll(*client).rides.size(), 2 + OrvoKavel50::kRidesABatch);

    QMap<QString, QByteArray> mounted;
    bool replaced = false;
    CreationWatch made;
    {
        const JournalUnplug journal(root, [&] {
            Kavel50Drive::Identity other;
            other.uuid = QStringLiteral("0901FFFFFFFFFFFF");
            DeviceDbTree::Ride ride = DeviceDbTree::sampleRide();
            ride.key = 1358000000;
            const Kavel50Drive second(root);
            replaced = QDir().rename(root, dir.filePath(QStringLiteral("first"))) && second.writeIdentity(other) &&
                       second.database().writeRides({ride}, second.traceLogDir());
            mounted = OrvoTest::filesUnder(root);
            for (QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
                 replaced && it.hasNext();)
                replaced = made.watch(it.next());
        });
        ASSERT_TRUE(journal.ok());
        EXPECT_FALSE(client->deleteListedRides());
    }
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(OrvoTest::filesUnder(root) == mounted) << "a file of the drive mounted now changed or went";
    EXPECT_EQ(made.created(), QStringList()) << "files were made on the drive mounted now";
    EXPECT_EQ(sqliteAnswer(dir.filePath(QStringLiteral("first/morvia/applications/cycling/data/route/route.dat")),
                           QStringLiteral("select count(*) from TraceLog")),
              QStringLiteral("2"))
        << "the deletion went on past the first batch";
}

namespace {

// More rides than two batches of a deletion, each with the sample ride's files (as many as
// asked, when asked).
constexpr int kManyRides = 2 * OrvoKavel50::kRidesABatch + OrvoKavel50::kRidesABatch / 2;
constexpr qint64 kFirstRideKey = 1357000000;

bool writeManyRides(const Kavel50Drive &drive, int count = kManyRides)
{
    QList<DeviceDbTree::Ride> rides;
    DeviceDbTree::Ride ride = DeviceDbTree::sampleRide();
    for (int i = 0; i < count; ++i) {
        ride.key = kFirstRideKey + i * 3600;
        ride.startTime = ride.key;
        ride.endTime = ride.key + 1800;
        rides.append(ride);
    }
    return QDir().mkpath(drive.root()) && drive.writeIdentity({}) &&
           drive.database().writeRides(rides, drive.traceLogDir());
}

// The files of the ride folder by the key of their ride.
QMap<qint64, QStringList> rideFilesByKey(const QString &folder)
{
    static const QRegularExpression kRideFile(QStringLiteral("^(\\d+)-"));
    QMap<qint64, QStringList> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch match = kRideFile.match(name);
        if (match.hasMatch())
            files[match.captured(1).toLongLong()].append(name);
    }
    return files;
}

// Every ride that keeps its row keeps each of its files; a ride whose files went has no row.
// The rows left are answered.
int expectOnlyWholeRides(const Kavel50Drive &drive, const QMap<qint64, QStringList> &before)
{
    const QStringList rows = sqliteAnswer(drive.database().path(QStringLiteral("/data/route/route.dat")),
                                          QStringLiteral("select CreateTime from TraceLog"))
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QMap<qint64, QStringList> now = rideFilesByKey(drive.traceLogDir());
    for (const QString &row : rows) {
        const qint64 key = row.toLongLong();
        EXPECT_EQ(now.value(key), before.value(key)) << "the ride " << key << " kept its row but not its files";
    }
    return int(rows.size());
}

} // namespace

// A deletion of every ride of a drive that holds more than two batches of them, cut by the
// drive pulled right after each check that it still holds the device, or by a ride whose row
// cannot go in the middle of the second batch, leaves only whole rides, files removed only of
// rides whose rows went, and answers false while rides are left. A failed batch keeps every row
// it held, and the deletion goes no further. Once the cause is gone, deleting again leaves no
// ride and no file.
TEST(OrvoKavel50RideDeletionTest, ACutDeletionOfManyRidesLeavesOnlyWholeRides)
{
    using At = OrvoTest::DriveSwap::At;
    const OrvoTest::UserFolderScope userFolder;
    OrvoTest::OutputDir dir;
    const QString root = dir.filePath(QStringLiteral("drive"));
    const QString away = dir.filePath(QStringLiteral("drive.pulled"));
    const Kavel50Drive drive(root);
    const Kavel50Drive pulled(away);
    const QString keepOne = QStringLiteral("CREATE TRIGGER keep_one BEFORE DELETE ON TraceLog WHEN old.CreateTime = "
                                           "%1 BEGIN SELECT RAISE(ABORT, 'held'); END")
                                .arg(kFirstRideKey + (kManyRides / 2) * 3600);
    // 0: the failing row; n > 0: the drive pulled right after its n-th check.
    for (int n = 0;; ++n) {
        SCOPED_TRACE(n == 0 ? std::string("a row that cannot go") : "pulled after check " + std::to_string(n));
        ASSERT_LT(n, 100) << "the deletion never ended";
        ASSERT_TRUE(writeManyRides(drive));
        if (n == 0) {
            ASSERT_TRUE(drive.database().writeDatabase(QStringLiteral("/data/route/route.dat"), {keepOne}));
        }
        const QMap<qint64, QStringList> before = rideFilesByKey(drive.traceLogDir());
        ASSERT_EQ(before.size(), kManyRides);
        const std::unique_ptr<OrvoKavel50CR> client = makeClient(root);
        ASSERT_TRUE(client->initial());
        bool answered = true;
        bool swapped = false;
        {
            const OrvoTest::DriveSwap swap(root, away, QString(), At::Check, n);
            answered = client->deleteListedRides();
            swapped = swap.swapped();
        }
        if (n > 0 && !swapped) {
            EXPECT_TRUE(answered);
            EXPECT_EQ(expectOnlyWholeRides(drive, before), 0);
            break;
        }
        // Pulled after its last check, the deletion still reached every ride through its drive.
        const int rowsLeft = expectOnlyWholeRides(swapped ? pulled : drive, before);
        EXPECT_TRUE(!answered || rowsLeft == 0) << "answered true with " << rowsLeft << " rides left";
        if (n == 0) {
            EXPECT_FALSE(answered);
            EXPECT_EQ(rowsLeft, kManyRides - OrvoKavel50::kRidesABatch);
        }
        if (swapped) {
            ASSERT_TRUE(QDir().rmdir(root));
            ASSERT_TRUE(QDir().rename(away, root));
        } else {
            ASSERT_TRUE(drive.database().writeDatabase(QStringLiteral("/data/route/route.dat"),
                                                       {QStringLiteral("DROP TRIGGER keep_one")}));
        }
        EXPECT_TRUE(client->deleteListedRides());
        EXPECT_EQ(expectOnlyWholeRides(drive, before), 0);
        EXPECT_TRUE(rideFilesByKey(drive.traceLogDir()).isEmpty()) << "files of a deleted ride stayed";
        ASSERT_TRUE(QDir(root).removeRecursively());
    }
}

// Deleting every ride reads the rides' rows as often for a drive four times as large, ride for
// ride, whatever number of batches the rides take: the rows read, and with them the work, grow
// as the rides do. (Reading every row left for each batch's files grows with their square.)
TEST(OrvoKavel50RideDeletionTest, DeletingEveryRideReadsEachRideARowBoundedNumberOfTimes)
{
    const int batches[] = {1, 4};
    QList<double> readsARide;
    for (const int n : batches) {
        const int rides = n * OrvoKavel50::kRidesABatch;
        SCOPED_TRACE(std::to_string(rides) + " rides");
        const OrvoTest::UserFolderScope userFolder;
        OrvoTest::OutputDir dir;
        const Kavel50Drive drive(dir.filePath(QStringLiteral("drive")));
        ASSERT_TRUE(writeManyRides(drive, rides));
        const TableRowReads reads(QStringLiteral("TraceLog"));
        ASSERT_TRUE(reads.ok());
        const std::unique_ptr<OrvoKavel50CR> client = makeClient(drive.root());
        ASSERT_TRUE(client->initial());
        ASSERT_TRUE(client->deleteListedRides());
        EXPECT_EQ(expectOnlyWholeRides(drive, {}), 0);
        ASSERT_GE(reads.count(), rides) << "the listing was not counted";
        readsARide.append(double(reads.count()) / rides);
    }
    EXPECT_LE(readsARide.last(), readsARide.first())
        << "rows read a ride: " << readsARide.first() << " of " << batches[0] << " batch, " << readsARide.last()
        << " of " << batches[1] << " batches";
}
