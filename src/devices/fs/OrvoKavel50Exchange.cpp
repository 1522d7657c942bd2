#include "devices/fs/OrvoKavel50Exchange.h"

#include "device/OrvoDrive.h"
#include "device/OrvoDriveFiles.h"
#include "devices/fs/OrvoFsDeviceLogging.h"
#include "devices/fs/OrvoKavel50.h"
#include "devices/fs/OrvoStagingFolder.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"
#include "search/ZKDeviceDB.h"
#include "search/ZKTrackEntry.h"
#include "sql/ZKModel.h"
#include "training/ZKWorkout.h"
#include "util/ZKTraceLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QReadWriteLock>
#include <QSaveFile>
#include <QSqlQuery>
#include <QTimeZone>

#include <algorithm>

namespace {

const QString kExportFolder = QStringLiteral("/Kavel50ExportTmp");
// Listing with this type lists every type.
constexpr int kEveryType = 5;
const QString kWorkoutLanguage = QStringLiteral("ENG");
const QString kShareImportFolder = QStringLiteral("/kavel50");
const QString kLogFolder = QStringLiteral("/kavel50Log");
const QString kFlashLogs = QStringLiteral("/flash.dat");
// Share file kinds of the device database service.
constexpr int kShareRide = 2;
const QString kWorkoutIdMark = QStringLiteral("<wrklog id=\"");
// A workout id and its closing quote take far fewer bytes than this.
constexpr qint64 kWorkoutIdTextMax = 64;
constexpr qint64 kSearchBlock = 64 * 1024;
const QString kSharedRouteType = QStringLiteral("<sharetype>2</sharetype>");
const QString kOwnRouteType = QStringLiteral("<sharetype>1</sharetype>");
// The page shows a start of four-digit years only.
constexpr int kLastShownYear = 9999;

QDateTime localTimeOf(qint64 secondsSince1970)
{
    return QDateTime::fromSecsSinceEpoch(secondsSince1970);
}

// A time column of a ride, seconds since 1970; no time (invalid) where the row holds none or no
// number, which is no ride of 1970.
QDateTime rideTimeOf(const QVariant &column)
{
    bool number = false;
    const qint64 seconds = column.toLongLong(&number);
    return column.isNull() || !number ? QDateTime() : localTimeOf(seconds);
}

// The ride as the page lists it, for a message: its name, each control character shown as
// U+FFFD, and its start where the device gives one that a calendar shows. The device database
// is open.
QString rideLabel(const ZKTrackEntry &ride)
{
    QString name = ride.title;
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    QVector<QVariant> values;
    ZKDeviceDB::selectTraceLogById(quint32(ride.id), int(ride.id >> 32), {QStringLiteral("StartTime")}, values);
    const QDateTime start = rideTimeOf(values.value(0));
    if (!start.isValid() || start.date().year() > kLastShownYear)
        return QStringLiteral("\"%1\"").arg(name);
    return QStringLiteral("\"%1\" of %2").arg(name, start.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

OrvoClientData favoriteFromQuery(const QSqlQuery &query)
{
    OrvoClientData item;
    item.id = query.value(0).toInt();
    item.name = query.value(1).toString();
    item.description = query.value(2).toString();
    item.latitude = query.value(3).toInt();
    item.longitude = query.value(4).toInt();
    item.place = query.value(5).toString();
    item.kind = OrvoClientData::KindPoi;
    return item;
}

// The route columns after idRoute: Title, ActiveType, TotalLength, StartPlace, EndPlace,
// TotalLength, Uploaded.
OrvoClientData routeFromValues(int id, const QVector<QVariant> &values)
{
    OrvoClientData item;
    item.id = id;
    item.name = values.value(0).toString();
    item.activityType = values.value(1).toInt();
    item.totalLength = values.value(2).toInt();
    item.startPlace = values.value(3).toString();
    item.endPlace = values.value(4).toString();
    item.totalLength = values.value(5).toInt();
    item.uploaded = values.value(6).toBool();
    item.kind = OrvoClientData::KindRoute;
    return item;
}

// The ride columns after idRoute: Title, StartTime, EndTime, ActivityType, TotalLength, Uploaded.
OrvoClientData rideFromValues(int id, const QVector<QVariant> &values)
{
    OrvoClientData item;
    item.id = id;
    item.name = values.value(0).toString();
    item.startTime = rideTimeOf(values.value(1));
    item.endTime = rideTimeOf(values.value(2));
    item.activityType = values.value(3).toInt();
    item.totalLength = values.value(4).toInt();
    item.uploaded = values.value(5).toBool();
    item.kind = OrvoClientData::KindRide;
    return item;
}

QVector<QVariant> valuesAfterFirst(const QSqlQuery &query, int count)
{
    QVector<QVariant> values;
    values.reserve(count);
    for (int column = 1; column <= count; ++column)
        values.append(query.value(column));
    return values;
}

const QStringList kRouteColumns = {QStringLiteral("Title"),       QStringLiteral("ActiveType"),
                                   QStringLiteral("TotalLength"), QStringLiteral("StartPlace"),
                                   QStringLiteral("EndPlace"),    QStringLiteral("TotalLength"),
                                   QStringLiteral("Uploaded")};
const QStringList kRideColumns = {QStringLiteral("Title"),       QStringLiteral("StartTime"),
                                  QStringLiteral("EndTime"),     QStringLiteral("ActivityType"),
                                  QStringLiteral("TotalLength"), QStringLiteral("Uploaded")};

// The offset of the first needle in the file, which is then positioned right after it; -1 when
// the file holds none.
qint64 findInFile(QFile &file, const QByteArray &needle)
{
    QByteArray window;
    qint64 windowStart = 0;
    for (QByteArray block = file.read(kSearchBlock); !block.isEmpty(); block = file.read(kSearchBlock)) {
        window += block;
        const qsizetype at = window.indexOf(needle);
        if (at >= 0) {
            const qint64 offset = windowStart + at;
            return file.seek(offset + needle.size()) ? offset : -1;
        }
        // A needle may begin in one block and end in the next.
        const qsizetype kept = qMin(window.size(), needle.size() - 1);
        windowStart += window.size() - kept;
        window = window.right(kept);
    }
    return -1;
}

// The logs a ride left in the trace-log folder; the debug log only some rides have.
void addRideLogs(qint64 key, QStringList &logs)
{
    for (const QString &path :
         {ZKTraceLog::gpsLogPath(key), ZKTraceLog::trainLogPath(key), ZKTraceLog::dbgLogPath(key)}) {
        if (QFileInfo::exists(path))
            logs.append(path);
    }
}

// The ride logs packed under their own names: they all lie in the one trace-log folder.
bool packRideLogs(const QStringList &logs, const QString &archive)
{
    const QString folder = QFileInfo(logs.first()).absolutePath();
    QStringList names;
    names.reserve(logs.size());
    for (const QString &path : logs)
        names.append(QFileInfo(path).fileName());
    if (OrvoZipUtil().compress(archive, folder, names))
        return true;
    ORVO_TRACE_WARNING(lcOrvoFsDevice) << "ride logs not packed" << archive;
    return false;
}

// The one-shot workouts among those packed: the package now carries them.
void removeOneShotWorkouts(const QVector<int> &workoutIds)
{
    for (int wid : workoutIds) {
        const std::unique_ptr<ZKWorkout> workout = ZKDeviceDB::readWorkoutHeader(wid);
        if (workout && workout->isOneShot())
            ZKDeviceDB::deleteWorkoutOf(*workout);
    }
}

// Rides travel as the maker's activity files: the same GPX under another extension.
void renameRidesForUpload(const QString &folder)
{
    const QDir dir(folder);
    for (const QFileInfo &file : dir.entryInfoList(QDir::Files)) {
        if (file.suffix() != QLatin1String("gpx"))
            continue;
        const QString target = dir.filePath(file.completeBaseName() + QStringLiteral(".krm"));
        if (!QFile::rename(file.filePath(), target))
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "not renamed" << file.filePath();
    }
}

// A shared ".krm" file is a GPX file under the maker's extension.
void renameSharedRides(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files)) {
        if (!name.contains(QLatin1String(".krm")))
            continue;
        QString target = name;
        target.replace(QLatin1String(".krm"), QLatin1String(".gpx"));
        OrvoDriveFiles::removeFile(dir.filePath(target));
        if (!QFile::rename(dir.filePath(name), dir.filePath(target)))
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "not renamed" << dir.filePath(name);
    }
}

// A route shared by someone else is stored as the user's own.
bool makeShareOwn(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(in.readAll());
    in.close();
    text.replace(kSharedRouteType, kOwnRouteType);
    QSaveFile out(path);
    const QByteArray bytes = text.toUtf8();
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && commitSaveFile(out);
}

// Every file below the folder, named relative to it.
bool zipLogFolder(const QString &zipPath, const QString &folder)
{
    QStringList files;
    OrvoUtility::listFilesRecursive(folder, files);
    const QDir base(folder);
    QStringList names;
    names.reserve(files.size());
    for (const QString &path : std::as_const(files))
        names.append(base.relativeFilePath(path));
    return OrvoZipUtil().compress(zipPath, folder, names);
}

} // namespace

