/*
 * Keeps the program's copy of the device's external flash, read block by block on demand, and
 * writes it back whole. Each load method takes a range from the layout's area table, and
 * ensureLoaded reads only the blocks not yet held, copying each into m_image, which the
 * flash-image model edits, and into m_asRead, what the device held. save loads every region,
 * checks the frames to write, rebuilds the header and hands the erase and the frame writes to the
 * recovery, which keeps the former image until the new one is whole. Only then does m_asRead take
 * the new image. forget and loadFromFile reset or replace the copy, so the next loads read from
 * the device or not at all.
 */
#include "devices/psf15/OrvoPSFFlashCache.h"

#include "device/OrvoClient.h"
#include "devices/psf15/OrvoPSFDeviceLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"

#include <QFile>

#include <algorithm>

namespace {

using Area = OrvoPSFFlashLayout::Area;

// Words of the area table.
constexpr int kManagementEnd = 0;
constexpr int kDistHeaderEnd = 1;
constexpr int kWorkoutSection = 6;
constexpr int kRouteSection = 10;
constexpr int kIntervalFirst = 17;
constexpr int kWorkoutLogSection = 20;
constexpr int kTrackSection = 24;
constexpr int kSensorLogSection = 34;
constexpr int kUserInfoSection = 38;
constexpr int kImageSize = 43;
// The profile block's offset and size; the profile load and the profile frame of save also take
// the size bytes before the offset, so the block before the profile goes with it.
constexpr int kProfileBlock = 44;
constexpr int kProfileSize = 45;

// The management header frame: the rebuilt record and the marked block after it.
constexpr qint64 kHeaderFrame = 8192;
// A Kavel40 whose profile block holds 0 here has never been set up.
constexpr qint64 kSetUpMarker = 0x1F84AA;

// The blocks a range of the image lies in, from first to last (none when last < first).
struct BlockSpan
{
    qint64 first;
    qint64 last;
};

// Integer division maps each end to its block: with blocks of B bytes, offset B+10 and length B
// give blocks 1 to 2. An empty range gives last < first only at a block boundary past zero;
// elsewhere, offset 0 included (as -1 / B is 0), it names one block.
BlockSpan blockSpan(qint64 offset, qint64 length)
{
    return {offset / OrvoPSFFlashCache::kBlockSize, (offset + length - 1) / OrvoPSFFlashCache::kBlockSize};
}

} // namespace

// Both copies start as all 0xFF, the value of erased flash, so a block not yet read looks erased;
// the IO is given the image size.
OrvoPSFFlashCache::OrvoPSFFlashCache(OrvoClient &client)
    : m_client(client)
    , m_layout(*this)
    , m_image(m_layout.imageSize(), uchar(0xFF))
    , m_asRead(m_layout.imageSize(), uchar(0xFF))
    , m_io(client, qsizetype(m_image.size()))
{}

OrvoPSFFlashIO &OrvoPSFFlashCache::io()
{
    return m_io;
}

OrvoFlashRecovery::Outcome OrvoPSFFlashCache::recover()
{
    return m_recovery.recover();
}

// Reads the copy as it stands: until the marker's block comes from the device or a file, the byte
// is still 0xFF and the answer is false.
bool OrvoPSFFlashCache::neverSetUp() const
{
    return m_image[size_t(kSetUpMarker)] == 0;
}

OrvoPSFFlashLayout &OrvoPSFFlashCache::layout()
{
    return m_layout;
}

std::span<uchar> OrvoPSFFlashCache::imageFrom(qint64 offset)
{
    return std::span<uchar>(m_image).subspan(size_t(offset));
}

// The management record runs from offset 0 to the table's first word; once it is loaded, later
// calls hand out the whole image without reading.
bool OrvoPSFFlashCache::loadHeader(std::span<uchar> &image)
{
    if (!m_headerLoaded)
        m_headerLoaded = ensureLoaded(0, m_layout.table()[kManagementEnd]);
    if (m_headerLoaded)
        image = std::span<uchar>(m_image);
    return m_headerLoaded;
}

