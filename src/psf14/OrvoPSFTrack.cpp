/*
 * Reads and writes a track or route record: a header (start time, start and end coordinates,
 * altitudes, a five-bit flag set, seconds per tick, a next-track link, a point count and a
 * first-sensor-log link) followed by 6-byte points. For a track, points are kept as plain values
 * and become OrvoPSFTrackPoint objects only when trackPoints() is first called. For a route,
 * OrvoPSFRoutePoint objects are built at once. A track also loads its chain of sensor logs from
 * the frame it is given. writeTrack patches the record back into an image and sets the next-track
 * link from where the record ends.
 */
#include "psf14/OrvoPSFTrack.h"

#include "env/OrvoByteWriter.h"
#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"
#include "psf/OrvoPSFNone.h"
#include "psf14/OrvoPSFRoutePoint.h"
#include "psf14/OrvoPSFSensorLog.h"
#include "psf14/OrvoPSFSensorLogFrame.h"
#include "psf14/OrvoPSFTrackPoint.h"

#include <algorithm>

namespace {

// Any stored count of 0xFFFE or above is taken as zero points by effectivePointCount.
constexpr quint32 kFirstUncountedPointCount = 0xFFFE;
constexpr int kFlagCount = 5;
constexpr quint8 kFlagMask = 0x1F;
// The link words start after the 26 bytes that headerBytes writes plus the two bytes that are
// skipped.
constexpr qsizetype kNextTrackOffset = 28;
constexpr qsizetype kPointSize = 6;

} // namespace

OrvoPSFTrack::OrvoPSFTrack(QObject *parent)
    : OrvoPSFField(parent)
{}

OrvoPSFTrack::OrvoPSFTrack(QByteArrayView bytes, bool isTrack, OrvoPSFSensorLogFrame *sensorLogFrame, QObject *parent)
    : OrvoPSFField(parent)
{
    OrvoByteReader reader = readerOf(bytes);
    m_startTime = reader.readU32Le();
    m_startLongitude = reader.readI32Le();
    m_startLatitude = reader.readI32Le();
    m_endLongitude = reader.readI32Le();
    m_endLatitude = reader.readI32Le();
    m_startAltitude = reader.readU16Le();
    m_endAltitude = reader.readU16Le();
    // Only the low five bits are kept, one per flag index accepted by trackFlag and setTrackFlag.
    m_flags = reader.readU8() & kFlagMask;
    m_secondsPerTick = reader.readU8();
    // These two bytes are not stored. writeTrack leaves the image's own bytes at this position
    // unchanged.
    reader.skip(2);
    m_nextTrack = reader.readU32Le();
    m_pointCount = reader.readU32Le();
    m_firstSensorLog = reader.readU32Le();
    // If the header could not be read in full, neither points nor sensor logs are loaded.
    if (!reader.ok())
        return;
    loadPoints(bytes, isTrack);
    if (isTrack)
        loadSensorLogs(sensorLogFrame);
}

OrvoPSFTrack::~OrvoPSFTrack()
{
    qDeleteAll(m_trackPoints);
    qDeleteAll(m_routePoints);
}

quint32 OrvoPSFTrack::effectivePointCount() const
{
    // For example, 0xFFFF gives 0, and 12 gives 12.
    return m_pointCount >= kFirstUncountedPointCount ? 0 : m_pointCount;
}

void OrvoPSFTrack::loadPoints(QByteArrayView bytes, bool isTrack)
{
    const qsizetype stored = effectivePointCount();
    // For example, a 100-byte buffer with a 40-byte header fits (100-40)/6 = 10 points.
    const qsizetype fitting = (bytes.size() - kHeaderSize) / kPointSize;
    if (stored > fitting) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << stored << "points, only" << fitting << "fit the track's" << bytes.size()
                                      << "bytes";
        // The stored count is lowered so that a later writeTrack writes a count that matches the
        // points written after it.
        m_pointCount = quint32(fitting);
    }
    const qsizetype loaded = std::min(stored, fitting);
    if (isTrack)
        m_pendingTrackPoints.reserve(loaded);
    else
        m_routePoints.reserve(loaded);
    for (qsizetype i = 0; i < loaded; ++i) {
        const QByteArrayView point = bytes.sliced(kHeaderSize + i * kPointSize, kPointSize);
        if (isTrack)
            m_pendingTrackPoints.append(OrvoPSFTrackPoint::valuesOf(point));
        else
            m_routePoints.append(new OrvoPSFRoutePoint(point));
    }
}

// Moves the pending values into objects and then empties the pending list, so a point is held in
// only one of the two lists. This is why trackPointCount adds both sizes. It is const and writes
// its members, so both members are mutable.
void OrvoPSFTrack::buildTrackPoints() const
{
    if (m_pendingTrackPoints.isEmpty())
        return;
    m_trackPoints.reserve(m_trackPoints.size() + m_pendingTrackPoints.size());
    for (const OrvoPSFTrackPoint::Values &values : std::as_const(m_pendingTrackPoints))
        m_trackPoints.append(new OrvoPSFTrackPoint(values));
    // Without this clear, a second call would append the same points again.
    m_pendingTrackPoints = {};
}

QVector<OrvoPSFTrackPoint *> &OrvoPSFTrack::trackPoints()
{
    buildTrackPoints();
    return m_trackPoints;
}

const QVector<OrvoPSFTrackPoint *> &OrvoPSFTrack::trackPoints() const
{
    buildTrackPoints();
    return m_trackPoints;
}

