/*
 * Keeps the SQLite databases and ride, route and workout files of a mounted device drive, and the
 * listings, reads, updates, deletions and share-file transfers done on them. openDeviceDatabases
 * must run first: it stores the device, second and export roots under a mutex, installs the file
 * finder the models use, and restores, upgrades or seeds each database for the device's layout.
 * Item ids handed out by the listings put the root index in their upper 32 bits and the row id in
 * the lower 32, and the by-id calls split them the same way. Rides are deleted in two steps:
 * deleteTracks removes TraceLog rows in one transaction and returns their keys, then
 * removeRideFilesOf removes the files of keys that no row still names. Workouts and their
 * intervals are stored and deleted inside transactions on the workout database, so a workout never
 * keeps only part of its rows.
 */
#include "search/ZKDeviceDB.h"

#include "env/OrvoActionDrive.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoTimeText.h"
#include "env/OrvoUtility.h"
#include "env/ZKLogger.h"
#include "search/ZKTrackExport.h"
#include "sql/FavoriteDbm.h"
#include "sql/RouteDbm.h"
#include "sql/TraceLogDbm.h"
#include "sql/ZKModel.h"
#include "sql/ZKWorkoutIntervalModel.h"
#include "sql/ZKWorkoutModel.h"
#include "training/ZKTrnWriter.h"
#include "training/ZKTrncrs.h"
#include "training/ZKTrncrsReader.h"
#include "training/ZKWorkout.h"
#include "util/ZKBinaryLogFormat.h"
#include "util/ZKGeoPoint.h"
#include "util/ZKGpx2.h"
#include "util/ZKGpxReader.h"
#include "util/ZKTraceLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlRecord>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace {

// Each path is relative to a device root and begins with a slash, because findDeviceFile and the
// openers put it directly after the root. Each ".000" file is the backup that restoreFromBackup
// copies to the ".dat" name by swapping its last three characters, so a backup name must end in
// three characters where the ".dat" name ends in "dat".
const QString kPoiFile = QStringLiteral("/data/poi/poi.dat");
const QString kPoiBackup = QStringLiteral("/data/poi/poi.000");
const QString kRouteFile = QStringLiteral("/data/route/route.dat");
const QString kRouteBackup = QStringLiteral("/data/route/route.000");
// Read only when a newer device is opened; the script gives route.dat its tables and, on a new
// file, its rows.
const QString kRouteScript = QStringLiteral("/data/route/route.sql");
const QString kFavoriteFile = QStringLiteral("/data/poi/favorite.dat");
const QString kFavoriteBackup = QStringLiteral("/data/poi/favorite.000");
// routeFilePath and the fallback of exportDir both build on this folder.
const QString kRouteFolder = QStringLiteral("/data/route");

// Listing with this activity or route type lists every type.
constexpr int kEveryType = 5;
// A ride is listed with checkFiles only when its GPS log holds more than the header and two
// records: a shorter one is no ride worth showing.
constexpr qint64 kLargestUnlistedGpsLog = kZKLogHeaderSize + 2 * kZKGpsLogRecordSize;
// The title the device gives a ride it has not finished.
const QString kPlaceholderTitle = QStringLiteral("...");

// The kinds of items that travel as share files.
enum ShareKind { ShareRoute = 1, ShareRide = 2, ShareWorkout = 3 };
// The route types a device keeps; a shared GPX's share type is the type of the route it becomes.
constexpr int kFirstRouteType = 1;
// addRoute and storeSharedRoute refuse any route type outside 1..2.
constexpr int kLastRouteType = 2;
// A bit in the flags of exportShareFile; it packs the staged file only on older devices.
constexpr int kCompressShareFile = 0x1;
// The highest level qCompress accepts.
constexpr int kShareCompressionLevel = 9;

// The statements exactly as the devices' own software runs them, double blanks included.
const QString kCreateWorkout = QStringLiteral(
    "CREATE TABLE if not exists Workout (id INTEGER PRIMARY KEY,wid INTEGER NOT NULL,daily INTEGER,repeatcnt "
    "INTEGER,wtype INTEGER,subtype INTEGER,acttype INTEGER,name TEXT,datetime INTEGER);");
// runThenAlter runs these only after kCreateWorkout succeeded, and ignores their results: on a
// table that has a column already its ALTER fails, so a table of any earlier layout ends up with
// every column.
const std::array<QString, 5> kWorkoutColumns = {
    QStringLiteral("alter table Workout add column createtime TEXT;"),
    QStringLiteral("alter table Workout add column orgid INTEGER;"),
    QStringLiteral("alter table Workout add column oneshot INTEGER;"),
    QStringLiteral("alter table Workout add column desc TEXT;"),
    QStringLiteral("alter table Workout add column listOrder INTEGER;"),
};
// The primary key (wid, iid) lets an interval number occur once per workout row.
const QString kCreateWorkoutInterval = QStringLiteral(
    "CREATE TABLE if not exists WorkoutInterval (wid INTEGER NOT NULL,iid INTEGER NOT NULL,needlap INTEGER,name "
    "TEXT,targettype INTEGER,targetlow INTEGER,targethigh INTEGER,targetishard INTEGER,durtype INTEGER,durvalue "
    "INTEGER,durismanual INTEGER,dursegstart INTEGER,dursegend INTEGER,durlat INTEGER,durlon INTEGER,nextiid "
    "INTEGER,repeatcnt INTEGER,PRIMARY KEY(wid,iid));");
// Added after kCreateWorkoutInterval succeeds; on a table that has the column it fails without
// harm.
const QString kWorkoutIntervalColumn = QStringLiteral("alter table WorkoutInterval add column logreso INTEGER;");
// Created alone, without columns to add.
const QString kCreateWorkoutRoute =
    QStringLiteral("CREATE TABLE if not exists WorkoutRoute (id INTEGER PRIMARY KEY,wid INTEGER NOT NULL,gpx BLOB);");
// TraceLog itself is not created here; only the pause column is added, which listTracks filters
// on, treating NULL as not paused.
const QString kTraceLogColumn = QStringLiteral("alter table TraceLog add column pause INTEGER;");
// Run on newer devices through createFavoriteDb, before the default row when the file is new.
const QString kCreateFavorite = QStringLiteral(
    "CREATE TABLE if not exists MyFavorite (  idMyFavorite INTEGER PRIMARY KEY,  CategoryID INTEGER NOT NULL "
    "DEFAULT 19,  Name TEXT NOT NULL,  Tel TEXT NULL,  Place TEXT NULL,  Info TEXT NULL,  Longitude INTEGER NOT "
    "NULL,  Latitude INTEGER NOT NULL,  Country CHAR(3) NULL,  RecordTime INTEGER NULL,  RoadName TEXT NULL,  "
    "HouseNumber TEXT NULL,  Uploaded INTEGER NOT NULL DEFAULT 0,  XIdx INTEGER NULL,  YIdx INTEGER NULL);");
// With the unique index, a second favourite of the same name and position is refused by SQLite
// instead of stored twice.
const QString kCreateFavoriteIndex =
    QStringLiteral("CREATE UNIQUE INDEX if not exists FAVINDEX on MyFavorite (Name, Longitude, Latitude);");
// The one favourite a new device starts with: the maker's service desk.
const QString kDefaultFavorite = QStringLiteral(
    "INSERT INTO \"MyFavorite\" VALUES(1,19,'Tarvex Service','+886-2-2700-0000','Taipei','Tarvex customer "
    "service',121543800,25033000,'TWN',NULL,NULL,NULL,0,NULL,NULL);");

// The tables the by-id operations reach: their key column and their file.
struct KeyedTable
{
    // Compared exactly with the table name a by-id call is given.
    QString table;
    // The column the "=?" condition of selectById and updateById compares with the id.
    QString key;
    // The path, relative to a root, of the database file that holds the table.
    QString file;
};

// Route and TraceLog both live in route.dat and share the idRoute key; a table not listed here
// makes the by-id calls do nothing.
const std::array<KeyedTable, 4> kKeyedTables = {{
    {QStringLiteral("Route"), QStringLiteral("idRoute"), kRouteFile},
    {QStringLiteral("TraceLog"), QStringLiteral("idRoute"), kRouteFile},
    {QStringLiteral("MyFavorite"), QStringLiteral("idMyFavorite"), kFavoriteFile},
    {QStringLiteral("POICategory"), QStringLiteral("idPOICategory"), kPoiFile},
}};

// POICategory lives in poi.dat, which only the older devices keep.
const KeyedTable *keyedTable(const QString &table)
{
    // The first entry whose table matches is the one used.
    for (const KeyedTable &entry : kKeyedTables) {
        if (entry.table != table)
            continue;
        // On newer devices POICategory gives null, so selectById and updateById return without
        // touching any file.
        if (entry.file == kPoiFile && !ZKTraceLog::isNonZk2Version())
            return nullptr;
        return &entry;
    }
    return nullptr;
}

// The three folders given to openDeviceDatabases.
struct Roots
{
    // Empty until openDeviceDatabases is given a device root; findDeviceFile then finds nothing
    // under it.
    QString device;
    // Listings read it as root index 1.
    QString second;
    // Empty means exportDir falls back to the device's route folder.
    QString exportDir;
};

// Guards g_roots: openDeviceDatabases assigns all three fields at once under it, and roots copies
// them under it, so a reader never sees a mix of old and new roots.
QMutex g_rootsMutex;
Roots g_roots;

