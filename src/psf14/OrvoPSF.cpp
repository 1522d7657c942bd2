/*
 * Holds one device image in a single PSF dialect. parse builds a dist header and frames over the
 * image's sections: POIs, routes with their tracks and sensor logs, and workouts with their logs.
 * It sizes them from layout words and then links repeat intervals to their targets. The object
 * owns the frames through QPointer members and reparents each to itself. Export writes each route,
 * workout and POI not yet exported to a file under a free name and marks it exported, while import
 * reads GPX or workout files and appends new records. update rewrites the header record and the
 * areas through OrvoPSFPatchWriter, and removals keep workout-log ride offsets in step with route
 * positions.
 */
#include "psf14/OrvoPSF.h"

#include "env/OrvoByteWriter.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoNewFile.h"
#include "env/OrvoTimeText.h"
#include "psf/OrvoPSFLogging.h"
#include "psf/OrvoPSFNone.h"
#include "psf14/OrvoPSFDistHeader.h"
#include "psf14/OrvoPSFExportDevice.h"
#include "psf14/OrvoPSFInterval.h"
#include "psf14/OrvoPSFIntervalLog.h"
#include "psf14/OrvoPSFLap.h"
#include "psf14/OrvoPSFLapGpx.h"
#include "psf14/OrvoPSFLayout.h"
#include "psf14/OrvoPSFNameField.h"
#include "psf14/OrvoPSFPOI.h"
#include "psf14/OrvoPSFPOIFrame.h"
#include "psf14/OrvoPSFPOIHeader.h"
#include "psf14/OrvoPSFPatchWriter.h"
#include "psf14/OrvoPSFRecordList.h"
#include "psf14/OrvoPSFRideGpx.h"
#include "psf14/OrvoPSFRoute.h"
#include "psf14/OrvoPSFRouteFrame.h"
#include "psf14/OrvoPSFRouteHeader.h"
#include "psf14/OrvoPSFRouteImport.h"
#include "psf14/OrvoPSFRoutePoint.h"
#include "psf14/OrvoPSFSensorLogFrame.h"
#include "psf14/OrvoPSFTrack.h"
#include "psf14/OrvoPSFTrackFrame.h"
#include "psf14/OrvoPSFValues.h"
#include "psf14/OrvoPSFWorkout.h"
#include "psf14/OrvoPSFWorkoutCourse.h"
#include "psf14/OrvoPSFWorkoutFrame.h"
#include "psf14/OrvoPSFWorkoutLog.h"
#include "psf14/OrvoPSFWorkoutLogFrame.h"
#include "training/ZKTrnWriter.h"
#include "training/ZKTrncrs.h"
#include "training/ZKTrncrsReader.h"
#include "util/ZKGeoPoint.h"
#include "util/ZKGpx2.h"
#include "util/ZKGpxReader.h"
#include "util/ZKGpxWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

using namespace OrvoPSFLayout;

QByteArrayView sectionBytes(const QByteArray &image, const OrvoPSFDistHeader &header, int section)
{
    // A missing section address gives an empty view, so its frame starts empty.
    const quint32 address = header.sectionAddress(section);
    if (address == kOrvoPsfNone)
        return {};
    if (qsizetype(address) >= image.size()) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "section" << section << "at" << address << "lies outside the image of"
                                      << image.size() << "bytes";
        return {};
    }
    // The view runs to the end of the image, so a frame sees its section followed by everything
    // stored after it.
    return QByteArrayView(image).sliced(qsizetype(address));
}

QByteArrayView distHeaderBytes(const QByteArray &image)
{
    // An image that ends at or before the dist header gives an empty view.
    if (image.size() <= OrvoPSF::kDistHeaderOffset)
        return {};
    return QByteArrayView(image).sliced(OrvoPSF::kDistHeaderOffset);
}

void patchU32(QByteArray &record, qsizetype offset, qint32 value)
{
    // The signed value is written as its 32-bit two's-complement pattern, little-endian.
    OrvoByteWriter::patch(record, offset).writeU32Le(quint32(value));
}

const QString kGpxVersion = QStringLiteral("2.0");
const QString kWorkoutFileVersion = QStringLiteral("1.0");
const QString kGpxSuffix = QStringLiteral(".gpx");
const QString kWorkoutSuffix = QStringLiteral(".wrk");
// Free-name counters: ride files try suffixes 0 to 99, workout files 0 to 999 and POI files 0 to
// 99.
constexpr int kLastRideCounter = 99;
constexpr int kLastWorkoutCounter = 999;
constexpr int kLastPoiCounter = 99;
const QString kAuthor = QStringLiteral("Tarvex");
const QString kNoBound = QStringLiteral("0");
const QString kRideShareType = QStringLiteral("2");
const QString kPoiShareType = QStringLiteral("0");
const QString kPoiActivitySubtype = QStringLiteral("1");
const QString kWorkoutDescription = QStringLiteral("Sample");
// Imports accept only GPX files whose reader reports major version 2.
constexpr int kSecondDialect = 2;
constexpr qsizetype kPoisKept = 10;

// A user value with two decimals: 65.0 gives "65.00".
QString twoDecimalText(float value)
{
    return QString::number(double(value), 'f', 2);
}

// Writes document under a free name in folder; the name, or empty when no file was written.
template<typename Writer, typename Document>
QString writeExport(Document &document, const QString &folder, const QString &stem, int lastCounter,
                    const QString &suffix, const QString &version)
{
    // Replacing a taken name would lose an earlier export while its item is marked as exported,
    // and so never offered again.
    const QString name = OrvoNewFile::freeName(folder, stem, suffix, 0, lastCounter);
    if (name.isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "no free name left: every"
                                      << stem + QStringLiteral("<0-%1>").arg(lastCounter) + suffix << "is taken in"
                                      << folder << "; the item is not exported";
        return {};
    }
    // An empty name on failure tells the caller to leave the item unmarked.
    Writer writer(version, document);
    if (!writer.write(QDir(folder).filePath(name))) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "cannot write" << name << "into" << folder;
        return {};
    }
    return name;
}

