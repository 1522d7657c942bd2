/*
 * Wraps one track segment: a fixed header of kHeaderSize bytes, followed by the points it stores
 * one after another. The header holds the time, the start and end positions and altitudes, bit
 * fields, a link to the next segment, the stored point count and a sensor log link. A fresh
 * segment zeroes its header and sets its links to none. Otherwise the constructor reads as many
 * points as the count names, stopping where the memory ends. size() counts the header plus the
 * bytes of the points held, and addPoint grows both while raising the stored count and the
 * layout's usage of the track area.
 */
#include "psf15/OrvoPSFTrackSeg_1_5.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"
#include "psf15/OrvoPSFFlashLayout.h"
#include "psf15/OrvoPSFTrackCursor.h"

namespace {

constexpr qsizetype kStartTimeOffset = 0;
constexpr qsizetype kStartLonOffset = 4;
constexpr qsizetype kStartLatOffset = 8;
constexpr qsizetype kEndLonOffset = 12;
constexpr qsizetype kEndLatOffset = 16;
constexpr qsizetype kStartAltitudeOffset = 20;
constexpr qsizetype kEndAltitudeOffset = 22;
constexpr qsizetype kFlagsOffset = 24;
// Segment flag index 0 is bit 1 of byte 24, and the 2-bit kind sits at bits 5 and 6 of the same
// byte.
constexpr int kFirstFlagBit = 1;
constexpr int kKindShift = 5;
constexpr qsizetype kTickOffset = 25;
// In byte 26 the route type uses bits 0 to 2 and the route source uses bits 4 to 7.
constexpr qsizetype kRouteOffset = 26;
constexpr qsizetype kNextOffset = 28;
constexpr qsizetype kCountOffset = 32;
constexpr qsizetype kSensorLogOffset = 36;
// Counts from here on mean "no points".
constexpr quint32 kNoPoints = 0xFFFE;
constexpr int kNewPointType = 0;

} // namespace

OrvoPSFTrackSeg_1_5::OrvoPSFTrackSeg_1_5(std::span<uchar> bytes, bool fresh)
    : OrvoPSFObject(bytes)
{
    // A fresh segment writes its header and reads no points, so it starts with a count of 0 and no
    // point bytes.
    if (fresh) {
        fill(0, kHeaderSize, 0);
        for (qsizetype offset :
             {kStartLonOffset, kStartLatOffset, kEndLonOffset, kEndLatOffset, kNextOffset, kSensorLogOffset})
            setLink(offset, -1);
        return;
    }
    loadPoints();
}

OrvoPSFTrackSeg_1_5::~OrvoPSFTrackSeg_1_5() = default;

// This counts the points that were read rather than the stored count, so it is smaller when
// loading stopped early.
qsizetype OrvoPSFTrackSeg_1_5::size() const
{
    return kHeaderSize + m_pointBytes;
}

bool OrvoPSFTrackSeg_1_5::isComplete() const
{
    return contains(0, kHeaderSize);
}

quint32 OrvoPSFTrackSeg_1_5::startTime() const
{
    return u32(kStartTimeOffset);
}

void OrvoPSFTrackSeg_1_5::setStartTime(quint32 time)
{
    setU32(kStartTimeOffset, time);
}

// The raw word is reinterpreted as signed, so 0xFFFFFFFF reads as -1.
qint32 OrvoPSFTrackSeg_1_5::startLongitude() const
{
    return qint32(u32(kStartLonOffset));
}

qint32 OrvoPSFTrackSeg_1_5::startLatitude() const
{
    return qint32(u32(kStartLatOffset));
}

qint32 OrvoPSFTrackSeg_1_5::endLongitude() const
{
    return qint32(u32(kEndLonOffset));
}

qint32 OrvoPSFTrackSeg_1_5::endLatitude() const
{
    return qint32(u32(kEndLatOffset));
}

void OrvoPSFTrackSeg_1_5::setStartPosition(qint32 longitude, qint32 latitude)
{
    setU32(kStartLonOffset, quint32(longitude));
    setU32(kStartLatOffset, quint32(latitude));
}

void OrvoPSFTrackSeg_1_5::setEndPosition(qint32 longitude, qint32 latitude)
{
    setU32(kEndLonOffset, quint32(longitude));
    setU32(kEndLatOffset, quint32(latitude));
}

qint16 OrvoPSFTrackSeg_1_5::startAltitudeCode() const
{
    return i16(kStartAltitudeOffset);
}

qint16 OrvoPSFTrackSeg_1_5::endAltitudeCode() const
{
    return i16(kEndAltitudeOffset);
}

void OrvoPSFTrackSeg_1_5::setStartAltitudeCode(qint16 code)
{
    setU16(kStartAltitudeOffset, quint16(code));
}

void OrvoPSFTrackSeg_1_5::setEndAltitudeCode(qint16 code)
{
    setU16(kEndAltitudeOffset, quint16(code));
}

OrvoPSFMeasure OrvoPSFTrackSeg_1_5::startAltitude() const
{
    return OrvoPSFMeasure::fromAltitudeCode(startAltitudeCode());
}

OrvoPSFMeasure OrvoPSFTrackSeg_1_5::endAltitude() const
{
    return OrvoPSFMeasure::fromAltitudeCode(endAltitudeCode());
}

bool OrvoPSFTrackSeg_1_5::segmentFlag(int index) const
{
    return index >= 0 && index < kFlagCount && bits(kFlagsOffset, kFirstFlagBit + index, 1) != 0;
}

