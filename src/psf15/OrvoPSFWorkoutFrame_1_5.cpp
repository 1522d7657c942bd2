/*
 * Manages the workout section. Its header links to the workout records and to the interval area,
 * and a 16-bit word holds the workout count. The constructor walks the chain of workouts from
 * offset 0 of the records, bounded by the stored count and the used byte count, and each workout
 * loads its own interval chain relative to the interval base. addWorkout and addInterval append
 * after the furthest record, link it from its predecessor and report the growth to the layout.
 * removeWorkouts repacks the kept workouts and their intervals into both areas and reloads them,
 * and clear erases both areas. Each of these first checks through the layout that the section lies
 * where the area table puts it.
 */
#include "psf15/OrvoPSFWorkoutFrame_1_5.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"
#include "psf/OrvoPSFNone.h"
#include "psf15/OrvoPSFFlashLayout.h"

#include <QSet>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr qsizetype kRecordsWord = 0;
constexpr qsizetype kIntervalBaseWord = 4;
// The count is a 16-bit word at byte 8 of the section.
constexpr qsizetype kCountOffset = 8;
// A stored count of 0xFFFF reads as zero workouts.
constexpr quint16 kAbsentCount = 0xFFFF;
// Links inside the records that a packing rewrites.
constexpr qsizetype kFirstIntervalWord = 8;
// These match kIntervalOffset and kNextOffset in the workout class.
constexpr qsizetype kNextWorkoutWord = 28;
// This is the offset of the next-interval link inside an interval record.
constexpr qsizetype kNextIntervalWord = 4;
using Area = OrvoPSFFlashLayout::Area;

} // namespace

// m_area limits the records span, and a negative used count leaves the walk bounded only by the
// records span and the count.
OrvoPSFWorkoutFrame_1_5::OrvoPSFWorkoutFrame_1_5(std::span<uchar> section, std::span<uchar> area, qint64 used)
    : OrvoPSFObject(section)
    , m_area(area)
    , m_used(used)
{
    loadWorkouts();
}

OrvoPSFWorkoutFrame_1_5::~OrvoPSFWorkoutFrame_1_5() = default;

qsizetype OrvoPSFWorkoutFrame_1_5::size() const
{
    return std::max<qint64>(link(kRecordsWord), 0);
}

int OrvoPSFWorkoutFrame_1_5::count() const
{
    const quint16 stored = u16(kCountOffset);
    return stored == kAbsentCount ? 0 : stored;
}

// The span from the records link is passed through clipToArea with m_area, and is empty when the
// link is negative.
std::span<uchar> OrvoPSFWorkoutFrame_1_5::records() const
{
    const qint64 offset = link(kRecordsWord);
    return offset < 0 ? std::span<uchar>() : OrvoPSFFlashLayout::clipToArea(spanFrom(offset), m_area);
}

std::span<uchar> OrvoPSFWorkoutFrame_1_5::intervalBase() const
{
    const qint64 offset = link(kIntervalBaseWord);
    return offset < 0 ? std::span<uchar>() : spanFrom(offset);
}

const OrvoPSFWorkoutFrame_1_5::Workouts &OrvoPSFWorkoutFrame_1_5::workouts() const
{
    return m_workouts;
}

// The result is the byte distance from the start of the records, the same base that the
// next-workout links use.
qint64 OrvoPSFWorkoutFrame_1_5::workoutOffset(const OrvoPSFWorkout_1_5 &workout) const
{
    return workout.data() - records().data();
}