ZKGpxMetadata rideMetadata(const OrvoPSF &psf, const OrvoPSFRoute &ride, const QString &name,
                           const OrvoPSFExportDevice &device, const OrvoPSFLap *summary,
                           const OrvoPSFRideGpx::Totals &totals)
{
    ZKGpxMetadata metadata;
    metadata.name = name;
    metadata.desc = device.modelName;
    metadata.authorName = kAuthor;
    // Ride files carry "0" as every bound rather than the track's extent.
    metadata.minlat = metadata.minlon = metadata.maxlat = metadata.maxlon = kNoBound;
    metadata.user.gender = QString::number(psf.userGender());
    metadata.user.weight = twoDecimalText(psf.userWeight());
    metadata.user.age = QString::number(psf.userAge());
    metadata.user.height = twoDecimalText(psf.userHeight());
    metadata.user.mhr = QString::number(psf.userMaxHeartRate());
    metadata.sys = device.modelName;
    metadata.sysVersion = device.systemVersion();
    metadata.sharetype = kRideShareType;
    // The activity type comes from the route's low nibble and the subtype from its high nibble.
    metadata.acttype = QString::number(ride.routeNibbleLow());
    metadata.acttypeSubtype = QString::number(ride.routeNibbleHigh());
    // The summary lap's times are preferred. Without one, the route start time and the time of the
    // last track point are used.
    metadata.stime = psfTimeText(summary ? summary->lapStartTime() : ride.routeStartTime());
    metadata.etime = psfTimeText(summary ? summary->endTime() : totals.lastTime);
    // Travel time is the last point's time minus the route start, formatted as an unsigned 32-bit
    // number.
    metadata.trvtime = QString::number(quint32(totals.lastTime - ride.routeStartTime()));
    metadata.trvdist = QString::number(totals.distance);
    return metadata;
}

// The bounds are the POI's own point: the file holds that one waypoint.
ZKGpxMetadata poiMetadata(const ZKGpxWaypoint &waypoint, const OrvoPSFExportDevice &device)
{
    ZKGpxMetadata metadata;
    metadata.name = waypoint.name;
    metadata.authorName = kAuthor;
    metadata.minlat = metadata.maxlat = waypoint.lat;
    metadata.minlon = metadata.maxlon = waypoint.lon;
    metadata.sys = device.modelName;
    metadata.sysVersion = device.systemVersion();
    metadata.sharetype = kPoiShareType;
    // For a POI, the activity type is the device's classFlag2 and the subtype is fixed.
    metadata.acttype = QString::number(device.classFlag2);
    metadata.acttypeSubtype = kPoiActivitySubtype;
    return metadata;
}

// The first workout, and its log, whose log names the ride at rideOffset.
std::pair<OrvoPSFWorkout *, OrvoPSFWorkoutLog *> rideLog(const OrvoPSFWorkoutFrame *frame, quint32 rideOffset)
{
    if (!frame)
        return {};
    // The first match wins, in workout order and then in log order. If nothing matches, both
    // pointers are null.
    for (OrvoPSFWorkout *workout : livingRecords(frame->workouts())) {
        for (OrvoPSFWorkoutLog *log : livingRecords(workout->workoutLogs())) {
            if (log->rideOffset() == rideOffset)
                return {workout, log};
        }
    }
    return {};
}

// A workout time text; none (0xFFFFFFFF) when the text is empty or no time.
quint32 workoutTimeOf(const QString &text)
{
    const std::time_t time = parseUtcTime(text);
    // parseUtcTime gives 0 on failure, so 0 is accepted only when the text is exactly the epoch's
    // own text. "garbage" therefore gives no time.
    if (text.isEmpty() || (time == 0 && text != psfTimeText(0)))
        return kOrvoPsfNone;
    return quint32(time);
}

// Deletes the records at the given indices and closes the gaps; out-of-range and repeated
// indices do nothing.
template<typename Record>
void removeAt(QVector<QPointer<Record>> &list, const QList<int> &indices)
{
    for (const int index : indices) {
        // Indices refer to positions before any removal, because entries are only deleted here and
        // removed below. A deleted record nulls its QPointer, so a repeated index finds null and
        // is skipped. {1,1,3} on five records deletes two of them.
        if (index >= 0 && index < list.size() && list.at(index))
            delete list.at(index).data();
    }
    // The sweep also drops entries whose records were deleted elsewhere.
    list.removeIf([](const QPointer<Record> &record) { return record.isNull(); });
}

// Deletes the records from index keep on.
template<typename Record>
void cutAt(QVector<QPointer<Record>> &list, qsizetype keep)
{
    // A keep at or past the end deletes nothing. Deleting through a null QPointer does nothing.
    for (qsizetype i = keep; i < list.size(); ++i)
        delete list.at(i).data();
    list.removeIf([](const QPointer<Record> &record) { return record.isNull(); });
}

template<typename Record>
void dropDeleted(QVector<QPointer<Record>> &list)
{
    list.removeIf([](const QPointer<Record> &record) { return record.isNull(); });
}

} // namespace

const char *const OrvoPSF::kVersion = "1.4.x.x";

