/*
 * Manages the route section of a PSF 1.5 image. The section header's first word links to the route
 * records, the word at 4 links to the lap records, and the u16 at 8 counts the routes. Routes form
 * a chain from record offset 0 through each route's next link, and loadRoutes rebuilds the owned
 * OrvoPSFRoute_1_5 objects from that chain. addRoute appends after the furthest route and
 * removeRoutes repacks the survivors from offset 0. Both keep the flash layout's route counters in
 * step, and both write only when the layout places this section where its table says.
 */
#include "psf15/OrvoPSFRouteFrame_1_5.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"
#include "psf/OrvoPSFNone.h"
#include "psf15/OrvoPSFFlashLayout.h"

#include <QSet>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr qsizetype kRecordsWord = 0;
constexpr qsizetype kLapBaseWord = 4;
constexpr qsizetype kCountOffset = 8;
constexpr quint16 kAbsentCount = 0xFFFF;
constexpr qsizetype kNextRouteWord = 28;
using Area = OrvoPSFFlashLayout::Area;

} // namespace

OrvoPSFRouteFrame_1_5::OrvoPSFRouteFrame_1_5(std::span<uchar> section, std::span<uchar> area)
    : OrvoPSFObject(section)
    , m_area(area)
{
    loadRoutes();
}

OrvoPSFRouteFrame_1_5::~OrvoPSFRouteFrame_1_5() = default;

qsizetype OrvoPSFRouteFrame_1_5::size() const
{
    // The records link doubles as the header size, since the records follow the header; a missing
    // link gives 0.
    return std::max<qint64>(link(kRecordsWord), 0);
}

int OrvoPSFRouteFrame_1_5::count() const
{
    const quint16 stored = u16(kCountOffset);
    // An erased count of 0xFFFF means no routes.
    return stored == kAbsentCount ? 0 : stored;
}

std::span<uchar> OrvoPSFRouteFrame_1_5::records() const
{
    const qint64 offset = link(kRecordsWord);
    // Clipped so that the last route read cannot run into the area after the route records.
    return offset < 0 ? std::span<uchar>() : OrvoPSFFlashLayout::clipToArea(spanFrom(offset), m_area);
}

std::span<uchar> OrvoPSFRouteFrame_1_5::lapBase() const
{
    const qint64 offset = link(kLapBaseWord);
    return offset < 0 ? std::span<uchar>() : spanFrom(offset);
}

const OrvoPSFRouteFrame_1_5::Routes &OrvoPSFRouteFrame_1_5::routes() const
{
    return m_routes;
}

qint64 OrvoPSFRouteFrame_1_5::routeOffset(const OrvoPSFRoute_1_5 &route) const
{
    // Offsets used in route links are relative to the start of the records, not of the section.
    return route.data() - records().data();
}

qint64 OrvoPSFRouteFrame_1_5::endOffset() const
{
    // Where the next route goes: the furthest end of any route, e.g. routes at 0 (40 bytes) and at
    // 40 (52 bytes) give 92. With no routes it is 0.
    qint64 end = 0;
    for (const auto &route : m_routes)
        end = std::max(end, routeOffset(*route) + route->size());
    return end;
}

OrvoPSFRoute_1_5 *OrvoPSFRouteFrame_1_5::addRoute(const QStringList &texts, const QStringList &codes, bool bitFont,
                                                  OrvoPSFFlashLayout &layout)
{
    const std::span<uchar> area = records();
    // The count stops at 0xFFFE, since 0xFFFF would read back as zero routes.
    if (!isPlaced(layout) || count() >= kAbsentCount - 1 ||
        !layout.hasRoom(Area::Route, OrvoPSFRoute_1_5::kFixedSize)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "no route can be added to a section of" << count() << "routes";
        return nullptr;
    }

    // The route is put together apart first, so that nothing is written when it does not fit.
    qsizetype bound = OrvoPSFRoute_1_5::kFixedSize;
    for (const QString &text : texts)
        bound += OrvoPSFNamedObject::stringBound(text, bitFont, false);
    // The scratch size never exceeds the area's free bytes or its capacity. An absent free count
    // (0xFFFFFFFF) leaves the capacity as the limit.
    const qsizetype room =
        std::min({qsizetype(layout.areaFree(Area::Route)), qsizetype(layout.areaCapacity(Area::Route)), bound});
    QByteArray scratch(room, '\xFF');
    OrvoPSFRoute_1_5 fresh(spanOf(scratch));
    fresh.setBitFont(bitFont);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (!fresh.addName(texts.at(i), codes.value(i))) {
            ORVO_TRACE_WARNING(lcOrvoPsf)
                << "the names of the route do not fit the" << room << "free bytes of the route area";
            return nullptr;
        }
    }
    const qsizetype routeSize = fresh.size();
    const qint64 position = endOffset();
    // Checked again with the finished size, which can exceed the fixed part checked above, and
    // with the exact bytes the route will occupy.
    if (!layout.hasRoom(Area::Route, routeSize) || position > qint64(area.size()) ||
        !layout.holds(Area::Route, area.data() + position, routeSize))
        return nullptr;

    std::copy_n(scratch.constData(), routeSize, area.begin() + position);
    // The new route's own next link is still none from its construction, so it ends the chain; the
    // previous last route is linked to it.
    setCount(count() + 1);
    if (!m_routes.empty())
        m_routes.back()->setNextRoute(position);
    m_routes.push_back(std::make_unique<OrvoPSFRoute_1_5>(area.subspan(size_t(position)), lapBase()));
    layout.recordAdded(Area::Route, routeSize);
    return m_routes.back().get();
}