// The roots are kept as the drives name them, and an action that holds its drive reaches them
// through that drive.
Roots roots()
{
    // The lock is held while each root is reached, so the three come from the same assignment.
    QMutexLocker lock(&g_rootsMutex);
    return Roots{OrvoActionDrive::reach(g_roots.device), OrvoActionDrive::reach(g_roots.second),
                 OrvoActionDrive::reach(g_roots.exportDir)};
}

// Runs the first statement; only when it succeeded the others, whose results do not matter
// (an ALTER fails harmlessly once its column exists).
bool runThenAlter(const QSqlDatabase &db, const QString &first, const QStringList &alters)
{
    // One query object runs the first statement and every ALTER on the same database.
    QSqlQuery query(db);
    if (!query.exec(first))
        return false;
    // Each ALTER runs even when an earlier one failed, since a failure only means its column
    // exists.
    for (const QString &alter : alters)
        query.exec(alter);
    return true;
}

bool upgradeTraceLogTable(const QSqlDatabase &db)
{
    // The result is false once the column exists; openOlderDevice ignores it.
    return QSqlQuery(db).exec(kTraceLogColumn);
}

bool upgradeWorkoutTable(const QSqlDatabase &db)
{
    return runThenAlter(db, kCreateWorkout, QStringList(kWorkoutColumns.begin(), kWorkoutColumns.end()));
}

bool upgradeWorkoutIntervalTable(const QSqlDatabase &db)
{
    return runThenAlter(db, kCreateWorkoutInterval, {kWorkoutIntervalColumn});
}

bool createWorkoutRouteTable(const QSqlDatabase &db)
{
    return QSqlQuery(db).exec(kCreateWorkoutRoute);
}

// The route's own file, "<root>/data/route/route-<id>.gpx".
QString routeFilePath(const QString &root, qint64 id)
{
    // Example: root "/media/dev" and id 12 give "/media/dev/data/route/route-12.gpx".
    return root + kRouteFolder + QStringLiteral("/route-%1.gpx").arg(id);
}

// Replaces the file only once every byte is on disk.
bool saveBytes(const QString &path, const QByteArray &bytes)
{
    QString error;
    // saveFileBytes fills error with the reason when it fails.
    if (saveFileBytes(path, bytes, error))
        return true;
    // Callers only test the result; the path and reason appear in the log.
    ZK_LOG_ERROR(QStringLiteral("can't write %s: %s"), path, error);
    return false;
}

bool copyOver(const QString &source, const QString &destination)
{
    // The overwrite argument is true here where restoreFromBackup passes false, and a failure is
    // logged so callers only test the result.
    if (OrvoUtility::copyFile(source, destination, true, 1, 0, {}, false, 0, nullptr))
        return true;
    ZK_LOG_ERROR(QStringLiteral("can't copy %s to %s"), source, destination);
    return false;
}

// Rows titled "..." are rides the device never finished: their files and rows go.
void removePlaceholderRides(TraceLogDbm &model)
{
    // Only the key is selected; the placeholder title is the one value bound to "Title=?".
    const QStringList columns = {QStringLiteral("idRoute")};
    const QVector<QVariant> values = {kPlaceholderTitle};
    model.setColumns(&columns);
    model.setValues(&values);
    model.setWhere(QStringLiteral("Title=?"));
    // The keys are gathered inside a scope that closes the select before any file goes and before
    // the delete runs through the same model, so no open statement remains on the table.
    QVector<qint64> ids;
    {
        QSqlQuery query = zkSelect(model);
        while (query.next()) {
            // rideKey leaves out keys that are no whole number, logging them; their rows still
            // fall to the delete below, which uses the same title condition, but no files are
            // removed for them.
            if (const std::optional<qint64> key = ZKDeviceDB::rideKey(query.value(0)))
                ids.append(*key);
        }
    }
    // Removing a file that is not there only returns false, so a ride with some files missing is
    // no obstacle.
    for (const qint64 id : ids) {
        QFile::remove(ZKTraceLog::trainLogPath(id));
        QFile::remove(ZKTraceLog::gpsLogPath(id));
        QFile::remove(ZKTraceLog::staXmlPath(id));
    }
    // zkDelete reuses the "Title=?" condition and value still set on the model.
    zkDelete(model);
    // The model keeps a pointer to values, a local of this function; clearing it keeps a later use
    // of the model from reading it once it is gone.
    model.setValues(nullptr);
}

// The Route columns addRoute fills, in the order they are inserted.
const QStringList kRouteColumns = {
    QStringLiteral("Title"),      QStringLiteral("Abstract"),     QStringLiteral("Author"),
    QStringLiteral("CreateTime"), QStringLiteral("StartCountry"), QStringLiteral("EndCountry"),
    QStringLiteral("StartPlace"), QStringLiteral("EndPlace"),     QStringLiteral("LDLon"),
    QStringLiteral("LDLat"),      QStringLiteral("RTLon"),        QStringLiteral("RTLat"),
    QStringLiteral("TravelTime"), QStringLiteral("TotalLength"),  QStringLiteral("ActiveType"),
    QStringLiteral("RouteType"),
};

// A route's time: 0 when the document has none, -1 when its text does not parse.
qint64 routeCreateTime(const QString &text)
{
    // Example: "" gives 0, a text parseUtcTime reads gives its seconds, and a text it cannot read
    // gives -1.
    if (text.isEmpty())
        return 0;
    bool parsed = false;
    const std::time_t seconds = parseUtcTime(text, &parsed);
    return parsed ? qint64(seconds) : -1;
}

QString microDegreesText(const QString &degrees)
{
    // The degrees text becomes whole micro-degrees and then text again, e.g. "25.033" gives
    // "25033000".
    return QString::number(ZKGeoPoint::e6FromDegreesText(degrees));
}

// The values of kRouteColumns; all texts but the time.
QVector<QVariant> routeValues(int routeType, const ZKGpxMetadata &m)
{
    // The order must match kRouteColumns one for one. The least longitude and latitude go to LDLon
    // and LDLat, the greatest to RTLon and RTLat; TravelTime, TotalLength and ActiveType keep the
    // document's text.
    return {m.name,
            m.desc,
            m.authorName,
            routeCreateTime(m.time),
            m.sctry,
            m.ectry,
            m.splace,
            m.eplace,
            microDegreesText(m.minlon),
            microDegreesText(m.minlat),
            microDegreesText(m.maxlon),
            microDegreesText(m.maxlat),
            m.trvtime,
            m.trvdist,
            m.acttype,
            QString::number(routeType)};
}

// A stored route of the same title and total length. "is" also matches two NULLs, which a
// route without title or length has.
bool routeExists(RouteDbm &model, const QString &title, const QString &totalLength)
{
    // Only the key is selected; finding any row is enough.
    const QStringList columns = {QStringLiteral("idRoute")};
    const QVector<QVariant> values = {title, totalLength};
    model.setColumns(&columns);
    model.setValues(&values);
    model.setWhere(QStringLiteral("Title is ? and TotalLength is ?"));
    // True when at least one row matches.
    const bool found = zkSelect(model).next();
    // Values and condition are cleared so that addRoute can insert through the same model without
    // the duplicate check's condition and with no pointer left to the local values.
    model.setValues(nullptr);
    model.setWhere(QString());
    return found;
}

// Replaces the share file by its unpacked form. False, with the file left in place, when it
// unpacks to nothing or cannot be written; a file that cannot be read is taken as it is.
bool unpackShareFile(const QString &path)
{
    QFile file(path);
    // An unreadable file returns true, and the import goes on with it as it is; reading it as GPX
    // or workout then decides.
    if (!file.open(QIODevice::ReadOnly))
        return true;
    // qUncompress gives an empty array for data that is not in its packed form, so a share file
    // that was never packed is refused here.
    const QByteArray unpacked = qUncompress(file.readAll());
    file.close();
    if (unpacked.isEmpty()) {
        ZK_LOG_ERROR(QStringLiteral("share file %s does not unpack"), path);
        return false;
    }
    return saveBytes(path, unpacked);
}

// The share type of a document, 0 when it has none that reads as a number.
int shareTypeOf(const ZKGpx1 &gpx)
{
    bool isNumber = false;
    // Example: sharetype "2" gives 2, "x" gives 0, and a document without metadata gives 0.
    const int type = gpx.metadata ? gpx.metadata->sharetype.toInt(&isNumber) : 0;
    return isNumber ? type : 0;
}

// A route of the document's title and length is in the device's route table.
bool sharedRouteStored(const ZKGpx1 &gpx)
{
    // Only the device root is searched, the root addRoute stores into.
    const QString file = ZKDeviceDB::findDeviceFile(ZKDeviceDB::deviceRoot(), QString(), kRouteFile);
    if (file.isEmpty())
        return false;
    const ZKGpxMetadata metadata = gpx.metadata.value_or(ZKGpxMetadata());
    RouteDbm model(file);
    return routeExists(model, metadata.name, metadata.trvdist);
}