std::unique_ptr<OrvoPSF> OrvoPSF::parse(const QByteArray &image, QByteArray *flashHeaderRecord, const Layout &layout,
                                        const QString &version)
{
    // Only the exact dialect string is accepted, and any other version gives no container.
    if (version != QLatin1String(kVersion)) {
        qCInfo(lcOrvoPsf) << "PSF version" << version << "is not" << kVersion << ": no container";
        return nullptr;
    }
    auto psf = std::make_unique<OrvoPSF>(image, flashHeaderRecord);
    // The layout words must be in place before the frames are built, because areaCapacity reads
    // them.
    psf->init(layout);
    const OrvoPSFDistHeader &header = *psf->distHeader();
    // Frames are built so that each dependency exists first: sensor logs and tracks before routes,
    // and workout logs before workouts.
    auto *sensorLogFrame = new OrvoPSFSensorLogFrame(sectionBytes(image, header, SensorLogSection));
    auto *poiFrame =
        new OrvoPSFPOIFrame(sectionBytes(image, header, PoiSection), psf->areaCapacity(PoiCapacity, OrvoPSFPOI::kSize));
    auto *trackFrame = new OrvoPSFTrackFrame(sectionBytes(image, header, TrackSection));
    auto *routeFrame =
        new OrvoPSFRouteFrame(sectionBytes(image, header, RouteSection),
                              psf->areaCapacity(RouteCapacity, OrvoPSFRoute::kSize), trackFrame, sensorLogFrame);
    auto *workoutLogFrame = new OrvoPSFWorkoutLogFrame(sectionBytes(image, header, WorkoutLogSection));
    auto *workoutFrame =
        new OrvoPSFWorkoutFrame(sectionBytes(image, header, WorkoutSection),
                                psf->areaCapacity(WorkoutCapacity, OrvoPSFWorkout::kSize), workoutLogFrame);
    // Each setter reparents its frame to this object, which then owns it.
    psf->setPoiFrame(poiFrame);
    psf->setTrackFrame(trackFrame);
    psf->setSensorLogFrame(sensorLogFrame);
    psf->setRouteFrame(routeFrame);
    psf->setWorkoutFrame(workoutFrame);
    psf->setWorkoutLogFrame(workoutLogFrame);
    // Needs the workout frame, so it runs only after every frame is set.
    psf->resolveRepeatTargets();
    return psf;
}

OrvoPSF::OrvoPSF(const QByteArray &image, QByteArray *flashHeaderRecord, QObject *parent)
    : OrvoPSFField(parent)
    , m_flashHeaderRecord(flashHeaderRecord)
{
    setDistHeader(new OrvoPSFDistHeader(distHeaderBytes(image)));
}

OrvoPSF::~OrvoPSF()
{
    // A deleted frame removes itself from this object's children, so QObject's own cleanup does
    // not delete it again. Null QPointers make these deletes do nothing.
    delete m_distHeader;
    delete m_poiFrame;
    delete m_trackFrame;
    delete m_routeFrame;
    delete m_sensorLogFrame;
    delete m_workoutFrame;
    delete m_workoutLogFrame;
}

template<typename T>
void OrvoPSF::replace(QPointer<T> &held, T *object)
{
    // The old object is deleted only when a different one replaces it, so setting the same frame
    // twice keeps it. Passing null deletes the old one and clears the slot.
    if (held && held != object)
        delete held.data();
    if (object)
        object->setParent(this);
    held = object;
}

void OrvoPSF::setDistHeader(OrvoPSFDistHeader *header)
{
    replace(m_distHeader, header);
}

void OrvoPSF::setPoiFrame(OrvoPSFPOIFrame *frame)
{
    replace(m_poiFrame, frame);
}

void OrvoPSF::setRouteFrame(OrvoPSFRouteFrame *frame)
{
    replace(m_routeFrame, frame);
}

void OrvoPSF::setTrackFrame(OrvoPSFTrackFrame *frame)
{
    replace(m_trackFrame, frame);
}

void OrvoPSF::setSensorLogFrame(OrvoPSFSensorLogFrame *frame)
{
    replace(m_sensorLogFrame, frame);
}

void OrvoPSF::setWorkoutFrame(OrvoPSFWorkoutFrame *frame)
{
    replace(m_workoutFrame, frame);
}

void OrvoPSF::setWorkoutLogFrame(OrvoPSFWorkoutLogFrame *frame)
{
    replace(m_workoutLogFrame, frame);
}

OrvoPSFDistHeader *OrvoPSF::distHeader() const
{
    return m_distHeader;
}

OrvoPSFPOIFrame *OrvoPSF::poiFrame() const
{
    return m_poiFrame;
}

OrvoPSFRouteFrame *OrvoPSF::routeFrame() const
{
    return m_routeFrame;
}

OrvoPSFTrackFrame *OrvoPSF::trackFrame() const
{
    return m_trackFrame;
}

OrvoPSFSensorLogFrame *OrvoPSF::sensorLogFrame() const
{
    return m_sensorLogFrame;
}

OrvoPSFWorkoutFrame *OrvoPSF::workoutFrame() const
{
    return m_workoutFrame;
}

OrvoPSFWorkoutLogFrame *OrvoPSF::workoutLogFrame() const
{
    return m_workoutLogFrame;
}

QByteArray OrvoPSF::serialize() const
{
    // The file header is filled with 0xFF, and the parts follow in this fixed order, with absent
    // ones skipped.
    QByteArray bytes(kFileHeaderSize, char(0xFF));
    const OrvoPSFField *parts[] = {m_distHeader, m_poiFrame, m_routeFrame, m_trackFrame, m_sensorLogFrame};
    for (const OrvoPSFField *part : parts) {
        if (part)
            bytes.append(part->serialize());
    }
    return bytes;
}

bool OrvoPSF::isKeptWord(int k)
{
    // Words 0-26, 28, 30-33 and 38-42 are kept. Every other word reads as 0, whatever the given
    // layout held.
    return (k >= 0 && k <= 26) || k == 28 || (k >= 30 && k <= 33) || (k >= 38 && k <= 42);
}

void OrvoPSF::init(const Layout &words)
{
    for (int k = 0; k < kLayoutWords; ++k)
        m_layout[size_t(k)] = isKeptWord(k) ? words[size_t(k)] : 0;
}

