/*
 * Plans the type-0 points of one track segment from a GPX track's text points. fromTrack parses
 * each position to millionths of a degree and each elevation, then splits any step whose deltas do
 * not fit the type-0 fields by halving it until they do. pointRecords and bytes size the segment
 * from the plan, and writeTo fills a segment header and appends one point record per step, with
 * the start point held in the header.
 */
#include "devices/psf15/OrvoPSFSegmentPlan.h"

#include "devices/psf15/OrvoPSFDeviceLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "psf15/OrvoPSFTrackPoint_1_5.h"
#include "psf15/OrvoPSFTrackSeg_1_5.h"
#include "util/ZKGeoPoint.h"
#include "util/ZKGpxRoutePoint.h"
#include "util/ZKGpxTrack.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A type-0 point: 8-bit altitude change in tenths of a metre, 16-bit coordinate changes.
constexpr qint64 kMinAltitudeDelta = std::numeric_limits<qint8>::min();
constexpr qint64 kMaxAltitudeDelta = std::numeric_limits<qint8>::max();
constexpr qint64 kMinCoordinateDelta = std::numeric_limits<qint16>::min();
constexpr qint64 kMaxCoordinateDelta = std::numeric_limits<qint16>::max();
// The altitude code is quarter metres above -1000 m in a signed 16-bit word.
constexpr double kLowestElevation = -1000.0;
// 32767 / 4 - 1000 = 7191.75 m, the highest elevation the 16-bit altitude code can hold.
constexpr double kHighestElevation = std::numeric_limits<qint16>::max() / 4.0 - 1000.0;
constexpr int kTypeBits = 0x07;
// Route point types that mark the segment's ends: bits of the start's and the end's type.
constexpr int kStartMarkA = 0x04;
constexpr int kStartMarkB = 0x08;
constexpr int kEndMarkA = 0x04;
constexpr int kEndMarkB = 0x10;

} // namespace

double OrvoPSFSegmentPlan::elevationOf(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Text that does not parse, or is infinite or NaN, counts as 0 m, so a point without an
    // elevation is still accepted.
    if (!ok || !std::isfinite(value))
        return 0.0;
    return std::clamp(value, kLowestElevation, kHighestElevation);
}

qint16 OrvoPSFSegmentPlan::altitudeCode(double elevation)
{
    // Quarter metres above -1000 m, truncated: 100.3 m gives (1100.3 × 4) = 4401.2, so code 4401;
    // -1000 m gives 0 and 7191.75 m gives 32767.
    const double code = std::trunc((std::clamp(elevation, kLowestElevation, kHighestElevation) + 1000.0) * 4.0);
    return qint16(std::clamp(code, 0.0, double(std::numeric_limits<qint16>::max())));
}

std::optional<OrvoPSFSegmentPlan> OrvoPSFSegmentPlan::fromTrack(const ZKGpxTrack &track)
{
    // A track with fewer than kMinPoints points gives no plan.
    if (track.points.size() < kMinPoints)
        return std::nullopt;
    OrvoPSFSegmentPlan plan;
    plan.m_points.reserve(track.points.size());
    for (qsizetype k = 0; k < track.points.size(); ++k) {
        const auto &text = track.points.at(k);
        bool latitudeOk = false;
        bool longitudeOk = false;
        // Longitude comes first in a Point, and later in each delta and in the segment's
        // positions.
        const Point point{ZKGeoPoint::e6FromDegreesText(text.lon, &longitudeOk),
                          ZKGeoPoint::e6FromDegreesText(text.lat, &latitudeOk), elevationOf(text.ele), text.type};
        // One point without a parsable position rejects the whole track.
        if (!latitudeOk || !longitudeOk) {
            ORVO_TRACE_WARNING(lcOrvoPsfDevice)
                << "point" << k << "has no position: lat" << text.lat << "lon" << text.lon;
            return std::nullopt;
        }
        if (plan.m_points.isEmpty()) {
            plan.m_points.append(point);
            continue;
        }
        // Taken by value, since appendStep appends to m_points and the list may reallocate under a
        // reference to its last element.
        const Point previous = plan.m_points.last();
        if (!plan.appendStep(previous, point)) {
            ORVO_TRACE_WARNING(lcOrvoPsfDevice)
                << "the track needs more than the" << kMaxPointRecords << "points a segment holds";
            return std::nullopt;
        }
    }
    return plan;
}

qint64 OrvoPSFSegmentPlan::altitudeDelta(const Point &from, const Point &to)
{
    // Tenths of a metre with 0.05 m added before truncation: from 10.0 m to 10.37 m gives (10.42 −
    // 10.0) × 10 = 4.2, so 4.
    return qint64(std::trunc(((to.elevation + 0.05) - from.elevation) * 10.0));
}

