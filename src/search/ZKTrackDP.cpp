/*
 * Turns one ride, found by its key, into GPX: its summary row from the device database, its GPS
 * log of positions and its training log of sensor samples. open() reads the summary, then makes
 * one pass over each binary log to learn the counts, the first and last positions, the bounds, the
 * start date and whether any sample exists, and keeps only the two paths. Every writer and map
 * method later reopens and rescans those paths through the same scan routines, so it sees the same
 * points. The version rules and time base taken from the GPS header and StartTime are shared by
 * both scans. The index-based map methods use a list of points that is built once per open and
 * cached.
 */
#include "search/ZKTrackDP.h"

#include "env/OrvoTimeText.h"
#include "env/ZKLogger.h"
#include "search/ZKDeviceDB.h"
#include "util/ZKBinaryLogReader.h"
#include "util/ZKGeoPoint.h"
#include "util/ZKGpxWriter.h"
#include "util/ZKTraceLog.h"
#include "util/ZKXmlFileCopy.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QXmlStreamWriter>

#include <array>
#include <optional>

namespace {

// With thinning, a position this close to the previous kept one (latitude plus longitude
// difference, micro-degrees) adds nothing to the track.
constexpr qint64 kThinningE6 = 500;
// Times count from the ride's StartTime from this log version on.
const QString kRelativeTimeVersion = QStringLiteral("0.2.1.4");
// The header carries the device version from this log version on.
const QString kHeaderDeviceVersion = QStringLiteral("0.2.1.7");
// Speeds are metres per minute from this log version on.
const QString kSpeedPerMinuteVersion = QStringLiteral("0.2.1.2");
// Elevations are tenths of a metre in logs above this version.
const QString kElevationTenthsAbove = QStringLiteral("0.2.1.2");
// Power values are meaningful in logs above this version.
const QString kPowerAbove = QStringLiteral("0.2.1.4");
// Written as the breaktype text wherever a track segment or a sensor-log segment ends at a break.
const QString kBreakType = QStringLiteral("2");
const QString kShareType = QStringLiteral("2");

// The summary columns requested from the database for the ride. summaryMap counts the row as
// complete only when one value comes back for each name here.
const QStringList kSummaryColumns = {
    QStringLiteral("Title"),        QStringLiteral("Abstract"),    QStringLiteral("CreateTime"),
    QStringLiteral("Author"),       QStringLiteral("LDLat"),       QStringLiteral("LDLon"),
    QStringLiteral("RTLat"),        QStringLiteral("RTLon"),       QStringLiteral("StartCountry"),
    QStringLiteral("EndCountry"),   QStringLiteral("StartPlace"),  QStringLiteral("EndPlace"),
    QStringLiteral("ActivityType"), QStringLiteral("RouteType"),   QStringLiteral("StartTime"),
    QStringLiteral("EndTime"),      QStringLiteral("TotalLength"),
};

// Seconds since 1970 of a database value: an unsigned 32-bit number as the devices store it.
// NULL and anything else are none, so that no later sum with a record time can overflow.
std::optional<qint64> secondsOf(const QVariant &value)
{
    // Example: "1700000000" gives that count; "4294967296" does not fit 32 bits and "12.5" is not
    // a whole number, so both give none.
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const quint32 seconds = value.toString().toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return qint64(seconds);
}

QString utcText(qint64 seconds)
{
    return psfTimeText(std::time_t(seconds));
}

QDate utcDate(qint64 seconds)
{
    // The day is taken in UTC, so samples are filtered by UTC day boundaries and not local ones.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).date();
}

void writeTextIfSet(QXmlStreamWriter &writer, const QString &element, const QString &text)
{
    if (!text.isEmpty())
        writer.writeTextElement(element, text);
}

void writePosition(QXmlStreamWriter &writer, const ZKGpsLogRecord &record)
{
    writer.writeAttribute(QStringLiteral("lat"), ZKGeoPoint::degreesTextFromE6(record.lat));
    writer.writeAttribute(QStringLiteral("lon"), ZKGeoPoint::degreesTextFromE6(record.lon));
}

// Opens a log and tells a file that does not open from a header that does not read.
bool openLog(ZKBinaryLogReader &reader, const QString &path, const QString &openFailure)
{
    if (reader.open(path))
        return true;
    QFile file(path);
    // openFailure is a format text whose %s takes the path; the plain QFile open reports missing
    // or unreadable files under it.
    if (!file.open(QIODevice::ReadOnly))
        ZK_LOG_ERROR(openFailure, path);
    else
        ZK_LOG_ERROR(QStringLiteral("error read %s header"), path);
    return false;
}

bool isVersionAbove(const ZKTraceLogHeader &header, const QString &version)
{
    return header.isVersionAtLeast(version) && header.versionText() != version;
}

// A position as the writer writes it: micro-degrees as degrees with six decimals.
void insertPosition(ZKGpxKeyMap &map, const QString &prefix, const ZKGpsLogRecord &record)
{
    map.insert(prefix + QStringLiteral("_lat"), ZKGeoPoint::degreesTextFromE6(record.lat));
    map.insert(prefix + QStringLiteral("_lon"), ZKGeoPoint::degreesTextFromE6(record.lon));
}

void insertIfSet(ZKGpxKeyMap &map, const QString &key, const QString &text)
{
    if (!text.isEmpty())
        map.insert(key, text);
}

// Training logs of 0.2.0.0 and 0.2.1.0 are refused; 0.2.1.1, 0.2.2.0 and later are read.
bool isReadableTrainLog(const ZKTraceLogHeader &header)
{
    const std::array<quint8, 4> &v = header.version;
    return v[0] > 0 || v[1] > 2 || v[2] > 1 || v[3] > 0;
}

} // namespace

