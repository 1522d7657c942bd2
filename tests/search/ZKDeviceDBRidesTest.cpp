#include "DeviceDbTestSupport.h"
#include "ZKLogCapture.h"

#include <QFileInfo>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Ride
{
    qint64 id;
    const char *title;
    int startTime;
    int activityType;
    const char *pause;
    // Bytes of its GPS log; 0 for none.
    int gpsLogSize;
};

// Two listed rides of different types, a paused one, and two the device never finished.
const std::vector<Ride> kRides = {
    {1357000100, "Morning", 100, 1, "NULL", 93}, {1357000200, "Evening", 200, 2, "0", 92},
    {1357000300, "Paused", 300, 1, "1", 200},    {1357000400, "...", 400, 1, "NULL", 200},
    {1357000500, "...", 500, 2, "0", 0},
};

class ZKDeviceDBRidesTest : public DeviceDbTestBase
{
protected:
    void SetUp() override
    {
        DeviceDbTestBase::SetUp();
        QStringList rows;
        for (const Ride &ride : kRides) {
            rows.append(QStringLiteral("INSERT INTO TraceLog (idRoute, Title, StartTime, ActivityType, CreateTime, "
                                       "Uploaded, pause) VALUES (%1, '%2', %3, %4, %1, 0, %5)")
                            .arg(ride.id)
                            .arg(QLatin1String(ride.title))
                            .arg(ride.startTime)
                            .arg(ride.activityType)
                            .arg(QLatin1String(ride.pause)));
            if (ride.gpsLogSize > 0) {
                ASSERT_TRUE(OrvoTest::writeFile(ZKTraceLog::gpsLogPath(ride.id), QByteArray(ride.gpsLogSize, 'g')));
            }
            for (const QString &side :
                 {ZKTraceLog::trainLogPath(ride.id), ZKTraceLog::staXmlPath(ride.id), ZKTraceLog::usrXmlPath(ride.id)})
                ASSERT_TRUE(OrvoTest::writeFile(side, "side"));
        }
        ASSERT_TRUE(addRows(rows));
    }
};

struct ListCase
{
    const char *name;
    int activityType;
    bool checkFiles;
    std::vector<qint64> listed;
};

TEST_F(ZKDeviceDBRidesTest, ListsUnpausedRidesOfTheTypeNewestFirst)
{
    const std::vector<ListCase> cases = {
        {"every type", 5, false, {1357000200, 1357000100}},
        {"every type with a GPS log of more than 92 bytes", 5, true, {1357000100}},
        {"type 1, the paused ride left out", 1, false, {1357000100}},
        {"type 2", 2, false, {1357000200}},
        {"type 2 whose log holds only two records", 2, true, {}},
        {"a type without rides", 3, false, {}},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        QVector<ZKTrackEntry> tracks;
        ZKDeviceDB::listTracks(c.activityType, tracks, c.checkFiles);
        std::vector<qint64> ids;
        for (const ZKTrackEntry &track : tracks)
            ids.push_back(track.id);
        EXPECT_EQ(ids, c.listed);
    }
    QVector<ZKTrackEntry> tracks;
    ZKDeviceDB::listTracks(1, tracks, false);
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_EQ(tracks.first().title, QStringLiteral("Morning"));
}

TEST_F(ZKDeviceDBRidesTest, AnyListingRemovesUnfinishedRidesWithTheirThreeFiles)
{
    QVector<ZKTrackEntry> tracks;
    ZKDeviceDB::listTracks(3, tracks, true);
    closeDeviceDatabases();
    EXPECT_TRUE(tracks.isEmpty());
    EXPECT_EQ(
        sqliteAnswer(routeDb(),
                     QStringLiteral("select group_concat(Title) from (select Title from TraceLog order by idRoute)")),
        QStringLiteral("Morning,Evening,Paused"));
    for (const qint64 id : {1357000400, 1357000500}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(QFileInfo::exists(ZKTraceLog::gpsLogPath(id)));
        EXPECT_FALSE(QFileInfo::exists(ZKTraceLog::trainLogPath(id)));
        EXPECT_FALSE(QFileInfo::exists(ZKTraceLog::staXmlPath(id)));
        // Only those three are the listing's to remove.
        EXPECT_TRUE(QFileInfo::exists(ZKTraceLog::usrXmlPath(id)));
    }
    EXPECT_TRUE(QFileInfo::exists(ZKTraceLog::gpsLogPath(1357000300)));
}