OrvoKavel50Exchange::OrvoKavel50Exchange(OrvoKavel50 &device)
    : m_device(device)
{}

OrvoKavel50Exchange::~OrvoKavel50Exchange() = default;

void OrvoKavel50Exchange::getPOIs(const OrvoDrive &actionDrive, QVector<OrvoClientData> &items)
{
    QString root;
    const OrvoDrive::DatabasesInUse inUse(actionDrive);
    if (!actionDrive.heldRoot(root) || !m_device.ownsDeviceDatabases())
        return;
    if (m_device.useColumnQueries()) {
        QSqlQuery query = ZKDeviceDB::queryFavorites({QStringLiteral("idMyFavorite"), QStringLiteral("Name"),
                                                      QStringLiteral("Info"), QStringLiteral("Latitude"),
                                                      QStringLiteral("Longitude"), QStringLiteral("Place")});
        while (query.next())
            items.append(favoriteFromQuery(query));
        query.finish();
    } else {
        QMap<qint64, QString> favorites;
        ZKDeviceDB::listFavorites(favorites);
        for (auto it = favorites.cbegin(); it != favorites.cend(); ++it) {
            ZKFavoriteRecord record;
            record.id = -1;
            ZKDeviceDB::readFavorite(it.key(), record);
            OrvoClientData item;
            item.id = int(it.key());
            item.name = it.value();
            item.description = record.info;
            item.latitude = record.latitude;
            item.longitude = record.longitude;
            item.place = record.place;
            items.append(item);
        }
    }
    closeDeviceDatabases();
}