bool OrvoPSFRouteFrame_1_5::removeRoutes(bool recorded, OrvoPSFFlashLayout &layout)
{
    if (!isPlaced(layout)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "nothing removed";
        return false;
    }
    const std::span<uchar> area = layout.areaBytes(Area::Route);
    std::vector<OrvoPSFRoute_1_5 *> kept;
    // Routes whose recorded flag equals the argument are dropped; the others are kept in their
    // order.
    for (const auto &route : m_routes) {
        if (route->isRecorded() != recorded)
            kept.push_back(route.get());
    }
    if (kept.empty())
        return clear(layout);

    qsizetype total = 0;
    for (const OrvoPSFRoute_1_5 *route : kept)
        total += route->size();
    if (total > qsizetype(area.size())) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "the kept routes need" << total << "bytes, more than the" << area.size()
                                      << "of the route area; nothing removed";
        return false;
    }
    // The survivors are copied out before the area is overwritten, and each one's next word is
    // rewritten to its neighbour's packed offset. For example, kept sizes 40 and 60 land at 0 and
    // 40, with the first linking to 40 and the second to none.
    QByteArray packed;
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < kept.size(); ++i) {
        offsets.push_back(packed.size());
        const qsizetype start = packed.size();
        packed += kept[i]->bytesAt(0, kept[i]->size());
        const quint32 next = i + 1 < kept.size() ? quint32(packed.size()) : kOrvoPsfNone;
        qToLittleEndian<quint32>(next, packed.data() + start + kNextRouteWord);
    }

    // The workout logs of the kept rides follow them to their new offsets.
    std::vector<OrvoPSFRoute_1_5::WorkoutLogs> logs;
    // Logs outside the workout log area are dropped. The rest are pointed at their route's new
    // offset before the route objects are destroyed.
    for (size_t i = 0; i < kept.size(); ++i) {
        logs.emplace_back();
        for (auto &log : kept[i]->takeWorkoutLogs()) {
            if (!layout.holds(Area::WorkoutLog, log->data(), log->size()))
                continue;
            log->setRouteOffset(offsets[i]);
            logs.back().push_back(std::move(log));
        }
    }

    // The route objects go before the area is erased, because their bytes are overwritten; the
    // kept pointers are not used after this.
    m_routes.clear();
    std::fill(area.begin(), area.end(), uchar(0xFF));
    std::copy(packed.begin(), packed.end(), area.begin());
    setCount(int(kept.size()));
    loadRoutes();
    // Logs are reattached by position, which matches while the reload finds the routes in packed
    // order.
    for (size_t i = 0; i < logs.size() && i < m_routes.size(); ++i) {
        for (auto &log : logs[i])
            m_routes[i]->attachWorkoutLog(std::move(log));
    }
    layout.setAreaUsed(Area::Route, packed.size());
    // Removing recorded routes also empties the lap area.
    if (recorded)
        layout.eraseArea(Area::Lap);
    return true;
}

bool OrvoPSFRouteFrame_1_5::clear(OrvoPSFFlashLayout &layout)
{
    // Only the section's placement is checked here; clearing both route and lap areas needs no
    // check of each route.
    if (!layout.placesSection(Area::Route, data(), records().data())) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "nothing erased";
        return false;
    }
    m_routes.clear();
    setCount(0);
    layout.eraseArea(Area::Route);
    layout.eraseArea(Area::Lap);
    return true;
}

void OrvoPSFRouteFrame_1_5::loadRoutes()
{
    m_routes.clear();
    const std::span<uchar> area = records();
    const std::span<uchar> laps = lapBase();
    // Guards against a chain that loops back. The walk also stops after count routes, at a
    // negative link, or at a record cut short.
    QSet<qint64> visited;
    qint64 offset = 0;
    for (int i = 0; i < count() && offset >= 0; ++i) {
        if (visited.contains(offset) || offset >= qint64(area.size())) {
            ORVO_TRACE_WARNING(lcOrvoPsf)
                << "route" << i << "at offset" << offset << "is visited twice or lies outside the" << area.size()
                << "bytes of the route records; the walk ends there";
            break;
        }
        visited.insert(offset);
        auto route = std::make_unique<OrvoPSFRoute_1_5>(area.subspan(size_t(offset)), laps);
        if (!route->isComplete()) {
            ORVO_TRACE_WARNING(lcOrvoPsf) << "route" << i << "at offset" << offset << "runs past the route records";
            break;
        }
        offset = route->nextRoute();
        m_routes.push_back(std::move(route));
    }
}

bool OrvoPSFRouteFrame_1_5::isPlaced(OrvoPSFFlashLayout &layout) const
{
    if (!layout.placesSection(Area::Route, data(), records().data()))
        return false;
    return std::all_of(m_routes.begin(), m_routes.end(),
                       [&](const auto &route) { return layout.holds(Area::Route, route->data(), route->size()); });
}

bool OrvoPSFRouteFrame_1_5::setCount(int count)
{
    return setU16(kCountOffset, quint16(count));
}