// The order matters: the summary must come first because setTimeBase reads StartTime from it, and
// the GPS log must come before the training log because it sets the time base and the start date
// that filter the samples.
bool ZKTrackDP::open(qint64 key, bool thin)
{
    m_key = key;
    // The result is not checked: an incomplete summary still lets both logs be read, and the
    // metadata writers then leave out their summary parts.
    summaryMap(key);
    QDate startDate;
    if (!readGpsLog(ZKTraceLog::gpsLogPath(key), thin, startDate))
        return false;
    // When the training log fails, open fails even though the GPS data has been read;
    // m_hasSensorPoints then stays false.
    return readTrainLog(ZKTraceLog::trainLogPath(key), startDate);
}

bool ZKTrackDP::summaryMap(qint64 key)
{
    m_summary.clear();
    ZKDeviceDB::selectTraceLogById(key, 0, kSummaryColumns, m_summary);
    // True only when the database returned one value for each requested column.
    return m_summary.size() == kSummaryColumns.size();
}

// Version texts are compared part by part, which costs too much to repeat for every record.
void ZKTrackDP::setLogRules()
{
    m_logVersion = m_gpsHeader.versionText();
    m_rules.relativeTimes = m_gpsHeader.isVersionAtLeast(kRelativeTimeVersion);
    m_rules.headerDeviceVersion = m_gpsHeader.isVersionAtLeast(kHeaderDeviceVersion);
    m_rules.speedPerMinute = m_gpsHeader.isVersionAtLeast(kSpeedPerMinuteVersion);
    m_rules.elevationTenths = isVersionAbove(m_gpsHeader, kElevationTenthsAbove);
    m_rules.power = isVersionAbove(m_gpsHeader, kPowerAbove);
}

void ZKTrackDP::setTimeBase()
{
    // Reset first, so that a log older than the relative-time version does not keep the time base
    // of the ride opened before it; its record times are then used as seconds since 1970.
    m_timeBase = 0;
    if (!m_rules.relativeTimes)
        return;
    // Without a usable StartTime the times stay as the log has them.
    const std::optional<qint64> start = secondsOf(m_summary.value(StartTime));
    if (start)
        m_timeBase = *start;
}

bool ZKTrackDP::isWithinBound(const QString &path) const
{
    // This check runs after openLog, so a missing file has already failed and never reaches it
    // with a size of zero.
    const qint64 size = QFileInfo(path).size();
    if (size <= m_maxLogSize)
        return true;
    ZK_LOG_ERROR(QStringLiteral("%s refused: %d bytes, more than a device writes"), path, size);
    return false;
}

bool ZKTrackDP::readGpsLog(const QString &path, bool thin, QDate &startDate)
{
    // Cleared before anything can fail, so a failed read leaves no path; scanGpsLog then refuses
    // to scan and no stale cached points are served.
    m_gpsPath.clear();
    m_keyView.reset();
    m_trackPointCount = 0;
    ZKBinaryLogReader reader;
    if (!openLog(reader, path, QStringLiteral("fail open gps log file %s")) || !isWithinBound(path))
        return false;
    // The header has to be stored before setLogRules reads it, and the rules have to be set before
    // setTimeBase tests relativeTimes.
    m_gpsHeader = reader.header();
    // Kept for the later rescans: they must thin exactly as this pass does, or the indexes that
    // trackPointMap bounds by m_trackPointCount would not match the cached track list.
    m_thin = thin;
    setLogRules();
    setTimeBase();
    // This first pass only counts the points and takes the bounds; planned records are ignored
    // here.
    scanGpsRecords(
        reader, [this](const TrackPoint &point) { countTrackPoint(point); }, [](const ZKGpsLogRecord &) {});
    m_gpsPath = path;
    // With no kept position, startDate stays invalid and scanTrainRecords then keeps every sample.
    if (m_trackPointCount > 0)
        startDate = utcDate(m_firstTrackPoint.time);
    return true;
}