void OrvoKavel50Exchange::getRoutes(const OrvoDrive &actionDrive, QVector<OrvoClientData> &items)
{
    QString root;
    const OrvoDrive::DatabasesInUse inUse(actionDrive);
    if (!actionDrive.heldRoot(root) || !m_device.hasRouteDatabase())
        return;
    if (m_device.useColumnQueries()) {
        QSqlQuery query = ZKDeviceDB::queryRoutes(QStringList{QStringLiteral("idRoute")} + kRouteColumns);
        while (query.next())
            items.append(routeFromValues(query.value(0).toInt(), valuesAfterFirst(query, kRouteColumns.size())));
        query.finish();
    } else {
        QMap<qint64, QString> routes;
        ZKDeviceDB::listRoutes(kEveryType, routes, QString());
        for (auto it = routes.cbegin(); it != routes.cend(); ++it) {
            QVector<QVariant> values;
            ZKDeviceDB::selectRouteById(quint32(it.key()), int(it.key() >> 32), kRouteColumns, values);
            items.append(routeFromValues(int(it.key()), values));
        }
    }
    closeDeviceDatabases();
}

// A drive replaced by another Kavel50 at the same mount point passes m_device.hasRouteDatabase: only the
// device file tells them apart.
bool OrvoKavel50Exchange::listOwnRides(const OrvoDrive &actionDrive, QVector<ZKTrackEntry> &rides,
                                       std::source_location caller)
{
    QString root;
    const OrvoDrive::DatabasesInUse inUse(actionDrive);
    if (!actionDrive.heldRoot(root, caller) || !m_device.hasRouteDatabase())
        return false;
    return listHeldRides(rides, caller);
}

bool OrvoKavel50Exchange::listHeldRides(QVector<ZKTrackEntry> &rides, std::source_location caller)
{
    if (ZKDeviceDB::listTracks(kEveryType, rides, false))
        return true;
    m_device.rideDatabaseUnreadable(caller);
    return false;
}