OrvoPSFWorkout_1_5 *OrvoPSFWorkoutFrame_1_5::addWorkout(const QStringList &texts, const QStringList &codes,
                                                        const QStringList &descTexts, const QStringList &descCodes,
                                                        bool bitFont, OrvoPSFFlashLayout &layout)
{
    const std::span<uchar> area = records();
    // Refusing at 0xFFFE keeps the stored count from ever reaching 0xFFFF, which would read as
    // zero.
    if (!isPlaced(layout) || count() >= kAbsentCount - 1 ||
        !layout.hasRoom(Area::Workout, OrvoPSFWorkout_1_5::kFixedSize)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "no workout can be added to a section of" << count() << "workouts";
        return nullptr;
    }

    // The workout is put together apart first, so that nothing is written when it does not fit.
    qsizetype bound = OrvoPSFWorkout_1_5::kFixedSize;
    for (const QString &text : texts)
        bound += OrvoPSFNamedObject::stringBound(text, bitFont, false);
    for (const QString &text : descTexts)
        bound += OrvoPSFNamedObject::stringBound(text, bitFont, true);
    // The scratch buffer is no larger than the free space, so names that would not fit make
    // addName or addDescription return null. For example, with a 120-byte bound and 80 bytes free,
    // a name that would end past byte 80 fails and nothing is written.
    const qsizetype room =
        std::min({qsizetype(layout.areaFree(Area::Workout)), qsizetype(layout.areaCapacity(Area::Workout)), bound});
    // The one-span constructor zeroes the fixed part over this buffer and sets its links to none.
    // QStringList::value yields an empty code when there are fewer codes than texts.
    QByteArray scratch(room, '\xFF');
    OrvoPSFWorkout_1_5 fresh(spanOf(scratch));
    fresh.setBitFont(bitFont);
    bool fits = true;
    for (qsizetype i = 0; fits && i < texts.size(); ++i)
        fits = fresh.addName(texts.at(i), codes.value(i)) != nullptr;
    for (qsizetype i = 0; fits && i < descTexts.size(); ++i)
        fits = fresh.addDescription(descTexts.at(i), descCodes.value(i)) != nullptr;
    const qsizetype workoutSize = fresh.size();
    // The new record goes after the workout that reaches furthest. With workouts of 60 bytes at 0
    // and 84 bytes at 60, it goes at 144.
    qint64 position = 0;
    for (const auto &workout : m_workouts)
        position = std::max(position, workoutOffset(*workout) + workout->size());
    if (!fits || !layout.hasRoom(Area::Workout, workoutSize) || position > qint64(area.size()) ||
        !layout.holds(Area::Workout, area.data() + position, workoutSize)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "the workout does not fit the" << room << "free bytes of the workout area";
        return nullptr;
    }

    std::copy_n(scratch.constData(), workoutSize, area.begin() + position);
    // The first workout needs no link because loadWorkouts always starts at offset 0.
    if (!m_workouts.empty())
        m_workouts.back()->setNextWorkout(position);
    setCount(count() + 1);
    // The workout is rebuilt over its bytes in the area, so its strings are read from where they
    // now lie.
    m_workouts.push_back(std::make_unique<OrvoPSFWorkout_1_5>(area.subspan(size_t(position)), intervalBase()));
    layout.recordAdded(Area::Workout, workoutSize);
    return m_workouts.back().get();
}

OrvoPSFInterval_1_5 *OrvoPSFWorkoutFrame_1_5::addInterval(OrvoPSFWorkout_1_5 &workout, OrvoPSFFlashLayout &layout)
{
    const std::span<uchar> base = intervalBase();
    const qint64 position = intervalsEnd();
    const qsizetype size = OrvoPSFInterval_1_5::kSize;
    // The workout must be one this frame holds, or its links would be written into a record
    // outside this section.
    const bool ours =
        std::any_of(m_workouts.begin(), m_workouts.end(), [&](const auto &held) { return held.get() == &workout; });
    if (!ours || !isPlaced(layout) || position > qint64(base.size()) || !layout.hasRoom(Area::Interval, size) ||
        !layout.holds(Area::Interval, base.data() + position, size)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "no room for an interval at offset" << position << "of the interval area";
        return nullptr;
    }
    // Passing true makes the interval initialize its own bytes, and its offset is relative to the
    // interval base, as every interval link is.
    auto interval = std::make_unique<OrvoPSFInterval_1_5>(base.subspan(size_t(position)), true);
    if (workout.intervals().empty())
        workout.setFirstInterval(position);
    else
        workout.intervals().back()->setNextInterval(position);
    workout.appendInterval(std::move(interval));
    layout.recordAdded(Area::Interval, size);
    return workout.intervals().back().get();
}

// Every workout's first-log link is set to none, and the layout's usage is left unchanged.
void OrvoPSFWorkoutFrame_1_5::clearWorkoutLogLinks()
{
    for (const auto &workout : m_workouts)
        workout->setFirstWorkoutLog(-1);
}