// Stores a shared GPX document as a route with its route file; the newer devices read routes
// as planned-trip logs, the older ones as GPX. A route the device holds already counts as
// stored. False, with the reason logged, when the device does not hold the route afterwards.
bool storeSharedRoute(const QString &path, const ZKGpx1 &gpx)
{
    // A document without share type gets 0 and is refused with the rest.
    const int type = shareTypeOf(gpx);
    if (type < kFirstRouteType || type > kLastRouteType) {
        ZK_LOG_ERROR(QStringLiteral("share file %s is no route of share type 1 or 2 (type %s)"), path, type);
        return false;
    }
    // addRoute returns -1 both when it fails and when a route of the same title and length is
    // stored, so the check below tells the two apart.
    const int id = ZKDeviceDB::addRoute(type, gpx);
    if (id < 0) {
        // The route is on the device already; no second row or file is made.
        if (sharedRouteStored(gpx))
            return true;
        ZK_LOG_ERROR(QStringLiteral("share file %s: its route could not be stored"), path);
        return false;
    }
    const QString routeFile = routeFilePath(ZKDeviceDB::deviceRoot(), id);
    // Any file left under this id is removed before the new one is written.
    QFile::remove(routeFile);
    // Older devices get the share file itself, which is GPX and already unpacked; newer ones get
    // the document converted by savePlannedTrip.
    const bool saved =
        ZKTraceLog::isNonZk2Version() ? copyOver(path, routeFile) : ZKTraceLog::savePlannedTrip(routeFile, gpx);
    if (saved)
        return true;
    // A route row without its file is a route the device cannot show.
    ZK_LOG_ERROR(QStringLiteral("share file %s: its route file could not be written"), path);
    // Root index 0 is the device root, where addRoute inserted the row; deleteRoute also removes
    // any route file of this id.
    ZKDeviceDB::deleteRoute(id, 0);
    return false;
}

// The workout a ride followed: the id of the first "wrklog" of its workout log.
std::optional<int> followedWorkout(const QString &workoutLog)
{
    // A workout log that cannot be opened names no workout, and the ride's workout is left as it
    // is.
    QFile file(workoutLog);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        // Every node up to the first "wrklog" start element is skipped.
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("wrklog"))
            continue;
        bool isNumber = false;
        const int id = reader.attributes().value(QLatin1String("id")).toInt(&isNumber);
        // Only the first "wrklog" counts: when its id attribute is no number, later ones are not
        // looked at.
        return isNumber ? std::optional<int>(id) : std::nullopt;
    }
    return std::nullopt;
}

// The files of a deleted ride, and the workout it followed when that was meant to be used once.
void removeRideFiles(qint64 key)
{
    // The ride's files go whatever happens to its workout.
    QFile::remove(ZKTraceLog::trainLogPath(key));
    QFile::remove(ZKTraceLog::gpsLogPath(key));
    QFile::remove(ZKTraceLog::staXmlPath(key));
    // The workout log is read before it is removed, because it names the workout the ride
    // followed.
    const QString workoutLog = ZKTraceLog::wrkXmlPath(key);
    if (const std::optional<int> wid = followedWorkout(workoutLog)) {
        // Only a workout stored as one-shot is deleted; a missing workout or a reusable one stays.
        const std::unique_ptr<ZKWorkout> workout = ZKDeviceDB::readWorkoutHeader(*wid);
        if (workout && workout->isOneShot())
            ZKDeviceDB::deleteWorkoutOf(*workout);
    }
    QFile::remove(workoutLog);
    QFile::remove(ZKTraceLog::usrXmlPath(key));
    QFile::remove(ZKTraceLog::st2XmlPath(key));
    QFile::remove(ZKTraceLog::plnXmlPath(key));
    QFile::remove(ZKTraceLog::dbgLogPath(key));
}

// Keys looked up in one statement: well below SQLite's limit of bound values.
constexpr qsizetype kKeysAStatement = 500;

// The keys among keys that a TraceLog row still names, each looked up by its row's key, so that
// the cost follows the keys asked about and not the rows the drive holds; none when the rows
// cannot be read.
std::optional<QSet<qint64>> keysWithRow(TraceLogDbm &model, const QVector<qint64> &keys)
{
    // The selected column is set once; the values and condition change with each chunk.
    const QStringList columns = {QStringLiteral("idRoute")};
    model.setColumns(&columns);
    QSet<qint64> found;
    // Example: 1200 keys give chunks of 500, 500 and 200 keys, each run as "idRoute in (?,...,?)"
    // with as many marks as keys in the chunk.
    for (qsizetype first = 0; first < keys.size(); first += kKeysAStatement) {
        const QVector<qint64> part = keys.mid(first, kKeysAStatement);
        // The chunk's values live through the loop body, in which the select runs.
        const QVector<QVariant> values(part.cbegin(), part.cend());
        model.setValues(&values);
        model.setWhere(QStringLiteral("idRoute in (%1)")
                           .arg(QStringList(part.size(), QStringLiteral("?")).join(QLatin1Char(','))));
        QSqlQuery query = zkSelect(model);
        // A chunk that cannot be read gives none, and removeRideFilesOf then removes no file.
        if (!query.isActive())
            return std::nullopt;
        while (query.next()) {
            // The in-list compares numerically, so a row whose key is stored as 12.0 matches key
            // 12 and rideKey accepts it.
            if (const std::optional<qint64> key = ZKDeviceDB::rideKey(query.value(0)))
                found.insert(*key);
        }
    }
    model.setValues(nullptr);
    return found;
}

// The whole numbers either side of each row's key between the least and the greatest of keys
// that is not a whole number itself. A table without its primary key can hold such a key
// (1357003600.5); the row names no files by it, but the files of the numbers beside it may be
// the ones it was listed by before, and they are kept. The rows are looked up by the range of
// keys, which the row id answers where idRoute is the primary key. None when the rows cannot
// be read.
std::optional<QSet<qint64>> keysBesideOthers(TraceLogDbm &model, const QVector<qint64> &keys)
{
    QSet<qint64> beside;
    // No keys, no query: an empty set.
    if (keys.isEmpty())
        return beside;
    const auto [least, greatest] = std::minmax_element(keys.cbegin(), keys.cend());
    const QStringList columns = {QStringLiteral("idRoute")};
    // The bounds are widened by one because the comparisons are strict. Example: keys 10 and 20
    // give idRoute>9 and idRoute<21, so a row of key 9.5 is found and keeps 9 and 10.
    const QVector<QVariant> values = {*least - 1, *greatest + 1};
    model.setColumns(&columns);
    model.setValues(&values);
    // Rows of integer keys are left out: keysWithRow has dealt with them.
    model.setWhere(QStringLiteral("idRoute>? and idRoute<? and typeof(idRoute)<>'integer'"));
    QSqlQuery query = zkSelect(model);
    model.setValues(nullptr);
    if (!query.isActive())
        return std::nullopt;
    while (query.next()) {
        const QVariant key = query.value(0);
        // A real key that is a whole number, such as 12.0, is a ride key matched by keysWithRow
        // already.
        if (ZKDeviceDB::rideKey(key))
            continue;
        bool isNumber = false;
        const double number = key.toDouble(&isNumber);
        // A text key that does not read as a number names no file and is skipped.
        if (!isNumber)
            continue;
        ZK_LOG_ERROR(QStringLiteral("the files of the rides %s and %s are kept for the row of key %s"),
                     qint64(std::floor(number)), qint64(std::ceil(number)), key.toString());
        // Example: 1357003600.5 keeps the files of 1357003600 and 1357003601.
        beside.insert(qint64(std::floor(number)));
        beside.insert(qint64(std::ceil(number)));
    }
    return beside;
}

// The words of one "<code> words" piece without its code.
QString withoutFirstWord(const QString &piece)
{
    // Example: "ITA Ciao a tutti" gives "Ciao a tutti"; a piece of one word gives an empty text.
    QStringList words = piece.split(QLatin1Char(' '));
    words.removeFirst();
    return words.join(QLatin1Char(' '));
}

} // namespace

void ZKDeviceDB::openDeviceDatabases(const QString &deviceRoot, const QString &secondRoot, const QString &exportDir)
{
    {
        QMutexLocker lock(&g_rootsMutex);
        // All three roots are replaced in one assignment under the lock.
        g_roots = Roots{OrvoActionDrive::mounted(deviceRoot), OrvoActionDrive::mounted(secondRoot),
                        OrvoActionDrive::mounted(exportDir)};
    }
    // The models find this device's files from now on, and the workout file of the previous
    // device no longer serves.
    zkSetDeviceFileFinder(
        [](const QString &relativePath) { return findDeviceFile(ZKDeviceDB::deviceRoot(), QString(), relativePath); });
    if (deviceRoot.isEmpty()) {
        ZK_LOG_ERROR(QStringLiteral("no device root: no database opened"));
        return;
    }
    // Made only inside a root that is there: the root of a drive that was pulled is not made
    // anew on the computer's disk.
    OrvoUtility::makeFolderBelow(deviceRoot, deviceRoot + QStringLiteral("/data/poi"));
    // The route folder is where route files and the default export go.
    OrvoUtility::makeFolderBelow(deviceRoot, deviceRoot + QStringLiteral("/data/route"));
    // The device's layout decides whether databases are restored and upgraded or created from the
    // device's script.
    if (ZKTraceLog::isNonZk2Version())
        openOlderDevice(deviceRoot);
    else
        openNewerDevice(deviceRoot);
}