TEST_F(ZKDeviceDBRidesTest, MarksARideUploadedAndBack)
{
    const QString uploaded = QStringLiteral("select Uploaded from TraceLog where idRoute=1357000100");
    ZKDeviceDB::setTrackUploaded(1357000100, 0, true);
    closeDeviceDatabases();
    EXPECT_EQ(sqliteAnswer(routeDb(), uploaded), QStringLiteral("1"));
    ZKDeviceDB::setTrackUploaded(1357000100, 0, false);
    ZKDeviceDB::setTrackUploaded(1357000100, 1, true);
    closeDeviceDatabases();
    EXPECT_EQ(sqliteAnswer(routeDb(), uploaded), QStringLiteral("0"));
}

DeviceDbTree::WorkoutRow workoutRow(int id, int wid, const char *oneshot)
{
    DeviceDbTree::WorkoutRow row;
    row.id = id;
    row.wid = wid;
    row.oneshot = QLatin1String(oneshot);
    row.intervals = {QStringLiteral("1, 0, 'Warm', NULL, NULL, NULL, NULL, 1, 60, NULL, NULL, NULL, NULL, NULL, "
                                    "NULL")};
    return row;
}

QByteArray workoutLog(int wid)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wrklogs><wrklog id=\"%1\" name=\"Followed\">"
                          "<itv id=\"1\"/></wrklog></wrklogs>\n")
        .arg(wid)
        .toUtf8();
}

QStringList rideFiles(qint64 key)
{
    return {ZKTraceLog::gpsLogPath(key), ZKTraceLog::trainLogPath(key), ZKTraceLog::staXmlPath(key),
            ZKTraceLog::st2XmlPath(key), ZKTraceLog::wrkXmlPath(key),   ZKTraceLog::usrXmlPath(key),
            ZKTraceLog::plnXmlPath(key), ZKTraceLog::dbgLogPath(key)};
}

// A ride's row goes by its id; its files and the one-shot workout it followed go with the
// removal of the files of the rows that went, or with the next sweep of files whose row is gone,
// those of the other rides stay.
TEST_F(ZKDeviceDBRidesTest, DeletingARideRemovesItsFilesAndTheOneShotWorkoutItFollowed)
{
    ASSERT_TRUE(m_tree.writeWorkouts({workoutRow(1, 7, "'true'"), workoutRow(2, 8, "'false'")}));
    for (const qint64 key : {1357000100, 1357000200}) {
        for (const QString &file : rideFiles(key))
            ASSERT_TRUE(OrvoTest::writeFile(file, "ride file"));
        ASSERT_TRUE(OrvoTest::writeFile(ZKTraceLog::wrkXmlPath(key), workoutLog(key == 1357000100 ? 7 : 8)));
    }

    // Only the low half of the item id names the ride.
    const std::optional<QVector<qint64>> gone = ZKDeviceDB::deleteTracks({(qint64(1) << 32) | 1357000100});
    ASSERT_EQ(gone, QVector<qint64>{1357000100});
    EXPECT_TRUE(ZKDeviceDB::removeRideFilesOf(*gone));
    closeDeviceDatabases();
    for (const QString &file : rideFiles(1357000100))
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    for (const QString &file : rideFiles(1357000200))
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select group_concat(wid) from Workout")), QStringLiteral("8"));
    EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select group_concat(wid) from WorkoutInterval")),
              QStringLiteral("2"));

    EXPECT_EQ(ZKDeviceDB::deleteTracks({1357000200}), QVector<qint64>{1357000200});
    ZKDeviceDB::removeUnlistedRideFiles();
    closeDeviceDatabases();
    EXPECT_FALSE(QFileInfo::exists(ZKTraceLog::wrkXmlPath(1357000200)));
    EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select group_concat(wid) from Workout")), QStringLiteral("8"));
    EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select group_concat(idRoute) from TraceLog where idRoute in "
                                                     "(1357000100, 1357000200)")),
              QString());
}

TEST_F(ZKDeviceDBRidesTest, DeletingARideWithoutRowRemovesNothing)
{
    const qint64 key = 1357000999;
    for (const QString &file : rideFiles(key))
        ASSERT_TRUE(OrvoTest::writeFile(file, "ride file"));
    EXPECT_EQ(ZKDeviceDB::deleteTracks({key}), QVector<qint64>{});
    for (const QString &file : rideFiles(key))
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
}

struct OneRideCase
{
    const char *name;
    qint64 itemId;
    bool deleted;
    // The workouts left after the deletion, by wid.
    const char *workoutsLeft;
};

