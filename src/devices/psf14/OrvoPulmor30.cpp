/*
 * Opens a device model built on the OrvoKavel30 base class and decides, from one byte of its
 * profile sector, whether the model has passed its first-use setup. This model can delete only by
 * writing a blank image over everything. Single POI, route and workout deletions are therefore
 * refused, and rides go only when every ride is named and the container holds nothing else. A
 * firmware update unpacks a resource image before anything is erased, formats the external flash
 * on the releases that need it, writes the image and reads it back to compare. Clock writes go
 * straight to their area, while a language change goes into the profile and reaches the device
 * only when _finalize calls writeBack.
 */
#include "devices/psf14/OrvoPulmor30.h"

#include "device/OrvoDeviceWaits.h"
#include "devices/psf14/OrvoKavel30IapUpdate.h"
#include "devices/psf14/OrvoKavel30Logging.h"
#include "env/OrvoByteReader.h"
#include "env/OrvoByteWriter.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"
#include "profile/OrvoProfileData.h"
#include "profile/OrvoProfileKeys.h"
#include "psf14/OrvoPSFPOIFrame.h"
#include "psf14/OrvoPSFRoute.h"
#include "psf14/OrvoPSFRouteFrame.h"
#include "psf14/OrvoPSFWorkoutFrame.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace {

// Model names as getName reports them: initial picks the setup byte by them, and needsFormat picks
// the release limit.
const QString kPulmor30 = QStringLiteral("Pulmor30");
const QString kPulmor35 = QStringLiteral("Pulmor35");
const QString kKavel20 = QStringLiteral("Kavel20");
// Subfolder of the temporary folder that a firmware package is unpacked into; it is removed and
// made again on every update.
const QString kImageFolderName = QStringLiteral("/pulmor30image");
const QString kImageSuffix = QStringLiteral(".bin");
// Shared by the blank-write failure and the base-class route deletion failure, so both tell the
// user the same thing.
const QString kRidesNotDeleted = QStringLiteral("The rides could not be deleted from the device.");

// Profile sector bytes that are 0 while the device still shows its first-use page.
constexpr qsizetype kPulmor30SetUpOffset = 886;
constexpr qsizetype kFirstUsePageOffset = 1194;
// Releases below these keep a resource image that the external flash's content must not outlive.
constexpr int kKavel20FormatBelow = 8;
constexpr int kFormatBelow = 3;

// False both when the byte is 0 and when the sector is too short to hold it. A sector of 900 bytes
// has a byte at 886 but none at 1194, so a model checked at 1194 counts as not set up.
bool sectorByteSet(const QByteArray &sector, qsizetype offset)
{
    OrvoByteReader reader(sector, offset);
    const quint8 value = reader.readU8();
    return reader.ok() && value != 0;
}

// Whether the ids name every ride and the container holds nothing else a blank write would take.
bool onlyRidesGo(const OrvoPSF &container, const QVector<int> &ids)
{
    const OrvoPSFPOIFrame *pois = container.poiFrame();
    const OrvoPSFWorkoutFrame *workouts = container.workoutFrame();
    // Any POI or workout makes the blank write take more than rides, so the request is refused.
    if ((pois && !pois->pois().isEmpty()) || (workouts && !workouts->workouts().isEmpty()))
        return false;
    const OrvoPSFRouteFrame *routes = container.routeFrame();
    // With no route frame or no routes there is nothing to delete, and that also counts as a
    // refusal.
    if (!routes || routes->routes().isEmpty())
        return false;
    // Duplicate ids collapse, and ids beyond the last route are not checked; only each index from
    // 0 to size-1 must appear. With 3 tracks, {2,0,1,1} and {0,1,2,7} pass, while {0,1} fails at
    // index 2.
    const QSet<int> named(ids.cbegin(), ids.cend());
    for (qsizetype i = 0; i < routes->routes().size(); ++i) {
        const OrvoPSFRoute *route = routes->routes().at(i).data();
        // A planned route (not a track) or an empty slot fails the check, because the blank write
        // would take it too.
        if (!route || !route->isTrack() || !named.contains(int(i)))
            return false;
    }
    return true;
}