void ZKDeviceDB::openOlderDevice(const QString &root)
{
    // Each database is restored from its backup only when its ".dat" file is missing.
    restoreFromBackup(root, kPoiFile, kPoiBackup, "POI");
    restoreFromBackup(root, kRouteFile, kRouteBackup, "ROUTE");
    // The upgrades run only on a route.dat that exists now, possibly one restored just above.
    const QString routeFile = findDeviceFile(root, QString(), kRouteFile);
    if (!routeFile.isEmpty()) {
        // Each step's result is ignored: an ALTER fails once its column exists, and the next step
        // runs regardless.
        const QSqlDatabase db = zkOpenDatabase(routeFile, kZKDeviceConnection);
        upgradeTraceLogTable(db);
        upgradeWorkoutTable(db);
        upgradeWorkoutIntervalTable(db);
        createWorkoutRouteTable(db);
    }
    // The favourite file is restored but gets no table changes.
    restoreFromBackup(root, kFavoriteFile, kFavoriteBackup, "FAV");
}

void ZKDeviceDB::openNewerDevice(const QString &root)
{
    // Tested before opening, since opening creates the file and a missing one could no longer be
    // told from an existing one.
    const bool routeMissing = findDeviceFile(root, QString(), kRouteFile).isEmpty();
    const bool favoriteMissing = findDeviceFile(root, QString(), kFavoriteFile).isEmpty();

    // Opening creates the file; the device's own script gives it its tables and, when new,
    // its rows.
    QSqlQuery routeQuery(zkOpenDatabase(root + kRouteFile, kZKDeviceConnection));
    // The script's inserts run only on a new file; on an existing database they would add rows a
    // second time or fail.
    readSqlScript(routeQuery, root + kRouteScript, routeMissing);

    QSqlQuery favoriteQuery(zkOpenDatabase(root + kFavoriteFile, kZKDeviceConnection));
    QStringList statements;
    // The favourite table and its index are created on every opening; "if not exists" leaves an
    // existing table as it is.
    createFavoriteDb(statements);
    if (favoriteMissing)
        statements.append(kDefaultFavorite);
    // The same flag keeps the default favourite to a new file: runSqlStatements drops inserts
    // otherwise.
    runSqlStatements(favoriteQuery, statements, favoriteMissing);
}

void ZKDeviceDB::restoreFromBackup(const QString &root, const QString &file, const QString &backup, const char *kind)
{
    // An existing ".dat" is never overwritten by its backup.
    if (!findDeviceFile(root, QString(), file).isEmpty())
        return;
    const QString found = findDeviceFile(root, QString(), backup);
    if (found.isEmpty()) {
        ZK_LOG_ERROR(QStringLiteral("can't found any %s dat file"), QString::fromLatin1(kind));
        return;
    }
    // Example: ".../data/route/route.000" gives ".../data/route/route.dat".
    const QString restored = found.chopped(3) + QStringLiteral("dat");
    if (!OrvoUtility::copyFile(found, restored, false, 1, 0, {}, false, 0, nullptr))
        ZK_LOG_ERROR(QStringLiteral("can't restore %s from %s"), restored, found);
}

QString ZKDeviceDB::deviceRoot()
{
    return roots().device;
}

QString ZKDeviceDB::secondRoot()
{
    return roots().second;
}

QString ZKDeviceDB::exportDir()
{
    const Roots current = roots();
    // Example: device root "/media/dev" and no export folder give "/media/dev/data/route".
    return current.exportDir.isEmpty() ? current.device + QStringLiteral("/data/route") : current.exportDir;
}

QString ZKDeviceDB::configuredExportDir()
{
    // Unlike exportDir, empty when no export folder was given.
    return roots().exportDir;
}

QString ZKDeviceDB::findDeviceFile(const QString &root, const QString &alternativeRoot, const QString &relativePath)
{
    // The first root is tried first, so it wins when both roots hold the file.
    for (const QString &base : {root, alternativeRoot}) {
        // An empty root holds nothing: joined with the relative path it would name a file of
        // the computer.
        if (base.isEmpty())
            continue;
        const QString path = base + relativePath;
        const QFileInfo info(path);
        if (!info.isFile())
            continue;
        // A read-only file is made writable before its path is returned, so the file can be
        // changed through the path.
        if (!info.isWritable())
            OrvoUtility::clearReadOnly(path);
        return path;
    }
    return QString();
}

void ZKDeviceDB::createFavoriteDb(QStringList &statements)
{
    statements.append(kCreateFavorite);
    statements.append(kCreateFavoriteIndex);
}

void ZKDeviceDB::readSqlScript(QSqlQuery &query, const QString &path, bool withInserts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString script = QString::fromUtf8(file.readAll());
    // The script is split at every ';', so it may hold ';' only between statements; empty pieces
    // are dropped.
    runSqlStatements(query, script.split(QLatin1Char(';'), Qt::SkipEmptyParts), withInserts);
}

void ZKDeviceDB::runSqlStatements(QSqlQuery &query, const QStringList &statements, bool withInserts)
{
    for (const QString &text : statements) {
        const QString statement = text.trimmed();
        if (statement.isEmpty())
            continue;
        // Example: with withInserts false "INSERT INTO ..." is skipped and "CREATE TABLE ..."
        // runs, whatever its letter case.
        if (!withInserts && statement.startsWith(QLatin1String("insert"), Qt::CaseInsensitive))
            continue;
        // A failed statement is logged and the remaining ones still run.
        if (!query.exec(statement))
            ZK_LOG_ERROR(QStringLiteral("SQL Error: %s"), query.lastError().text());
        // The statement is released before the same query runs the next one.
        query.finish();
    }
}

QString ZKDeviceDB::rootOf(int rootIndex, bool *known)
{
    const Roots current = roots();
    // Only index 0 and 1 name roots; any other index, or a root not set, gives an empty root and
    // known false. known must not be null.
    const QString root = rootIndex == 0 ? current.device : rootIndex == 1 ? current.second : QString();
    *known = !root.isEmpty();
    return root;
}

void ZKDeviceDB::selectById(const QString &table, qint64 id, int rootIndex, const QStringList &columns,
                            QVector<QVariant> &values)
{
    bool known = false;
    const QString root = rootOf(rootIndex, &known);
    const KeyedTable *entry = keyedTable(table);
    // An unknown root or table leaves values untouched; callers tell success by the size of
    // values.
    if (!known || !entry)
        return;
    const QString file = findDeviceFile(root, QString(), entry->file);
    if (file.isEmpty())
        return;
    QSqlQuery query(zkOpenDatabase(file, kZKDeviceConnection));
    // Columns and table name are joined into the statement text; only the id is bound.
    query.prepare(
        QStringLiteral("select %1 from %2 where %3=?").arg(columns.join(QLatin1Char(',')), entry->table, entry->key));
    query.addBindValue(id);
    // No row, or a failed statement, appends nothing.
    if (!query.exec() || !query.next())
        return;
    // The row's values are appended after whatever values held, one for each column in order.
    values.reserve(values.size() + columns.size());
    for (qsizetype i = 0; i < columns.size(); ++i)
        values.append(query.value(int(i)));
}

void ZKDeviceDB::updateById(const QString &table, qint64 id, int rootIndex, const QStringList &columns,
                            const QVector<QVariant> &values)
{
    bool known = false;
    const QString root = rootOf(rootIndex, &known);
    const KeyedTable *entry = keyedTable(table);
    if (!known || !entry)
        return;
    const QString file = findDeviceFile(root, QString(), entry->file);
    if (file.isEmpty())
        return;
    QStringList assignments;
    // Example: columns {Uploaded} on TraceLog and id 12 give "update TraceLog set Uploaded=? where
    // idRoute=12"; values are bound in order, so they must match the columns in count and order.
    for (const QString &column : columns)
        assignments.append(column + QStringLiteral("=?"));
    QSqlQuery query(zkOpenDatabase(file, kZKDeviceConnection));
    query.prepare(QStringLiteral("update %1 set %2 where %3=%4")
                      .arg(entry->table, assignments.join(QLatin1Char(',')), entry->key, QString::number(id)));
    for (const QVariant &value : values)
        query.addBindValue(value);
    // A failed update is only logged; the caller is not told.
    if (!query.exec())
        ZK_LOG_ERROR(QStringLiteral("SQL:%s\nError:%s"), query.lastQuery(), query.lastError().text());
}

void ZKDeviceDB::selectRouteById(qint64 id, int rootIndex, const QStringList &columns, QVector<QVariant> &values)
{
    selectById(QStringLiteral("Route"), id, rootIndex, columns, values);
}

void ZKDeviceDB::selectTraceLogById(qint64 id, int rootIndex, const QStringList &columns, QVector<QVariant> &values)
{
    selectById(QStringLiteral("TraceLog"), id, rootIndex, columns, values);
}

QSqlQuery ZKDeviceDB::queryRouteDb(int rootIndex, const QString &table, const QStringList &columns)
{
    bool known = false;
    const QString root = rootOf(rootIndex, &known);
    // An unknown root gives an empty file name, and the query below is not run.
    const QString file = known ? findDeviceFile(root, QString(), kRouteFile) : QString();
    const QSqlDatabase db = zkOpenDatabase(file, kZKDeviceConnection);
    QSqlQuery query(db);
    // A database that is not open gives an unexecuted query, on which next() finds nothing.
    if (db.isOpen())
        query.exec(QStringLiteral("select %1 from %2").arg(columns.join(QLatin1Char(',')), table));
    return query;
}

QSqlQuery ZKDeviceDB::queryTraceLogs(const QStringList &columns)
{
    // Index 0: only the device root's rides are listed this way.
    return queryRouteDb(0, QStringLiteral("TraceLog"), columns);
}

QSqlQuery ZKDeviceDB::queryRoutes(const QStringList &columns)
{
    return queryRouteDb(0, QStringLiteral("Route"), columns);
}