bool OrvoPSFSegmentPlan::stepFits(const Point &from, const Point &to)
{
    const auto fits = [](qint64 delta, qint64 low, qint64 high) { return delta >= low && delta <= high; };
    // Both coordinate deltas must fit 16 bits (±32767 millionths, about 0.033°) and the altitude
    // delta 8 bits (−128 to 127 tenths, ±12.7 m).
    return fits(to.longitude - from.longitude, kMinCoordinateDelta, kMaxCoordinateDelta) &&
           fits(to.latitude - from.latitude, kMinCoordinateDelta, kMaxCoordinateDelta) &&
           fits(altitudeDelta(from, to), kMinAltitudeDelta, kMaxAltitudeDelta);
}

// Appends the points after from up to to, halving a step that does not fit; false once the
// segment would count more than kMaxPointRecords points.
bool OrvoPSFSegmentPlan::appendStep(const Point &from, const Point &to)
{
    // m_points holds the start point as well, so its size is the record count plus one.
    if (m_points.size() > kMaxPointRecords)
        return false;
    if (stepFits(from, to)) {
        m_points.append(to);
        return m_points.size() <= kMaxPointRecords + 1;
    }
    // Integer halving truncates toward zero; the midpoint has no type, so it carries no point
    // flags. A longitude step of 70000 splits into 35000, which still does not fit, and then into
    // four steps of 17500.
    const Point middle{from.longitude + (to.longitude - from.longitude) / 2,
                       from.latitude + (to.latitude - from.latitude) / 2, (from.elevation + to.elevation) / 2,
                       QString()};
    // The second half is planned only when the first half fit within the limit.
    return appendStep(from, middle) && appendStep(middle, to);
}

qsizetype OrvoPSFSegmentPlan::pointRecords() const
{
    // Every point after the start becomes one record; the start lives in the segment header.
    return m_points.size() - 1;
}

qsizetype OrvoPSFSegmentPlan::bytes() const
{
    return OrvoPSFTrackSeg_1_5::kHeaderSize + pointRecords() * OrvoPSFTrackPoint_1_5::sizeOfType(0);
}

void OrvoPSFSegmentPlan::setPointFlags(OrvoPSFTrackPoint_1_5 &point, const QString &type)
{
    // All flags are cleared first, so a point with an empty type, such as a midpoint, ends up with
    // none set.
    for (int i = 0; i < OrvoPSFTrackPoint_1_5::kFlagCount; ++i)
        point.setFlag(i, false);
    // Only the parts 1, 4 and 8 set flags 0, 1 and 2; any other part is ignored.
    for (const QString &part : type.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("1"))
            point.setFlag(0, true);
        else if (part == QLatin1String("4"))
            point.setFlag(1, true);
        else if (part == QLatin1String("8"))
            point.setFlag(2, true);
    }
}

bool OrvoPSFSegmentPlan::writeTo(OrvoPSFTrackSeg_1_5 &segment, OrvoPSFFlashLayout &layout, quint32 startTime, int type,
                                 const ZKGpxRoutePoint *first, const ZKGpxRoutePoint *second) const
{
    const Point &start = m_points.first();
    const Point &end = m_points.last();
    segment.setStartTime(startTime);
    segment.setStartPosition(qint32(start.longitude), qint32(start.latitude));
    segment.setStartAltitudeCode(altitudeCode(start.elevation));
    for (int i = 0; i < OrvoPSFTrackSeg_1_5::kFlagCount; ++i)
        segment.setSegmentFlag(i, false);
    segment.setSegmentKind(kPlannedKind);
    segment.setSecondsPerTick(kSecondsPerTick);
    // Only the low three bits of the type are kept: 9 becomes 1.
    segment.setRouteType(quint8(type & kTypeBits));
    if (first) {
        // A type that is not a number reads as 0 and sets no mark; a type of 12 sets flags 0 and
        // 2.
        const int mark = first->type.toInt();
        segment.setSegmentFlag(0, mark & kStartMarkA);
        segment.setSegmentFlag(2, mark & kStartMarkB);
    }
    if (second) {
        const int mark = second->type.toInt();
        segment.setSegmentFlag(1, mark & kEndMarkA);
        segment.setSegmentFlag(3, mark & kEndMarkB);
    }
    for (qsizetype k = 1; k < m_points.size(); ++k) {
        const Point &from = m_points.at(k - 1);
        const Point &to = m_points.at(k);
        // A point the layout cannot place, or a delta a setter refuses, stops the write with
        // false, leaving the header and the earlier points already written.
        OrvoPSFTrackPoint_1_5 *point = segment.addPoint(layout);
        if (!point || !point->setAltitudeDelta(qint32(altitudeDelta(from, to))) ||
            !point->setCoordinateDeltaA(qint32(to.longitude - from.longitude)) ||
            !point->setCoordinateDeltaB(qint32(to.latitude - from.latitude)))
            return false;
        setPointFlags(*point, to.type);
    }
    // The end position and altitude are written only after every point has been added.
    segment.setEndPosition(qint32(end.longitude), qint32(end.latitude));
    segment.setEndAltitudeCode(altitudeCode(end.elevation));
    return true;
}