// Logs at the caller's source location, so the warning names the delete method that was called. It
// sets no error reason and always returns false.
bool refuseSingleItems(std::source_location caller = std::source_location::current())
{
    ORVO_TRACE_WARNING_AT(lcOrvoKavel30, caller) << "single items cannot be deleted on this model";
    return false;
}

} // namespace

OrvoPulmor30::OrvoPulmor30() = default;

OrvoPulmor30::~OrvoPulmor30() = default;

bool OrvoPulmor30::initial()
{
    // Runs before the profile is read, and a failure stops the open.
    if (!recoverInterruptedSave())
        return false;
    QByteArray sector;
    if (!readProfileSector(sector)) {
        ORVO_TRACE_CRITICAL(lcOrvoKavel30) << " read profile from flash failed";
        return false;
    }
    QString model;
    getName(model);
    // Each known model has its own offset for the setup byte; any other model counts as set up.
    if (model == kPulmor30)
        return sectorByteSet(sector, kPulmor30SetUpOffset);
    if (model == kPulmor35 || model == kKavel20)
        return sectorByteSet(sector, kFirstUsePageOffset);
    return true;
}

// A partial list is refused before anything is sent: the blank write would take the rides
// that stay, and every route, workout and POI with them.
bool OrvoPulmor30::deleteTracks(const QVector<int> &ids)
{
    // flashImage is called only for its effect, before container() is used.
    flashImage();
    if (ids.isEmpty() || !container() || !onlyRidesGo(*container(), ids)) {
        ORVO_TRACE_WARNING(lcOrvoKavel30) << "only every ride of a device that holds nothing else can be deleted";
        setErrorReason(QStringLiteral("This device deletes its rides only all at once, and only while it holds "
                                      "nothing but rides; nothing was deleted."));
        return false;
    }
    // The base-class deletion runs on the ids first, and the blank image is written only if it
    // succeeds; deleteAll then sets or clears the error flag.
    if (!OrvoKavel30::deleteRoutes(ids)) {
        setErrorReason(kRidesNotDeleted);
        return false;
    }
    return deleteAll();
}

bool OrvoPulmor30::deletePOIs(const QVector<int> &)
{
    return refuseSingleItems();
}

bool OrvoPulmor30::deleteRoutes(const QVector<int> &)
{
    return refuseSingleItems();
}

bool OrvoPulmor30::deleteWorkouts(const QVector<int> &)
{
    return refuseSingleItems();
}

bool OrvoPulmor30::deleteAll()
{
    // The error flag follows the result, so a successful blank write clears an earlier error.
    flashImage();
    const bool written = writeBlankImage();
    setError(!written);
    if (!written)
        setErrorReason(kRidesNotDeleted);
    return written;
}

bool OrvoPulmor30::setShareData(const QString &zipFile)
{
    // Every package is refused here, and the reason says nothing was changed.
    qCInfo(lcOrvoKavel30) << "OrvoPulmor30::setShareData: share packages are not taken:" << zipFile;
    setErrorReason(QStringLiteral("This device takes no share packages; nothing was imported."));
    return false;
}

bool OrvoPulmor30::getLanguageOnDevice(QStringList &languages)
{
    // The profile is loaded on first use; a failed load gives false and leaves the list unchanged.
    if (!profile() && !loadProfile())
        return false;
    const QString language = profile()->value(OrvoProfileKeys::kLang);
    // The language is appended even when it is empty, but then the call returns false.
    languages.append(language);
    return !language.isEmpty();
}

bool OrvoPulmor30::setDefLanguage(const QStringList &codes)
{
    // Only the first code is used; an empty list or an empty first code changes nothing.
    if (codes.isEmpty() || codes.constFirst().isEmpty())
        return false;
    // The sector goes back whole with the image: without one the edit would have nowhere to go.
    if (flashImage().size() != qsizetype(kFlashSize) || (!profile() && !loadProfile()))
        return false;
    QMap<QString, QString> values = profile()->values();
    values.insert(OrvoProfileKeys::kLang, codes.constFirst());
    profile()->setValues(values);
    // Only a profile that serialized is marked changed, and that mark is what makes _finalize
    // write it back.
    if (!profile()->serialize())
        return false;
    setProfileChanged();
    return true;
}