void ZKTrackDP::scanGpsRecords(ZKBinaryLogReader &reader, const TrackVisitor &track,
                               const PlannedVisitor &planned) const
{
    // The last kept position waits for the records after it: a marker may end its segment.
    std::optional<TrackPoint> previous;
    ZKGpsLogRecord record;
    while (reader.readGpsRecord(record)) {
        if (record.isMarker()) {
            // Markers before the first position have nothing to break.
            if (previous && record.isSegmentBreak())
                previous->breakAfter = true;
            continue;
        }
        // The first position starts the track even when it is marked as planned.
        if (previous && record.isPlanned()) {
            planned(record);
            continue;
        }
        if (previous) {
            const ZKGpsLogRecord &kept = previous->record;
            // Example with thinning on: kept at lat 1000000, lon 2000000, next at 1000300, 2000150
            // gives 300 + 150 = 450, which is no more than 500, so it is skipped. The distance is
            // still measured from the same kept point, so small steps cannot creep past the limit
            // one by one.
            const qint64 moved = qAbs(qint64(record.lat) - kept.lat) + qAbs(qint64(record.lon) - kept.lon);
            if (m_thin && moved <= kThinningE6)
                continue;
            // A point is emitted only after the next kept one is known, so any break marker that
            // came between them has already set its breakAfter flag.
            track(*previous);
        }
        // Record times are offsets from m_timeBase, or absolute seconds when the base is 0.
        previous = TrackPoint{record, m_timeBase + record.time, false};
    }
    // The last kept point is flushed here, carrying any break marker that followed it.
    if (previous)
        track(*previous);
}

bool ZKTrackDP::scanGpsLog(const TrackVisitor &track, const PlannedVisitor &planned) const
{
    // Each scan opens its own reader, so scans can repeat and each one starts at the first record.
    ZKBinaryLogReader reader;
    if (m_gpsPath.isEmpty() || !openLog(reader, m_gpsPath, QStringLiteral("fail open gps log file %s")))
        return false;
    scanGpsRecords(reader, track, planned);
    return true;
}

void ZKTrackDP::countTrackPoint(const TrackPoint &point)
{
    const ZKGpsLogRecord &record = point.record;
    // The first point starts the bounds; after that they only widen. Example: latitudes 5, 3 and 8
    // (micro-degrees) leave min 3 and max 8.
    if (m_trackPointCount == 0) {
        m_firstTrackPoint = point;
        m_minLat = m_maxLat = record.lat;
        m_minLon = m_maxLon = record.lon;
    } else {
        m_minLat = qMin(m_minLat, record.lat);
        m_maxLat = qMax(m_maxLat, record.lat);
        m_minLon = qMin(m_minLon, record.lon);
        m_maxLon = qMax(m_maxLon, record.lon);
    }
    m_lastTrackPoint = point;
    ++m_trackPointCount;
}

bool ZKTrackDP::readTrainLog(const QString &path, const QDate &startDate)
{
    m_trainPath.clear();
    // Reset here as well, because the cached sensor list belongs to the training log that was read
    // before.
    m_keyView.reset();
    m_hasSensorPoints = false;
    ZKBinaryLogReader reader;
    if (!openLog(reader, path, QStringLiteral("fail open %s")))
        return false;
    // A refused version or an oversized file makes open fail, and m_trainPath stays empty, so
    // later sensor scans return nothing.
    if (!isReadableTrainLog(reader.header()) || !isWithinBound(path))
        return false;
    // Set before the scan, because scanTrainRecords reads m_startDate.
    m_startDate = startDate;
    // This pass only notes whether any sample is left after the date filter.
    scanTrainRecords(reader, [this](const SensorPoint &) { m_hasSensorPoints = true; });
    m_trainPath = path;
    return true;
}