qint32 OrvoPSF::layoutWord(int k) const
{
    return isKeptWord(k) ? m_layout[size_t(k)] : 0;
}

qsizetype OrvoPSF::areaCapacity(int capacityWord, qsizetype recordSize) const
{
    // The word is a byte size read as unsigned: 4096 bytes of 32-byte records give 128 records. A
    // word of -1 counts as 4294967295 bytes.
    return qsizetype(quint32(layoutWord(capacityWord))) / recordSize;
}

void OrvoPSF::setFlag(int value)
{
    m_flag = quint8(value);
}

void OrvoPSF::setFlag2(int value)
{
    m_flag2 = quint8(value);
}

bool OrvoPSF::update(QByteArray &image)
{
    // Every step runs even after an earlier one has failed. Each write call sits left of &&, so it
    // is never short-circuited, and any failure leaves the result false.
    bool done = false;
    if (m_flashHeaderRecord)
        done = layoutRecord(*m_flashHeaderRecord);
    else
        ORVO_TRACE_WARNING(lcOrvoPsf) << "no header record to reset";
    done = writeRoutes(image) && done;
    done = writeWorkouts(image) && done;
    done = writePOIs(image) && done;
    return done;
}

bool OrvoPSF::layoutRecord(QByteArray &record) const
{
    if (record.size() < kHeaderRecordMinSize) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "header record of" << record.size() << "bytes, at least"
                                      << kHeaderRecordMinSize << "expected";
        return false;
    }
    // Each area is reset to empty: its free field takes the capacity, and its end field takes its
    // start. The POI free count is 16-bit and every other field 32-bit.
    OrvoByteWriter::patch(record, kPoiFree).writeU16Le(quint16(layoutWord(PoiCapacity)));
    patchU32(record, kPoiEnd, layoutWord(PoiStart));
    patchU32(record, kWorkoutFree, layoutWord(WorkoutCapacity));
    patchU32(record, kWorkoutStart, layoutWord(WorkoutStart));
    patchU32(record, kWorkoutEnd, layoutWord(WorkoutStart));
    patchU32(record, kRouteFree, layoutWord(RouteCapacity));
    patchU32(record, kRouteEnd, layoutWord(RouteStart));
    patchU32(record, kIntervalFree, layoutWord(IntervalCapacity));
    patchU32(record, kIntervalEnd, layoutWord(IntervalStart));
    patchU32(record, kTrackFree, layoutWord(TrackCapacity));
    patchU32(record, kTrackEnd, layoutWord(TrackStart));
    return true;
}

bool OrvoPSF::writeRoutes(QByteArray &image)
{
    // Each write builds its own patch writer over the image and this container.
    return OrvoPSFPatchWriter(image, *this).writeRoutes();
}

bool OrvoPSF::writeWorkouts(QByteArray &image)
{
    return OrvoPSFPatchWriter(image, *this).writeWorkouts();
}

bool OrvoPSF::writePOIs(QByteArray &image)
{
    return OrvoPSFPatchWriter(image, *this).writePOIs();
}

void OrvoPSF::setClock(std::function<qint64()> msecsSinceEpoch)
{
    m_clock = std::move(msecsSinceEpoch);
}

