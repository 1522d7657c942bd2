#pragma once

#include "device/OrvoFlashRecovery.h"
#include "devices/psf15/OrvoPSFFlashIO.h"
#include "psf15/OrvoPSFFlashLayout.h"
#include "psf15/OrvoPSFStore.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

class OrvoClient;

// The Kavel40's flash image as its client keeps it: a copy in memory, read in 4096-byte blocks
// as regions are needed, which the flash-image model patches, and a save that writes the used
// part of every region back after erasing the flash, with a recovery copy kept across the
// erase. It is the store of the model and the records.
class OrvoPSFFlashCache : public OrvoPSFStore
{
public:
    static constexpr int kBlockSize = OrvoPSFFlashIO::kBlockSize;

    // The client's SCSI service reaches the flash; the save reports its progress and an
    // unknown result to the client.
    explicit OrvoPSFFlashCache(OrvoClient &client);

    OrvoPSFFlashIO &io();
    // A recovery copy that a cut save left goes back before anything is read.
    OrvoFlashRecovery::Outcome recover();
    // True when the profile block, once loaded, says the device was never set up.
    bool neverSetUp() const;

    OrvoPSFFlashLayout &layout() override;
    bool loadHeader(std::span<uchar> &image) override;
    bool loadDistHeader(std::span<uchar> &distHeader) override;
    bool loadRoutes() override;
    bool loadTracks() override;
    bool loadWorkouts() override;
    bool loadReserved() override;
    bool loadSensorLogs() override;
    bool loadWorkoutLogs() override;
    bool loadUserInfoLogs() override;
    bool loadInfoArea(std::span<uchar> &block) override;
    bool loadAll();
    // Reads the blocks of the range that were not read before, one command each: a block is
    // read once, so what the model changed in it stays.
    bool ensureLoaded(qint64 offset, qint64 length);

    // Writes the image back: every region loaded and every range checked, the former image kept
    // aside, the flash erased, the management header rebuilt, then each region's used part.
    // True once the device holds the whole new image, which the flash itself decides when an
    // answer was lost. A device that went silent after the last block may hold the new image:
    // false then, and the client's result is unknown until the next plug.
    bool save();
    // Lets go of the copy, so that the next read comes from the device.
    void forget();
    bool saveToFile(const QString &path);
    // The file's bytes become the start of the image and count as loaded.
    bool loadFromFile(const QString &path);

private:
    // A range of the image that a save writes back, and what the log says when it fails.
    struct Frame
    {
        qint64 start;
        qint64 end;
        const char *failure;
    };
    std::span<uchar> imageFrom(qint64 offset);
    bool loadRange(qint64 start, qint64 end, const char *what);
    bool loadOnce(bool &flag, const std::function<bool()> &load);
    std::vector<Frame> saveFrames();
    bool framesLieInside(const std::vector<Frame> &frames) const;
    static QByteArray bytesOf(const std::vector<uchar> &image);
    // Writes the blocks of the span not written yet; the action's progress counts written
    // against total blocks.
    bool writeBlocks(qint64 offset, qint64 length, QSet<int> &written, qsizetype total);
    // lastSent: set when the write that failed was the last that programs any bit.
    bool writeFrames(const std::vector<Frame> &frames, bool &lastSent);
    // The flash as the frames leave it: the blocks they cover from the image, the rest erased.
    QByteArray newImage(const std::vector<Frame> &frames) const;

    OrvoClient &m_client;
    OrvoPSFFlashLayout m_layout;
    // Not a QByteArray: the views point into it, and it never moves.
    std::vector<uchar> m_image;
    // The blocks as the device last held them (erased flash where none was read): what a save
    // keeps aside before its erase.
    std::vector<uchar> m_asRead;
    OrvoPSFFlashIO m_io;
    OrvoFlashRecovery m_recovery{m_io, QStringLiteral("kavel40")};
    QSet<int> m_loadedBlocks;
    bool m_headerLoaded = false;
    bool m_routesLoaded = false;
    bool m_tracksLoaded = false;
    bool m_workoutsLoaded = false;
    bool m_sensorLogsLoaded = false;
    bool m_workoutLogsLoaded = false;
    bool m_userInfoLoaded = false;
    bool m_profileLoaded = false;
    bool m_tailLoaded = false;
};