bool OrvoPSFWorkoutFrame_1_5::removeWorkouts(const QSet<int> &indexes, OrvoPSFFlashLayout &layout)
{
    const bool known = std::all_of(indexes.begin(), indexes.end(),
                                   [&](int index) { return index >= 0 && index < int(m_workouts.size()); });
    if (!known || !isPlaced(layout)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "nothing removed";
        return false;
    }
    // Removing every workout is done by clearing both areas instead of packing.
    if (indexes.size() == qsizetype(m_workouts.size()))
        return clear(layout);

    // The kept workouts are put together apart, each pointing at its intervals' new place; a
    // goto link counts intervals inside its workout and stays as it is.
    QByteArray records;
    QByteArray intervals;
    qsizetype lastRecord = -1;
    for (int i = 0; i < int(m_workouts.size()); ++i) {
        if (indexes.contains(i))
            continue;
        const OrvoPSFWorkout_1_5 &workout = *m_workouts[size_t(i)];
        // The previous kept record's next link is patched to point where this record now starts.
        if (lastRecord >= 0)
            qToLittleEndian<quint32>(quint32(records.size()), records.data() + lastRecord + kNextWorkoutWord);
        lastRecord = records.size();
        records += workout.bytesAt(0, workout.size());
        // For example, if workout A (60 bytes, two intervals of size S) and workout C (one
        // interval) are kept, A lands at 0 with first interval 0 and next workout 60. C lands at
        // 60 with first interval 2S and no next workout.
        const quint32 first = workout.intervals().empty() ? kOrvoPsfNone : quint32(intervals.size());
        qToLittleEndian<quint32>(first, records.data() + lastRecord + kFirstIntervalWord);
        // The next link stays none unless a later kept workout patches it, so the last kept record
        // ends the chain.
        qToLittleEndian<quint32>(kOrvoPsfNone, records.data() + lastRecord + kNextWorkoutWord);
        for (size_t k = 0; k < workout.intervals().size(); ++k) {
            const OrvoPSFInterval_1_5 &interval = *workout.intervals()[k];
            const qsizetype at = intervals.size();
            intervals += interval.bytesAt(0, interval.size());
            const bool last = k + 1 == workout.intervals().size();
            const quint32 next = last ? kOrvoPsfNone : quint32(intervals.size());
            qToLittleEndian<quint32>(next, intervals.data() + at + kNextIntervalWord);
        }
    }
    const std::span<uchar> area = layout.areaBytes(Area::Workout);
    const std::span<uchar> intervalArea = layout.areaBytes(Area::Interval);
    // The size check happens before any byte changes, so a failure leaves both areas as they were.
    if (records.size() > qsizetype(area.size()) || intervals.size() > qsizetype(intervalArea.size()))
        return false;

    const int kept = int(m_workouts.size()) - int(indexes.size());
    // The old workout objects point into bytes that are about to be overwritten, so they are
    // dropped here and rebuilt by loadWorkouts.
    m_workouts.clear();
    std::fill(area.begin(), area.end(), uchar(0xFF));
    std::copy(records.begin(), records.end(), area.begin());
    std::fill(intervalArea.begin(), intervalArea.end(), uchar(0xFF));
    std::copy(intervals.begin(), intervals.end(), intervalArea.begin());
    setCount(kept);
    layout.setAreaUsed(Area::Workout, records.size());
    layout.setAreaUsed(Area::Interval, intervals.size());
    // The walk is bounded by the new used size so that it does not read into the 0xFF fill.
    m_used = records.size();
    loadWorkouts();
    return true;
}

// Clearing checks only where the section and its areas lie, not each workout, so it still works
// when isPlaced would fail.
bool OrvoPSFWorkoutFrame_1_5::clear(OrvoPSFFlashLayout &layout)
{
    if (!canClear(layout)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "nothing erased";
        return false;
    }
    m_workouts.clear();
    layout.eraseArea(Area::Workout);
    layout.eraseArea(Area::Interval);
    setCount(0);
    return true;
}

void OrvoPSFWorkoutFrame_1_5::loadWorkouts()
{
    std::span<uchar> area = records();
    // The used count trims the records only when it falls inside them.
    if (m_used >= 0 && m_used < qint64(area.size()))
        area = area.first(size_t(m_used));
    const std::span<uchar> intervals = intervalBase();
    QSet<qint64> visited;
    qint64 offset = 0;
    // The walk stops after count() workouts, at a negative next link, at an offset seen before or
    // past the end, or at a cut-off record.
    for (int i = 0; i < count() && offset >= 0; ++i) {
        if (visited.contains(offset) || offset >= qint64(area.size())) {
            ORVO_TRACE_WARNING(lcOrvoPsf)
                << "workout" << i << "at offset" << offset << "is visited twice or lies outside the" << area.size()
                << "bytes of the workout records; the walk ends there";
            break;
        }
        visited.insert(offset);
        auto workout = std::make_unique<OrvoPSFWorkout_1_5>(area.subspan(size_t(offset)), intervals);
        if (!workout->isComplete())
            break;
        offset = workout->nextWorkout();
        m_workouts.push_back(std::move(workout));
    }
}

// Just past the interval that lies furthest into the area: intervals are packed in workout
// order, and a new one must not land on an interval of another workout.
qint64 OrvoPSFWorkoutFrame_1_5::intervalsEnd() const
{
    const uchar *base = intervalBase().data();
    qint64 end = 0;
    for (const auto &workout : m_workouts) {
        for (const auto &interval : workout->intervals())
            end = std::max(end, qint64(interval->data() - base) + interval->size());
    }
    return end;
}

// The section and its records must match the workout area, and the interval base must be the start
// of the interval area.
bool OrvoPSFWorkoutFrame_1_5::canClear(OrvoPSFFlashLayout &layout) const
{
    return layout.placesSection(Area::Workout, data(), records().data()) &&
           intervalBase().data() == layout.areaBytes(Area::Interval).data();
}

// Beyond canClear, every loaded workout and interval must lie inside its own area before anything
// is written.
bool OrvoPSFWorkoutFrame_1_5::isPlaced(OrvoPSFFlashLayout &layout) const
{
    if (!canClear(layout))
        return false;
    for (const auto &workout : m_workouts) {
        if (!layout.holds(Area::Workout, workout->data(), workout->size()))
            return false;
        for (const auto &interval : workout->intervals()) {
            if (!layout.holds(Area::Interval, interval->data(), interval->size()))
                return false;
        }
    }
    return true;
}

// The value is narrowed to 16 bits, and callers keep it below 0xFFFF.
bool OrvoPSFWorkoutFrame_1_5::setCount(int count)
{
    return setU16(kCountOffset, quint16(count));
}