void ZKTrackDP::scanTrainRecords(ZKBinaryLogReader &reader, const SensorVisitor &sample) const
{
    // Samples of the day before the ride started belong to no position of it.
    bool searching = m_startDate.isValid();
    std::optional<SensorPoint> previous;
    ZKTrainLogRecord record;
    while (reader.readTrainRecord(record)) {
        // Computed before the marker test, but markers never use it.
        const qint64 time = m_timeBase + record.time;
        if (record.isMarker()) {
            // Markers before the first kept sample, including those among the skipped earlier-day
            // samples, are dropped because there is no sample yet to flag.
            if (previous && record.isSegmentBreak())
                previous->breakAfter = true;
            continue;
        }
        if (searching && utcDate(time) < m_startDate)
            continue;
        searching = false;
        if (previous)
            sample(*previous);
        previous = SensorPoint{record, time, false};
    }
    if (previous)
        sample(*previous);
}

bool ZKTrackDP::scanTrainLog(const SensorVisitor &sample) const
{
    ZKBinaryLogReader reader;
    if (m_trainPath.isEmpty() || !openLog(reader, m_trainPath, QStringLiteral("fail open %s")))
        return false;
    scanTrainRecords(reader, sample);
    return true;
}

QList<ZKTrackDP::TrackPoint> ZKTrackDP::trackPoints() const
{
    QList<TrackPoint> points;
    // Rescans the GPS log on every call and gives an empty list when no GPS log has been read.
    scanGpsLog([&points](const TrackPoint &point) { points.append(point); }, [](const ZKGpsLogRecord &) {});
    return points;
}

QList<ZKGpsLogRecord> ZKTrackDP::plannedPoints() const
{
    QList<ZKGpsLogRecord> points;
    scanGpsLog([](const TrackPoint &) {}, [&points](const ZKGpsLogRecord &record) { points.append(record); });
    return points;
}

QList<ZKTrackDP::SensorPoint> ZKTrackDP::sensorPoints() const
{
    QList<SensorPoint> points;
    scanTrainLog([&points](const SensorPoint &point) { points.append(point); });
    return points;
}

const ZKTrackDP::KeyViewPoints &ZKTrackDP::keyViewPoints() const
{
    // Built on first use after each open and then reused: it costs three full rescans, and
    // readGpsLog and readTrainLog reset it. Assigning to the cache in a const method requires
    // m_keyView to be mutable.
    if (!m_keyView) {
        KeyViewPoints points;
        points.track = trackPoints();
        points.planned = plannedPoints();
        points.sensor = sensorPoints();
        m_keyView = std::move(points);
    }
    return *m_keyView;
}

QString ZKTrackDP::summaryText(SummaryColumn column) const
{
    // A column that has no value gives an empty text, which the callers treat as not set.
    return ZKGpxWriter::xmlText(m_summary.value(column).toString());
}

void ZKTrackDP::writeMetadata(QXmlStreamWriter &writer)
{
    // With an incomplete summary the whole metadata element is left out, bounds included.
    if (m_summary.size() < SummaryColumnCount)
        return;
    // The children are written in the order that the GPX 1.1 schema requires for metadata: name,
    // desc, author, time, bounds, extensions.
    writer.writeStartElement(QStringLiteral("metadata"));
    writeTextIfSet(writer, QStringLiteral("name"), summaryText(Title));
    writeTextIfSet(writer, QStringLiteral("desc"), summaryText(Abstract));
    if (!summaryText(Author).isEmpty()) {
        writer.writeStartElement(QStringLiteral("author"));
        writer.writeTextElement(QStringLiteral("name"), summaryText(Author));
        writer.writeEndElement();
    }
    if (const std::optional<qint64> start = secondsOf(m_summary.value(StartTime)))
        writer.writeTextElement(QStringLiteral("time"), utcText(*start));
    // A ride without positions has no bounds to give.
    if (m_trackPointCount > 0) {
        // The attributes that follow attach to this empty element, because QXmlStreamWriter adds
        // attributes to the element most recently started.
        writer.writeEmptyElement(QStringLiteral("bounds"));
        writer.writeAttribute(QStringLiteral("minlat"), ZKGeoPoint::degreesTextFromE6(m_minLat));
        writer.writeAttribute(QStringLiteral("minlon"), ZKGeoPoint::degreesTextFromE6(m_minLon));
        writer.writeAttribute(QStringLiteral("maxlat"), ZKGeoPoint::degreesTextFromE6(m_maxLat));
        writer.writeAttribute(QStringLiteral("maxlon"), ZKGeoPoint::degreesTextFromE6(m_maxLon));
    }
    writeMetadataExtensions(writer);
    writer.writeEndElement();
}