qint64 OrvoPSF::now() const
{
    // A clock set through setClock replaces the system clock for POI file stems and new track ids.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void OrvoPSF::resolveRepeatTargets()
{
    if (!m_workoutFrame)
        return;
    // Maps each interval's link word to the interval stored there. A workout's firstInterval is
    // the link of its first interval, and each nextInterval gives the link of the one after.
    QHash<quint32, OrvoPSFInterval *> at;
    const QVector<OrvoPSFWorkout *> workouts = livingRecords(m_workoutFrame->workouts());
    for (const OrvoPSFWorkout *workout : workouts) {
        quint32 link = workout->firstInterval();
        for (OrvoPSFInterval *interval : livingRecords(workout->intervals())) {
            at.insert(link, interval);
            link = interval->nextInterval();
        }
    }
    for (const OrvoPSFWorkout *workout : workouts) {
        for (OrvoPSFInterval *interval : livingRecords(workout->intervals())) {
            // A target that no workout stores resolves to null, the default of QHash::value.
            if (interval->repeatTarget() != kOrvoPsfNone)
                interval->setRepeatTargetInterval(at.value(interval->repeatTarget()));
        }
    }
}

bool OrvoPSF::exports(bool marked) const
{
    // With m_flag2 set, every item is exported again. Otherwise only items not yet marked are
    // exported.
    return m_flag2 || !marked;
}

QStringList OrvoPSF::toXML(const QString &folder, const OrvoPSFExportDevice &device)
{
    ORVO_TRACE_DEBUG(lcOrvoPsf) << "do track";
    QStringList files = trackToXML(folder, device);
    ORVO_TRACE_DEBUG(lcOrvoPsf) << "do workout";
    files += workoutsToFile(folder, device);
    ORVO_TRACE_DEBUG(lcOrvoPsf) << "do poi";
    files += poisToGpx(folder, device);
    ORVO_TRACE_DEBUG(lcOrvoPsf) << "done";
    return files;
}

QStringList OrvoPSF::trackToXML(const QString &folder, const OrvoPSFExportDevice &device)
{
    ORVO_TRACE_DEBUG(lcOrvoPsf) << "start";
    QStringList files;
    const QVector<QPointer<OrvoPSFRoute>> routes =
        m_routeFrame ? m_routeFrame->routes() : QVector<QPointer<OrvoPSFRoute>>();
    for (qsizetype i = 0; i < routes.size(); ++i) {
        OrvoPSFRoute *ride = routes.at(i);
        if (!ride || !ride->isTrack() || !exports(ride->routeFlag3()))
            continue;
        // A ride's offset is its index times the route record size, the same form that workout
        // logs store in rideOffset.
        const QString name = exportRide(folder, device, *ride, quint32(i * OrvoPSFRoute::kSize));
        if (name.isEmpty())
            continue;
        // The ride is marked only after its file was actually written.
        ride->setRouteFlag3(true);
        files << name;
    }
    ORVO_TRACE_DEBUG(lcOrvoPsf) << "end ,file=" << files;
    return files;
}

QString OrvoPSF::exportRide(const QString &folder, const OrvoPSFExportDevice &device, const OrvoPSFRoute &ride,
                            quint32 rideOffset) const
{
    ZKGpx2 document;
    const OrvoPSFRideGpx::Totals totals = OrvoPSFRideGpx::convert(ride, document);
    // The workout log must be added before workoutToGpx runs, because that step reads the log's
    // id.
    workoutLogToGpx(document, rideOffset);
    workoutToGpx(document);
    const OrvoPSFLap *summary = summaryToGpx(document, ride, ride.routeNibbleLow());
    lapsToGpx(document, ride, ride.routeNibbleLow());
    // One name serves as route name, metadata name and file stem.
    const QString name = OrvoPSFNameField::exportText(ride.name(), ride.routeFlag1());
    document.route->name = name;
    document.metadata = rideMetadata(*this, ride, name, device, summary, totals);
    return writeExport<ZKGpxWriter>(document, folder, OrvoPSFNameField::fileNameStem(name), kLastRideCounter,
                                    kGpxSuffix, kGpxVersion);
}

QStringList OrvoPSF::workoutsToFile(const QString &folder, const OrvoPSFExportDevice &device)
{
    QStringList files;
    const QVector<OrvoPSFWorkout *> workouts =
        m_workoutFrame ? livingRecords(m_workoutFrame->workouts()) : QVector<OrvoPSFWorkout *>();
    for (OrvoPSFWorkout *workout : workouts) {
        if (!exports(workout->workoutFlag6()))
            continue;
        ZKTrncrs document;
        document.workouts().append(OrvoPSFWorkoutCourse::convert(*workout));
        ZKTrncrsMetadata metadata;
        metadata.name = document.workouts().first().name;
        metadata.desc = kWorkoutDescription;
        metadata.author = kAuthor;
        // As with rides, only workouts whose file was written get flag 6 set.
        metadata.time = OrvoPSFWorkoutCourse::timeText(*workout);
        metadata.sys = device.modelName;
        document.metadata() = metadata;
        const QString name = writeExport<ZKTrnWriter>(document, folder, OrvoPSFNameField::fileNameStem(metadata.name),
                                                      kLastWorkoutCounter, kWorkoutSuffix, kWorkoutFileVersion);
        if (name.isEmpty())
            continue;
        workout->setWorkoutFlag6(true);
        files << name;
    }
    return files;
}

QStringList OrvoPSF::poisToGpx(const QString &folder, const OrvoPSFExportDevice &device)
{
    QStringList files;
    const QVector<OrvoPSFPOI *> pois = m_poiFrame ? livingRecords(m_poiFrame->pois()) : QVector<OrvoPSFPOI *>();
    for (OrvoPSFPOI *poi : pois) {
        if (!exports(poi->poiFlag2()))
            continue;
        const QString poiName = OrvoPSFNameField::exportText(poi->name(), poi->poiFlag0());
        ZKGpxWaypoint waypoint;
        waypoint.lat = coordinateText(poi->latitude());
        waypoint.lon = coordinateText(poi->longitude());
        waypoint.name = poiName;
        ZKGpx2 document;
        document.metadata = poiMetadata(waypoint, device);
        document.waypoints.append(waypoint);
        // The stem is the current time in seconds, so POIs exported in the same second share it
        // and are told apart by the free-name counter.
        const QString stem = QString::number(now() / 1000);
        const QString name = writeExport<ZKGpxWriter>(document, folder, stem, kLastPoiCounter, kGpxSuffix, kGpxVersion);
        if (name.isEmpty())
            continue;
        poi->setPoiFlag2(true);
        files << name;
    }
    return files;
}

const OrvoPSFLap *OrvoPSF::summaryToGpx(ZKGpx2 &document, const OrvoPSFRoute &ride, int mode) const
{
    const OrvoPSFLap *lap = m_routeFrame ? m_routeFrame->lapOf(ride) : nullptr;
    if (!lap)
        return nullptr;
    if (!document.laps)
        document.laps.emplace();
    document.laps->summary = OrvoPSFLapGpx::convert(*lap, mode);
    return lap;
}

// A ride's laps are exported only when all of them are in the lap table, the last entry of
// the table included.
bool OrvoPSF::lapsToGpx(ZKGpx2 &document, const OrvoPSFRoute &ride, int mode) const
{
    if (!m_routeFrame || ride.firstLapOffset() == kOrvoPsfNone || ride.lapCount() == 0)
        return true;
    const QVector<QPointer<OrvoPSFLap>> &laps = m_routeFrame->laps();
    // The byte offset becomes a lap index, and every lap from first to first + lapCount - 1 must
    // exist. A ride with no laps, or laps past the table, adds nothing but still returns true.
    const qsizetype first = qsizetype(ride.firstLapOffset() / OrvoPSFLap::kSize);
    if (first + ride.lapCount() > laps.size())
        return true;
    if (!document.laps)
        document.laps.emplace();
    for (int k = 0; k < ride.lapCount(); ++k) {
        const OrvoPSFLap *lap = laps.at(first + k);
        if (!lap)
            continue;
        ZKGpxLap gpx = OrvoPSFLapGpx::convert(*lap, mode);
        // order is the lap's 1-based position in the ride, so a null lap leaves a gap in the
        // numbering.
        gpx.order = QString::number(k + 1);
        document.laps->append(gpx);
    }
    return true;
}

OrvoPSFWorkout *OrvoPSF::workoutOfRide(quint32 rideOffset) const
{
    return rideLog(m_workoutFrame, rideOffset).first;
}

OrvoPSFWorkoutLog *OrvoPSF::workoutLogOfRide(quint32 rideOffset) const
{
    return rideLog(m_workoutFrame, rideOffset).second;
}

bool OrvoPSF::workoutLogToGpx(ZKGpx2 &document, quint32 rideOffset) const
{
    const auto [workout, log] = rideLog(m_workoutFrame, rideOffset);
    if (!workout || !log)
        return false;
    if (!document.workoutLog)
        document.workoutLog.emplace();
    document.workoutLog->id = QString::number(workout->workoutId());
    document.workoutLog->type = QString::number(workout->workoutType());
    // order also counts null interval logs, so the numbers keep their positions.
    int order = 0;
    for (const OrvoPSFIntervalLog *intervalLog : log->intervalLogs()) {
        ++order;
        if (!intervalLog)
            continue;
        document.workoutLog->appendInterval(
            {QString::number(order), psfTimeText(intervalLog->startTime()), psfTimeText(intervalLog->endTime())});
    }
    return true;
}

void OrvoPSF::workoutToGpx(ZKGpx2 &document) const
{
    if (!document.workoutLog || !m_workoutFrame)
        return;
    bool ok = false;
    // The id is read back from the text workoutLogToGpx wrote. If it is missing or not a number,
    // no course is attached.
    const quint32 id = document.workoutLog->id.toUInt(&ok);
    if (!ok)
        return;
    for (const OrvoPSFWorkout *workout : livingRecords(m_workoutFrame->workouts())) {
        if (workout->workoutId() != id)
            continue;
        auto course = std::make_unique<ZKTrncrs>();
        course->workouts().append(OrvoPSFWorkoutCourse::convert(*workout));
        document.attachTrainingCourse(std::move(course));
        return;
    }
}

bool OrvoPSF::importGpx(const QString &path)
{
    ZKGpx2 document;
    ZKGpxReader reader(document);
    if (!reader.readFile(path) || reader.majorVersion() != kSecondDialect) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << path << "is no GPX file of the second dialect:" << reader.errorString();
        return false;
    }
    // Only the POI share type goes to addPOIs. Every other file, with or without metadata, is
    // taken as a route.
    if (document.metadata && document.metadata->sharetype == kPoiShareType)
        return addPOIs(document);
    return addRoute(document);
}

