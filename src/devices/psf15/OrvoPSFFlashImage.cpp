/*
 * Models a flash image on top of a store. Each section view (routes, tracks, workouts and the
 * logs) is built lazily the first time it is asked for, once the store has loaded its region, and
 * it is kept until destruction. All views are cut from the section table found in the distribution
 * header. Route and workout changes edit the image in place through these views and the store's
 * layout, which tracks each area's first record and end. The workout-log view is linked to the
 * route and workout views when it is built, so those two must exist first. The profile block is
 * parsed once and cached until a save.
 */
#include "devices/psf15/OrvoPSFFlashImage.h"

#include "devices/psf15/OrvoPSFDeviceLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "profile/OrvoProfileData.h"
#include "psf15/OrvoPSFFlashLayout.h"
#include "psf15/OrvoPSFInterval_1_5.h"
#include "psf15/OrvoPSFRouteFrame_1_5.h"
#include "psf15/OrvoPSFSectionRef_1_5.h"
#include "psf15/OrvoPSFSectionTable_1_5.h"
#include "psf15/OrvoPSFStore.h"
#include "psf15/OrvoPSFTrackFrame_1_5.h"
#include "psf15/OrvoPSFWorkoutFrame_1_5.h"

#include <QSet>

#include <algorithm>

namespace {

// The variant code is the four bytes at offset 16 of the distribution header.
constexpr qsizetype kVariantOffset = 16;
constexpr qsizetype kVariantSize = 4;
using Table = OrvoPSFSectionTable_1_5;
using Area = OrvoPSFFlashLayout::Area;

// Builds a view once over a loaded, present section.
template<typename View, typename... Bounds>
View *lazy(std::unique_ptr<View> &view, bool loaded, std::span<uchar> section, Bounds... bounds)
{
    // A failed load or an empty section leaves the view null, so a later call tries the load
    // again; a built view is returned as is.
    if (!view && loaded && !section.empty())
        view = std::make_unique<View>(section, bounds...);
    return view.get();
}

} // namespace

OrvoPSFFlashImage::OrvoPSFFlashImage(OrvoPSFStore &store)
    : m_store(store)
{
    std::span<uchar> distHeader;
    // Without a distribution header m_table stays null, and every view accessor below returns
    // null.
    if (m_store.loadDistHeader(distHeader)) {
        m_base = distHeader;
        m_table = std::make_unique<OrvoPSFSectionTable_1_5>(distHeader);
    }
}

// The views go in the reverse order of their building, the section table last.
OrvoPSFFlashImage::~OrvoPSFFlashImage()
{
    m_userInfoSection.reset();
    m_workoutLogSection.reset();
    m_workoutFrame.reset();
    m_sensorLogSection.reset();
    m_trackFrame.reset();
    m_routeFrame.reset();
    m_table.reset();
}

QByteArray OrvoPSFFlashImage::variantCode() const
{
    // A header shorter than 20 bytes yields an empty code.
    if (qsizetype(m_base.size()) < kVariantOffset + kVariantSize)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(m_base.data() + kVariantOffset), kVariantSize);
}

std::span<uchar> OrvoPSFFlashImage::section(int index) const
{
    return m_table ? m_table->section(index) : std::span<uchar>();
}

OrvoPSFRouteFrame_1_5 *OrvoPSFFlashImage::routeFrame()
{
    if (m_routeFrame || !m_table)
        return m_routeFrame.get();
    const bool loaded = m_store.loadRoutes();
    // The route view is bounded by the whole route area, not only by its section.
    return lazy(m_routeFrame, loaded, section(Table::Route), m_store.layout().areaBytes(Area::Route));
}

OrvoPSFTrackFrame_1_5 *OrvoPSFFlashImage::trackFrame()
{
    if (m_trackFrame || !m_table)
        return m_trackFrame.get();
    return lazy(m_trackFrame, m_store.loadTracks(), section(Table::Track));
}

OrvoPSFSectionRef_1_5 *OrvoPSFFlashImage::sensorLogSection()
{
    if (m_sensorLogSection || !m_table)
        return m_sensorLogSection.get();
    return lazy(m_sensorLogSection, m_store.loadSensorLogs(), section(Table::SensorLog));
}