void OrvoPSFTrackSeg_1_5::setSegmentFlag(int index, bool on)
{
    if (index >= 0 && index < kFlagCount)
        setBits(kFlagsOffset, kFirstFlagBit + index, 1, on ? 1 : 0);
}

quint8 OrvoPSFTrackSeg_1_5::segmentKind() const
{
    return bits(kFlagsOffset, kKindShift, 2);
}

void OrvoPSFTrackSeg_1_5::setSegmentKind(quint8 kind)
{
    setBits(kFlagsOffset, kKindShift, 2, kind);
}

quint8 OrvoPSFTrackSeg_1_5::secondsPerTick() const
{
    return u8(kTickOffset);
}

void OrvoPSFTrackSeg_1_5::setSecondsPerTick(quint8 seconds)
{
    setU8(kTickOffset, seconds);
}

quint8 OrvoPSFTrackSeg_1_5::routeType() const
{
    return bits(kRouteOffset, 0, 3);
}

void OrvoPSFTrackSeg_1_5::setRouteType(quint8 type)
{
    setBits(kRouteOffset, 0, 3, type);
}

quint8 OrvoPSFTrackSeg_1_5::routeSource() const
{
    return bits(kRouteOffset, 4, 4);
}

void OrvoPSFTrackSeg_1_5::setRouteSource(quint8 source)
{
    setBits(kRouteOffset, 4, 4, source);
}

qint64 OrvoPSFTrackSeg_1_5::nextSegment() const
{
    return link(kNextOffset);
}

bool OrvoPSFTrackSeg_1_5::setNextSegment(qint64 offset)
{
    return setLink(kNextOffset, offset);
}

quint32 OrvoPSFTrackSeg_1_5::storedPointCount() const
{
    return u32(kCountOffset);
}

qint64 OrvoPSFTrackSeg_1_5::sensorLogOffset() const
{
    return link(kSensorLogOffset);
}

bool OrvoPSFTrackSeg_1_5::setSensorLogOffset(qint64 offset)
{
    return setLink(kSensorLogOffset, offset);
}

const OrvoPSFTrackSeg_1_5::Points &OrvoPSFTrackSeg_1_5::points() const
{
    return m_points;
}

OrvoPSFTrackPoint_1_5 *OrvoPSFTrackSeg_1_5::addPoint(OrvoPSFFlashLayout &layout)
{
    // A new point goes right after the points already held.
    const qsizetype position = size();
    const qsizetype pointSize = OrvoPSFTrackPoint_1_5::sizeOfType(kNewPointType);
    const quint32 stored = storedPointCount();
    // A count at or above kNoPoints is taken as 0, so the first point added over it writes a count
    // of 1.
    const quint32 count = stored >= kNoPoints ? 0 : stored;
    // The point must lie inside this segment's memory and inside the track area, the area must
    // have room for it, and the new count must stay below kNoPoints.
    if (!contains(position, pointSize) ||
        !layout.holds(OrvoPSFFlashLayout::Area::Track, data(), position + pointSize) ||
        !layout.hasRoom(OrvoPSFFlashLayout::Area::Track, pointSize) || count + 1 >= kNoPoints) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "no room for point" << count << "at offset" << position << "of the segment";
        return nullptr;
    }
    // Only the type byte is written here, choosing type 0 (6 bytes); the caller sets the deltas
    // through the returned point.
    setU8(position, kNewPointType);
    setU32(kCountOffset, count + 1);
    m_points.push_back(std::make_unique<OrvoPSFTrackPoint_1_5>(spanFrom(position)));
    m_pointBytes += pointSize;
    // The layout is told that the track area grew by the point's size, which keeps its usage in
    // step with the stored count.
    layout.recordAdded(OrvoPSFFlashLayout::Area::Track, pointSize);
    return m_points.back().get();
}

OrvoPSFTrackCursor OrvoPSFTrackSeg_1_5::cursor() const
{
    return OrvoPSFTrackCursor(*this);
}

const OrvoPSFSensorLog_1_5 *OrvoPSFTrackSeg_1_5::sensorLog() const
{
    return m_sensorLog.get();
}

// The segment takes ownership of the log and drops any log it held before.
void OrvoPSFTrackSeg_1_5::setSensorLog(std::unique_ptr<OrvoPSFSensorLog_1_5> log)
{
    m_sensorLog = std::move(log);
}

void OrvoPSFTrackSeg_1_5::loadPoints()
{
    if (!isComplete()) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "segment header runs past the" << available() << "bytes of its memory";
        return;
    }
    const quint32 count = storedPointCount();
    // Counts from kNoPoints up leave the segment with no points.
    if (count >= kNoPoints)
        return;
    qsizetype offset = kHeaderSize;
    for (quint32 i = 0; i < count; ++i) {
        // A point's size depends on its own type byte, so the point is built before its size is
        // known.
        auto point = std::make_unique<OrvoPSFTrackPoint_1_5>(spanFrom(offset));
        // The 1-byte check comes first so that size() never reads a type byte outside the memory.
        if (!contains(offset, 1) || !contains(offset, point->size())) {
            ORVO_TRACE_WARNING(lcOrvoPsf)
                << "point" << i << "of" << count << "at offset" << offset << "runs past the segment's memory";
            break;
        }
        // Each point starts where the previous one ends, so after a 6-byte type 0 point and an
        // 11-byte type 3 point, the next point starts 17 bytes past the header.
        offset += point->size();
        m_pointBytes += point->size();
        m_points.push_back(std::move(point));
    }
}