bool OrvoPSF::importXml(const QString &fileName)
{
    ZKTrncrs document;
    ZKTrncrsReader reader(&document);
    if (!reader.readFile(fileName)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "cannot read the workout file" << fileName;
        return false;
    }
    return addWorkout(document);
}

QByteArray OrvoPSF::storedName(const QString &name, const QString &shortName) const
{
    // With m_flag set, the short name is preferred and stored as a bit font. Otherwise the full
    // name is stored as text.
    if (m_flag)
        return OrvoPSFNameField::stored(shortName.isEmpty() ? name : shortName, true);
    return OrvoPSFNameField::stored(name, false);
}

bool OrvoPSF::addRoute(const ZKGpx2 &document)
{
    // A route needs both its route points and its track list.
    if (!document.route || !document.trackList) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << " OrvoPSF::addRoute rte =" << (document.route ? &*document.route : nullptr)
                                      << " trk =" << (document.trackList ? &*document.trackList : nullptr);
        return false;
    }
    if (!m_routeFrame)
        return false;
    const ZKGpxMetadata metadata = document.metadata.value_or(ZKGpxMetadata());
    auto *route = new OrvoPSFRoute;
    route->setRouteStartTime(kOrvoPsfNone);
    QString shortName = metadata.shtname;
    if (m_flag && metadata.name.isEmpty() && shortName.isEmpty())
        shortName = QLatin1String(OrvoPSFNameField::kNoName);
    route->setName(storedName(metadata.name, shortName));
    route->setRouteFlag1(m_flag);
    route->setIsTrack(false);
    route->setRouteBits2_3(quint8(metadata.deviceText2.toUInt()));
    // The imported route is marked exported, so it is exported again only when m_flag2 is set.
    route->setRouteFlag3(true);
    route->setRouteNibbleLow(quint8(metadata.acttype.toUInt()));
    route->setRouteNibbleHigh(quint8(metadata.acttypeSubtype.toUInt()));
    // deviceText1 is scaled by 100 and truncated to 16 bits: "12" gives 1200.
    route->setValue(quint16(metadata.deviceText1.toUInt() * 100));
    route->setLapOffset(kOrvoPsfNone);
    const QList<ZKGpxTrack> &segments = document.trackList->tracks;
    const QList<ZKGpxRoutePoint> &ends = document.route->points;
    // Segment i runs from route point i to point i+1, and a missing point gives a null end. Three
    // segments with two points give (p0,p1), (p1,null) and (null,null).
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const ZKGpxRoutePoint *start = i < ends.size() ? &ends.at(i) : nullptr;
        const ZKGpxRoutePoint *end = i + 1 < ends.size() ? &ends.at(i + 1) : nullptr;
        // A segment that fails to build is left out, and the route is added anyway.
        addTrackFromPoints(segments.at(i), *route, start, end);
    }
    route->setParent(m_routeFrame);
    m_routeFrame->routes().append(route);
    if (m_routeFrame->header())
        m_routeFrame->header()->setRouteCount(quint16(m_routeFrame->routes().size()));
    return true;
}