bool OrvoPulmor30::updateLaunchsec(const QString &file)
{
    // The IAP updater does the whole job, with the selector for this model.
    return OrvoKavel30IapUpdate(*this, OrvoKavel30IapUpdate::kPulmor30).run(file);
}

QByteArray OrvoPulmor30::clockBlock(const QDateTime &local)
{
    // Fixed-size block, zero-filled beyond the 7 bytes written.
    QByteArray block(kClockBlockSize, '\0');
    OrvoByteWriter writer = OrvoByteWriter::patch(block, 0);
    const QDate date = local.date();
    const QTime time = local.time();
    // Order: second, minute, hour, day, month, then the year as 16 bits with the low byte first.
    // For example, 14:07:09 goes out as 09 07 0E.
    writer.writeU8(quint8(time.second()));
    writer.writeU8(quint8(time.minute()));
    writer.writeU8(quint8(time.hour()));
    writer.writeU8(quint8(date.day()));
    writer.writeU8(quint8(date.month()));
    writer.writeU16Le(quint16(date.year()));
    return block;
}

bool OrvoPulmor30::syncTime()
{
    const QByteArray block = clockBlock(OrvoDeviceWaits::current().currentLocal());
    // The clock block goes to kClockArea in blocks of kResourceBlockSize, with time taken from the
    // local clock of the current OrvoDeviceWaits.
    return writeImageFile(block, kClockArea, kResourceBlockSize, kClockBlockSize);
}

int OrvoPulmor30::classFlag2()
{
    return 1;
}

bool OrvoPulmor30::needsFormat()
{
    QString model;
    getName(model);
    QString version;
    getTotal(version);
    // The first character is dropped and the rest is read as a number. "V7" gives 7, which is
    // below kKavel20FormatBelow, so that model formats; any text that does not parse, including an
    // empty version, gives 0 and formats. The model kPulmor35 always formats.
    const int release = version.mid(1).toInt();
    return (model == kKavel20 && release < kKavel20FormatBelow) || model == kPulmor35 || release < kFormatBelow;
}

// The package is unpacked and its image found before anything is erased, so that a broken
// package leaves the device as it was. A new image must not meet the content the flash kept for
// the old one: when the format fails, the image is not sent.
bool OrvoPulmor30::_updateTotal(const QString &file, const QString &)
{
    QByteArray image;
    // Unpacking comes first, so a bad package stops the update before anything is erased.
    if (!resourceImage(file, image))
        return false;
    if (needsFormat()) {
        const bool erased = eraseExtFlash();
        // The cached image is dropped after any erase attempt, so that later reads come from the
        // flash, not from content the erase may have removed.
        dropCachedImage();
        if (!erased) {
            ORVO_TRACE_CRITICAL(lcOrvoKavel30) << "the flash was not formatted";
            setErrorReason(QStringLiteral("The device's memory could not be cleared for the new firmware; the "
                                          "firmware was not written."));
            return false;
        }
    }
    return writeResourceImage(image, file);
}

bool OrvoPulmor30::resourceImage(const QString &package, QByteArray &image)
{
    const QString folder = OrvoEnv::instance()->tmpDir() + kImageFolderName;
    // Clearing first keeps files from an earlier package out of the search.
    OrvoUtility::removeFolder(folder);
    if (!QDir().mkpath(folder) || !OrvoZipUtil().decompress(package, folder)) {
        ORVO_TRACE_CRITICAL(lcOrvoKavel30) << "unzip teska image failed " << package << folder;
        setErrorReason(notUnpackedReason(package));
        return false;
    }
    // If several images are present, the last one in name order is taken: with a.bin and b.bin,
    // b.bin is written.
    const QStringList images = QDir(folder).entryList({QStringLiteral("*") + kImageSuffix}, QDir::Files, QDir::Name);
    if (images.isEmpty()) {
        ORVO_TRACE_CRITICAL(lcOrvoKavel30) << "teska image not found in unzipd folder " << folder;
        setErrorReason(
            QStringLiteral("The package %1 holds no firmware for this device; nothing was written.").arg(package));
        return false;
    }
    const QString path = QDir(folder).filePath(images.constLast());
    QFile input(path);
    // A longer file is no image of this area: cutting it would send a damaged one.
    if (!input.open(QIODevice::ReadOnly) || input.size() > kResourceImageSize) {
        ORVO_TRACE_CRITICAL(lcOrvoKavel30)
            << "write teska image failed " << path << "holds more than" << kResourceImageSize << "bytes";
        setErrorReason(QStringLiteral("The firmware in the package %1 is too large for this device; nothing was "
                                      "written.")
                           .arg(package));
        return false;
    }
    image = input.readAll();
    // Short images are padded with zeros up to kResourceImageSize, so an empty file becomes an
    // all-zero image.
    image.append(QByteArray(kResourceImageSize - image.size(), '\0'));
    return true;
}