void ZKTrackDP::writeMetadataExtensions(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("extensions"));
    // Copies this ride's user XML file into the extensions, ahead of the system version.
    copyUsrXml(writer);
    writeSysVersion(writer);
    writer.writeTextElement(QStringLiteral("sharetype"), kShareType);
    writeTextIfSet(writer, QStringLiteral("sctry"), summaryText(StartCountry));
    writeTextIfSet(writer, QStringLiteral("ectry"), summaryText(EndCountry));
    writeTextIfSet(writer, QStringLiteral("splace"), summaryText(StartPlace));
    writeTextIfSet(writer, QStringLiteral("eplace"), summaryText(EndPlace));
    if (!summaryText(ActivityType).isEmpty()) {
        writer.writeStartElement(QStringLiteral("acttype"));
        writer.writeAttribute(QStringLiteral("subtype"), QStringLiteral("1"));
        writer.writeCharacters(summaryText(ActivityType));
        writer.writeEndElement();
    }
    writeSummaryTimes(writer);
    writeTextIfSet(writer, QStringLiteral("trvDist"), summaryText(TotalLength));
    writer.writeEndElement();
}

// The device that recorded the ride: from the header when the log carries it, with the
// program part ("Orvo...") of the current device version text.
QString ZKTrackDP::sysVersionText() const
{
    const QString current = ZKTraceLog::deviceVersion();
    // Logs older than the header-device version carry no device version, so the current device
    // version text is used as it is.
    if (!m_rules.headerDeviceVersion)
        return current;
    QString version = QString::fromLatin1(m_gpsHeader.deviceVersion);
    const QStringList parts = current.split(QLatin1Char(' '));
    // Example: with a header device version H and a current text "D Orvo2", the result is "H
    // Orvo2". If the current text has one part or three parts, the result is H alone.
    if (parts.size() == 2 && parts.last().startsWith(QLatin1String("Orvo")))
        version += QLatin1Char(' ') + parts.last();
    return version;
}

void ZKTrackDP::writeSysVersion(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("sys"));
    writer.writeAttribute(QStringLiteral("version"), sysVersionText());
    writer.writeCharacters(ZKTraceLog::modelName());
    writer.writeStartElement(QStringLiteral("apps"));
    writer.writeEmptyElement(QStringLiteral("app"));
    writer.writeAttribute(QStringLiteral("name"), QStringLiteral("log"));
    writer.writeAttribute(QStringLiteral("version"), logVersion());
    writer.writeEndElement();
    writer.writeEndElement();
}

void ZKTrackDP::writeSummaryTimes(QXmlStreamWriter &writer) const
{
    const std::optional<qint64> start = secondsOf(m_summary.value(StartTime));
    const std::optional<qint64> end = secondsOf(m_summary.value(EndTime));
    if (start)
        writer.writeTextElement(QStringLiteral("stime"), utcText(*start));
    if (end)
        writer.writeTextElement(QStringLiteral("etime"), utcText(*end));
    if (start && end)
        writer.writeTextElement(QStringLiteral("trvTime"), QString::number((*end - *start) / 60));
}

void ZKTrackDP::writeRoute(QXmlStreamWriter &writer)
{
    // A route needs two distinct kept points, its first and its last, matching hasRoute.
    if (m_trackPointCount < 2)
        return;
    writer.writeStartElement(QStringLiteral("rte"));
    writer.writeTextElement(QStringLiteral("number"), QStringLiteral("2"));
    for (const TrackPoint *point : {&m_firstTrackPoint, &m_lastTrackPoint}) {
        writer.writeEmptyElement(QStringLiteral("rtept"));
        writePosition(writer, point->record);
    }
    writer.writeEndElement();
}

void ZKTrackDP::writeTracks(QXmlStreamWriter &writer)
{
    if (m_trackPointCount < 2)
        return;
    writer.writeStartElement(QStringLiteral("trk"));
    // A segment that a break closed is opened again only when a point follows.
    bool segmentOpen = false;
    // Example with points A, B (a break after it) and C: A opens a trkseg; B is written, then a
    // breaktype extension, and the segment is closed; C opens a new trkseg, which the code after
    // the scan closes. A break after the last point leaves nothing open, so no empty trkseg is
    // written.
    const auto writePoint = [&](const TrackPoint &point) {
        if (!segmentOpen)
            writer.writeStartElement(QStringLiteral("trkseg"));
        writeTrackPoint(writer, point);
        segmentOpen = !point.breakAfter;
        if (!point.breakAfter)
            return;
        // The break extension goes inside the segment after its last trkpt; the two end-element
        // calls close the extensions and then the trkseg.
        writer.writeStartElement(QStringLiteral("extensions"));
        writer.writeTextElement(QStringLiteral("breaktype"), kBreakType);
        writer.writeEndElement();
        writer.writeEndElement();
    };
    // Rescans the GPS log with the same thinning and time base as the first pass, so the segments
    // hold the counted points.
    scanGpsLog(writePoint, [](const ZKGpsLogRecord &) {});
    if (segmentOpen)
        writer.writeEndElement();
    writer.writeEndElement();
}