QSqlQuery ZKDeviceDB::queryFavorites(const QStringList &columns)
{
    // The favourite database of the device root only.
    const QSqlDatabase db = zkOpenDatabase(findDeviceFile(deviceRoot(), QString(), kFavoriteFile), kZKDeviceConnection);
    QSqlQuery query(db);
    if (db.isOpen())
        query.exec(QStringLiteral("select %1 from MyFavorite").arg(columns.join(QLatin1Char(','))));
    return query;
}

QString ZKDeviceDB::pickLanguageText(const QString &text, const QString &languageCode)
{
    // A text beginning with a backslash holds a piece per language, such as "\ENG Hello\ITA Ciao".
    // With code "ITA" it gives "Ciao"; with code "DEU" it falls back to "Hello".
    if (!text.startsWith(QLatin1Char('\\')))
        return text;
    const QStringList pieces = text.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    // A text of backslashes only gives an empty text.
    if (pieces.isEmpty())
        return QString();
    for (const QString &prefix : {languageCode + QLatin1Char(' '), QStringLiteral("ENG ")}) {
        for (const QString &piece : pieces) {
            if (piece.startsWith(prefix))
                return withoutFirstWord(piece);
        }
    }
    // Without a piece of the language or of ENG, the first piece is used.
    const QString &first = pieces.first();
    const QStringList words = first.split(QLatin1Char(' '));
    // Example: "ITA Ciao" loses its three-letter first word, while "Hello" alone, or "Hello
    // there", whose first word is not three letters long, is returned whole.
    if (words.size() > 1 && words.first().size() == 3)
        return withoutFirstWord(first);
    return first;
}

qint64 ZKDeviceDB::itemId(qint64 rowId, int rootIndex)
{
    // Example: row 7 of root 1 gives 4294967303, 0x100000007. Only the lower 32 bits of the row id
    // are kept; callers take them back with quint32 and the root with a shift by 32.
    return (qint64(rootIndex) << 32) | quint32(rowId);
}

bool ZKDeviceDB::listTracks(int activityType, QVector<ZKTrackEntry> &tracks, bool checkFiles)
{
    TraceLogDbm model;
    // No database file means no rides, which counts as success.
    if (model.databaseFile().isEmpty())
        return true;
    // Runs first, so unfinished rides and their files are gone before the listing.
    removePlaceholderRides(model);
    const QStringList columns = {QStringLiteral("idRoute"), QStringLiteral("Title")};
    // values lives through the select, which keeps a pointer to it.
    const QVector<QVariant> values = {activityType};
    model.setColumns(&columns);
    // Newest ride first.
    model.setOrderBy(QStringLiteral("order by StartTime desc"));
    if (activityType == kEveryType) {
        model.setWhere(QStringLiteral("pause is null or pause=0"));
    } else {
        model.setWhere(QStringLiteral("(pause is null or pause=0) and ActivityType=?"));
        model.setValues(&values);
    }
    QSqlQuery query = zkSelect(model);
    if (!query.isActive())
        return false;
    while (query.next()) {
        const std::optional<qint64> id = rideKey(query.value(0));
        // A ride whose key is no whole number is left out; with checkFiles a GPS log no larger
        // than the header and two records is left out too, and so is a missing one, whose size
        // reads 0.
        if (!id || (checkFiles && QFileInfo(ZKTraceLog::gpsLogPath(*id)).size() <= kLargestUnlistedGpsLog))
            continue;
        // Rides are listed from the device root only, so the root bits are 0.
        tracks.append(ZKTrackEntry{itemId(*id, 0), query.value(1).toString()});
    }
    return true;
}

std::optional<qint64> ZKDeviceDB::rideKey(const QVariant &idRoute)
{
    // Every whole double below 2^63 in size is a qint64.
    const double limit = std::ldexp(1.0, 63);
    if (!idRoute.isNull()) {
        // Integer keys are taken as they are. A double key counts only when whole: 1357003600.0
        // gives 1357003600, while 1357003600.5 is refused. Text and any other type is refused and
        // logged.
        switch (idRoute.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            return idRoute.toLongLong();
        case QMetaType::Double:
            if (const double number = idRoute.toDouble();
                std::trunc(number) == number && number >= -limit && number < limit)
                return qint64(number);
            break;
        default:
            break;
        }
    }
    ZK_LOG_ERROR(QStringLiteral("the ride row of key %s is left out: its key is no whole number"),
                 idRoute.isNull() ? QStringLiteral("NULL") : idRoute.toString());
    return std::nullopt;
}

bool ZKDeviceDB::removeRideFilesOf(const QVector<qint64> &keys, const std::function<void()> &rideDone)
{
    TraceLogDbm model;
    // Without a data folder or a ride database no file is removed and the result is false.
    if (ZKTraceLog::dataDir().isEmpty() || model.databaseFile().isEmpty())
        return false;
    std::optional<QSet<qint64>> listed = keysWithRow(model, keys);
    // Rows beside others are looked up only when the keys with rows could be read; a failure in
    // either removes nothing.
    const std::optional<QSet<qint64>> beside = listed ? keysBesideOthers(model, keys) : std::nullopt;
    if (!beside)
        return false;
    // A key is protected when a row names it or when a non-whole key lies beside it.
    listed->unite(*beside);
    // rideDone is called once for each key, whether its files were removed or kept.
    for (const qint64 key : keys) {
        if (!listed->contains(key))
            removeRideFiles(key);
        if (rideDone)
            rideDone();
    }
    return true;
}

void ZKDeviceDB::removeUnlistedRideFiles()
{
    // Matches names such as "1357003600-GPS.dat": the digits before the dash are the ride key. It
    // is compiled once.
    static const QRegularExpression kRideFile(
        QStringLiteral("^(\\d+)-(GPS\\.dat|TRN\\.dat|ST2\\.xml|STA\\.xml|WRK\\.xml|USR\\.xml|PLN\\.xml|DBG\\.log)$"));
    const QString folder = ZKTraceLog::dataDir();
    if (folder.isEmpty())
        return;
    QSet<qint64> found;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        const QRegularExpressionMatch match = kRideFile.match(name);
        bool ok = false;
        // A run of digits too long for qint64 fails toLongLong, and its files are left alone.
        const qint64 key = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        if (ok)
            found.insert(key);
    }
    // The set gives each key once, though a ride has several files; keys a row still names keep
    // their files.
    removeRideFilesOf(QVector<qint64>(found.cbegin(), found.cend()));
}

void ZKDeviceDB::setTrackUploaded(qint64 id, int rootIndex, bool uploaded)
{
    // Stored as 1 or 0.
    updateById(QStringLiteral("TraceLog"), id, rootIndex, {QStringLiteral("Uploaded")}, {uploaded ? 1 : 0});
}

void ZKDeviceDB::listRoutes(int routeType, QMap<qint64, QString> &routes, const QString &alternativeRoot)
{
    // Both roots fill the same map; their item ids differ in the root bits, so rows of equal id do
    // not clash.
    listRoutesOfType(routeType, routes, deviceRoot(), 0, alternativeRoot);
    listRoutesOfType(routeType, routes, secondRoot(), 1, alternativeRoot);
}

void ZKDeviceDB::listRoutesOfType(int routeType, QMap<qint64, QString> &routes, const QString &root, int rootIndex,
                                  const QString &alternativeRoot)
{
    // The alternative root is used when the root lacks route.dat; an empty root is skipped by
    // findDeviceFile.
    const QString file = findDeviceFile(root, alternativeRoot, kRouteFile);
    if (file.isEmpty())
        return;
    RouteDbm model(file);
    const QStringList columns = {QStringLiteral("idRoute"), QStringLiteral("Title")};
    const QVector<QVariant> values = {routeType};
    model.setColumns(&columns);
    model.setOrderBy(QStringLiteral("order by Title"));
    // Every type but kEveryType filters on RouteType.
    if (routeType != kEveryType) {
        model.setWhere(QStringLiteral("RouteType=?"));
        model.setValues(&values);
    }
    QSqlQuery query = zkSelect(model);
    while (query.next())
        routes.insert(itemId(query.value(0).toLongLong(), rootIndex), query.value(1).toString());
}

int ZKDeviceDB::addRoute(int routeType, const ZKGpx1 &gpx)
{
    const QString file = findDeviceFile(deviceRoot(), QString(), kRouteFile);
    // -1 for a missing route.dat or a route type outside 1..2.
    if (file.isEmpty() || routeType < kFirstRouteType || routeType > kLastRouteType)
        return -1;
    const ZKGpxMetadata metadata = gpx.metadata.value_or(ZKGpxMetadata());
    RouteDbm model(file);
    // A route of the same title and total length is refused, also with -1.
    if (routeExists(model, metadata.name, metadata.trvdist))
        return -1;
    const QVector<QVariant> values = routeValues(routeType, metadata);
    // kRouteColumns is a namespace constant, so the model's pointer to it stays valid.
    model.setColumns(&kRouteColumns);
    model.setValues(&values);
    if (!zkInsert(model))
        return -1;
    // The new row's id, read as int.
    return model.lastInsertId().toInt();
}

bool ZKDeviceDB::deleteRoute(qint64 id, int rootIndex)
{
    bool known = false;
    const QString root = rootOf(rootIndex, &known);
    const QString file = known ? findDeviceFile(root, QString(), kRouteFile) : QString();
    if (file.isEmpty())
        return false;
    RouteDbm model(file);
    const QVector<QVariant> values = {id};
    model.setWhere(QStringLiteral("idRoute=?"));
    model.setValues(&values);
    // The route file goes only after its row was deleted.
    if (!zkDelete(model))
        return false;
    QFile::remove(routeFilePath(root, id));
    return true;
}