OrvoPSFWorkoutFrame_1_5 *OrvoPSFFlashImage::workoutFrame()
{
    if (m_workoutFrame || !m_table)
        return m_workoutFrame.get();
    const bool loaded = m_store.loadWorkouts();
    OrvoPSFFlashLayout &layout = m_store.layout();
    // Computed in qint64, so an end below the first record gives a negative count rather than a
    // wrapped one; with first 0x1000 and end 0x3000 the view sees 0x2000 used bytes.
    const qint64 used = qint64(layout.areaEnd(Area::Workout)) - layout.areaFirstRecord(Area::Workout);
    return lazy(m_workoutFrame, loaded, section(Table::Workout), layout.areaBytes(Area::Workout), used);
}

OrvoPSFSectionRef_1_5 *OrvoPSFFlashImage::workoutLogSection()
{
    if (m_workoutLogSection || !m_table)
        return m_workoutLogSection.get();
    // The workout-log view needs both views to exist, since its logs are linked to routes and
    // workouts when it is built.
    OrvoPSFWorkoutFrame_1_5 *workouts = workoutFrame();
    OrvoPSFRouteFrame_1_5 *routes = routeFrame();
    if (!workouts || !routes)
        return nullptr;
    // Linking happens only on the call that builds the view; later calls return through the early
    // exit above.
    if (lazy(m_workoutLogSection, m_store.loadWorkoutLogs(), section(Table::WorkoutLog)))
        m_workoutLogSection->linkWorkoutLogs(*routes, *workouts);
    return m_workoutLogSection.get();
}

OrvoPSFSectionRef_1_5 *OrvoPSFFlashImage::userInfoSection()
{
    if (m_userInfoSection || !m_table)
        return m_userInfoSection.get();
    return lazy(m_userInfoSection, m_store.loadUserInfoLogs(), section(Table::UserInfoLog));
}

bool OrvoPSFFlashImage::routes(bool recorded, std::vector<OrvoPSFRoute_1_5 *> &list)
{
    OrvoPSFRouteFrame_1_5 *frame = routeFrame();
    if (!frame)
        return false;
    // Appends to the caller's list without clearing it; false only when the route view cannot be
    // built.
    for (const auto &route : frame->routes()) {
        if (route->isRecorded() == recorded)
            list.push_back(route.get());
    }
    return true;
}

bool OrvoPSFFlashImage::hasRouteSections()
{
    // Every section a route change reaches, loaded before anything changes, and the route and
    // track sections where the table puts them: an erase of the table's areas would otherwise
    // miss the records the sections count.
    if (!routeFrame() || !trackFrame() || !sensorLogSection() || !userInfoSection() || !workoutLogSection())
        return false;
    OrvoPSFFlashLayout &layout = m_store.layout();
    return layout.placesSection(Area::Route, m_routeFrame->data(), m_routeFrame->records().data()) &&
           layout.placesSection(Area::Track, m_trackFrame->data(), m_trackFrame->records().data());
}

bool OrvoPSFFlashImage::removeRoutes(bool recorded)
{
    if (!hasRouteSections())
        return false;
    OrvoPSFFlashLayout &layout = m_store.layout();
    // Routes go first and the tracks are packed again from the routes that remain; if that packing
    // fails, the removal has already changed the image.
    if (!m_routeFrame->removeRoutes(recorded, layout))
        return false;
    if (!m_trackFrame->rebuild(m_routeFrame->routes(), layout)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "the routes are removed but the tracks of the others cannot be packed";
        return false;
    }
    // Only removing recorded routes drops the logs; removing planned routes leaves sensor,
    // user-info and workout logs as they are.
    if (recorded) {
        m_sensorLogSection->eraseSensorLogs(layout);
        m_userInfoSection->eraseUserInfoLogs(layout);
        m_workoutLogSection->eraseWorkoutLogs(layout);
        m_workoutFrame->clearWorkoutLogLinks();
    }
    return true;
}

bool OrvoPSFFlashImage::clearAllRoutes()
{
    if (!hasRouteSections())
        return false;
    OrvoPSFFlashLayout &layout = m_store.layout();
    // When clearing the routes fails, the tracks are not touched and the logs are not erased.
    if (!m_routeFrame->clear(layout) || !m_trackFrame->clear(layout))
        return false;
    m_sensorLogSection->eraseSensorLogs(layout);
    m_userInfoSection->eraseUserInfoLogs(layout);
    m_workoutLogSection->eraseWorkoutLogs(layout);
    // The workouts must not keep links into the erased logs.
    m_workoutFrame->clearWorkoutLogLinks();
    return true;
}