// Both ways of reading hold the databases until every row is read: the rows of the record by
// record listing are read one query each, after the list.
void OrvoKavel50Exchange::getTracks(const OrvoDrive &actionDrive, QVector<OrvoClientData> &items)
{
    QString root;
    const OrvoDrive::DatabasesInUse inUse(actionDrive);
    if (!actionDrive.heldRoot(root) || !m_device.hasRouteDatabase())
        return;
    bool read = true;
    if (m_device.useColumnQueries()) {
        QSqlQuery query = ZKDeviceDB::queryTraceLogs(QStringList{QStringLiteral("idRoute")} + kRideColumns);
        read = query.isActive();
        while (query.next()) {
            if (const std::optional<qint64> key = ZKDeviceDB::rideKey(query.value(0)))
                items.append(rideFromValues(int(*key), valuesAfterFirst(query, kRideColumns.size())));
        }
        query.finish();
    } else {
        QVector<ZKTrackEntry> rides;
        // A ride database that cannot be read has raised the error flag.
        listHeldRides(rides);
        for (const ZKTrackEntry &ride : std::as_const(rides)) {
            QVector<QVariant> values;
            ZKDeviceDB::selectTraceLogById(quint32(ride.id), int(ride.id >> 32), kRideColumns, values);
            items.append(rideFromValues(int(ride.id), values));
        }
    }
    closeDeviceDatabases();
    if (!read)
        m_device.rideDatabaseUnreadable();
}

void OrvoKavel50Exchange::clearWorkouts()
{
    m_workouts.clear();
}

void OrvoKavel50Exchange::getWorkouts(const OrvoDrive &actionDrive, QVector<OrvoClientData> &items)
{
    QString root;
    const OrvoDrive::DatabasesInUse inUse(actionDrive);
    if (!actionDrive.heldRoot(root) || !m_device.hasRouteDatabase())
        return;
    clearWorkouts();
    ZKDeviceDB::listWorkouts(m_workouts, false);
    items.reserve(items.size() + qsizetype(m_workouts.size()));
    for (size_t i = 0; i < m_workouts.size(); ++i) {
        ZKWorkout &workout = *m_workouts[i];
        ZKDeviceDB::readWorkout(workout);
        OrvoClientData item;
        item.id = int(i);
        item.name = ZKDeviceDB::pickLanguageText(workout.name(), kWorkoutLanguage);
        QDateTime date = workout.dateTime();
        date.setTimeZone(QTimeZone::utc());
        item.startTime = localTimeOf(date.toSecsSinceEpoch());
        item.kind = OrvoClientData::KindWorkout;
        item.workoutType = workout.type();
        item.subType = workout.subtype();
        items.append(item);
    }
    closeDeviceDatabases();
}

bool OrvoKavel50Exchange::deletePOI(int id)
{
    const bool deleted = ZKDeviceDB::deleteFavorite(id);
    closeDeviceDatabases();
    return deleted;
}

bool OrvoKavel50Exchange::deleteRoute(int id)
{
    const bool deleted = ZKDeviceDB::deleteRoute(id, 0);
    closeDeviceDatabases();
    return deleted;
}

// Every item is tried, each only while the drive still holds this device: a drive pulled or
// replaced by another device between two items keeps every item it holds. True when all of
// them went; otherwise the note says how many of the items (named by items) did.
bool OrvoKavel50Exchange::deleteEach(const OrvoDrive &actionDrive, const QVector<int> &ids, const QString &items,
                                     const std::function<bool(int)> &remove, std::source_location caller)
{
    const QString unplugged = m_device.unpluggedBefore(QStringLiteral("the deletion ended"));
    QString root;
    if (!actionDrive.heldRoot(root, caller)) {
        m_device.setErrorReason(unplugged);
        m_device.addActionNote(m_device.deletedNote(0, ids.size(), items));
        return false;
    }
    qsizetype deleted = 0;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const OrvoDrive::DatabasesInUse inUse(actionDrive);
        if ((i > 0 && !actionDrive.heldRoot(root, caller)) || !m_device.ownsDeviceDatabases()) {
            m_device.setErrorReason(unplugged);
            m_device.addActionNote(m_device.deletedNote(deleted, ids.size(), items));
            return false;
        }
        if (remove(ids.at(i)))
            ++deleted;
        else
            ORVO_TRACE_WARNING_AT(lcOrvoFsDevice, caller) << "the item" << ids.at(i) << "was not deleted";
        m_device.stepProgress(i + 1, ids.size());
    }
    if (deleted == ids.size())
        return true;
    m_device.setErrorReason(QStringLiteral("Not everything chosen could be deleted from the device."));
    m_device.addActionNote(m_device.deletedNote(deleted, ids.size(), items));
    return false;
}

// The database service takes a missing favourites file for nothing to delete: a device without
// its share folder answers here.
bool OrvoKavel50Exchange::deletePOIs(const OrvoDrive &actionDrive, const QVector<int> &ids)
{
    QString sharePath;
    if (!m_device.getSharePath(sharePath) || !QFileInfo(sharePath).isDir())
        return false;
    return deleteEach(actionDrive, ids, QStringLiteral("places"), [this](int id) { return deletePOI(id); });
}