void ZKTrackDP::writeTrackPoint(QXmlStreamWriter &writer, const TrackPoint &point) const
{
    writer.writeStartElement(QStringLiteral("trkpt"));
    writePosition(writer, point.record);
    // Empty markers are no values: a point without them has no such element.
    if (point.record.ele != kZKEmptyI16)
        writer.writeTextElement(QStringLiteral("ele"), QString::number(point.record.ele / 10.0, 'f', 1));
    writer.writeTextElement(QStringLiteral("time"), utcText(point.time));
    if (point.record.magvar != kZKEmptyI16)
        writer.writeTextElement(QStringLiteral("magvar"), QString::number(point.record.magvar));
    writer.writeEndElement();
}

void ZKTrackDP::writeWaypoints(QXmlStreamWriter &)
{}

void ZKTrackDP::writeExtensions(QXmlStreamWriter &writer)
{
    // With no sensor samples, the workout, statistics and plan XML files are not copied either.
    if (!m_hasSensorPoints)
        return;
    writer.writeStartElement(QStringLiteral("extensions"));
    writeSensorLog(writer);
    copyWrkXml(writer);
    copyStaXml(writer);
    copyPlnXml(writer);
    writer.writeEndElement();
}

void ZKTrackDP::writeSensorLog(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("ssrlog"));
    // A segment that a break closed is opened again only when a sample follows.
    bool segmentOpen = false;
    // Uses the same segment logic as writeTracks, but the breaktype element is a direct child of
    // the logseg, written after its last logpt.
    scanTrainLog([&](const SensorPoint &sample) {
        if (!segmentOpen)
            writer.writeStartElement(QStringLiteral("logseg"));
        writeSample(writer, sample);
        segmentOpen = !sample.breakAfter;
        if (!sample.breakAfter)
            return;
        writer.writeTextElement(QStringLiteral("breaktype"), kBreakType);
        writer.writeEndElement();
    });
    if (segmentOpen)
        writer.writeEndElement();
    writer.writeEndElement();
}

void ZKTrackDP::writeSample(QXmlStreamWriter &writer, const SensorPoint &sample) const
{
    const ZKTrainLogRecord &r = sample.record;
    writer.writeStartElement(QStringLiteral("logpt"));
    writer.writeAttribute(QStringLiteral("time"), utcText(sample.time));
    if (r.hrm != kZKEmptyU8)
        writer.writeTextElement(QStringLiteral("hrm"), QString::number(r.hrm));
    if (r.cad != kZKEmptyU8)
        writer.writeTextElement(QStringLiteral("cad"), QString::number(r.cad));
    // The wheel speed is used when set, and the GPS speed otherwise; the speed is left out when
    // both are empty.
    const quint16 speed = r.spd != kZKEmptyU16 ? r.spd : r.gpsSpeed;
    if (speed != kZKEmptyU16)
        writer.writeTextElement(QStringLiteral("spd"), speedText(speed));
    if (r.tmp != kZKEmptyI16)
        writer.writeTextElement(QStringLiteral("tmp"), QString::number(r.tmp));
    if (r.pwr != kZKEmptyU16)
        writer.writeTextElement(QStringLiteral("pwr"), QString::number(r.pwr));
    if (r.brm != kZKEmptyI32)
        writer.writeTextElement(QStringLiteral("brm"), QString::number(r.brm / 100.0, 'f', 2));
    writer.writeEndElement();
}

// km/h with one decimal: older logs hold km/h already, newer ones metres per minute.
QString ZKTrackDP::speedText(quint16 speed) const
{
    // Example: 250 metres per minute gives 250 * 60 / 1000 = 15.0; an older log's 25 gives 25.0.
    const double kmh = m_rules.speedPerMinute ? speed * 60.0 / 1000.0 : speed;
    return QString::number(kmh, 'f', 1);
}