// One ride goes whole by its item id: its row, every file of it and the one-shot workout it
// followed; a workout that is not one-shot stays, and an id without a row deletes nothing. The
// cases run in turn on one database.
TEST_F(ZKDeviceDBRidesTest, DeletesOneRideWithItsFilesAndItsOneShotWorkout)
{
    ASSERT_TRUE(m_tree.writeWorkouts({workoutRow(1, 7, "'true'"), workoutRow(2, 8, "'false'")}));
    const qint64 noRow = 1357000999;
    for (const qint64 key : {qint64(1357000100), qint64(1357000200), noRow}) {
        for (const QString &file : rideFiles(key))
            ASSERT_TRUE(OrvoTest::writeFile(file, "ride file"));
        ASSERT_TRUE(OrvoTest::writeFile(ZKTraceLog::wrkXmlPath(key), workoutLog(key == 1357000200 ? 8 : 7)));
    }
    const std::vector<OneRideCase> cases = {
        {"a ride that followed a one-shot workout, named with a root index", (qint64(1) << 32) | 1357000100, true, "8"},
        {"a ride that followed a workout kept for good", 1357000200, true, "8"},
        {"an id without a row", noRow, false, "8"},
    };
    for (const OneRideCase &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 key = qint64(quint32(c.itemId));
        EXPECT_EQ(ZKDeviceDB::deleteTrack(c.itemId), c.deleted);
        closeDeviceDatabases();
        for (const QString &file : rideFiles(key))
            EXPECT_EQ(QFileInfo::exists(file), !c.deleted) << file.toStdString();
        EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select count(*) from TraceLog where idRoute=%1").arg(key)),
                  QStringLiteral("0"));
        EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select group_concat(wid) from Workout")),
                  QLatin1String(c.workoutsLeft));
    }
}

struct BatchCase
{
    const char *name;
    QVector<qint64> ids;
    // A statement run on route.dat before the deletion; none when empty.
    QString before;
    std::optional<QVector<qint64>> keys;
    const char *rowsLeft;
};

// The rows of a batch go in one transaction: a statement that fails at the batch's second ride
// keeps the first ride's row too. The keys answered are the rides' idRoute, which names their files
// as the listing names them, not their CreateTime.
TEST_F(ZKDeviceDBRidesTest, DeletesABatchOfRidesWholeOrNotAtAll)
{
    const QString keepEvening = QStringLiteral("CREATE TRIGGER keep_evening BEFORE DELETE ON TraceLog WHEN "
                                               "old.idRoute = 1357000200 BEGIN SELECT RAISE(ABORT, 'held'); END");
    const std::vector<BatchCase> cases = {
        {"every ride of the batch",
         {7, 1357000100, 1357000300},
         {},
         QVector<qint64>{7, 1357000100, 1357000300},
         "1357000200,1357000400,1357000500"},
        {"a ride without a row left out",
         {1357000100, 99},
         {},
         QVector<qint64>{1357000100},
         "7,1357000200,1357000300,1357000400,1357000500"},
        {"a failing row in the middle",
         {1357000100, 1357000200, 7},
         keepEvening,
         std::nullopt,
         "7,1357000100,1357000200,1357000300,1357000400,1357000500"},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            addRows({QStringLiteral("DROP TRIGGER IF EXISTS keep_evening"), QStringLiteral("DELETE FROM TraceLog"),
                     QStringLiteral("INSERT INTO TraceLog (idRoute, Title, StartTime, ActivityType, CreateTime) "
                                    "VALUES (7, 'Late', 700, 1, 1357000700)")}));
        for (const Ride &ride : kRides)
            ASSERT_TRUE(addRows({QStringLiteral("INSERT INTO TraceLog (idRoute, Title, StartTime, ActivityType, "
                                                "CreateTime) VALUES (%1, 'r', 1, 1, %1)")
                                     .arg(ride.id)}));
        if (!c.before.isEmpty()) {
            ASSERT_TRUE(addRows({c.before}));
        }
        int rowsDone = 0;
        EXPECT_EQ(ZKDeviceDB::deleteTracks(c.ids, [&rowsDone] { ++rowsDone; }), c.keys);
        closeDeviceDatabases();
        EXPECT_EQ(sqliteAnswer(routeDb(), QStringLiteral("select group_concat(idRoute) from (select idRoute from "
                                                         "TraceLog order by idRoute)")),
                  QLatin1String(c.rowsLeft));
        if (c.keys) {
            EXPECT_EQ(rowsDone, c.ids.size());
        }
    }
}