bool OrvoKavel50Exchange::deleteRoutes(const OrvoDrive &actionDrive, const QVector<int> &ids)
{
    if (!m_device.hasRouteDatabase())
        return false;
    return deleteEach(actionDrive, ids, QStringLiteral("routes"), [this](int id) { return deleteRoute(id); });
}

// Deletes the rows of the batch in one transaction, then the files of the rides whose rows
// went, each step only while the drive still holds this device and its databases are the
// device's own. A cut keeps every row of the batch or none, and removes files only of rows
// whose deletion committed: a drive replaced right after the commit keeps those files for the
// next deletion's sweep. The rides whose rows went are added to deleted; false when the batch
// stopped.
bool OrvoKavel50Exchange::deleteRideBatch(const OrvoDrive &actionDrive, const QVector<int> &ids,
                                          const std::function<void()> &step, qsizetype &deleted)
{
    const QString unplugged = m_device.unpluggedBefore(QStringLiteral("the deletion ended"));
    const auto held = [this, &actionDrive] {
        QString root;
        return actionDrive.heldRoot(root) && m_device.ownsDeviceDatabases();
    };
    const OrvoDrive::DatabasesInUse inUse(actionDrive);
    if (!held()) {
        m_device.setErrorReason(unplugged);
        return false;
    }
    const std::optional<QVector<qint64>> keys =
        ZKDeviceDB::deleteTracks(QVector<qint64>(ids.cbegin(), ids.cend()), step);
    if (!keys) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "a batch of" << ids.size() << "rides kept its rows";
        m_device.setErrorReason(held() ? QStringLiteral("The rides could not be deleted from the device.") : unplugged);
        return false;
    }
    deleted += keys->size();
    if (!held()) {
        m_device.setErrorReason(unplugged);
        return false;
    }
    ZKDeviceDB::removeRideFilesOf(*keys, step);
    return true;
}

// A deletion that does not end with every ride gone, or that its drive's change cut, says how
// many went.
bool OrvoKavel50Exchange::deleteTracks(const OrvoDrive &actionDrive, const QVector<int> &ids)
{
    const QString rides = QStringLiteral("rides");
    const QString unplugged = m_device.unpluggedBefore(QStringLiteral("the deletion ended"));
    QString root;
    if (!m_device.hasRouteDatabase()) {
        m_device.setErrorReason(actionDrive.heldRoot(root) ? QStringLiteral("The device holds no ride database.")
                                                           : unplugged);
        m_device.addActionNote(m_device.deletedNote(0, ids.size(), rides));
        return false;
    }
    // Each ride's row and its files are a step each; the progress shows all done only once the
    // action ends.
    const qsizetype steps = 2 * ids.size() + 1;
    qsizetype done = 0;
    const auto step = [this, &done, steps] { m_device.stepProgress(++done, steps); };
    qsizetype deleted = 0;
    for (qsizetype first = 0; first < ids.size(); first += OrvoKavel50::kRidesABatch) {
        if (!deleteRideBatch(actionDrive, ids.mid(first, OrvoKavel50::kRidesABatch), step, deleted)) {
            closeDeviceDatabases();
            m_device.addActionNote(m_device.deletedNote(deleted, ids.size(), rides));
            return false;
        }
    }
    // The files an earlier deletion cut between a ride's rows and its files left go too, from
    // the drive that held the rows only. Every chosen ride is gone whether this sweep runs or
    // not: one that its drive's change stopped leaves those files to the next deletion's.
    const OrvoDrive::DatabasesInUse inUse(actionDrive);
    const bool swept = actionDrive.heldRoot(root) && m_device.hasRouteDatabase();
    if (swept)
        ZKDeviceDB::removeUnlistedRideFiles();
    else
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "the drive went before the files of earlier deletions were swept";
    closeDeviceDatabases();
    if (deleted == ids.size())
        return true;
    m_device.setErrorReason(swept ? QStringLiteral("Not everything chosen could be deleted from the device.")
                                  : unplugged);
    m_device.addActionNote(m_device.deletedNote(deleted, ids.size(), rides));
    return false;
}