// The dist header lies between the management end and the second word; it has no flag of its own,
// but ensureLoaded skips the blocks already held.
bool OrvoPSFFlashCache::loadDistHeader(std::span<uchar> &distHeader)
{
    const auto &t = m_layout.table();
    if (!ensureLoaded(t[kManagementEnd], qint64(t[kDistHeaderEnd]) - t[kManagementEnd]))
        return false;
    distHeader = imageFrom(t[kManagementEnd]);
    return true;
}

// The used part of an area runs from its table offset to the end counter of the management
// record; both come from the device, so the range is checked before it is read.
bool OrvoPSFFlashCache::loadRange(qint64 start, qint64 end, const char *what)
{
    if (end < start || end > qint64(m_image.size())) {
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << what << "from" << start << "to" << end << "do not lie inside the image";
        return false;
    }
    return ensureLoaded(start, end - start);
}

// Only success is remembered: after a failure the flag stays false, and the next call tries the
// read again.
bool OrvoPSFFlashCache::loadOnce(bool &flag, const std::function<bool()> &load)
{
    if (!flag)
        flag = load();
    return flag;
}

// Routes and laps load as one region: the flag is set only when both ranges are read, and && skips
// the laps when the routes fail.
bool OrvoPSFFlashCache::loadRoutes()
{
    const auto &t = m_layout.table();
    return loadOnce(m_routesLoaded, [&] {
        return loadRange(t[kRouteSection], m_layout.areaEnd(Area::Route), "routes") &&
               loadRange(m_layout.areaStart(Area::Lap), m_layout.areaEnd(Area::Lap), "laps");
    });
}

bool OrvoPSFFlashCache::loadTracks()
{
    return loadOnce(m_tracksLoaded, [&] {
        return loadRange(m_layout.table()[kTrackSection], m_layout.areaEnd(Area::Track), "track segments");
    });
}

bool OrvoPSFFlashCache::loadWorkouts()
{
    const auto &t = m_layout.table();
    return loadOnce(m_workoutsLoaded, [&] {
        return loadRange(t[kWorkoutSection], m_layout.areaEnd(Area::Workout), "workouts") &&
               loadRange(t[kIntervalFirst], m_layout.areaEnd(Area::Interval), "intervals");
    });
}

// No range is read for it, and it answers true.
bool OrvoPSFFlashCache::loadReserved()
{
    return true;
}

bool OrvoPSFFlashCache::loadSensorLogs()
{
    return loadOnce(m_sensorLogsLoaded, [&] {
        return loadRange(m_layout.table()[kSensorLogSection], m_layout.areaEnd(Area::SensorLog), "sensor logs");
    });
}

bool OrvoPSFFlashCache::loadWorkoutLogs()
{
    return loadOnce(m_workoutLogsLoaded, [&] {
        return loadRange(m_layout.table()[kWorkoutLogSection], m_layout.areaEnd(Area::WorkoutLog), "workout logs");
    });
}

bool OrvoPSFFlashCache::loadUserInfoLogs()
{
    return loadOnce(m_userInfoLoaded, [&] {
        return loadRange(m_layout.table()[kUserInfoSection], m_layout.areaEnd(Area::UserInfoLog), "user-info logs");
    });
}

// Reads profileSize bytes before the profile block along with the block itself, the same range
// that the profile frame of save writes, but hands out only the block. It calls ensureLoaded on
// every call, which skips the blocks already held.
bool OrvoPSFFlashCache::loadInfoArea(std::span<uchar> &block)
{
    const auto &t = m_layout.table();
    m_profileLoaded = ensureLoaded(qint64(t[kProfileBlock]) - t[kProfileSize], 2 * qint64(t[kProfileSize]));
    if (m_profileLoaded)
        block = imageFrom(t[kProfileBlock]).first(t[kProfileSize]);
    return m_profileLoaded;
}

