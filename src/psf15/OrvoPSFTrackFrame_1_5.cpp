/*
 * Reads and repacks the track records that the section's first word links to. loadSegmentsOfRoute
 * follows a route's chain of next-segment links from its first segment and hands the segments it
 * finds to the route. rebuild lays every route's segments end to end in a scratch buffer,
 * rewriting each next link, and checks the total size before writing anything. It then overwrites
 * the track area, points each route at its new first segment and reloads it. Both rebuild and
 * clear first ask the layout whether the section and its records lie where the area table puts
 * them.
 */
#include "psf15/OrvoPSFTrackFrame_1_5.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"
#include "psf/OrvoPSFNone.h"
#include "psf15/OrvoPSFFlashLayout.h"

#include <QSet>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr qsizetype kRecordsWord = 0;
// These are the same offsets as kNextOffset and kCountOffset in the segment class, so the packed
// copies can be patched without building segment objects.
constexpr qsizetype kNextSegmentWord = 28;
constexpr qsizetype kPointCountWord = 32;
constexpr quint32 kNoPoints = 0xFFFE;
using Area = OrvoPSFFlashLayout::Area;

// The segment's bytes as they are to be copied: its point count is the number of points that
// were read, so a copy never claims bytes that follow it.
QByteArray segmentBytes(const OrvoPSFTrackSeg_1_5 &segment)
{
    QByteArray bytes = segment.bytesAt(0, segment.size());
    const quint32 stored = segment.storedPointCount();
    // A count of 0, or one at or above kNoPoints, is left as it is because loadPoints read no
    // points for it. If the stored count is 10 but only 7 points fit in memory, the copy says 7,
    // matching the 7 points that segment.size() included.
    if (stored != 0 && stored < kNoPoints && stored != segment.points().size())
        qToLittleEndian<quint32>(quint32(segment.points().size()), bytes.data() + kPointCountWord);
    return bytes;
}

} // namespace

OrvoPSFTrackFrame_1_5::OrvoPSFTrackFrame_1_5(std::span<uchar> section)
    : OrvoPSFObject(section)
{}

qsizetype OrvoPSFTrackFrame_1_5::size() const
{
    // The section is taken to span up to the offset its records link holds; a negative link gives
    // a size of 0.
    return std::max<qint64>(link(kRecordsWord), 0);
}

std::span<uchar> OrvoPSFTrackFrame_1_5::records() const
{
    const qint64 offset = link(kRecordsWord);
    // The span runs from the records to the end of the section's memory, and is empty when the
    // link is negative.
    return offset < 0 ? std::span<uchar>() : spanFrom(offset);
}

void OrvoPSFTrackFrame_1_5::loadSegmentsOfRoute(OrvoPSFRoute_1_5 &route) const
{
    const std::span<uchar> area = records();
    OrvoPSFRoute_1_5::Segments segments;
    // The offsets already read stop a chain whose next links loop back on themselves.
    QSet<qint64> visited;
    for (qint64 offset = route.firstSegment(); offset >= 0;) {
        // This also ends the walk at once when the records span is empty.
        if (visited.contains(offset) || offset >= qint64(area.size())) {
            ORVO_TRACE_WARNING(lcOrvoPsf) << "segment at offset" << offset << "is visited twice or lies outside the"
                                          << area.size() << "bytes of the track records; the walk ends there";
            break;
        }
        visited.insert(offset);
        // Passing false makes the segment read its points instead of overwriting its header.
        auto segment = std::make_unique<OrvoPSFTrackSeg_1_5>(area.subspan(size_t(offset)), false);
        // A header cut short by the end of the records ends the walk without keeping that segment.
        if (!segment->isComplete())
            break;
        offset = segment->nextSegment();
        segments.push_back(std::move(segment));
    }
    // The route's segments are replaced even when the walk stopped early, so it holds only the
    // segments read before the break.
    route.setSegments(std::move(segments));
}

bool OrvoPSFTrackFrame_1_5::rebuild(const OrvoPSFRouteFrame_1_5::Routes &routes, OrvoPSFFlashLayout &layout)
{
    // With no routes, rebuild erases the area instead of packing.
    if (routes.empty())
        return clear(layout);
    const bool placed = layout.placesSection(Area::Track, data(), records().data()) &&
                        std::all_of(routes.begin(), routes.end(), [&](const auto &route) {
                            return layout.holds(Area::Route, route->data(), route->size());
                        });
    if (!placed) {
        ORVO_TRACE_WARNING(lcOrvoPsf)
            << "the tracks or the routes do not lie where the area table puts them; nothing rebuilt";
        return false;
    }
    const std::span<uchar> area = layout.areaBytes(Area::Track);
    // Routes whose segments were never read are loaded first so that their segments get packed
    // too; a route whose chain is empty stays empty.
    for (const auto &route : routes) {
        if (route->segments().empty())
            loadSegmentsOfRoute(*route);
    }

    qsizetype total = 0;
    for (const auto &route : routes) {
        for (const auto &segment : route->segments())
            total += segment->size();
    }
    if (total > qsizetype(area.size())) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "the segments need" << total << "bytes, more than the" << area.size()
                                      << "of the track area; nothing rebuilt";
        return false;
    }
    QByteArray packed;
    std::vector<qint64> firsts;
    for (const auto &route : routes) {
        const auto &segments = route->segments();
        // Offsets are relative to the start of the track area, because packed is copied there; a
        // route without segments gets -1.
        firsts.push_back(segments.empty() ? -1 : packed.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            const qsizetype start = packed.size();
            packed += segmentBytes(*segments[i]);
            // The next link is the offset just past this segment. For example, segments of 48 and
            // 60 bytes land at 0 and 48, the first linking to 48 and the second to none, and the
            // next route starts at 108.
            const quint32 next = i + 1 < segments.size() ? quint32(packed.size()) : kOrvoPsfNone;
            qToLittleEndian<quint32>(next, packed.data() + start + kNextSegmentWord);
        }
    }

    // The bytes past the packed data are set to 0xFF so that no part of the old layout remains
    // after the new end.
    std::fill(area.begin(), area.end(), uchar(0xFF));
    std::copy(packed.begin(), packed.end(), area.begin());
    // The old segment objects point into bytes that were just overwritten, so each route is
    // reloaded from its new first offset.
    for (size_t i = 0; i < routes.size(); ++i) {
        routes[i]->setFirstSegment(firsts[i]);
        loadSegmentsOfRoute(*routes[i]);
    }
    layout.setAreaUsed(Area::Track, packed.size());
    return true;
}

bool OrvoPSFTrackFrame_1_5::clear(OrvoPSFFlashLayout &layout)
{
    // The area is erased only when the layout confirms where the section and its records lie.
    if (!layout.placesSection(Area::Track, data(), records().data()))
        return false;
    return layout.eraseArea(Area::Track);
}
