/*
 * Resolves records of a log section of a PSF 1.5 image. The section header's first word links to
 * its records, and every log offset used here is relative to those records. It attaches sensor
 * logs to a route's segments and the user-info log to the route. It rebuilds each route's workout
 * logs by walking every workout's log chain. The erase calls hand the matching area to the flash
 * layout.
 */
#include "psf15/OrvoPSFSectionRef_1_5.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"
#include "psf15/OrvoPSFFlashLayout.h"
#include "psf15/OrvoPSFRouteFrame_1_5.h"
#include "psf15/OrvoPSFWorkoutFrame_1_5.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

constexpr qsizetype kRecordsWord = 0;
using Area = OrvoPSFFlashLayout::Area;

} // namespace

OrvoPSFSectionRef_1_5::OrvoPSFSectionRef_1_5(std::span<uchar> section)
    : OrvoPSFObject(section)
{}

qsizetype OrvoPSFSectionRef_1_5::size() const
{
    // The records link gives the header size; a missing link gives 0.
    return std::max<qint64>(link(kRecordsWord), 0);
}

std::span<uchar> OrvoPSFSectionRef_1_5::records() const
{
    const qint64 offset = link(kRecordsWord);
    return offset < 0 ? std::span<uchar>() : spanFrom(offset);
}

void OrvoPSFSectionRef_1_5::loadSensorLogsOfRoute(OrvoPSFRoute_1_5 &route) const
{
    for (const auto &segment : route.segments()) {
        const std::span<uchar> bytes =
            recordAt(segment->sensorLogOffset(), OrvoPSFSensorLog_1_5::kHeaderSize, "sensor log");
        segment->setSensorLog(bytes.empty() ? nullptr : std::make_unique<OrvoPSFSensorLog_1_5>(bytes));
    }
}

void OrvoPSFSectionRef_1_5::loadUserInfoLogOfRoute(OrvoPSFRoute_1_5 &route) const
{
    const std::span<uchar> bytes =
        recordAt(route.userInfoLogOffset(), OrvoPSFUserInfoLog_1_5::kFixedSize, "user-info log");
    route.setUserInfoLog(bytes.empty() ? nullptr : std::make_unique<OrvoPSFUserInfoLog_1_5>(bytes));
}

void OrvoPSFSectionRef_1_5::linkWorkoutLogs(OrvoPSFRouteFrame_1_5 &routes,
                                            const OrvoPSFWorkoutFrame_1_5 &workouts) const
{
    QHash<qint64, OrvoPSFRoute_1_5 *> byOffset;
    for (const auto &route : routes.routes()) {
        // Existing workout logs are discarded first, so a repeated call does not attach a log
        // twice.
        route->takeWorkoutLogs();
        byOffset.insert(routes.routeOffset(*route), route.get());
    }
    for (const auto &workout : workouts.workouts()) {
        QSet<qint64> visited;
        // Each chain follows the next-log links, and a revisited offset ends it so that a loop
        // cannot run forever.
        for (qint64 offset = workout->firstWorkoutLog(); offset >= 0;) {
            if (visited.contains(offset)) {
                ORVO_TRACE_WARNING(lcOrvoPsf)
                    << "workout log chain returns to offset" << offset << "; the walk ends there";
                break;
            }
            visited.insert(offset);
            const std::span<uchar> bytes = recordAt(offset, OrvoPSFWorkoutLog_1_5::kFixedSize, "workout log");
            if (bytes.empty())
                break;
            auto log = std::make_unique<OrvoPSFWorkoutLog_1_5>(bytes);
            offset = log->nextLog();
            // Logs are matched to routes by their stored route offset, relative to the route
            // records. A log whose route is not found is dropped.
            if (OrvoPSFRoute_1_5 *route = byOffset.value(log->routeOffset()))
                route->attachWorkoutLog(std::move(log));
        }
    }
}

bool OrvoPSFSectionRef_1_5::eraseSensorLogs(OrvoPSFFlashLayout &layout)
{
    return layout.eraseArea(Area::SensorLog);
}

bool OrvoPSFSectionRef_1_5::eraseWorkoutLogs(OrvoPSFFlashLayout &layout)
{
    return layout.eraseArea(Area::WorkoutLog);
}

bool OrvoPSFSectionRef_1_5::eraseUserInfoLogs(OrvoPSFFlashLayout &layout)
{
    return layout.eraseArea(Area::UserInfoLog);
}

std::span<uchar> OrvoPSFSectionRef_1_5::recordAt(qint64 offset, qsizetype minimum, const char *what) const
{
    if (offset < 0)
        return {};
    const std::span<uchar> area = records();
    // The record needs at least minimum bytes before the end of the records, tested without
    // forming offset plus minimum. A negative offset means absent and logs nothing.
    if (offset > qint64(area.size()) || minimum > qint64(area.size()) - offset) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << what << "at offset" << offset << "lies outside the" << area.size()
                                      << "bytes of its records";
        return {};
    }
    return area.subspan(size_t(offset));
}