// Each region is tried even after an earlier one failed, so one bad region does not keep the
// others out of the copy. The answer is true only when all are loaded, and it leaves out the
// header's result, which save checks on its own.
bool OrvoPSFFlashCache::loadAll()
{
    const auto &t = m_layout.table();
    std::span<uchar> unused;
    if (!m_headerLoaded)
        loadHeader(unused);
    loadRoutes();
    loadWorkouts();
    loadWorkoutLogs();
    loadTracks();
    loadSensorLogs();
    loadUserInfoLogs();
    if (!m_profileLoaded)
        loadInfoArea(unused);
    // The tail runs from the end of the profile block to the table's image-size word; loadRange
    // rejects it when that word lies past the image.
    const qint64 tail = qint64(t[kProfileBlock]) + t[kProfileSize];
    loadOnce(m_tailLoaded, [&] { return loadRange(tail, t[kImageSize], "the blocks after the profile"); });
    return m_routesLoaded && m_workoutsLoaded && m_workoutLogsLoaded && m_tracksLoaded && m_sensorLogsLoaded &&
           m_userInfoLoaded && m_profileLoaded && m_tailLoaded;
}

// The bounds are checked as length > size - offset, so offset + length cannot overflow. Each block
// not yet held is read whole from the image area into both copies; a failure returns at once and
// keeps the blocks read before it.
bool OrvoPSFFlashCache::ensureLoaded(qint64 offset, qint64 length)
{
    if (offset < 0 || length < 0 || offset > qint64(m_image.size()) || length > qint64(m_image.size()) - offset) {
        ORVO_TRACE_WARNING(lcOrvoPsfDevice)
            << length << "bytes at offset" << offset << "do not lie inside the image of" << m_image.size();
        return false;
    }
    // With blocks of B bytes, offset 3B-1 and length 2 read blocks 2 and 3.
    const qint64 first = offset / kBlockSize;
    const qint64 last = (offset + length - 1) / kBlockSize;
    for (qint64 block = first; block <= last; ++block) {
        if (m_loadedBlocks.contains(int(block)))
            continue;
        auto *at = reinterpret_cast<char *>(m_image.data() + block * kBlockSize);
        if (!m_io.readFlashArea(at, OrvoPSFFlashIO::kImageReadArea, kBlockSize, kBlockSize, int(block)))
            return false;
        // m_asRead holds what the device held; save hands it to the recovery as the image to
        // restore.
        std::copy_n(m_image.begin() + block * kBlockSize, kBlockSize, m_asRead.begin() + block * kBlockSize);
        m_loadedBlocks.insert(int(block));
    }
    return true;
}

// Each frame is a start offset, an end offset and the text logged when its write fails. The frames
// are written in this order: header, dist header, routes, laps, workouts, intervals, tracks, the
// three logs, profile and tail.
std::vector<OrvoPSFFlashCache::Frame> OrvoPSFFlashCache::saveFrames()
{
    const auto &t = m_layout.table();
    const qint64 profile = t[kProfileBlock];
    const qint64 profileSize = t[kProfileSize];
    std::vector<Frame> frames = {
        {0, kHeaderFrame, "write flash header frame failed"},
        {t[kManagementEnd], t[kDistHeaderEnd], "write distheader frame failed"},
        {t[kRouteSection], m_layout.areaEnd(Area::Route), "write route frame failed"},
    };
    // An empty lap area adds no frame, as blockSpan of an empty range inside a block would still
    // name that block.
    if (m_layout.areaStart(Area::Lap) != m_layout.areaEnd(Area::Lap))
        frames.push_back({m_layout.areaStart(Area::Lap), m_layout.areaEnd(Area::Lap), "write lap frame failed"});
    frames.insert(frames.end(),
                  {
                      {t[kWorkoutSection], m_layout.areaEnd(Area::Workout), "write workout frame failed"},
                      {t[kIntervalFirst], m_layout.areaEnd(Area::Interval), "write workout interval frame failed"},
                      {t[kTrackSection], m_layout.areaEnd(Area::Track), "write track seg frame failed"},
                      {t[kWorkoutLogSection], m_layout.areaEnd(Area::WorkoutLog), "write workout log frame failed"},
                      {t[kSensorLogSection], m_layout.areaEnd(Area::SensorLog), "write sensor log frame failed"},
                      {t[kUserInfoSection], m_layout.areaEnd(Area::UserInfoLog), "write info log frame failed"},
                      {profile - profileSize, profile + profileSize, "write profile frame failed"},
                      {profile + profileSize, t[kImageSize], "write mag2 frame failed"},
                  });
    return frames;
}