bool OrvoPSF::addTrackFromPoints(const ZKGpxTrack &segment, OrvoPSFRoute &route, const ZKGpxRoutePoint *start,
                                 const ZKGpxRoutePoint *end)
{
    // The track id is the clock's milliseconds truncated to 32 bits.
    const quint32 id = quint32(quint64(now()));
    ORVO_TRACE_DEBUG(lcOrvoPsf) << "id =" << id;
    // The point limit is the track area's byte capacity divided by the route point size.
    const qsizetype maxPoints = qsizetype(quint32(layoutWord(TrackCapacity)) / OrvoPSFRoutePoint::kSize);
    OrvoPSFTrack *track = OrvoPSFRouteImport::build(segment, start, end, id, maxPoints);
    if (!track)
        return false;
    track->setParent(&route);
    route.tracks().append(track);
    return true;
}

bool OrvoPSF::addPOIs(const ZKGpx2 &document)
{
    if (document.waypoints.isEmpty() || !m_poiFrame || !m_poiFrame->header())
        return false;
    // Only the first waypoint is imported, and both coordinates must parse.
    const ZKGpxWaypoint &waypoint = document.waypoints.first();
    bool latitudeOk = false;
    bool longitudeOk = false;
    const qint32 latitude = ZKGeoPoint::e6RoundedFromDegreesText(waypoint.lat, &latitudeOk);
    const qint32 longitude = ZKGeoPoint::e6RoundedFromDegreesText(waypoint.lon, &longitudeOk);
    if (!latitudeOk || !longitudeOk) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "the waypoint has no position: lat" << waypoint.lat << "lon" << waypoint.lon;
        return false;
    }
    const ZKGpxMetadata metadata = document.metadata.value_or(ZKGpxMetadata());
    // The constructor parents the POI to the frame.
    auto *poi = new OrvoPSFPOI(m_poiFrame);
    poi->setLongitude(longitude);
    poi->setLatitude(latitude);
    poi->setPoiFlag0(m_flag);
    poi->setPoiFlag1(false);
    poi->setPoiFlag2(true);
    poi->setName(storedName(metadata.name, metadata.shtname));
    m_poiFrame->pois().append(poi);
    m_poiFrame->header()->setPoiCount(quint32(m_poiFrame->pois().size()));
    return true;
}

bool OrvoPSF::addWorkout(const ZKTrncrs &document)
{
    if (!m_workoutFrame)
        return false;
    const ZKTrncrsMetadata metadata = document.metadata().value_or(ZKTrncrsMetadata());
    for (const ZKTrncrsWorkout &course : document.workouts()) {
        auto *workout = new OrvoPSFWorkout(m_workoutFrame);
        workout->setWorkoutTime(workoutTimeOf(course.time));
        // Every workout in the document gets the document's metadata name.
        workout->setName(storedName(metadata.name, metadata.nameShtname));
        workout->setNameIsBitfont(m_flag);
        workout->setWorkoutId(course.id.toUInt());
        workout->setDaily(course.daily.toInt() != 0);
        workout->setActivityType(quint8(course.acttype.toInt()));
        workout->setRepeatCount(quint8(course.repeat.toInt()));
        workout->setWorkoutType(quint8(course.type.toInt()));
        workout->setWorkoutFlag6(true);
        workout->setValue148(kOrvoPsfNone);
        QVector<std::pair<const ZKTrncrsInterval *, OrvoPSFInterval *>> added;
        // Each entry pairs a source interval with the one created for it. Skipped intervals are
        // never targets.
        for (const ZKTrncrsInterval &interval : course.intervals) {
            if (addInterval(interval, *workout))
                added.append({&interval, workout->intervals().last()});
        }
        // A repeat names the id of the interval it goes back to.
        for (const auto &[source, interval] : added) {
            // Named apart from the binding: clang 14 cannot capture a structured binding.
            const QString &gotoText = source->gotoText;
            if (gotoText.isEmpty())
                continue;
            const auto target = std::find_if(added.cbegin(), added.cend(),
                                             [&gotoText](const auto &other) { return other.first->id == gotoText; });
            interval->setRepeatTargetInterval(target == added.cend() ? nullptr : target->second);
        }
        m_workoutFrame->workouts().append(workout);
    }
    // The count is set once, after all workouts have been appended.
    m_workoutFrame->setWorkoutCount(quint16(m_workoutFrame->workouts().size()));
    return true;
}

bool OrvoPSF::addInterval(const ZKTrncrsInterval &interval, OrvoPSFWorkout &workout)
{
    // An interval without both a target and a duration is skipped.
    if (!interval.target || !interval.duration)
        return false;
    auto *added = new OrvoPSFInterval(&workout);
    added->setStepType(quint8(stepTypeFromName(interval.name)));
    added->setFlag3(false);
    added->setTargetType(quint8(interval.target->type.toInt()));
    added->setDurationType(quint8(interval.duration->type.toInt()));
    added->setDurationValue(quint16(interval.duration->value.toInt()));
    // The stored link is cleared here, and addWorkout sets the resolved target pointer afterwards.
    added->setRepeatTarget(kOrvoPsfNone);
    added->setRepeatCount(quint8(interval.gotoRepeat.toInt()));
    added->setTargetLow(quint8(interval.target->low.toInt()));
    added->setTargetHigh(quint8(interval.target->high.toInt()));
    workout.intervals().append(added);
    return true;
}

void OrvoPSF::followRides(const QVector<QPointer<OrvoPSFRoute>> &before)
{
    if (!m_routeFrame || !m_workoutFrame)
        return;
    QHash<quint32, quint32> moved;
    for (qsizetype i = 0; i < before.size(); ++i) {
        const qsizetype now = before.at(i) ? m_routeFrame->routes().indexOf(before.at(i)) : -1;
        // Maps old ride offsets to new ones. From [A,B,C] with B removed, 0 stays 0, 1×size
        // becomes none and 2×size becomes 1×size. Logs naming offsets beyond the old list keep
        // them.
        moved.insert(quint32(i * OrvoPSFRoute::kSize), now < 0 ? kOrvoPsfNone : quint32(now * OrvoPSFRoute::kSize));
    }
    for (const OrvoPSFWorkout *workout : livingRecords(m_workoutFrame->workouts())) {
        for (OrvoPSFWorkoutLog *log : livingRecords(workout->workoutLogs())) {
            if (moved.contains(log->rideOffset()))
                log->setRideOffset(moved.value(log->rideOffset()));
        }
    }
}