QString ZKTrackDP::elevationText(qint16 ele) const
{
    // Example: 1234 gives "123.4" in a tenths log and "1234" in an older one.
    return m_rules.elevationTenths ? QString::number(ele / 10.0, 'f', 1) : QString::number(ele);
}

ZKGpxKeyMap ZKTrackDP::routeSummaryMap() const
{
    ZKGpxKeyMap map;
    // Needs at least three values: name, travel time and distance, in that order.
    if (m_routeSummary.size() <= 2)
        return map;
    map.insert(QStringLiteral("name"), m_routeSummary.at(0).toString());
    map.insert(QStringLiteral("trvtime"), m_routeSummary.at(1).toString());
    map.insert(QStringLiteral("trvdist"), m_routeSummary.at(2).toString());
    return map;
}

ZKGpxKeyMap ZKTrackDP::metadataMap() const
{
    ZKGpxKeyMap map;
    // Holds the same content as writeMetadata and its extensions, as flat keys; it is empty when
    // the summary is incomplete.
    if (m_summary.size() < SummaryColumnCount)
        return map;
    insertIfSet(map, QStringLiteral("name"), summaryText(Title));
    insertIfSet(map, QStringLiteral("desc"), summaryText(Abstract));
    insertIfSet(map, QStringLiteral("author_name"), summaryText(Author));
    const std::optional<qint64> start = secondsOf(m_summary.value(StartTime));
    const std::optional<qint64> end = secondsOf(m_summary.value(EndTime));
    if (start) {
        map.insert(QStringLiteral("time"), utcText(*start));
        map.insert(QStringLiteral("stime"), utcText(*start));
    }
    if (end)
        map.insert(QStringLiteral("etime"), utcText(*end));
    if (start && end)
        map.insert(QStringLiteral("trvtime"), QString::number((*end - *start) / 60));
    if (m_trackPointCount > 0) {
        map.insert(QStringLiteral("bounds_minlat"), ZKGeoPoint::degreesTextFromE6(m_minLat));
        map.insert(QStringLiteral("bounds_minlon"), ZKGeoPoint::degreesTextFromE6(m_minLon));
        map.insert(QStringLiteral("bounds_maxlat"), ZKGeoPoint::degreesTextFromE6(m_maxLat));
        map.insert(QStringLiteral("bounds_maxlon"), ZKGeoPoint::degreesTextFromE6(m_maxLon));
    }
    insertIfSet(map, QStringLiteral("sys"), ZKTraceLog::modelName());
    map.insert(QStringLiteral("sys_version"), sysVersionText());
    map.insert(QStringLiteral("app_name"), QStringLiteral("log"));
    // Read directly from the GPS header text, so it is empty until a GPS log has been read.
    map.insert(QStringLiteral("app_version"), m_logVersion);
    map.insert(QStringLiteral("sharetype"), kShareType);
    insertIfSet(map, QStringLiteral("sctry"), summaryText(StartCountry));
    insertIfSet(map, QStringLiteral("ectry"), summaryText(EndCountry));
    insertIfSet(map, QStringLiteral("splace"), summaryText(StartPlace));
    insertIfSet(map, QStringLiteral("eplace"), summaryText(EndPlace));
    if (!summaryText(ActivityType).isEmpty()) {
        map.insert(QStringLiteral("acttype_subtype"), QStringLiteral("1"));
        map.insert(QStringLiteral("acttype"), summaryText(ActivityType));
    }
    insertIfSet(map, QStringLiteral("trvdist"), summaryText(TotalLength));
    return map;
}

bool ZKTrackDP::hasRoute() const
{
    return m_trackPointCount > 1;
}

ZKGpxKeyMap ZKTrackDP::routeMap(int route) const
{
    if (route != 0)
        return {};
    // The only route is number 0; any other number gives an empty map.
    return {{QStringLiteral("number"), QString::number(routePointCount(route))}};
}

int ZKTrackDP::routePointCount(int route) const
{
    if (route != 0)
        return 0;
    const QList<ZKGpsLogRecord> &planned = keyViewPoints().planned;
    // The planned records form the route when there are any. Otherwise the route is the track's
    // two ends, as in writeRoute.
    return planned.isEmpty() ? 2 : int(planned.size());
}