bool OrvoPSFFlashCache::framesLieInside(const std::vector<Frame> &frames) const
{
    for (const Frame &frame : frames) {
        if (frame.start < 0 || frame.end < frame.start || frame.end > qint64(m_image.size())) {
            ORVO_TRACE_CRITICAL(lcOrvoPsfDevice)
                << frame.failure << "before the erase: from" << frame.start << "to" << frame.end
                << "does not lie inside the image; the flash is left as it is";
            return false;
        }
    }
    return true;
}

bool OrvoPSFFlashCache::save()
{
    std::span<uchar> unused;
    // The flash is erased only when every region, the headers included, loaded without a
    // failure: the management header is looked at first, as the other regions' lookups would
    // read it again.
    const bool header = loadHeader(unused);
    const bool regions = loadAll();
    if (!header || !regions || !loadDistHeader(unused)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "the image is not loaded whole; the flash is left as it is";
        return false;
    }
    // Every frame that will be written is checked after the edits and before the erase: a
    // frame refused after it would leave the device without its data.
    const std::vector<Frame> frames = saveFrames();
    if (!framesLieInside(frames) || !m_layout.rebuildHeader()) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "the flash is left as it is";
        return false;
    }
    // What the device held is kept from just before the erase until the device holds one
    // image whole.
    const OrvoFlashRecovery::SaveEnd end = m_recovery.save(bytesOf(m_asRead), newImage(frames), 1, [&](bool &lastSent) {
        return m_io.eraseExtFlash() && writeFrames(frames, lastSent);
    });
    // An Unknown end means the device may or may not hold the new image; every other end clears
    // the client's flag.
    m_client.setResultUnknown(end == OrvoFlashRecovery::SaveEnd::Unknown);
    if (end != OrvoFlashRecovery::SaveEnd::Saved)
        return false;
    // The written image becomes the baseline, so a later save's recovery restores this image, not
    // the older one.
    m_asRead = m_image;
    return true;
}

// total counts each frame's blocks, a block shared by two frames twice, plus one, so
// written.size() stays below it. For example, frames over blocks 0 to 3 and 3 to 5 give total 1 +
// 4 + 3 = 8, while at most 6 blocks are written.
bool OrvoPSFFlashCache::writeFrames(const std::vector<Frame> &frames, bool &lastSent)
{
    // The writes take the device seconds: the progress moves block by block, short of all done
    // until the action ends.
    qsizetype total = 1;
    QSet<int> blocks;
    for (const Frame &frame : frames) {
        const BlockSpan span = blockSpan(frame.start, frame.end - frame.start);
        total += qsizetype(std::max<qint64>(0, span.last - span.first + 1));
        for (qint64 block = span.first; block <= span.last; ++block)
            blocks.insert(int(block));
    }
    QSet<int> written;
    for (const Frame &frame : frames) {
        if (!writeBlocks(frame.start, frame.end - frame.start, written, total)) {
            ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << frame.failure;
            // An erased block programs nothing: when the block that failed was the last to
            // program any, the device may hold the whole new image.
            qsizetype programming = 0;
            // Counts the blocks still to write that hold any byte other than 0xFF; the failed
            // block is among them when it holds data. With one such block or none, lastSent is
            // set: for example, the last data block fails and only all-0xFF blocks follow it.
            for (int block : std::as_const(blocks)) {
                const auto first = m_image.begin() + qint64(block) * kBlockSize;
                programming += !written.contains(block) &&
                               std::any_of(first, first + kBlockSize, [](uchar byte) { return byte != 0xFF; });
            }
            lastSent = programming <= 1;
            return false;
        }
    }
    return true;
}