// A workout is gone when its row and its intervals went together and no row of it is left.
bool OrvoKavel50Exchange::workoutDeleted(int id)
{
    if (id < 0 || size_t(id) >= m_workouts.size() || !m_workouts[size_t(id)])
        return false;
    const ZKWorkout &workout = *m_workouts[size_t(id)];
    if (!ZKDeviceDB::deleteWorkoutOf(workout) || ZKDeviceDB::findWorkoutId(workout.id()) == workout.rowId())
        return false;
    m_workouts[size_t(id)].reset();
    return true;
}

bool OrvoKavel50Exchange::deleteWorkouts(const OrvoDrive &actionDrive, const QVector<int> &ids)
{
    if (!m_device.hasRouteDatabase())
        return false;
    // A repeated index is one deletion, not a second one that finds nothing.
    QVector<int> unique = ids;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    const bool all =
        deleteEach(actionDrive, unique, QStringLiteral("workouts"), [this](int id) { return workoutDeleted(id); });
    closeDeviceDatabases();
    return all;
}

QString OrvoKavel50Exchange::exportFolder()
{
    return OrvoEnv::instance()->tmpDir() + kExportFolder;
}

std::optional<int> OrvoKavel50Exchange::workoutIdOfRide(const QString &gpxPath)
{
    QFile file(gpxPath);
    if (!file.open(QIODevice::ReadOnly)) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "prepareUploadData, get workout id open file error " << gpxPath;
        return std::nullopt;
    }
    // A ride's GPX can be large: it is searched a block at a time, never read whole.
    if (findInFile(file, kWorkoutIdMark.toUtf8()) <= 0)
        return std::nullopt;
    const QByteArray rest = file.read(kWorkoutIdTextMax);
    const qsizetype end = rest.indexOf('"');
    bool ok = false;
    const int id = end < 0 ? 0 : QString::fromUtf8(rest.left(end)).toInt(&ok);
    return ok ? std::optional<int>(id) : std::nullopt;
}

QString OrvoKavel50Exchange::exportVersionText()
{
    QString version;
    m_device.getAP(version);
    return version + QStringLiteral(" Orvo") + OrvoEnv::version();
}

// With all false only rides not uploaded yet are packed, and they are marked uploaded once the
// package is written, so a failed package leaves them for the next one. The package and its
// marks are of the drive's own device: another one mounted in its place, before the call or
// while the package is made, gets no mark and no package.
bool OrvoKavel50Exchange::prepareUploadData(const OrvoDrive &actionDrive, QString &zipPath, bool all)
{
    const QString unplugged = m_device.unpluggedBefore(QStringLiteral("the upload package was made"));
    QString root;
    if (!actionDrive.heldRoot(root) || !m_device.hasRouteDatabase()) {
        m_device.setErrorReason(unplugged);
        return false;
    }
    const OrvoStagingFolder staging(exportFolder());
    const QString &folder = staging.path();
    if (!zipPath.isEmpty() && QFileInfo::exists(zipPath) && !OrvoDriveFiles::removeFile(zipPath))
        return false;
    ZKTraceLog::setDeviceVersion(exportVersionText());

    QVector<ZKTrackEntry> rides;
    if (!listOwnRides(actionDrive, rides)) {
        closeDeviceDatabases();
        return false;
    }
    QVector<qint64> newRides;
    QVector<int> workoutIds;
    QStringList logs;
    // A part that could not be staged (a full disk) fails the package: it would lack a ride.
    bool staged = true;
    for (qsizetype i = 0; i < rides.size(); ++i) {
        const ZKTrackEntry &ride = rides.at(i);
        // Each ride is a step of the package, and the zip its last.
        m_device.stepProgress(i, rides.size() + 1);
        bool uploaded = false;
        const QString path = ZKDeviceDB::exportShareFile(kShareRide, ride.id, uploaded, 0);
        if (path.isEmpty()) {
            // A ride without its log has nothing to stage.
            staged = staged && !QFileInfo::exists(ZKTraceLog::gpsLogPath(quint32(ride.id)));
            continue;
        }
        if (!all && uploaded) {
            OrvoDriveFiles::removeFile(path);
            continue;
        }
        if (!all)
            newRides.append(ride.id);
        const std::optional<int> workoutId = workoutIdOfRide(path);
        if (workoutId && !workoutIds.contains(*workoutId))
            workoutIds.append(*workoutId);
        addRideLogs(quint32(ride.id), logs);
    }
    // One-shot workouts stay on the device until the package holding them is written whole.
    // A ride may name a workout the device no longer holds: there is nothing of it to stage.
    for (int wid : std::as_const(workoutIds)) {
        const bool written = ZKDeviceDB::exportWorkout(
            wid, ZKDeviceDB::exportDir() + QStringLiteral("/export-%1.wrk").arg(wid), ZKDeviceDB::OneShot::Keep);
        staged = staged && (written || ZKDeviceDB::findWorkoutId(wid) < 0);
    }
    renameRidesForUpload(folder);
    if (!logs.isEmpty())
        staged = packRideLogs(logs, folder + kFlashLogs) && staged;
    if (zipPath.isEmpty())
        zipPath = OrvoEnv::instance()->tmpDir() + QLatin1Char('/') + OrvoEnv::instance()->uploadFileName();

    if (!staged) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "not every ride, workout or log was staged";
        m_device.setErrorReason(
            QStringLiteral("Not every ride, workout or log of the device could be read for the package."));
    }
    m_device.stepProgress(rides.size(), rides.size() + 1);
    const bool zipped = staged && OrvoKavel50::zipFolder(zipPath, folder);
    if (!zipped) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "zip file failed: " << zipPath;
        m_device.setErrorReason(QStringLiteral("The upload package %1 could not be written.").arg(zipPath));
    }
    // A drive replaced meanwhile may have given the package another device's rides; the rides
    // read are marked uploaded only while the device databases are still this drive's.
    const OrvoDrive::DatabasesInUse inUse(actionDrive);
    const bool held = zipped && actionDrive.heldRoot(root) && m_device.hasRouteDatabase();
    if (held) {
        for (qint64 id : std::as_const(newRides))
            ZKDeviceDB::setTrackUploaded(quint32(id), int(id >> 32), true);
        removeOneShotWorkouts(workoutIds);
    } else if (zipped) {
        m_device.setErrorReason(unplugged);
        OrvoDriveFiles::removeFile(zipPath);
    }
    closeDeviceDatabases();
    return held;
}