QString ZKDeviceDB::exportRoute(qint64 id, int rootIndex, bool &uploaded)
{
    bool known = false;
    const QString root = rootOf(rootIndex, &known);
    if (!known)
        return QString();
    QVector<QVariant> values;
    // The Route column holds the route's GPX text where the route has no file.
    selectRouteById(id, rootIndex, {QStringLiteral("Route"), QStringLiteral("Uploaded")}, values);
    // Two values mean the row exists; uploaded is left as it was otherwise.
    const bool hasRow = values.size() == 2;
    if (hasRow)
        uploaded = values.at(1).toBool();
    // Example: id 12 gives "<export folder>/export-12.gpx"; any earlier staged copy is removed
    // first.
    const QString staged = exportDir() + QStringLiteral("/export-%1.gpx").arg(id);
    QFile::remove(staged);
    const QString routeFile = routeFilePath(root, id);
    // A route file takes precedence over the column.
    if (QFileInfo::exists(routeFile))
        return copyOver(routeFile, staged) ? staged : QString();
    // Without its file and its row there is nothing to stage.
    if (!hasRow || !saveBytes(staged, values.at(0).toString().toUtf8()))
        return QString();
    // From now on the route lives in its file; the column keeps an empty text, not NULL.
    if (copyOver(staged, routeFile))
        updateRoute(id, rootIndex, {QStringLiteral("Route")}, {QString(QLatin1String(""))});
    return staged;
}

bool ZKDeviceDB::updateRoute(qint64 id, int rootIndex, const QStringList &columns, const QVector<QVariant> &values)
{
    bool known = false;
    const QString root = rootOf(rootIndex, &known);
    const QString file = known ? findDeviceFile(root, QString(), kRouteFile) : QString();
    if (file.isEmpty())
        return false;
    RouteDbm model(file);
    model.setColumns(&columns);
    model.setValues(&values);
    model.setWhere(QStringLiteral("idRoute=%1").arg(id));
    return zkUpdate(model);
}

void ZKDeviceDB::listFavorites(QMap<qint64, QString> &favorites)
{
    FavoriteDbm model;
    // No favourite database: the map is left as it is.
    if (model.databaseFile().isEmpty())
        return;
    const QStringList columns = {QStringLiteral("idMyFavorite"), QStringLiteral("Name")};
    model.setColumns(&columns);
    model.setOrderBy(QStringLiteral("order by Name"));
    QSqlQuery query = zkSelect(model);
    // Favourites come from the device root only, so the root bits are 0.
    while (query.next())
        favorites.insert(itemId(query.value(0).toLongLong(), 0), query.value(1).toString());
}

bool ZKDeviceDB::readFavorite(qint64 itemId, ZKFavoriteRecord &record)
{
    FavoriteDbm model;
    if (model.databaseFile().isEmpty())
        return false;
    const QStringList columns = {
        QStringLiteral("Name"),        QStringLiteral("Tel"),        QStringLiteral("Place"),
        QStringLiteral("Info"),        QStringLiteral("Longitude"),  QStringLiteral("Latitude"),
        QStringLiteral("Country"),     QStringLiteral("RecordTime"), QStringLiteral("RoadName"),
        QStringLiteral("HouseNumber"),
    };
    // Only the lower 32 bits of the item id name the row.
    const quint32 id = quint32(itemId);
    const QVector<QVariant> values = {qint64(id)};
    model.setColumns(&columns);
    model.setValues(&values);
    model.setWhere(QStringLiteral("idMyFavorite=?"));
    QSqlQuery query = zkSelect(model);
    if (!query.next())
        return false;
    record.id = int(id);
    record.name = query.value(0).toString();
    record.telephone = query.value(1).toString();
    record.place = query.value(2).toString();
    record.info = query.value(3).toString();
    record.longitude = query.value(4).toInt();
    record.latitude = query.value(5).toInt();
    record.country = query.value(6).toString();
    // RecordTime is in seconds; NULL reads as 0 and is formatted like any other time.
    record.recordTime = psfTimeText(std::time_t(query.value(7).toLongLong()));
    record.roadName = query.value(8).toString();
    record.houseNumber = query.value(9).toString();
    return true;
}

bool ZKDeviceDB::deleteFavorite(qint64 itemId)
{
    FavoriteDbm model;
    // Without a favourite database there is nothing to delete, which counts as success.
    if (model.databaseFile().isEmpty())
        return true;
    const QVector<QVariant> values = {qint64(quint32(itemId))};
    model.setValues(&values);
    model.setWhere(QStringLiteral("idMyFavorite=?"));
    return zkDelete(model);
}

QString ZKDeviceDB::stageShareFile(int kind, qint64 itemId, bool &uploaded, int flags)
{
    switch (kind) {
    case ShareRoute:
        // A route's item id splits into its row id, the lower 32 bits, and its root index, the
        // bits above.
        return exportRoute(quint32(itemId), int(itemId >> 32), uploaded);
    case ShareRide:
        // Rides get the whole item id.
        return exportTrackGpx(itemId, uploaded, flags);
    case ShareWorkout: {
        const int wid = int(quint32(itemId));
        // The lower 32 bits are the workout's wid; any earlier file of the same name is removed
        // first.
        const QString path = exportDir() + QStringLiteral("/export-%1.wrk").arg(wid);
        QFile::remove(path);
        return exportWorkout(wid, path) ? path : QString();
    }
    default:
        return QString();
    }
}

QString ZKDeviceDB::exportShareFile(int kind, qint64 itemId, bool &uploaded, int flags)
{
    const QString path = stageShareFile(kind, itemId, uploaded, flags);
    // Packing happens only with the compress flag on an older device; otherwise the staged path is
    // returned as it is.
    if (path.isEmpty() || !(flags & kCompressShareFile) || !ZKTraceLog::isNonZk2Version())
        return path;
    QFile file(path);
    // A staged file that cannot be read is returned unpacked.
    if (!file.open(QIODevice::ReadOnly))
        return path;
    const QByteArray packed = qCompress(file.readAll(), kShareCompressionLevel);
    file.close();
    // A failure to write the packed file gives an empty path.
    return saveBytes(path, packed) ? path : QString();
}

bool ZKDeviceDB::importShareFile(const QString &path, bool compressed)
{
    // Unpacking mirrors exportShareFile: only a compressed file on an older device is unpacked.
    if (compressed && ZKTraceLog::isNonZk2Version() && !unpackShareFile(path))
        return false;
    ZKGpx2 gpx;
    ZKGpxReader reader(gpx);
    // A file read as GPX becomes a route; any other file is tried as a workout document.
    const bool imported = reader.readFile(path) ? storeSharedRoute(path, gpx) : importWorkout(path);
    // The share file is removed whether the import succeeded or not.
    QFile::remove(path);
    return imported;
}

namespace {

// Workouts of this type are the planned ones the device lists apart.
constexpr int kPlannedWorkoutType = 5;
// The version written into every exported workout file.
const QString kWorkoutVersion = QStringLiteral("1.3.0.9");

// Columns and their values for one insert, in the same order.
struct Row
{
    // add appends to both lists together, so they stay the same length and order.
    QStringList columns;
    QVector<QVariant> values;