bool OrvoPSFFlashImage::workouts(std::vector<OrvoPSFWorkout_1_5 *> &list)
{
    OrvoPSFWorkoutFrame_1_5 *frame = workoutFrame();
    if (!frame)
        return false;
    for (const auto &workout : frame->workouts())
        list.push_back(workout.get());
    return true;
}

bool OrvoPSFFlashImage::clearWorkouts()
{
    OrvoPSFWorkoutFrame_1_5 *frame = workoutFrame();
    return frame && frame->clear(m_store.layout());
}

bool OrvoPSFFlashImage::removeWorkouts(const QSet<int> &indexes)
{
    OrvoPSFWorkoutFrame_1_5 *frame = workoutFrame();
    return frame && frame->removeWorkouts(indexes, m_store.layout());
}

bool OrvoPSFFlashImage::clearAll()
{
    OrvoPSFWorkoutFrame_1_5 *workouts = workoutFrame();
    // canClear is checked before any route is cleared, so a workout area that cannot be cleared
    // leaves the whole image unchanged.
    if (!workouts || !hasRouteSections() || !workouts->canClear(m_store.layout()))
        return false;
    return clearAllRoutes() && workouts->clear(m_store.layout());
}

bool OrvoPSFFlashImage::readProfile(QMap<QString, QString> &values)
{
    std::span<uchar> block;
    if (!m_store.loadInfoArea(block))
        return false;
    // An empty cache is parsed again from the block; a parse that found no values is therefore
    // repeated on every read.
    if (m_profile.isEmpty()) {
        OrvoProfileData profile(QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size())),
                                OrvoProfileData::Psf_2_0_0);
        if (m_today)
            profile.setTodayFunction(m_today);
        if (!profile.parse())
            return false;
        m_profile = profile.values();
    }
    values = m_profile;
    return true;
}

bool OrvoPSFFlashImage::saveProfile(const QMap<QString, QString> &values)
{
    std::span<uchar> block;
    if (!m_store.loadInfoArea(block))
        return false;
    // Serializes over the current block bytes so fields that the values do not set keep what the
    // block held.
    OrvoProfileData profile(QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size())),
                            OrvoProfileData::Psf_2_0_0);
    if (m_today)
        profile.setTodayFunction(m_today);
    profile.setValues(values);
    if (!profile.serialize())
        return false;
    const QByteArray raw = profile.rawData();
    // Copies at most the block's size, so longer serialized data is cut at the block end.
    std::copy_n(raw.constData(), std::min(raw.size(), qsizetype(block.size())), block.begin());
    // Dropping the cache makes the next read parse the bytes just written.
    m_profile.clear();
    return true;
}

void OrvoPSFFlashImage::setTodayFunction(OrvoTodayFunction today)
{
    m_today = std::move(today);
}

OrvoPSFRoute_1_5 *OrvoPSFFlashImage::addRoute(const QStringList &texts, const QStringList &codes, bool bitFont)
{
    OrvoPSFRouteFrame_1_5 *frame = routeFrame();
    return frame ? frame->addRoute(texts, codes, bitFont, m_store.layout()) : nullptr;
}

OrvoPSFWorkout_1_5 *OrvoPSFFlashImage::addWorkout(const QStringList &texts, const QStringList &codes,
                                                  const QStringList &descTexts, const QStringList &descCodes,
                                                  bool bitFont)
{
    OrvoPSFWorkoutFrame_1_5 *frame = workoutFrame();
    return frame ? frame->addWorkout(texts, codes, descTexts, descCodes, bitFont, m_store.layout()) : nullptr;
}

OrvoPSFInterval_1_5 *OrvoPSFFlashImage::addInterval(OrvoPSFWorkout_1_5 &workout)
{
    OrvoPSFWorkoutFrame_1_5 *frame = workoutFrame();
    return frame ? frame->addInterval(workout, m_store.layout()) : nullptr;
}

bool OrvoPSFFlashImage::trackAreaHasRoom(qsizetype n)
{
    OrvoPSFTrackFrame_1_5 *frame = trackFrame();
    OrvoPSFFlashLayout &layout = m_store.layout();
    if (!frame || !layout.placesSection(Area::Track, frame->data(), frame->records().data()))
        return false;
    const quint32 end = layout.areaEnd(Area::Track);
    const quint32 first = layout.areaFirstRecord(Area::Track);
    const std::span<uchar> area = layout.areaBytes(Area::Track);
    // The write position must lie inside the area: with first 0x100, end 0x180 and a 0x1000-byte
    // area it is 0x80 into the area; an end below first or past the area fails with a warning.
    if (end < first || end - first > area.size()) {
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << "the track end" << end << "lies outside the area from" << first;
        return false;
    }
    return layout.hasRoom(Area::Track, n) && layout.holds(Area::Track, area.data() + (end - first), n);
}