QStringList OrvoKavel50Exchange::_exportTrack(const OrvoDrive &actionDrive, const QString &folder)
{
    // A drive pulled or replaced has exported nothing of the device; only a device without its
    // ride database has no ride to export.
    const QString unplugged = m_device.unpluggedBefore(QStringLiteral("its rides were exported"));
    QString root;
    if (!actionDrive.heldRoot(root) || !m_device.ownsDeviceDatabases()) {
        m_device.setErrorReason(unplugged);
        return {};
    }
    if (!m_device.hasRouteDatabase())
        return {};
    const OrvoStagingFolder staging(exportFolder());
    if (folder.isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "invalid path:" << folder;
        m_device.setError(true);
        return {};
    }
    const QString target = QFileInfo(folder).absoluteFilePath();
    if (!QFileInfo(target).isDir() && !QDir().mkpath(target)) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "can't create foler " << target;
        m_device.setErrorReason(QStringLiteral("The folder %1 could not be made.").arg(target));
        return {};
    }
    QString model;
    m_device.getName(model);
    ZKTraceLog::setDeviceVersion(exportVersionText());
    ZKTraceLog::setModelName(model);

    QVector<ZKTrackEntry> rides;
    if (!listOwnRides(actionDrive, rides)) {
        closeDeviceDatabases();
        m_device.setErrorReason(QStringLiteral("The device's list of rides could not be read."));
        return {};
    }
    // The rides whose file could not be made, as the page lists them: the others still go.
    QStringList leftOut;
    for (qsizetype i = 0; i < rides.size(); ++i) {
        // Each ride is a step of the export, and the copy into the folder its last.
        m_device.stepProgress(i, rides.size() + 1);
        // A ride of the drive plugged since is none of this drive's; the program's stop ends
        // the export here too. Nothing reaches the folder then.
        const OrvoDrive::DatabasesInUse inUse(actionDrive);
        if (!actionDrive.heldRoot(root) || !m_device.hasRouteDatabase()) {
            closeDeviceDatabases();
            m_device.setErrorReason(unplugged);
            m_device.addActionNote(
                QStringLiteral("read %1 of %2 rides; none was written to %3").arg(i).arg(rides.size()).arg(target));
            return {};
        }
        bool uploaded = false;
        if (ZKDeviceDB::exportShareFile(kShareRide, rides.at(i).id, uploaded, 0).isEmpty()) {
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "ride" << rides.at(i).id << "not exported";
            leftOut << rideLabel(rides.at(i));
        }
    }
    closeDeviceDatabases();
    m_device.stepProgress(rides.size(), rides.size() + 1);
    QStringList staged;
    for (const QFileInfo &file : QDir(staging.path()).entryInfoList(QDir::Files, QDir::Name))
        staged.append(file.filePath());
    const QStringList copied = m_device.copyExportedFiles(staged, target);
    if (copied.size() == staged.size() && !leftOut.isEmpty()) {
        m_device.setErrorReason(
            QStringLiteral("Not every ride was exported: %1 could not be read from the device; the others "
                           "were written to %2.")
                .arg(leftOut.join(QStringLiteral(", ")), target));
    }
    return copied;
}