ZKGpxKeyMap ZKTrackDP::routePointMap(int route, int point) const
{
    ZKGpxKeyMap map;
    // The first call may rescan both logs to build the cached lists.
    if (point < 0 || point >= routePointCount(route))
        return map;
    const QList<ZKGpsLogRecord> &planned = keyViewPoints().planned;
    if (!planned.isEmpty()) {
        insertPosition(map, QStringLiteral("rtept"), planned.at(point));
        return map;
    }
    if (m_trackPointCount == 0)
        return map;
    // Without planned records only indexes 0 and 1 get here: 0 is the first kept point and 1 is
    // the last.
    insertPosition(map, QStringLiteral("rtept"), point == 0 ? m_firstTrackPoint.record : m_lastTrackPoint.record);
    return map;
}

bool ZKTrackDP::hasTracks() const
{
    return m_trackPointCount > 0;
}

int ZKTrackDP::trackPointCount(int track) const
{
    // The bound comes from the first pass and the data from the cached rescan; they agree because
    // both passes thin the same way.
    return track == 0 ? int(m_trackPointCount) : 0;
}

ZKGpxKeyMap ZKTrackDP::trackPointMap(int track, int point) const
{
    ZKGpxKeyMap map;
    if (point < 0 || point >= trackPointCount(track))
        return map;
    const TrackPoint &p = keyViewPoints().track.at(point);
    insertPosition(map, QStringLiteral("trkpt"), p.record);
    if (p.record.ele != kZKEmptyI16)
        map.insert(QStringLiteral("ele"), elevationText(p.record.ele));
    map.insert(QStringLiteral("time"), utcText(p.time));
    if (p.record.magvar != kZKEmptyI16)
        map.insert(QStringLiteral("magvar"), QString::number(p.record.magvar));
    // The GPS speed is metres per minute in every log version.
    if (p.record.speed != kZKEmptyU16)
        map.insert(QStringLiteral("speed"), QString::number(p.record.speed * 60.0 / 1000.0, 'f', 1));
    return map;
}

ZKGpxKeyMap ZKTrackDP::waypointMap(int) const
{
    return {};
}

bool ZKTrackDP::hasLog() const
{
    return m_hasSensorPoints;
}

int ZKTrackDP::logPointCount() const
{
    // With no samples, the count is 0 and the cached lists are not built.
    return m_hasSensorPoints ? int(keyViewPoints().sensor.size()) : 0;
}

ZKGpxKeyMap ZKTrackDP::logPointMap(int point) const
{
    ZKGpxKeyMap map;
    if (point < 0 || point >= logPointCount())
        return map;
    const SensorPoint &sample = keyViewPoints().sensor.at(point);
    const ZKTrainLogRecord &r = sample.record;
    map.insert(QStringLiteral("logpt_time"), utcText(sample.time));
    if (r.hrm != kZKEmptyU8)
        map.insert(QStringLiteral("hrm"), QString::number(r.hrm));
    if (r.cad != kZKEmptyU8)
        map.insert(QStringLiteral("cad"), QString::number(r.cad));
    const quint16 speed = r.spd != kZKEmptyU16 ? r.spd : r.gpsSpeed;
    if (speed != kZKEmptyU16)
        map.insert(QStringLiteral("spd"), speedText(speed));
    if (r.tmp != kZKEmptyI16)
        map.insert(QStringLiteral("tmp"), QString::number(r.tmp));
    // Power is given only for logs above the power version.
    if (m_rules.power && r.pwr != kZKEmptyU16)
        map.insert(QStringLiteral("pwr"), QString::number(r.pwr));
    if (r.brm != kZKEmptyI32)
        map.insert(QStringLiteral("brm"), QString::number(r.brm / 100.0, 'f', 2));
    // Here 0, not an empty marker, means no value.
    if (r.pdm != 0)
        map.insert(QStringLiteral("pdm"), QString::number(r.pdm));
    if (r.gpsSpeed != kZKEmptyU16)
        map.insert(QStringLiteral("gps"), speedText(r.gpsSpeed));
    return map;
}

void ZKTrackDP::copyUsrXml(QXmlStreamWriter &writer) const
{
    // Each copy method takes its file path from the ride key that open stored, so it must follow
    // open.
    zkCopyXmlFile(writer, ZKTraceLog::usrXmlPath(m_key));
}

void ZKTrackDP::copyWrkXml(QXmlStreamWriter &writer) const
{
    zkCopyXmlFile(writer, ZKTraceLog::wrkXmlPath(m_key));
}

void ZKTrackDP::copyStaXml(QXmlStreamWriter &writer) const
{
    zkCopyXmlFile(writer, ZKTraceLog::staXmlPath(m_key));
}

void ZKTrackDP::copyPlnXml(QXmlStreamWriter &writer) const
{
    zkCopyXmlFile(writer, ZKTraceLog::plnXmlPath(m_key));
}