OrvoPSFTrackSeg_1_5 *OrvoPSFFlashImage::newTrackSegment(OrvoPSFRoute_1_5 &route)
{
    const auto *segments = trackSegmentsOfRoute(route);
    if (!segments || !trackAreaHasRoom(OrvoPSFTrackSeg_1_5::kHeaderSize)) {
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << "no room for a track segment";
        return nullptr;
    }
    OrvoPSFFlashLayout &layout = m_store.layout();
    // The new header goes at the track end, as an offset from the first track record, which is
    // also how routes and segments link to it.
    const qint64 offset = qint64(layout.areaEnd(Area::Track)) - layout.areaFirstRecord(Area::Track);
    OrvoPSFTrackSeg_1_5 fresh(m_trackFrame->records().subspan(size_t(offset)), true);
    // Moves the area end past the new header, so the next segment starts after it.
    layout.recordAdded(Area::Track, OrvoPSFTrackSeg_1_5::kHeaderSize);
    // A route with no segments links the new one as its first; otherwise the previous last segment
    // points to it.
    if (segments->empty())
        route.setFirstSegment(offset);
    else
        segments->back()->setNextSegment(offset);
    // The views are built again from the image, so the route holds the new segment as read.
    m_trackFrame->loadSegmentsOfRoute(route);
    return route.segments().empty() ? nullptr : route.segments().back().get();
}

const OrvoPSFRoute_1_5::Segments *OrvoPSFFlashImage::trackSegmentsOfRoute(OrvoPSFRoute_1_5 &route)
{
    OrvoPSFTrackFrame_1_5 *frame = trackFrame();
    if (!frame)
        return nullptr;
    // Segments are read only when the route has none, so segments already loaded are kept.
    if (route.segments().empty())
        frame->loadSegmentsOfRoute(route);
    return &route.segments();
}

bool OrvoPSFFlashImage::sensorLogsOfRoute(OrvoPSFRoute_1_5 &route, std::vector<const OrvoPSFSensorLog_1_5 *> &logs)
{
    OrvoPSFSectionRef_1_5 *section = sensorLogSection();
    if (!trackSegmentsOfRoute(route) || !section)
        return false;
    section->loadSensorLogsOfRoute(route);
    // Replaces the caller's list with the route's logs, once the route's segments are loaded.
    logs = route.sensorLogs();
    return true;
}

const OrvoPSFUserInfoLog_1_5 *OrvoPSFFlashImage::userInfoOfRoute(OrvoPSFRoute_1_5 &route)
{
    OrvoPSFSectionRef_1_5 *section = userInfoSection();
    if (!section)
        return nullptr;
    if (!route.userInfoLog())
        section->loadUserInfoLogOfRoute(route);
    return route.userInfoLog();
}

OrvoPSFFlashImage::WorkoutLogLink OrvoPSFFlashImage::workoutLogOf(OrvoPSFRoute_1_5 &route)
{
    WorkoutLogLink link;
    // The link stays empty when there is no workout-log view or the route has no workout log; only
    // the route's first log is followed.
    if (!workoutLogSection() || route.workoutLogs().empty())
        return link;
    link.log = route.workoutLogs().front().get();
    link.workout = workoutHolding(*link.log);
    return link;
}

// Walks every workout's chain of logs as the links were made, to the log's own address.
const OrvoPSFWorkout_1_5 *OrvoPSFFlashImage::workoutHolding(const OrvoPSFWorkoutLog_1_5 &log)
{
    const std::span<uchar> records = m_workoutLogSection->records();
    for (const auto &workout : m_workoutFrame->workouts()) {
        QSet<qint64> visited;
        // A negative offset ends a chain, and the visited set stops a chain that loops back on
        // itself.
        for (qint64 offset = workout->firstWorkoutLog(); offset >= 0 && !visited.contains(offset);) {
            visited.insert(offset);
            // The log's fixed part must fit between the offset and the end of the records, or the
            // chain is left there.
            if (offset > qint64(records.size()) || OrvoPSFWorkoutLog_1_5::kFixedSize > qint64(records.size()) - offset)
                break;
            if (records.data() + offset == log.data())
                return workout.get();
            offset = OrvoPSFWorkoutLog_1_5(records.subspan(size_t(offset))).nextLog();
        }
    }
    return nullptr;
}