// A package that does not unpack imports nothing and answers false. Every item is tried; the
// answer is true only when each of them was imported, and a package without any item is no
// import at all. A part import names in its log line, which the page shows, the items stored
// and those not.
bool OrvoKavel50Exchange::setShareData(const OrvoDrive &actionDrive, const QString &zipPath)
{
    const QString unplugged = m_device.unpluggedBefore(QStringLiteral("the import ended"));
    if (!m_device.hasRouteDatabase()) {
        m_device.setErrorReason(unplugged);
        return false;
    }
    const OrvoStagingFolder staging(OrvoEnv::instance()->tmpDir() + kShareImportFolder);
    const QString &folder = staging.path();
    if (!staging.made() || !OrvoZipUtil().decompress(zipPath, folder)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "unzip failed: " << zipPath;
        m_device.setErrorReason(m_device.notUnpackedReason(zipPath));
        return false;
    }
    renameSharedRides(folder);
    ZKTraceLog::setDeviceVersion(exportVersionText());
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    QStringList imported;
    QStringList refused;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        m_device.stepProgress(i, names.size());
        const QString path = dir.filePath(name);
        if (!makeShareOwn(path)) {
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "not imported, can not rewrite" << name;
            refused.append(name);
            continue;
        }
        // Each item is a write to the drive, which may have been pulled or replaced since the last.
        QString root;
        const OrvoDrive::DatabasesInUse inUse(actionDrive);
        if (!actionDrive.heldRoot(root) || !m_device.hasRouteDatabase()) {
            m_device.setErrorReason(unplugged);
            refused.append(name);
            continue;
        }
        ORVO_TRACE_DEBUG(lcOrvoFsDevice) << "import" << path;
        if (!ZKDeviceDB::importShareFile(path, false)) {
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "not imported, no route or workout the device takes:" << name;
            refused.append(name);
            continue;
        }
        imported.append(name);
    }
    closeDeviceDatabases();
    if (names.isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "nothing to import in" << zipPath;
        m_device.setErrorReason(QStringLiteral("The package holds nothing to import."));
    } else if (!refused.isEmpty()) {
        const QString stored = m_device.importedNote(imported, refused);
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << qPrintable(stored);
        m_device.setErrorReason(QStringLiteral("Not every route or workout of the package could be imported."));
        m_device.addActionNote(stored);
    }
    return refused.isEmpty() && !names.isEmpty();
}

// The zip is written only when every dump and log was copied, and the device's "/syslog" is
// removed only once the zip holding it was written; the error flag tells whether it was. The
// zip names its files relative to the log folder.
void OrvoKavel50Exchange::exportLog(const OrvoDrive &actionDrive, const QString &zipPath)
{
    QString root;
    if (!m_device.getDrive(root)) {
        m_device.setError(true);
        return;
    }
    const OrvoStagingFolder staging(OrvoEnv::instance()->tmpDir() + kLogFolder);
    const QString &folder = staging.path();
    const QString crashDump = folder + QStringLiteral("/crashdump");
    bool staged = staging.made() && QDir().mkpath(crashDump) &&
                  OrvoUtility::copyFolder(root + QStringLiteral("/DumpFiles"), crashDump, {}, nullptr);
    if (!staged)
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "dump files not all copied";
    const QString deviceLogs = root + QStringLiteral("/syslog");
    const bool hasLogs = QFileInfo(deviceLogs).isDir();
    if (staged && hasLogs) {
        const QString logs = folder + QStringLiteral("/syslog");
        staged = QDir().mkpath(logs) && OrvoUtility::copyFolder(deviceLogs, logs, {}, nullptr);
        if (!staged)
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "syslog not all copied, left on the device";
    }
    const bool written = staged && zipLogFolder(zipPath, folder);
    if (staged && !written)
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "log zip not written" << zipPath;
    // The logs go only from the drive they were copied from.
    if (written && hasLogs && actionDrive.heldRoot(root))
        OrvoUtility::removeFolder(deviceLogs);
    m_device.setError(!written);
}