bool OrvoPSF::removePOIs(const QList<int> &indices)
{
    if (!m_poiFrame)
        return false;
    removeAt(m_poiFrame->pois(), indices);
    if (m_poiFrame->header())
        m_poiFrame->header()->setPoiCount(quint32(m_poiFrame->pois().size()));
    return true;
}

bool OrvoPSF::removeRoutes(const QList<int> &indices)
{
    if (!m_routeFrame)
        return false;
    // The list is copied before removal, because the removal shifts positions.
    const QVector<QPointer<OrvoPSFRoute>> before = m_routeFrame->routes();
    removeAt(m_routeFrame->routes(), indices);
    followRides(before);
    if (m_routeFrame->header())
        m_routeFrame->header()->setRouteCount(quint16(m_routeFrame->routes().size()));
    return true;
}

bool OrvoPSF::removeWorkouts(const QList<int> &indices)
{
    if (!m_workoutFrame)
        return false;
    removeAt(m_workoutFrame->workouts(), indices);
    m_workoutFrame->setWorkoutCount(quint16(m_workoutFrame->workouts().size()));
    return true;
}

bool OrvoPSF::trimPOIs()
{
    if (!m_poiFrame)
        return false;
    dropDeleted(m_poiFrame->pois());
    // Deleted records are dropped first, so that only living POIs count toward the ten kept.
    if (m_poiFrame->pois().size() <= kPoisKept)
        return false;
    cutAt(m_poiFrame->pois(), kPoisKept);
    if (m_poiFrame->header())
        m_poiFrame->header()->setPoiCount(quint32(kPoisKept));
    return true;
}

// The routes from the first on that the route area and the track area hold together.
qsizetype OrvoPSF::routesThatFit() const
{
    const QVector<OrvoPSFRoute *> routes =
        m_routeFrame ? livingRecords(m_routeFrame->routes()) : QVector<OrvoPSFRoute *>();
    // The count is capped by the route area, and stops before the first route whose tracks
    // overflow the track area. With room for 1000 track bytes and routes needing 400, 500 and 200,
    // the running totals 400, 900 and 1100 give 2.
    const qsizetype keep = std::min(routes.size(), areaCapacity(RouteCapacity, OrvoPSFRoute::kSize));
    qint64 trackBytes = 0;
    for (qsizetype i = 0; i < keep; ++i) {
        trackBytes += OrvoPSFPatchWriter::trackBytes(*routes.at(i));
        if (trackBytes > qint64(quint32(layoutWord(TrackCapacity))))
            return i;
    }
    return keep;
}

// The workouts from the first on that the workout area and the interval area hold together.
qsizetype OrvoPSF::workoutsThatFit() const
{
    const QVector<OrvoPSFWorkout *> workouts =
        m_workoutFrame ? livingRecords(m_workoutFrame->workouts()) : QVector<OrvoPSFWorkout *>();
    const qsizetype keep = std::min(workouts.size(), areaCapacity(WorkoutCapacity, OrvoPSFWorkout::kSize));
    qint64 intervals = 0;
    // The interval area's capacity is counted in interval records.
    const qint64 intervalCapacity = quint32(layoutWord(IntervalCapacity)) / OrvoPSFInterval::kSize;
    for (qsizetype i = 0; i < keep; ++i) {
        intervals += livingRecords(workouts.at(i)->intervals()).size();
        if (intervals > intervalCapacity)
            return i;
    }
    return keep;
}

bool OrvoPSF::fitsDevice() const
{
    // Only living records are counted. Routes and workouts fit only when every one of them is
    // within the prefix that fits.
    const qsizetype pois = m_poiFrame ? livingRecords(m_poiFrame->pois()).size() : 0;
    const qsizetype routes = m_routeFrame ? livingRecords(m_routeFrame->routes()).size() : 0;
    const qsizetype workouts = m_workoutFrame ? livingRecords(m_workoutFrame->workouts()).size() : 0;
    // The POI area itself, not the ten an import trims to: a device may hold more of its own.
    return pois <= areaCapacity(PoiCapacity, OrvoPSFPOI::kSize) && routesThatFit() == routes &&
           workoutsThatFit() == workouts;
}

bool OrvoPSF::dropExcessRoutes()
{
    if (!m_routeFrame)
        return false;
    QVector<QPointer<OrvoPSFRoute>> &routes = m_routeFrame->routes();
    dropDeleted(routes);
    // The copy is taken after dropDeleted, so that its positions match the offsets followRides
    // maps.
    const QVector<QPointer<OrvoPSFRoute>> before = routes;
    const qsizetype keep = routesThatFit();
    const bool cut = keep < routes.size();
    cutAt(routes, keep);
    followRides(before);
    if (m_routeFrame->header())
        m_routeFrame->header()->setRouteCount(quint16(routes.size()));
    // true when at least one route was deleted.
    return cut;
}

bool OrvoPSF::dropExcessWorkouts()
{
    if (!m_workoutFrame)
        return false;
    QVector<QPointer<OrvoPSFWorkout>> &workouts = m_workoutFrame->workouts();
    dropDeleted(workouts);
    // Workouts are not referenced by position, so no offsets need following after the cut.
    const qsizetype keep = workoutsThatFit();
    const bool cut = keep < workouts.size();
    cutAt(workouts, keep);
    m_workoutFrame->setWorkoutCount(quint16(workouts.size()));
    return cut;
}