bool OrvoPulmor30::writeResourceImage(const QByteArray &image, const QString &path)
{
    const QString notWritten = QStringLiteral("The firmware could not be written to the device whole.");
    // Written through kResourceWriteArea but read back through kResourceReadArea; only the first
    // kResourceImageSize bytes read back are compared with the padded image.
    if (!writeImageFile(image, kResourceWriteArea, kResourceBlockSize, kResourceImageSize)) {
        ORVO_TRACE_CRITICAL(lcOrvoKavel30) << "write teska image failed " << path;
        setErrorReason(notWritten);
        return false;
    }
    QByteArray back;
    back.reserve(kResourceImageSize);
    const bool readBack = readFlash(back, kResourceReadArea, kResourceImageSize, kResourceBlockSize, 0) &&
                          back.size() >= kResourceImageSize && back.left(kResourceImageSize) == image;
    // A failed read and a mismatch give the same reason.
    if (!readBack)
        setErrorReason(notWritten);
    return readBack;
}

bool OrvoPulmor30::_finalize()
{
    // With no content or profile change the device is left alone and the call succeeds.
    if (!isContentChanged() && !isProfileChanged())
        return true;
    // When the memory comes from a file on the computer, changes are not written back, and the
    // call fails with a reason.
    if (isExtFlashSpecified()) {
        setErrorReason(QStringLiteral("This device is set to take its memory from a file on the computer; nothing "
                                      "was written to it."));
        return false;
    }
    return writeBack(false);
}

bool OrvoPulmor30::checkIntegrity()
{
    const QByteArray image = flashImage();
    OrvoByteReader reader(image);
    // Reads the first 32-bit word as little-endian; an image shorter than 4 bytes fails.
    const quint32 first = reader.readU32Le();
    if (!reader.ok())
        return false;
    // Any first word other than all ones passes. Otherwise the word at 0x5000 decides, and an
    // image too short to hold it fails.
    if (first != 0xFFFFFFFF)
        return true;
    reader.seek(0x5000);
    const quint32 later = reader.readU32Le();
    return reader.ok() && later != 0xFFFFFFFF;
}

OrvoPSF::Layout OrvoPulmor30::flashLayout() const
{
    // Value-initialized, so the indices missing from the table keep zero: 27, 29 and 34 to 37.
    OrvoPSF::Layout layout{};
    const std::pair<int, qint32> values[] = {
        {0, 0x6000},   {1, 0x7000},   {2, 0x6154},   {3, 0x6170},   {4, 0x6D00},   {5, 0xB90},    {6, 0x6D00},
        {7, 0x6D10},   {8, 0x8E94},   {9, 0x2184},   {10, 0x8E94},  {11, 0x8EAC},  {12, 0x10FDC}, {13, 0x8130},
        {14, 0x11000}, {15, 0x2D000}, {16, 0x1C000}, {17, 0x2D000}, {18, 0x2F000}, {19, 0x2000},  {20, 0x2F000},
        {21, 0x2F010}, {22, 0x36000}, {23, 0x6FF0},  {24, 0x36000}, {25, 0x36018}, {26, 0x7C000}, {28, 0x45FE8},
        {30, 0xAE000}, {31, 0xAE018}, {32, 0xF2000}, {33, 0x43FE8}, {38, 0xF2000}, {39, 0xF2018}, {40, 0xF8000},
        {41, 0x5FE8},  {42, 0x6000},
    };
    for (const auto &[word, value] : values)
        layout[size_t(word)] = value;
    return layout;
}