QVector<OrvoPSFTrackPoint::Values> OrvoPSFTrack::trackPointValues() const
{
    // Before the objects are built, the values are returned as loaded. After that they are read
    // back from the objects, which picks up any changes made through trackPoints(), and null
    // entries are skipped.
    if (!m_pendingTrackPoints.isEmpty())
        return m_pendingTrackPoints;
    QVector<OrvoPSFTrackPoint::Values> values;
    values.reserve(m_trackPoints.size());
    for (const OrvoPSFTrackPoint *point : m_trackPoints) {
        if (point)
            values.append(point->values());
    }
    return values;
}

qsizetype OrvoPSFTrack::trackPointCount() const
{
    return m_pendingTrackPoints.size() + m_trackPoints.size();
}

void OrvoPSFTrack::loadSensorLogs(OrvoPSFSensorLogFrame *sensorLogFrame)
{
    if (!sensorLogFrame)
        return;
    // Each sensor log is created with this track as its QObject parent. The chain starts at the
    // stored first-sensor-log link and follows each log's nextSensorLog.
    m_sensorLogs = sensorLogFrame->dataArea().loadChain(
        m_firstSensorLog, true, OrvoPSFSensorLog::kHeaderSize,
        [this](QByteArrayView bytes) { return new OrvoPSFSensorLog(bytes, this); }, &OrvoPSFSensorLog::nextSensorLog);
}

qsizetype OrvoPSFTrack::loadedSize() const
{
    // Every point, track or route, takes kPointSize bytes after the header.
    return kHeaderSize + (trackPointCount() + m_routePoints.size()) * kPointSize;
}

bool OrvoPSFTrack::trackFlag(int i) const
{
    // An index outside 0 to 4 reads as false. For example, with flags 0b00101, index 2 is true and
    // index 1 is false.
    return i >= 0 && i < kFlagCount && (m_flags >> i) & 1;
}

void OrvoPSFTrack::setTrackFlag(int i, bool flag)
{
    // An index outside 0 to 4 is ignored and leaves the flags unchanged.
    if (i < 0 || i >= kFlagCount)
        return;
    m_flags = flag ? quint8(m_flags | 1u << i) : quint8(m_flags & ~(1u << i));
}

qsizetype OrvoPSFTrack::writeTrack(QByteArray &image, qsizetype offset, bool hasNext, bool isTrack,
                                   qsizetype trackAreaBase, quint32 &lastTrackEnd)
{
    const QByteArray points = pointBytes(isTrack);
    const qsizetype length = kHeaderSize + points.size();
    // The record must lie inside the image, and it must start at or after the track area's base.
    // Its end, measured from that base, must stay below kOrvoPsfNone so that the link written next
    // is never taken as the none value. On failure nothing is written and -1 is returned.
    if (offset < 0 || offset > image.size() || length > image.size() - offset || trackAreaBase < 0 ||
        trackAreaBase > offset || offset + length - trackAreaBase >= qsizetype(kOrvoPsfNone)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "track of" << length << "bytes at" << offset << "from the track area at"
                                      << trackAreaBase << "does not fit an image of" << image.size() << "bytes";
        return -1;
    }
    const qsizetype end = offset + length;
    // The end is measured from the area base. For example, with the base at 0x100, the record at
    // 0x140 and a length of 0x40, the end is 0x180 and the link is 0x80, which is where the
    // following track would start.
    lastTrackEnd = quint32(end - trackAreaBase);
    // The last track in a list gets kOrvoPsfNone as its link.
    m_nextTrack = hasNext ? lastTrackEnd : kOrvoPsfNone;
    OrvoByteWriter head = OrvoByteWriter::patch(image, offset);
    head.writeBytes(headerBytes());
    // Bytes 26-27 keep what the image holds.
    OrvoByteWriter links = OrvoByteWriter::patch(image, offset + kNextTrackOffset);
    links.writeU32Le(m_nextTrack);
    links.writeU32Le(m_pointCount);
    links.writeU32Le(m_firstSensorLog);
    links.writeBytes(points);
    return end;
}

// Bytes 0-25 of the header.
QByteArray OrvoPSFTrack::headerBytes() const
{
    QByteArray bytes;
    OrvoByteWriter writer(bytes);
    writer.writeU32Le(m_startTime);
    writer.writeU32Le(quint32(m_startLongitude));
    writer.writeU32Le(quint32(m_startLatitude));
    writer.writeU32Le(quint32(m_endLongitude));
    writer.writeU32Le(quint32(m_endLatitude));
    writer.writeU16Le(m_startAltitude);
    writer.writeU16Le(m_endAltitude);
    writer.writeU8(m_flags);
    writer.writeU8(m_secondsPerTick);
    return bytes;
}

QByteArray OrvoPSFTrack::pointBytes(bool isTrack) const
{
    QByteArray bytes;
    if (isTrack) {
        // From the values: writing a track builds no point objects.
        const QVector<OrvoPSFTrackPoint::Values> values = trackPointValues();
        bytes.reserve(values.size() * kPointSize);
        for (const OrvoPSFTrackPoint::Values &point : values)
            OrvoPSFTrackPoint::appendBytesOf(point, bytes);
    } else {
        // Null route entries are skipped, so the bytes written can be fewer than the stored count.
        for (const OrvoPSFRoutePoint *point : m_routePoints) {
            if (point)
                bytes.append(point->recordBytes());
        }
    }
    return bytes;
}