// Files go only of rides that no row names: a key whose ride still has its row keeps its files.
TEST_F(ZKDeviceDBRidesTest, RemovesOnlyTheFilesOfRidesWithoutRow)
{
    ASSERT_TRUE(addRows({QStringLiteral("DELETE FROM TraceLog WHERE idRoute=1357000300")}));
    int ridesDone = 0;
    EXPECT_TRUE(ZKDeviceDB::removeRideFilesOf({1357000100, 1357000300}, [&ridesDone] { ++ridesDone; }));
    EXPECT_EQ(ridesDone, 2);
    EXPECT_TRUE(QFileInfo::exists(ZKTraceLog::gpsLogPath(1357000100)));
    EXPECT_TRUE(QFileInfo::exists(ZKTraceLog::trainLogPath(1357000100)));
    EXPECT_FALSE(QFileInfo::exists(ZKTraceLog::gpsLogPath(1357000300)));
    EXPECT_FALSE(QFileInfo::exists(ZKTraceLog::trainLogPath(1357000300)));
}

// On a ride table without its primary key a row's idRoute may be no whole number (1357003600.5,
// a text, NULL). The listing and the sweep read one key for every row: such a row is listed by
// none, with a log line, and the files of the whole numbers either side of it, which it was
// listed by before, are never swept; the files of a ride without row still go, whatever type the
// table gives idRoute (a whole number in a REAL column is a key too).
TEST_F(ZKDeviceDBRidesTest, ARowWhoseKeyIsNoWholeNumberIsNeitherListedNorSwept)
{
    const qint64 below = 1357003600;
    const qint64 above = 1357003601;
    const std::vector<qint64> kept = {1357000100, 1357000200, below, above};
    const std::vector<qint64> swept = {below - 1, above + 1, 1357009999};
    for (const char *type : {"INTEGER", "REAL", ""}) {
        SCOPED_TRACE(std::string("idRoute ") + type);
        ASSERT_TRUE(
            addRows({QStringLiteral("DROP TABLE TraceLog"),
                     QStringLiteral("CREATE TABLE TraceLog (idRoute %1, Title TEXT, StartTime INTEGER, "
                                    "ActivityType INTEGER, CreateTime INTEGER, Uploaded INTEGER, pause INTEGER)")
                         .arg(QLatin1String(type)),
                     QStringLiteral("INSERT INTO TraceLog (idRoute, Title, StartTime, ActivityType) VALUES "
                                    "(1357003600.5, 'Half', 300, 1), (1357000100, 'Whole', 100, 1), "
                                    "(1357000200.0, 'Whole real', 200, 1), ('x', 'Text', 400, 1), "
                                    "(NULL, 'Null', 500, 1)")}));
        for (const qint64 key : kept)
            for (const QString &file : rideFiles(key))
                ASSERT_TRUE(OrvoTest::writeFile(file, "ride file"));
        for (const qint64 key : swept)
            for (const QString &file : rideFiles(key))
                ASSERT_TRUE(OrvoTest::writeFile(file, "ride file"));

        ZKLogCapture log;
        QVector<ZKTrackEntry> tracks;
        EXPECT_TRUE(ZKDeviceDB::listTracks(5, tracks, false));
        std::vector<qint64> listed;
        for (const ZKTrackEntry &track : std::as_const(tracks))
            listed.push_back(track.id);
        EXPECT_EQ(listed, (std::vector<qint64>{1357000200, 1357000100}));
        for (const char *key : {"1357003600.5", "x", "NULL"})
            EXPECT_TRUE(log.all().contains(QStringLiteral("key %1 is left out").arg(QLatin1String(key))))
                << key << "\n"
                << log.all().toStdString();

        // Asked about both sides of the row and one beyond, as a deletion's removal asks.
        EXPECT_TRUE(ZKDeviceDB::removeRideFilesOf({below, above, above + 1}));
        EXPECT_FALSE(QFileInfo::exists(ZKTraceLog::gpsLogPath(above + 1)));
        // A deletion's closing sweep.
        ZKDeviceDB::removeUnlistedRideFiles();
        closeDeviceDatabases();
        for (const qint64 key : kept)
            for (const QString &file : rideFiles(key))
                EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        for (const qint64 key : swept)
            for (const QString &file : rideFiles(key))
                EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
        EXPECT_TRUE(log.all().contains(QStringLiteral("rides %1 and %2 are kept").arg(below).arg(above)))
            << log.all().toStdString();
    }
}

} // namespace