// Skips the blocks an earlier frame wrote, as frames may share a block at their edges; each new
// block steps the progress by one of total. An out-of-image range answers false with no write, and
// writeFrames logs the frame's text.
bool OrvoPSFFlashCache::writeBlocks(qint64 offset, qint64 length, QSet<int> &written, qsizetype total)
{
    if (offset < 0 || length < 0 || offset > qint64(m_image.size()) || length > qint64(m_image.size()) - offset)
        return false;
    const BlockSpan span = blockSpan(offset, length);
    for (qint64 block = span.first; block <= span.last; ++block) {
        if (written.contains(int(block)))
            continue;
        if (!m_io.writeImageBlock(block, reinterpret_cast<const char *>(m_image.data() + block * kBlockSize)))
            return false;
        written.insert(int(block));
        m_client.stepProgress(written.size(), total);
    }
    return true;
}

QByteArray OrvoPSFFlashCache::bytesOf(const std::vector<uchar> &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
}

// Starts from erased flash, all 0xFF, and copies only the blocks the frames cover: what the device
// holds after the erase and writeFrames, whatever m_image holds outside the frames.
QByteArray OrvoPSFFlashCache::newImage(const std::vector<Frame> &frames) const
{
    QByteArray flash(qsizetype(m_image.size()), '\xFF');
    for (const Frame &frame : frames) {
        const BlockSpan span = blockSpan(frame.start, frame.end - frame.start);
        for (qint64 block = span.first; block <= span.last; ++block)
            std::copy_n(m_image.begin() + block * kBlockSize, kBlockSize, flash.begin() + block * kBlockSize);
    }
    return flash;
}

// Both copies go back to 0xFF, and every block and region flag is cleared along with the layout's
// header, so each next load reads from the device again.
void OrvoPSFFlashCache::forget()
{
    std::fill(m_image.begin(), m_image.end(), uchar(0xFF));
    std::fill(m_asRead.begin(), m_asRead.end(), uchar(0xFF));
    m_loadedBlocks.clear();
    m_layout.forgetHeader();
    m_headerLoaded = m_routesLoaded = m_tracksLoaded = m_workoutsLoaded = m_sensorLogsLoaded = false;
    m_workoutLogsLoaded = m_userInfoLoaded = m_profileLoaded = m_tailLoaded = false;
}

// Writes the whole copy; blocks never read are written as 0xFF.
bool OrvoPSFFlashCache::saveToFile(const QString &path)
{
    QString error;
    if (saveFileBytes(path, bytesOf(m_image), error))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "can not write" << path << error;
    return false;
}

// A file shorter than the image fills it from offset 0 and leaves the rest as it was; a larger
// file, or a short read, changes nothing.
bool OrvoPSFFlashCache::loadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > qint64(m_image.size())) {
        ORVO_TRACE_WARNING(lcOrvoPsfDevice)
            << path << "holds" << file.size() << "bytes, more than the image of" << m_image.size();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size())
        return false;
    std::copy(bytes.begin(), bytes.end(), m_image.begin());
    std::copy(bytes.begin(), bytes.end(), m_asRead.begin());
    // The file's blocks stand for the device's from now on: they are never read over.
    for (qint64 block = 0; block * kBlockSize < bytes.size(); ++block)
        m_loadedBlocks.insert(int(block));
    // Every region flag is set except the header's; the header's next load finds its blocks marked
    // loaded and reads from the device only those past the file's end.
    m_routesLoaded = m_tracksLoaded = m_workoutsLoaded = m_sensorLogsLoaded = true;
    m_workoutLogsLoaded = m_userInfoLoaded = m_profileLoaded = m_tailLoaded = true;
    return true;
}