    void add(const char *column, const QVariant &value)
    {
        columns.append(QLatin1String(column));
        values.append(value);
    }
};

// All four settings are set on each call, so nothing remains from an earlier use of the model.
QSqlQuery selectRows(ZKDbModel &model, const QStringList &columns, const QString &where,
                     const QVector<QVariant> &values, const QString &orderBy = QString())
{
    model.setColumns(&columns);
    model.setWhere(where);
    model.setValues(&values);
    model.setOrderBy(orderBy);
    return zkSelect(model);
}

// The condition must hold exactly one "?", bound to id.
bool deleteRows(ZKDbModel &model, const QString &where, qint64 id)
{
    const QVector<QVariant> values = {id};
    model.setWhere(where);
    model.setValues(&values);
    return zkDelete(model);
}

// The new row's id, or 0 when the insert failed.
qint64 insertRow(ZKDbModel &model, const Row &row)
{
    model.setColumns(&row.columns);
    model.setValues(&row.values);
    if (!zkInsert(model))
        return 0;
    // lastInsertId is the row id SQLite gave the new row.
    return model.lastInsertId().toLongLong();
}

// A workout or interval number of a file: an unsigned decimal within int, else 0.
int unsignedNumber(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // Example: "42" gives 42; "-1", "" and "3000000000", which exceeds int, give 0.
    return ok && value <= uint(std::numeric_limits<int>::max()) ? int(value) : 0;
}

bool isTrue(const QString &text)
{
    // Any letter case: "TRUE" is true, while "1" is not.
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The device writes "true" and "false"; the import writes 1 and 0.
bool isTrueValue(const QVariant &value)
{
    // Accepts "1" too, as the import writes it.
    return isTrue(value.toString()) || value.toString() == QLatin1String("1");
}

// The one-shot column: "false", 0 and NULL are false.
bool isOneShot(const QVariant &value)
{
    return !value.isNull() && value.toBool();
}

std::unique_ptr<ZKWorkout> workoutFromHeaderRow(const QSqlQuery &query)
{
    auto workout = std::make_unique<ZKWorkout>(query.value(QStringLiteral("wid")).toInt(),
                                               query.value(QStringLiteral("name")).toString());
    // The row id, not the wid, links the workout to its intervals.
    workout->setRowId(query.value(QStringLiteral("id")).toLongLong());
    workout->setOneShot(isOneShot(query.value(QStringLiteral("oneshot"))));
    // A datetime of 0, NULL or below leaves the workout without a date.
    const qint64 seconds = query.value(QStringLiteral("datetime")).toLongLong();
    if (seconds > 0)
        workout->setDateTime(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
    return workout;
}

void readIntervalDuration(const QSqlRecord &record, ZKWorkoutInterval &interval)
{
    // The duration, and its segment within it, is set only when durtype is not NULL.
    if (!record.isNull(QStringLiteral("durtype"))) {
        interval.duration().set(record.value(QStringLiteral("durtype")).toInt(),
                                record.value(QStringLiteral("durvalue")).toInt());
        if (!record.isNull(QStringLiteral("dursegstart")))
            interval.duration().setSegmentIndex(record.value(QStringLiteral("dursegstart")).toInt(),
                                                record.value(QStringLiteral("dursegend")).toInt());
    }
    // Read on its own, even when durtype is NULL.
    if (!record.isNull(QStringLiteral("durismanual")))
        interval.setDurationIsManual(isTrueValue(record.value(QStringLiteral("durismanual"))));
}

ZKWorkoutInterval intervalFromRecord(const QSqlRecord &record)
{
    // The interval number is read unsigned and then cast to int.
    ZKWorkoutInterval interval(int(record.value(QStringLiteral("iid")).toUInt()),
                               record.value(QStringLiteral("name")).toString());
    interval.setNeedLap(record.value(QStringLiteral("needlap")).toInt() != 0);
    if (!record.isNull(QStringLiteral("targettype"))) {
        interval.setTarget(
            {record.value(QStringLiteral("targettype")).toInt(), record.value(QStringLiteral("targetlow")).toInt(),
             record.value(QStringLiteral("targethigh")).toInt(), record.value(QStringLiteral("targetishard")).toInt()});
    }
    readIntervalDuration(record, interval);
    // A NULL nextiid leaves the interval without a goto; repeatcnt is read only with it.
    if (!record.isNull(QStringLiteral("nextiid")))
        interval.setGoto(record.value(QStringLiteral("nextiid")).toInt(),
                         record.value(QStringLiteral("repeatcnt")).toInt());
    bool ok = false;
    const int resolution = record.value(QStringLiteral("logreso")).toInt(&ok);
    // A NULL logreso, or one that is no number, leaves the resolution unset.
    if (!record.isNull(QStringLiteral("logreso")) && ok)
        interval.setLogResolution(resolution);
    return interval;
}

Row workoutRow(const ZKTrncrsWorkout &workout, const ZKTrncrsMetadata *metadata)
{
    Row row;
    // Numbers that are no unsigned decimal within int are stored as 0.
    row.add("wid", unsignedNumber(workout.id));
    row.add("orgid", unsignedNumber(workout.orgid));
    row.add("daily", isTrue(workout.daily) ? 1 : 0);
    row.add("repeatcnt", workout.repeat.toInt());
    row.add("wtype", workout.type.toInt());
    row.add("subtype", workout.subtype.toInt());
    row.add("name", workout.name);
    row.add("desc", workout.desc);
    // Optional columns are added only when the document has them; the insert leaves the others
    // NULL.
    if (!workout.acttype.isEmpty())
        row.add("acttype", workout.acttype.toInt());
    // A time parseUtcTime cannot read gives 0, and datetime stays NULL.
    const std::time_t time = parseUtcTime(workout.time);
    if (time != 0)
        row.add("datetime", qint64(time));
    // The document's creation time, or a null text without metadata.
    row.add("createtime", metadata ? metadata->time : QString());
    if (!workout.listOrder.isEmpty())
        row.add("listOrder", workout.listOrder.toInt());
    return row;
}

void addDuration(Row &row, const ZKTrncrsDuration &duration)
{
    row.add("durtype", duration.type.toInt());
    row.add("durvalue", duration.value.toInt());
    row.add("durismanual", isTrue(duration.ismanual) ? 1 : 0);
    // Either index present adds both; the missing one is stored as 0, what toInt gives an empty
    // text.
    if (!duration.segidxStart.isEmpty() || !duration.segidxEnd.isEmpty()) {
        row.add("dursegstart", duration.segidxStart.toInt());
        row.add("dursegend", duration.segidxEnd.toInt());
    }
    // A location is stored only when both coordinates are given.
    if (!duration.locationLat.isEmpty() && !duration.locationLon.isEmpty()) {
        // Exact micro-degrees: through single precision the last digits of most places change.
        row.add("durlat", ZKGeoPoint::e6FromDegreesText(duration.locationLat));
        row.add("durlon", ZKGeoPoint::e6FromDegreesText(duration.locationLon));
    }
}

Row intervalRow(qint64 rowId, const ZKTrncrsInterval &interval)
{
    Row row;
    // The interval's wid column holds the workout's row id, not its wid number; readWorkout and
    // deleteWorkoutRows look intervals up by it.
    row.add("wid", rowId);
    row.add("iid", interval.id.toInt());
    row.add("needlap", isTrue(interval.needLap) ? 1 : 0);
    row.add("name", interval.name);
    if (interval.target) {
        row.add("targettype", interval.target->type.toInt());
        row.add("targetlow", interval.target->low.toInt());
        row.add("targethigh", interval.target->high.toInt());
        row.add("targetishard", isTrue(interval.target->ishardcon) ? 1 : 0);
    }
    if (interval.duration)
        addDuration(row, *interval.duration);
    // nextiid and repeatcnt are added only with a goto.
    if (!interval.gotoText.isEmpty()) {
        row.add("nextiid", interval.gotoText.toInt());
        row.add("repeatcnt", interval.gotoRepeat.toInt());
    }
    bool ok = false;
    // An empty or non-numeric logreso adds no column.
    const int resolution = interval.logreso.toInt(&ok);
    if (ok)
        row.add("logreso", resolution);
    return row;
}

// Inside the caller's transaction: the workout row and its intervals. Intervals left behind
// would join the next workout that SQLite gives the same row id.
bool deleteWorkoutRows(qint64 rowId)
{
    ZKWorkoutModel workouts;
    ZKWorkoutIntervalModel intervals;
    // The intervals are deleted only when the workout row's delete succeeded; a failure makes the
    // caller roll back.
    return deleteRows(workouts, QStringLiteral("id=?"), rowId) && deleteRows(intervals, QStringLiteral("wid=?"), rowId);
}

// Inside the caller's transaction: the replaced workout goes, the new one comes with every
// interval. False at the first statement that fails.
bool insertWorkout(const ZKTrncrsWorkout &workout, const ZKTrncrsMetadata *metadata)
{
    // A workout without an orgid replaces nothing: read as 0 it would name the workout of wid 0.
    const int wid = unsignedNumber(workout.id);
    const int orgid = unsignedNumber(workout.orgid);
    // Only a given orgid that differs from the workout's own wid replaces: wid 8 with orgid 3
    // deletes the workout of wid 3 before 8 is inserted. When none is stored, findWorkoutId gives
    // -1 and nothing is deleted.
    if (!workout.orgid.trimmed().isEmpty() && orgid != wid) {
        const qint64 replaced = ZKDeviceDB::findWorkoutId(orgid);
        if (replaced >= 0 && !deleteWorkoutRows(replaced))
            return false;
    }
    ZKWorkoutModel workouts;
    // insertRow gives 0 on failure, so any id of 0 or below is taken as one.
    const qint64 rowId = insertRow(workouts, workoutRow(workout, metadata));
    if (rowId <= 0)
        return false;
    for (const ZKTrncrsInterval &interval : workout.intervals) {
        // A fresh model for each interval row; the first failing interval fails the whole workout.
        ZKWorkoutIntervalModel intervals;
        if (insertRow(intervals, intervalRow(rowId, interval)) <= 0)
            return false;
    }
    return true;
}

// Runs the statements of one change of a device database in one transaction: all of them are
// stored, or none. what names the change in the log.
bool inTransaction(const QString &file, const QString &what, const std::function<bool()> &statements)
{
    QSqlDatabase db = zkOpenDatabase(file, kZKDeviceConnection);
    // No transaction can start on a database that is not open; the connection's error is logged.
    if (!db.isOpen() || !db.transaction()) {
        ZK_LOG_ERROR(QStringLiteral("can't %s: %s"), what, db.lastError().text());
        return false;
    }
    // A failed statement logged its own error; the connection's is the commit's.
    if (!statements()) {
        ZK_LOG_ERROR(QStringLiteral("can't %s"), what);
        // Rolling back undoes every statement run since the transaction began.
        db.rollback();
        return false;
    }
    if (db.commit())
        return true;
    ZK_LOG_ERROR(QStringLiteral("can't %s: %s"), what, db.lastError().text());
    // A failed commit is rolled back too, so nothing of the change stays.
    db.rollback();
    return false;
}

bool inWorkoutTransaction(const QString &what, const std::function<bool()> &statements)
{
    // Every workout change uses the file zkWorkoutDatabaseFile names.
    return inTransaction(zkWorkoutDatabaseFile(), what, statements);
}

// Inside the caller's transaction: the ride's row goes, and its key is appended to keys: its
// idRoute, which names its files as the listing and the sweep name them, whatever its CreateTime
// says. A ride without a row is skipped; false only when a statement failed.
bool deleteRideRow(qint64 itemId, QVector<qint64> &keys)
{
    TraceLogDbm model;
    // The lower 32 bits of the item id are the ride's idRoute.
    const qint64 key = qint64(quint32(itemId));
    bool hasRow = false;
    {
        // The select tells a missing row, which is skipped, from a failed statement, which fails
        // the transaction.
        QSqlQuery query = selectRows(model, {QStringLiteral("idRoute")}, QStringLiteral("idRoute=?"), {key});
        if (!query.isActive())
            return false;
        hasRow = query.next();
    }
    if (!hasRow)
        return true;
    if (!deleteRows(model, QStringLiteral("idRoute=?"), key))
        return false;
    // The key is appended only after its row was deleted; when the transaction is rolled back,
    // deleteTracks gives none and the keys are dropped.
    keys.append(key);
    return true;
}

bool storeWorkout(const ZKTrncrsWorkout &workout, const ZKTrncrsMetadata *metadata)
{
    // The log names the change by the workout's id text.
    return inWorkoutTransaction(QStringLiteral("store workout ") + workout.id,
                                [&] { return insertWorkout(workout, metadata); });
}

} // namespace

qint64 ZKDeviceDB::findWorkoutId(int wid)
{
    ZKWorkoutModel model;
    // The first row of the wid, or -1 when none; importWorkout uses it to skip stored workouts,
    // insertWorkout to find the one replaced.
    QSqlQuery query = selectRows(model, {QStringLiteral("id")}, QStringLiteral("wid=?"), {wid});
    if (!query.next())
        return -1;
    return query.value(0).toLongLong();
}

bool ZKDeviceDB::deleteTrack(qint64 itemId)
{
    const std::optional<QVector<qint64>> keys = deleteTracks({itemId});
    // When the ride had no row the keys are empty and no file is removed: the result is false.
    return keys.has_value() && !keys->isEmpty() && removeRideFilesOf(*keys);
}

std::optional<QVector<qint64>> ZKDeviceDB::deleteTracks(const QVector<qint64> &itemIds,
                                                        const std::function<void()> &rowDone)
{
    // The model serves only to find the file the transaction runs on.
    const QString file = TraceLogDbm().databaseFile();
    if (file.isEmpty())
        return std::nullopt;
    QVector<qint64> keys;
    // rowDone is called once for each item, whether it had a row or not.
    const bool committed = inTransaction(file, QStringLiteral("delete %1 rides").arg(itemIds.size()), [&] {
        for (const qint64 itemId : itemIds) {
            if (!deleteRideRow(itemId, keys))
                return false;
            if (rowDone)
                rowDone();
        }
        return true;
    });
    // A rolled-back transaction gives none; no row was deleted, and no file should go.
    if (!committed)
        return std::nullopt;
    return keys;
}

bool ZKDeviceDB::deleteWorkout(qint64 rowId)
{
    return inWorkoutTransaction(QStringLiteral("delete workout row %1").arg(rowId),
                                [rowId] { return deleteWorkoutRows(rowId); });
}

bool ZKDeviceDB::deleteWorkoutOf(const ZKWorkout &workout)
{
    // Deleted by its row id, together with its intervals.
    return deleteWorkout(workout.rowId());
}

std::unique_ptr<ZKWorkout> ZKDeviceDB::readWorkoutHeader(int wid)
{
    ZKWorkoutModel model;
    QSqlQuery query = selectRows(model,
                                 {QStringLiteral("id"), QStringLiteral("wid"), QStringLiteral("datetime"),
                                  QStringLiteral("name"), QStringLiteral("oneshot")},
                                 QStringLiteral("wid=?"), {wid});
    if (!query.next())
        return nullptr;
    // The header has no type, description or intervals; readWorkout loads the rest.
    return workoutFromHeaderRow(query);
}

std::unique_ptr<ZKWorkout> ZKDeviceDB::readWorkoutByWid(int wid)
{
    // The select is closed, by its scope ending, before readWorkout runs its own selects on the
    // workout tables.
    std::unique_ptr<ZKWorkout> workout;
    {
        ZKWorkoutModel model;
        QSqlQuery query = selectRows(model,
                                     {QStringLiteral("id"), QStringLiteral("wid"), QStringLiteral("wtype"),
                                      QStringLiteral("datetime"), QStringLiteral("name"), QStringLiteral("oneshot"),
                                      QStringLiteral("desc")},
                                     QStringLiteral("wid=?"), {wid});
        if (!query.next())
            return nullptr;
        workout = workoutFromHeaderRow(query);
        // Type and description are read here; the header row leaves them out.
        workout->setType(query.value(QStringLiteral("wtype")).toInt());
        workout->setDesc(query.value(QStringLiteral("desc")).toString());
    }
    if (!readWorkout(*workout))
        return nullptr;
    return workout;
}

bool ZKDeviceDB::readWorkout(ZKWorkout &workout)
{
    // A loaded workout is returned as it is, so a second call does not append its intervals twice.
    if (workout.isLoaded())
        return true;
    // The row id selects both the workout's details and its intervals.
    const QVector<QVariant> rowId = {workout.rowId()};
    ZKWorkoutModel workouts;
    QSqlQuery details =
        selectRows(workouts,
                   {QStringLiteral("orgid"), QStringLiteral("wtype"), QStringLiteral("daily"),
                    QStringLiteral("repeatcnt"), QStringLiteral("subtype"), QStringLiteral("createtime"),
                    QStringLiteral("oneshot"), QStringLiteral("desc"), QStringLiteral("listOrder")},
                   QStringLiteral("id=?"), rowId);
    if (!details.next())
        return false;
    // orgid is read unsigned and then cast to int.
    workout.setOrgid(int(details.value(0).toUInt()));
    workout.setType(details.value(1).toInt());
    workout.setDaily(details.value(2).toInt() != 0);
    workout.setRepeat(details.value(3).toInt());
    workout.setSubtype(details.value(4).toInt());
    workout.setCreateTime(details.value(5).toString());
    workout.setOneShot(isOneShot(details.value(6)));
    workout.setDesc(details.value(7).toString());
    workout.setListOrder(details.value(8).toInt());

    ZKWorkoutIntervalModel intervals;
    // All columns of every interval row, in the order the database returns them; no order is asked
    // for.
    QSqlQuery rows = selectRows(intervals, {QStringLiteral("*")}, QStringLiteral("wid=?"), rowId);
    while (rows.next())
        workout.appendInterval(intervalFromRecord(rows.record()));
    // Marked loaded only once details and intervals are read.
    workout.setLoaded(true);
    return true;
}

void ZKDeviceDB::listWorkouts(std::vector<std::unique_ptr<ZKWorkout>> &workouts, bool plans)
{
    // Plans are type 5 with oneshot anything but 'false'; the others are every other type with
    // oneshot 'false' or NULL. A one-shot workout of another type is listed by neither.
    const QString where = plans ? QStringLiteral("wtype=? and (oneshot!='false' or oneshot is null)")
                                : QStringLiteral("wtype!=? and (oneshot='false' or oneshot is null)");
    // Plans by name; the others newest first.
    const QString orderBy = plans ? QStringLiteral("order by name asc") : QStringLiteral("order by datetime desc");
    ZKWorkoutModel model;
    QSqlQuery query = selectRows(model,
                                 {QStringLiteral("id"), QStringLiteral("wid"), QStringLiteral("datetime"),
                                  QStringLiteral("name"), QStringLiteral("oneshot")},
                                 where, {kPlannedWorkoutType}, orderBy);
    while (query.next())
        workouts.push_back(workoutFromHeaderRow(query));
}

bool ZKDeviceDB::importWorkout(const QString &path)
{
    ZKTrncrs document;
    // A file that is neither GPX nor workout document is refused and logged.
    if (!ZKTrncrsReader(&document).readFile(path)) {
        ZK_LOG_ERROR(QStringLiteral("%s reads as no route and no workout"), path);
        return false;
    }
    // Points into document, which lives through the loop.
    const ZKTrncrsMetadata *metadata = document.metadata() ? &*document.metadata() : nullptr;
    for (const ZKTrncrsWorkout &workout : document.workouts()) {
        // A wid stored already is skipped and not replaced; the import goes on with the next
        // workout.
        if (findWorkoutId(unsignedNumber(workout.id)) >= 0) {
            ZK_LOG_DEBUG(QStringLiteral("workout %s is stored already"), workout.id);
            continue;
        }
        if (workout.intervals.isEmpty()) {
            ZK_LOG_ERROR(QStringLiteral("workout %s has no interval"), workout.id);
            // The import stops at a workout without intervals; workouts stored before it stay,
            // since each is stored in its own transaction.
            return false;
        }
        if (!storeWorkout(workout, metadata))
            return false;
    }
    return true;
}

bool ZKDeviceDB::exportWorkout(int wid, const QString &path, OneShot oneShot)
{
    // The full workout, its intervals included; none when its wid is not stored.
    const std::unique_ptr<ZKWorkout> workout = readWorkoutByWid(wid);
    if (!workout)
        return false;
    if (!ZKTrnWriter(kWorkoutVersion, *workout).write(path))
        return false;
    // A one-shot workout is deleted only after its file was written, and only when the caller
    // asked for it.
    if (oneShot == OneShot::Remove && workout->isOneShot())
        deleteWorkoutOf(*workout);
    return true;
}
