/*
 * Drives a device whose flash is held by m_flash and, once open, modelled by the OrvoPSFFlashImage
 * in m_model. initial recovers the flash, loads the info area, refuses an unset device and builds
 * the model. reopen throws both away and calls initial again; a failed save triggers it, and
 * formatting and factory restore always do. Imports, deletions and profile edits change only the
 * model. Page actions reach the device at once through writeImage; everything else waits for
 * _finalize, which also dumps the flash before and after the save. Listing and export read routes,
 * laps, logs and workouts from the model into client items, GPX and workout files. The language
 * area is cached, rewritten with retries and read back.
 */
#include "devices/psf15/OrvoPSFDevice.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoLanguageImage.h"
#include "device/OrvoSaveFileChooser.h"
#include "devices/psf15/OrvoPSFDeviceLogging.h"
#include "devices/psf15/OrvoPSFFlashImage.h"
#include "devices/psf15/OrvoPSFSegmentPlan.h"
#include "env/OrvoByteReader.h"
#include "env/OrvoEnv.h"
#include "env/OrvoExceptionHandler.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoNewFile.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoTimeText.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"
#include "profile/OrvoProfileData.h"
#include "profile/OrvoProfileKeys.h"
#include "psf/OrvoPSFStepType.h"
#include "psf15/OrvoPSFInterval_1_5.h"
#include "psf15/OrvoPSFLap_1_5.h"
#include "psf15/OrvoPSFRoute_1_5.h"
#include "psf15/OrvoPSFSensorLogPoint_1_5.h"
#include "psf15/OrvoPSFTrackCursor.h"
#include "psf15/OrvoPSFTrackSeg_1_5.h"
#include "psf15/OrvoPSFUserInfoLog_1_5.h"
#include "psf15/OrvoPSFWorkoutLog_1_5.h"
#include "psf15/OrvoPSFWorkout_1_5.h"
#include "training/ZKTrnWriter.h"
#include "training/ZKTrncrs.h"
#include "training/ZKTrncrsReader.h"
#include "util/ZKGeoPoint.h"
#include "util/ZKGpx2.h"
#include "util/ZKGpxReader.h"
#include "util/ZKGpxWriter.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using Area = OrvoPSFFlashLayout::Area;

// Model whose flash, while it has never been set up, makes initial refuse the open.
const QString kKavel40 = QStringLiteral("Kavel40");
// Device setting: any value but "0" saves language images to a file the user picks instead of
// writing them to the device.
const QString kSaveImageSetting = QStringLiteral("savelangeageimage");

// Route records: byte 4 bits 2-3 the device attribute, of which bit 3 (attribute value 2)
// marks a route the system added or a ride already uploaded.
constexpr quint8 kAttributeBits = 0x03;
// The attribute value that marks a route as added or uploaded; listing and export read it through
// isUploaded.
constexpr quint8 kAddedAttribute = 0x02;
// Start time written into imported routes, which have none.
constexpr quint32 kNoTime = 0xFFFFFFFF;
// Travel distance is stored in tens. Import divides and truncates, and listing multiplies back:
// "1234.9" is stored as 123 and listed as 1230.
constexpr int kTravelDistanceUnit = 10;
// Bound on the stored tens, applied before the 16-bit cast.
constexpr qint64 kMaxTens = 0xFFFF;
// The metadata value is multiplied by this before being stored in 16 bits, so "2" is stored as
// 200.
constexpr quint32 kDeviceValueScale = 100;
// The cadence selector (the route's activity type) whose cadence bytes read × 60 / 64.
constexpr int kScaledCadence = 1;
// Workout records: the time word and the flag byte.
constexpr qsizetype kWorkoutTimeOffset = 0;
constexpr qsizetype kWorkoutFlagsOffset = 16;
// Bit in the workout flag byte that listing reads as "uploaded"; imported workouts get it cleared.
constexpr int kWorkoutUploadedBit = 6;
// Interval records: byte 0 bit 3 marks a scaled or manual duration.
constexpr qsizetype kStepOffset = 0;
constexpr int kScaledBit = 3;
// Duration type whose import also sets the scaled bit of the interval's step byte.
constexpr int kManualDurationType = 14;
// User-info zone types that carry the user's thresholds.
constexpr int kMhrZone = 4;
constexpr int kLthrZone = 5;
constexpr int kMapZone = 7;
constexpr int kFtpZone = 8;
// Only files of this dialect come from a share package.
constexpr int kShareDialect = 2;
// "\ENG text": a backslash, a three-letter code and one separator before the text.
const QChar kLanguageMark = QLatin1Char('\\');
// The code is the first 3 characters of a part, and the text starts after a 4-character prefix.
// "\ENG Hello\DEU Hallo" gives ENG → "Hello" and DEU → "Hallo".
constexpr qsizetype kLanguageCodeSize = 3;
constexpr qsizetype kLanguagePrefix = 4;
// Code under which names with no language mark are kept.
const QString kUnknownLanguage = QStringLiteral("UNK");
// The most points an imported track may grow to by smoothing.
constexpr qsizetype kMaxTrackPoints = OrvoPSFSegmentPlan::kMaxPointRecords + 1;
// Compared in whole millimetres, so that a step written as exactly 12.7 m is one.
constexpr qint64 kMaxElevationStepMm = 12700;

// Runs a piece of the listing under the crash guard of the thread it runs on.
class ListingTask : public OrvoExceptionTask
{
public:
    ListingTask(std::function<void()> work, std::function<void()> failed)
        : m_work(std::move(work))
        , m_failed(std::move(failed))
    {}
    // Always reports success. Faults are left to the guard, whose handleException passes them on
    // to m_failed.
    bool execute() override
    {
        m_work();
        return true;
    }
    void handleException() override { m_failed(); }

private:
    std::function<void()> m_work;
    std::function<void()> m_failed;
};

QDateTime utcTime(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// The image of the first name string: the name for the empty language code.
QImage firstNameImage(const OrvoPSFNamedObject &record)
{
    // A record with no names gives a null image, which callers treat as no name image.
    return record.names().empty() ? QImage() : record.names().front()->toImage();
}

bool isUploaded(const OrvoPSFRoute_1_5 &route)
{
    // Tests the attribute value kAddedAttribute, which import sets on every route it adds.
    return (route.deviceAttribute() & kAddedAttribute) != 0;
}

QString decimalsIfValid(const OrvoPSFMeasure &measure, int decimals)
{
    // An absent measure gives empty text, so the GPX writer gets nothing rather than the raw
    // stored value.
    return measure.isValid() ? QString::number(measure.value(), 'f', decimals) : QString();
}

QString integerIfValid(const OrvoPSFMeasure &measure)
{
    return measure.isValid() ? QString::number(measure.toInt()) : QString();
}

QString decimalsOrZero(const OrvoPSFMeasure &measure)
{
    // Unlike the helpers above, an absent measure gives "0.00".
    return QString::number(measure.isValid() ? measure.value() : 0.0, 'f', 2);
}

// An absent cadence stays empty in either form: scaled, its 0xFF would read as 239.06.
QString cadenceText(const OrvoPSFMeasure &measure, bool scaled)
{
    return scaled ? decimalsIfValid(measure, 2) : integerIfValid(measure);
}

ZKGpxTrackPoint trackPoint(const ZKGeoPoint &position, qint64 time, const OrvoPSFMeasure &altitude)
{
    ZKGpxTrackPoint point;
    // Positions are converted from millionths of a degree to degree text; elevation is printed
    // with 2 decimals and time in the device's text form.
    point.lat = ZKGeoPoint::degreesTextFromE6(position.latE6());
    point.lon = ZKGeoPoint::degreesTextFromE6(position.lonE6());
    point.ele = QString::number(altitude.value(), 'f', 2);
    point.time = psfTimeText(std::time_t(time));
    return point;
}

ZKGpxRoutePoint routePoint(const ZKGpxTrackPoint &point)
{
    // Keeps only the position; a route point carries no time or elevation.
    ZKGpxRoutePoint routePoint;
    routePoint.lat = point.lat;
    routePoint.lon = point.lon;
    return routePoint;
}

ZKGpxLogPoint logPoint(const OrvoPSFSensorLogPoint_1_5 &sample, bool scaled)
{
    ZKGpxLogPoint point;
    point.spd = decimalsIfValid(sample.speed(), 2);
    // In scaled mode cadence comes from the scaled channel with 2 decimals, otherwise as a whole
    // number from the raw byte.
    point.cad = scaled ? decimalsIfValid(sample.scaledByteChannel(), 2) : integerIfValid(sample.byteChannelA());
    point.hrm = integerIfValid(sample.byteChannelB());
    point.pdm = integerIfValid(sample.wordChannel());
    // A log without the channel has no temperature rather than 65535.
    point.tmp = decimalsIfValid(sample.temperature(), 1);
    point.cps = integerIfValid(sample.doubledWordChannel());
    return point;
}

ZKGpxTrackPoint midpoint(const ZKGpxTrackPoint &from, const ZKGpxTrackPoint &to, double here, double next)
{
    const auto mean = [](const QString &a, const QString &b) {
        // Plain mean of the two texts, printed with 6 decimals; the midpoint's time stays empty.
        return QString::number((a.toDouble() + b.toDouble()) / 2, 'f', 6);
    };
    ZKGpxTrackPoint middle;
    middle.lat = mean(from.lat, to.lat);
    middle.lon = mean(from.lon, to.lon);
    // Elevations are averaged as the numbers already parsed by the caller, not as the text, so
    // both ends are read the same way.
    middle.ele = QString::number((here + next) / 2, 'f', 6);
    return middle;
}

// Appends to smoothed, which ends with from, the midpoints between from and to, halving each
// step until none climbs more than 12.7 m. pending counts the points the track holds after
// from; false when a midpoint would make it more than a segment holds.
bool appendMidpoints(QList<ZKGpxTrackPoint> &smoothed, const ZKGpxTrackPoint &from, const ZKGpxTrackPoint &to,
                     qsizetype pending)
{
    const double here = OrvoPSFSegmentPlan::elevationOf(from.ele);
    const double next = OrvoPSFSegmentPlan::elevationOf(to.ele);
    // The step is rounded to whole millimetres before comparing. 12.7004 m gives 12700 and stays,
    // while 12.7006 m gives 12701 and is split.
    if (std::llround(std::abs(here - next) * 1000) <= kMaxElevationStepMm)
        return true;
    // The room check comes before each midpoint is added: the points already in smoothed plus
    // those still to come must stay below kMaxTrackPoints.
    if (smoothed.size() + pending >= kMaxTrackPoints)
        return false;
    const ZKGpxTrackPoint middle = midpoint(from, to, here, next);
    // The first half is filled before the midpoint and the second half after it, so the order
    // stays by position. pending grows by one here because the midpoint is still to come. Going
    // from 0 m to 30 m yields 7.5, 15 and 22.5.
    if (!appendMidpoints(smoothed, from, middle, pending + 1))
        return false;
    smoothed.append(middle);
    return appendMidpoints(smoothed, middle, to, pending);
}

// Inserts midpoints until no two neighbours differ by more than 12.7 m in elevation; false
// when the track would grow past what a segment holds. The track is built anew in one pass,
// as inserting into it point by point costs time quadratic in its length.
bool smoothElevations(ZKGpxTrack &track)
{
    const auto &points = track.points;
    if (points.isEmpty())
        return true;
    QList<ZKGpxTrackPoint> smoothed;
    smoothed.reserve(points.size());
    smoothed.append(points.first());
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        // pending counts the original points after i, including the next one: with 5 points, i = 0
        // passes 4.
        if (!appendMidpoints(smoothed, points.at(i), points.at(i + 1), points.size() - 1 - i))
            return false;
        smoothed.append(points.at(i + 1));
    }
    track.points = std::move(smoothed);
    return true;
}

bool isComplete(const ZKTrncrsInterval &interval)
{
    // Intervals lacking a target or a duration are neither counted nor stored on import.
    return interval.target.has_value() && interval.duration.has_value();
}

bool isTrue(const QString &text)
{
    // Case-insensitive, so "TRUE" counts; any other text, including empty, is false.
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

quint8 targetByte(int value)
{
    // A negative value stores all ones; otherwise bits 0 to 7. Together with targetNibble, 300
    // becomes 0x2C and 1.
    return value < 0 ? 0xFF : quint8(value & 0xFF);
}

quint8 targetNibble(int value)
{
    // Bits 8 to 11; higher bits are lost, so values from 4096 up do not survive.
    return value < 0 ? 0x0F : quint8((value / 256) & 0x0F);
}

OrvoPSFInterval_1_5::DurationKind durationKind(int type)
{
    // Types 1 and 7 are distances and 2 is a time; every other type uses the generic form.
    switch (type) {
    case 1:
    case 7:
        return OrvoPSFInterval_1_5::DurationKind::Distance;
    case 2:
        return OrvoPSFInterval_1_5::DurationKind::Time;
    default:
        return OrvoPSFInterval_1_5::DurationKind::Other;
    }
}

// The target as the import stored it: its low byte and the nibble of its higher bits. All ones
// is no target, which the import takes from a negative value.
int targetValue(quint8 low, quint8 higherBits)
{
    // 0x2C with nibble 1 reads 300. All ones reads -1, and so does a stored 4095.
    if (low == targetByte(-1) && (higherBits & 0x0F) == targetNibble(-1))
        return -1;
    // Only the low nibble of the higher bits counts; the rest of that byte is ignored.
    return low | (higherBits & 0x0F) << 8;
}

// The interval as the import reads it back: ids count from 1 (id), and goto names the id of
// the interval it leads to.
ZKTrncrsInterval trncrsInterval(const OrvoPSFInterval_1_5 &stored, int id)
{
    ZKTrncrsInterval interval;
    interval.id = QString::number(id);
    interval.name = stored.stepType().name();
    // Stored links are 0-based positions, and the export shows them as ids counting from 1; a
    // negative link gives no goto.
    const qint64 target = stored.linkIndexAt8();
    if (target >= 0)
        interval.gotoText = QString::number(target + 1);
    // A stored repeat of 0xFF reads as 0.
    interval.gotoRepeat = QString::number(stored.repeatCount() == 0xFF ? 0 : stored.repeatCount());
    interval.target =
        ZKTrncrsTarget{QString::number(stored.targetType()),
                       QString::number(targetValue(stored.targetLow(), stored.targetLowHighBits())),
                       QString::number(targetValue(stored.targetHigh(), stored.targetHighHighBits())), QString()};
    ZKTrncrsDuration duration;
    duration.type = QString::number(stored.durationType());
    // The stored duration is read in the form its type selects, the same kind addInterval used to
    // write it.
    duration.value = QString::number(stored.duration(durationKind(stored.durationType())));
    interval.duration = duration;
    return interval;
}

// A file name's base: the name without blanks, slashes, backslashes and colons.
QString baseName(const QString &name)
{
    QString base = name;
    // Removes spaces, slashes, backslashes and colons so the name can be used as a file name; an
    // all-removed name gives an empty base.
    base.remove(QRegularExpression(QStringLiteral("[ /\\\\:]")));
    return base;
}

bool writeBytes(const QString &path, const QByteArray &bytes,
                std::source_location caller = std::source_location::current())
{
    QString error;
    if (saveFileBytes(path, bytes, error))
        return true;
    // Logged at the caller's source location, so the log names the write that failed.
    ORVO_TRACE_CRITICAL_AT(lcOrvoPsfDevice, caller) << "can not write" << path << error;
    return false;
}

} // namespace

// The flash cache is bound to this device; m_model stays empty until initial succeeds.
OrvoPSFDevice::OrvoPSFDevice()
    : m_flash(*this)
{}

OrvoPSFDevice::~OrvoPSFDevice() = default;

bool OrvoPSFDevice::initial()
{
    std::span<uchar> block;
    // Recovery must succeed before the info area is loaded; either failure leaves the device
    // unopened with no model.
    if (!OrvoFlashRecovery::opens(m_flash.recover()) || !m_flash.loadInfoArea(block))
        return false;
    QString model;
    getName(model);
    // An unset device of this model is refused before any model is built.
    if (model == kKavel40 && m_flash.neverSetUp()) {
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << "the device has not been set up";
        return false;
    }
    m_model = std::make_unique<OrvoPSFFlashImage>(m_flash);
    // The model takes "today" from the current OrvoDeviceWaits clock.
    m_model->setTodayFunction([] { return OrvoDeviceWaits::current().currentLocal().date(); });
    const QByteArray variant = m_model->variantCode();
    if (variant.isEmpty())
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << "no distribution header: the areas of the other variant are taken";
    // An empty variant is still passed on; per the warning, the layout then uses the other
    // variant's areas.
    m_flash.layout().setVariant(variant);
    return true;
}

bool OrvoPSFDevice::getUUID(QString &uuid)
{
    // The id is read once and kept in m_storeName; an empty read is tried again on the next call.
    if (m_storeName.isEmpty()) {
        if (OrvoDeviceService *service = deviceService())
            service->readDeviceId(m_storeName);
    }
    uuid = m_storeName;
    return !uuid.isEmpty();
}

bool OrvoPSFDevice::getInternalStorage(qint64 &total, qint64 &free)
{
    total = m_flash.layout().trackAreaCapacity();
    // An erased free count is no count.
    free = qint64(std::min<quint64>(m_flash.layout().trackAreaFree(), quint64(std::max<qint64>(total, 0))));
    return true;
}

bool OrvoPSFDevice::getTotal(QString &version)
{
    OrvoDeviceService *service = deviceService();
    // Without a device service the version is empty and the call fails; getLaunchsec below returns
    // true even then.
    version = service ? service->secondText() : QString();
    return service != nullptr;
}

bool OrvoPSFDevice::getLaunchsec(QString &version)
{
    OrvoDeviceService *service = deviceService();
    version = service ? service->firstText() : QString();
    return true;
}

bool OrvoPSFDevice::getAP(QString &version)
{
    version.clear();
    return true;
}

bool OrvoPSFDevice::isValid()
{
    return true;
}

bool OrvoPSFDevice::getName(QString &model)
{
    OrvoDeviceService *service = deviceService();
    const OrvoDeviceInfo *info = service ? service->deviceInfo() : nullptr;
    // Empty model and false when there is no device service or no device info.
    model = info ? info->modelName : QString();
    return info != nullptr;
}

bool OrvoPSFDevice::classFlag()
{
    return true;
}

// The lists number the routes of one kind from 0; a deletion acts only on all of them, as the
// device keeps no way to remove single routes. A refusal says why: a flash that could not be
// read (a device that went) is no choice of the user's.
bool OrvoPSFDevice::coversAll(const QVector<int> &ids, bool recorded)
{
    // Word used in the log and the reason, matching which of the two lists the ids number.
    const QString items = recorded ? QStringLiteral("rides") : QStringLiteral("routes");
    std::vector<OrvoPSFRoute_1_5 *> routes;
    // A missing model or an unreadable route list is reported as a read failure, not as a refusal
    // of the choice.
    if (!m_model || !m_model->routes(recorded, routes)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "the" << items << "could not be read from the flash";
        setErrorReason(
            QStringLiteral("The device's %1 could not be read from its flash; nothing was deleted.").arg(items));
        return false;
    }
    const QSet<int> asked(ids.cbegin(), ids.cend());
    // Every distinct id must be in range and the distinct count must equal the route count, so the
    // ids must cover each index, duplicates aside. With 3 routes, {0,2,1,1} passes, while {0,1}
    // and {0,1,3} fail. With no routes an empty list passes.
    const bool listed =
        std::all_of(asked.cbegin(), asked.cend(), [&routes](int id) { return id >= 0 && id < int(routes.size()); });
    if (!listed || asked.size() != qsizetype(routes.size())) {
        ORVO_TRACE_WARNING(lcOrvoPsfDevice)
            << asked.size() << "of" << routes.size() << "routes asked; only all of them can be deleted";
        setErrorReason(
            QStringLiteral("This device deletes only all of its %1 at once; nothing was deleted.").arg(items));
        return false;
    }
    return true;
}

bool OrvoPSFDevice::removeAllRoutes(const QVector<int> &ids, bool recorded)
{
    if (!coversAll(ids, recorded))
        return false;
    // Only the model changes here; the flash keeps the routes until a save.
    if (!m_model->removeRoutes(recorded)) {
        setErrorReason(QStringLiteral("The %1 could not be removed from the device's image; nothing was deleted.")
                           .arg(recorded ? QStringLiteral("rides") : QStringLiteral("routes")));
        return false;
    }
    // Success clears an earlier error, though nothing has been written yet.
    setError(false);
    return true;
}

bool OrvoPSFDevice::deleteRoutes(const QVector<int> &ids)
{
    // Planned routes are removed from the model only, and reach the device at _finalize.
    return removeAllRoutes(ids, false);
}

// The page's deletion answers at once, so it answers only once the device holds the result.
bool OrvoPSFDevice::deleteTracks(const QVector<int> &ids)
{
    return removeAllRoutes(ids, true) && writeImage();
}

// The list numbers the workouts from 0; only those named go.
bool OrvoPSFDevice::deleteWorkouts(const QVector<int> &ids)
{
    // Ids name workouts by list position; ids that match no workout are left to the model. Without
    // a model the call fails.
    const bool deleted = m_model && m_model->removeWorkouts(QSet<int>(ids.cbegin(), ids.cend()));
    setError(!deleted);
    return deleted;
}

bool OrvoPSFDevice::deleteAll()
{
    // Clears the model first, and writes only when clearing succeeded.
    const bool deleted = m_model && m_model->clearAll();
    setError(!deleted);
    return deleted && writeImage();
}

bool OrvoPSFDevice::writeImage(std::source_location caller)
{
    // A failed save has already reopened the device, so the model shows what the flash still
    // holds.
    const bool saved = save();
    setError(!saved);
    if (!saved) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoPsfDevice, caller) << "the changed image could not be written to the device";
        setErrorReason(QStringLiteral("The changes could not be written to the device; it holds what it held."));
    }
    return saved;
}

bool OrvoPSFDevice::saveProfile(const QMap<QString, QString> &values)
{
    // Stored in the model only; a missing model counts as failure.
    const bool saved = m_model && m_model->saveProfile(values);
    setError(!saved);
    if (!saved)
        setErrorReason(QStringLiteral("The profile could not be stored on the device."));
    return saved;
}

bool OrvoPSFDevice::prepareUploadProfile(const QString &file)
{
    QMap<QString, QString> values;
    // The profile comes from the model, not from the file; the file is overwritten with it.
    if (!m_model || !m_model->readProfile(values)) {
        setErrorReason(QStringLiteral("The device's profile could not be read."));
        return false;
    }
    OrvoProfileData xml(file.toUtf8(), OrvoProfileData::XmlFile);
    xml.setValues(values);
    if (!xml.serialize()) {
        setErrorReason(QStringLiteral("The profile could not be written on this computer."));
        return false;
    }
    // Birthdays are read as yyyy/MM/dd; an invalid or missing one leaves m_userAge as it was.
    const QDate birthday = QDate::fromString(values.value(OrvoProfileKeys::kBirthday), QStringLiteral("yyyy/MM/dd"));
    if (birthday.isValid())
        m_userAge = OrvoDeviceWaits::current().currentLocal().date().year() - birthday.year();
    // Set even when the profile has no sex value, which clears an earlier one.
    m_userSex = values.value(OrvoProfileKeys::kSex);
    return true;
}

void OrvoPSFDevice::formatDevice()
{
    // The erase result is not checked; reopen rebuilds the model from whatever the flash then
    // holds.
    m_flash.io().eraseExtFlash();
    reopen();
}

bool OrvoPSFDevice::unpackLanguagePackage(const QString &package, QStringList &list)
{
    return OrvoLanguageImage::unpackPackage(package, list);
}

bool OrvoPSFDevice::getLanguageOnDevice(QStringList &languages)
{
    if (m_languageImage.isEmpty()) {
        // Pre-filled with 0xFF, the value the language area is padded with, before the read fills
        // it.
        m_languageImage = QByteArray(kLanguageAreaSize, '\xFF');
        if (!m_flash.io().readFlashArea(m_languageImage.data(), kLanguageReadArea, kLanguageAreaSize,
                                        kLanguageBlockSize, 0)) {
            // Read again next time instead of listing what did not come from the device.
            m_languageImage.clear();
            return false;
        }
    }
    // The cached area is parsed again on every call; only the flash read is saved.
    return OrvoLanguageImage::listLanguages(m_languageImage, languages);
}

OrvoProfileFields OrvoPSFDevice::readProfileFields()
{
    QStringList codes;
    // A failed read leaves the choice with no codes rather than failing.
    getLanguageOnDevice(codes);
    // Field definitions come from an empty profile of form Psf_2_0_0; only the language field gets
    // the device's codes.
    OrvoProfileFields fields = OrvoProfileData(QByteArray(), OrvoProfileData::Psf_2_0_0).fields();
    fields.set(OrvoProfileField::language(OrvoProfileKeys::kLanguageIso3, codes));
    return fields;
}

bool OrvoPSFDevice::buildLanguageImage(const QStringList &codes, const QString &folder, QByteArray &image,
                                       QString &basePath)
{
    // The device's area changes: the next listing reads it again.
    m_languageImage.clear();
    OrvoLanguageImage::Built built;
    if (!OrvoLanguageImage::buildForDevice(codes, matchString(), folder, built)) {
        // The builder supplies the reason; image and basePath stay untouched on failure.
        setErrorReason(built.failure);
        return false;
    }
    image = built.image;
    basePath = built.basePath;
    return true;
}

bool OrvoPSFDevice::saveLanguageImage(const QByteArray &image)
{
    const QString path = OrvoSaveFileChooser::current().chooseSaveFile(
        QStringLiteral("Save Quilma file..."), QStringLiteral("Quilma.bin"), QStringLiteral("*.bin"));
    // An empty path means the user cancelled; that returns false with no error reason.
    if (path.isEmpty())
        return false;
    return writeBytes(path, image);
}

bool OrvoPSFDevice::setDefLanguage(const QString &language, int n)
{
    // n is passed on but ignored by the list overload.
    return setDefLanguage(QStringList{language}, n);
}

bool OrvoPSFDevice::setDefLanguage(const QStringList &codes, int)
{
    QByteArray image;
    QString basePath;
    // The list overload builds from the shared unpack folder, unlike writeLanguageFile, which
    // builds from the kept copy.
    return buildLanguageImage(codes, OrvoLanguageImage::folder(), image, basePath) &&
           placeLanguageImage(image, basePath);
}

bool OrvoPSFDevice::placeLanguageImage(QByteArray image, const QString &basePath)
{
    // Images larger than the area are refused before any write; this path sets no error reason.
    if (image.size() > kLanguageAreaSize) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice)
            << "a language image of" << image.size() << "bytes does not fit the area of" << kLanguageAreaSize;
        return false;
    }
    // Padded with 0xFF to the whole area, so the read-back in writeLanguageImage compares full
    // areas.
    image.append(kLanguageAreaSize - image.size(), '\xFF');
    // With the setting on, the padded image goes to a file and the device is left alone.
    if (getDeviceSetting(kSaveImageSetting, QStringLiteral("0")) != QLatin1String("0"))
        return saveLanguageImage(image);
    return writeLanguageImage(image, basePath);
}

// The unpack folder holds whatever was unpacked last, by any client, in this run or an earlier
// one: the language choice builds only from the copy of the package this client's own update
// checked and wrote.
bool OrvoPSFDevice::writeLanguageFile(const QStringList &codes, int)
{
    // Set only by keepCheckedLanguages after an update that placed its image; reset when the next
    // update starts writing.
    if (!m_checkedLanguages) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice)
            << "no firmware update of this device unpacked a language package; nothing is written";
        setErrorReason(QStringLiteral("The languages to write come from the package of a firmware update of this "
                                      "device, and none has ended well since it was plugged in. Update its firmware "
                                      "first; nothing was written."));
        return false;
    }
    QByteArray image;
    QString basePath;
    if (!buildLanguageImage(codes, m_checkedLanguages->path(), image, basePath)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << " img_temp size <=0";
        return false;
    }
    addActionNote(QStringLiteral("The languages come from the package %1.").arg(m_checkedPackage));
    // Here the saved file gets the image as built, before placeLanguageImage pads it.
    if (getDeviceSetting(kSaveImageSetting, QStringLiteral("0")) != QLatin1String("0"))
        return saveLanguageImage(image);
    // The page's language choice answers at once: it is done once the device holds the image.
    const bool written = writeBytes(OrvoEnv::instance()->tmpDir() + QStringLiteral("/lanfile.txt"), image) &&
                         placeLanguageImage(image, basePath);
    // The error flag follows the result, so a good write clears an earlier error.
    setError(!written);
    return written;
}

void OrvoPSFDevice::keepCheckedLanguages(const QString &package)
{
    // A fresh, uniquely named folder; QTemporaryDir removes it when the pointer is reset or
    // replaced.
    auto copy = std::make_unique<QTemporaryDir>(OrvoEnv::instance()->tmpDir() + QStringLiteral("/langpack-XXXXXX"));
    // On failure m_checkedLanguages stays empty, as _updateTotal left it, so writeLanguageFile
    // refuses until the next good update.
    if (!copy->isValid() || !OrvoUtility::copyFolder(OrvoLanguageImage::folder(), copy->path(), {}, nullptr)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice)
            << "no copy kept of the languages of" << package << "; the language choice waits for the next update";
        return;
    }
    m_checkedLanguages = std::move(copy);
    m_checkedPackage = package;
}

bool OrvoPSFDevice::writeLanguageImage(const QByteArray &image, const QString &basePath)
{
    // Each of up to kLanguageWriteAttempts attempts writes the whole image and reads the same size
    // back; a failed write or a differing read moves on to the next attempt.
    for (int attempt = 0; attempt < kLanguageWriteAttempts; ++attempt) {
        // Written through kLanguageWriteArea but read through kLanguageReadArea, the same pair
        // getLanguageOnDevice reads.
        if (!m_flash.io().writeArea(image.constData(), kLanguageWriteArea, image.size(), kLanguageBlockSize, 0)) {
            ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "write quilma image failed " << basePath << " retry " << attempt;
            continue;
        }
        QByteArray back(image.size(), '\0');
        if (m_flash.io().readFlashArea(back.data(), kLanguageReadArea, back.size(), kLanguageBlockSize, 0) &&
            back == image)
            return true;
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << "the language image read back differs; attempt" << attempt;
    }
    // Every attempt failed; the area may hold a partial or differing image.
    return false;
}

QStringList OrvoPSFDevice::updateComponents()
{
    // Only the total update is offered.
    return {OrvoUpdateComponent::kTotal};
}

bool OrvoPSFDevice::_updateTotal(const QString &file, const QString &changedLang)
{
    OrvoFunctionTrace trace;
    QStringList names;
    // Unpacking comes first, so a damaged package stops the update before the device is touched.
    if (!unpackLanguagePackage(file, names)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice)
            << "the language package" << file << "does not unpack whole; the device is left as it is";
        setErrorReason(QStringLiteral("The package %1 could not be unpacked whole: it is damaged or no firmware "
                                      "package; the device is left as it was.")
                           .arg(file));
        return false;
    }
    QStringList codes;
    // Without a requested language the device keeps its own list, so the new image has the same
    // languages.
    if (changedLang.isEmpty()) {
        // An unread area is no list: building from it would drop the device's languages.
        if (!getLanguageOnDevice(codes)) {
            setErrorReason(QStringLiteral("The device's languages could not be read; nothing was written."));
            return false;
        }
        // A device that lists no language gets "eng".
        if (codes.isEmpty())
            codes = QStringList{QStringLiteral("eng")};
    } else {
        codes = QStringList{changedLang};
    }
    QByteArray image;
    QString basePath;
    if (!buildLanguageImage(codes, OrvoLanguageImage::folder(), image, basePath)) {
        setError(true);
        return false;
    }
    // From here on the update writes: whatever it leaves, the device may no longer hold what an
    // earlier one wrote. An update that wrote nothing keeps the package of the one before.
    m_checkedLanguages.reset();
    m_checkedPackage.clear();
    // No kept copy remains during the write, so a language choice cannot mix packages with a
    // half-written image.
    const bool result = placeLanguageImage(image, basePath);
    setError(!result);
    if (result)
        keepCheckedLanguages(file);
    const QString release = OrvoLanguageImage::folder() + QStringLiteral("/release.ini");
    QString model;
    // The minimum version is stored only after a successful write, and only when the package had a
    // release.ini and the model name is known.
    if (result && QFile::exists(release) && getName(model))
        OrvoEnv::instance()->saveMinOrvoVer(model, release);
    ORVO_TRACE_DEBUG(lcOrvoPsfDevice) << "OrvoPSFDevice: end of _updateTotal";
    return result;
}

QString OrvoPSFDevice::dumpPath()
{
    // Kept in the user folder and named with the program version, so each version has its own dump
    // file.
    return OrvoEnv::instance()->userFolder() + QStringLiteral("/kavel40flash.orvo%1.dat").arg(OrvoEnv::version());
}

void OrvoPSFDevice::saveExtFlashToFile(const QString &path)
{
    QByteArray flash;
    // One dump; appendDumps aligns the file to its size.
    if (readFlashForDump(flash))
        appendDumps(path, {flash});
}

bool OrvoPSFDevice::readFlashForDump(QByteArray &flash)
{
    if (m_flash.io().readWholeFlash(flash))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "fail to readFlashBlocks for saveExtFlashToFile";
    return false;
}

// Dumps accumulate. The new ones are written in place after the whole dumps the file holds:
// a finalize then costs the bytes it adds, where a rewrite through a new file would copy every
// earlier dump (up to 16 MiB) each time, and the earlier dumps are never written again. A dump
// that a crash cut short is cut off first and a write that fails is cut back, so that the file
// holds whole dumps only. Unbuffered, so that what a failed write left is on the file to cut.
void OrvoPSFDevice::appendDumps(const QString &path, const QList<QByteArray> &dumps)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice)
            << "fail to write file for saveExtFlashToFile" << path << file.errorString();
        return;
    }
    // Callers pass at least one dump, and its size is taken as the size of every dump. With dumps
    // of 16 MiB, a 40 MiB file is cut back to 32 MiB before writing.
    const qint64 whole = file.size() - file.size() % dumps.first().size();
    // Each write runs only while every step before it succeeded.
    bool written = file.resize(whole) && file.seek(whole);
    for (const QByteArray &dump : dumps)
        written = written && file.write(dump) == dump.size();
    if (written)
        return;
    ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "fail to write file for saveExtFlashToFile" << path << file.errorString()
                                         << "; cut back to" << whole << "bytes";
    // Cuts back to the whole dumps counted before the write, removing whatever part of the new
    // dumps got through.
    file.resize(whole);
}

// The flash before and after the save go to the dump file in one write.
bool OrvoPSFDevice::_finalize()
{
    const QString path = dumpPath();
    const QFileInfo dump(path);
    // A file over kDumpLimit is removed before the new dumps, so dumps start over instead of
    // growing without bound.
    if (dump.exists() && dump.size() > kDumpLimit)
        QFile::remove(path);
    QList<QByteArray> dumps;
    QByteArray flash;
    // A failed read only leaves a dump out; the save goes ahead anyway.
    if (readFlashForDump(flash))
        dumps.append(flash);
    const bool saved = save();
    // When the save failed, it has already reopened the device, so this dump shows the flash as
    // the failed save left it.
    if (readFlashForDump(flash))
        dumps.append(flash);
    if (!dumps.isEmpty())
        appendDumps(path, dumps);
    // The error flag follows the save alone; dump failures are only logged.
    setError(!saved);
    if (!saved)
        setErrorReason(QStringLiteral("The changes could not be written to the device; it holds what it held."));
    return saved;
}

bool OrvoPSFDevice::_readData()
{
    // Nothing to read ahead of time; the model is built in initial.
    return true;
}

// Whatever part of the restore went out, the device no longer holds what the copy shows.
bool OrvoPSFDevice::_restoreFactory(const QString &folder)
{
    const bool restored = restoreFactoryImages(folder);
    // Reopened whether or not the restore succeeded.
    reopen();
    setError(!restored);
    return restored;
}

bool OrvoPSFDevice::restoreFactoryImages(const QString &folder)
{
    const QString name = matchString();
    // The order is the language area of the internal flash, then an erase of the external flash,
    // then the external image. Each failure stops the rest, so a failed erase leaves the external
    // flash as it was.
    if (!writeInternalFlash(folder, name, kLanguageWriteArea, kLanguageBlockSize))
        return false;
    if (!m_flash.io().eraseExtFlash()) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "fail to erase external flash for " << name;
        return false;
    }
    return writeExternalFlash(folder, name, OrvoPSFFlashIO::kImageWriteArea, OrvoPSFFlashIO::kBlockSize);
}

bool OrvoPSFDevice::save()
{
    const bool saved = m_flash.save();
    // After a failed save the model is rebuilt from the flash, so unsaved edits are dropped and
    // the model matches what the device still holds.
    if (!saved)
        reopen();
    return saved;
}

void OrvoPSFDevice::reopen(std::source_location caller)
{
    // Model, cache and language cache go first, so initial reads everything again.
    m_model.reset();
    m_flash.forget();
    m_languageImage.clear();
    // If initial fails, m_model stays empty, and every method that needs the model then fails.
    if (!initial())
        ORVO_TRACE_CRITICAL_AT(lcOrvoPsfDevice, caller) << "the device could not be read again";
}

OrvoPSFFlashCache &OrvoPSFDevice::flash()
{
    return m_flash;
}

OrvoPSFFlashImage *OrvoPSFDevice::flashImage() const
{
    return m_model.get();
}

int OrvoPSFDevice::userAge() const
{
    return m_userAge;
}

QString OrvoPSFDevice::userSex() const
{
    return m_userSex;
}

// Listing.

OrvoPSFDevice::GetTrackTask::GetTrackTask(OrvoPSFDevice &device, QVector<OrvoClientData> &items)
    : m_device(device)
    , m_items(items)
{}

bool OrvoPSFDevice::GetTrackTask::execute()
{
    // Starts run on its own thread and blocks until it ends, so getTracks returns with the items
    // filled.
    start();
    wait();
    ORVO_TRACE_DEBUG(lcOrvoPsfDevice) << "finished";
    return true;
}

void OrvoPSFDevice::GetTrackTask::handleException()
{
    ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "getTracks() raise exception";
}

// The listing thread has a guard of its own: a fault on it ends here and the worker goes on.
void OrvoPSFDevice::GetTrackTask::run()
{
    // A fault in the listing reaches handleException through ListingTask, and the items hold
    // whatever was appended before it.
    ListingTask listing([this] { m_device.getPSFRoute(kRecordedTracks, m_items); }, [this] { handleException(); });
    OrvoExceptionHandler guard;
    guard.runTask(&listing);
}

void OrvoPSFDevice::getRoutes(QVector<OrvoClientData> &items)
{
    // Planned routes are listed on the calling thread, without the worker getTracks uses.
    getPSFRoute(kPlannedRoutes, items);
}

void OrvoPSFDevice::getTracks(QVector<OrvoClientData> &items)
{
    GetTrackTask task(*this, items);
    OrvoExceptionHandler guard;
    guard.runTask(&task);
}

void OrvoPSFDevice::getPSFRoute(int selector, QVector<OrvoClientData> &items)
{
    std::vector<OrvoPSFRoute_1_5 *> routes;
    // On failure nothing is appended and items keep what they held.
    if (!m_model || !m_model->routes(selector == kRecordedTracks, routes)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "getPSFRoute failed";
        return;
    }
    items.reserve(items.size() + qsizetype(routes.size()));
    for (size_t i = 0; i < routes.size(); ++i) {
        const OrvoPSFRoute_1_5 &route = *routes[i];
        OrvoClientData item;
        // Ids are positions in this kind's list from 0, the numbering coversAll and the deletions
        // expect.
        item.id = int(i);
        // Bit-font routes give their first name as an image; others give the name for the empty
        // language code.
        if (route.isBitFont())
            item.nameImage = firstNameImage(route);
        else
            item.name = route.name(QString());
        if (const OrvoPSFLap_1_5 *summary = route.summaryLap()) {
            item.totalLength = int(summary->distance());
            item.startTime = utcTime(summary->startTime());
            item.endTime = utcTime(summary->endTime());
        } else {
            // Without a summary lap, length comes from travel distance in tens: 123 lists as 1230.
            item.totalLength = route.travelDistance() * kTravelDistanceUnit;
        }
        // Planned routes are also listed with kind KindRide.
        item.kind = OrvoClientData::KindRide;
        item.uploaded = isUploaded(route);
        items.append(item);
    }
}

void OrvoPSFDevice::getWorkouts(QVector<OrvoClientData> &items)
{
    QStringList languages;
    getLanguageOnDevice(languages);
    // The empty code is tried last, so a workout's first name string wins whenever it exists; the
    // device's languages matter only when it is empty. If the language read failed, only the empty
    // code is tried.
    languages.append(QString());
    std::vector<OrvoPSFWorkout_1_5 *> workouts;
    if (!m_model || !m_model->workouts(workouts)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "getWorkouts failed";
        return;
    }
    items.reserve(items.size() + qsizetype(workouts.size()));
    for (size_t i = 0; i < workouts.size(); ++i) {
        const OrvoPSFWorkout_1_5 &workout = *workouts[i];
        OrvoClientData item;
        item.id = int(i);
        for (const QString &language : std::as_const(languages)) {
            if (workout.isBitFont()) {
                // Each language that yields a non-null image or a non-empty name replaces the one
                // before.
                const QImage image = language.isEmpty() ? firstNameImage(workout) : workout.nameImage(language);
                if (!image.isNull())
                    item.nameImage = image;
            } else if (const QString name = workout.name(language); !name.isEmpty()) {
                item.name = name;
            }
        }
        // A start time is set only when the 4 bytes at the time word are present.
        if (workout.isPresent(kWorkoutTimeOffset, 4))
            item.startTime = utcTime(workout.u32(kWorkoutTimeOffset));
        item.kind = OrvoClientData::KindWorkout;
        item.workoutType = workout.workoutType();
        item.subType = workout.subtype();
        item.itemId = int(workout.number());
        // One bit, the same one fillWorkout clears on import.
        item.uploaded = workout.bits(kWorkoutFlagsOffset, kWorkoutUploadedBit, 1) != 0;
        item.activityType = workout.activityType();
        items.append(item);
    }
}

ZKGpxLap OrvoPSFDevice::makeTrackDescription(const OrvoPSFLap_1_5 &lap, int cadenceSelector)
{
    // Only selector kScaledCadence reads cadence scaled, matching the sensor log export.
    const bool scaled = cadenceSelector == kScaledCadence;
    ZKGpxLap gpx;
    gpx.start = psfTimeText(lap.startTime());
    gpx.end = psfTimeText(lap.endTime());
    gpx.distance = QString::number(lap.distance());
    gpx.speedAvg = decimalsIfValid(lap.averageSpeed(), 2);
    gpx.speedMax = decimalsIfValid(lap.maximumSpeed(), 2);
    gpx.hrmAvg = integerIfValid(lap.averageHeartRate());
    gpx.hrmMax = integerIfValid(lap.maximumHeartRate());
    // Lap cadence uses cadenceText, so an absent cadence stays empty in both forms.
    gpx.cadAvg = cadenceText(lap.averageCadence(scaled), scaled);
    gpx.cadMax = cadenceText(lap.maximumCadence(scaled), scaled);
    gpx.pwrAvg = integerIfValid(lap.averagePower());
    gpx.pwrMax = integerIfValid(lap.maximumPower());
    gpx.altgain = QString::number(lap.altitudeGain());
    gpx.altloss = QString::number(lap.altitudeLoss());
    gpx.calorie = QString::number(lap.calories());
    gpx.rtime = QString::number(lap.ridingTime());
    return gpx;
}

QList<ZKGpxLap> OrvoPSFDevice::lapsToGpx(const OrvoPSFRoute_1_5 &track)
{
    QList<ZKGpxLap> laps;
    laps.reserve(qsizetype(track.laps().size()));
    for (const auto &lap : track.laps()) {
        laps.append(makeTrackDescription(*lap, track.activityType()));
        // Order numbers count from 1 in list order.
        laps.last().order = QString::number(laps.size());
    }
    return laps;
}

std::optional<ZKGpxTrackList> OrvoPSFDevice::toGpxTrack(OrvoPSFRoute_1_5 &route, ZKGpxRoute &routeOut)
{
    // A missing model or unreadable segments give no track list, and routeOut gets nothing.
    const auto *segments = m_model ? m_model->trackSegmentsOfRoute(route) : nullptr;
    if (!segments) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "getTrackOfRoute  failed";
        return std::nullopt;
    }
    ZKGpxTrackList list;
    list.tracks.reserve(qsizetype(segments->size()));
    std::optional<ZKGpxTrackPoint> last;
    for (const auto &segment : *segments) {
        ZKGpxTrack track;
        track.breaktype = QString::number(segment->routeType());
        OrvoPSFTrackCursor cursor = segment->cursor();
        while (cursor.next()) {
            // A segment's start point is added only once the cursor yields its first point, so a
            // segment with no points gives an empty track and no route point.
            if (track.points.isEmpty()) {
                track.points.reserve(qsizetype(segment->points().size()) + 1);
                const ZKGeoPoint start(segment->startLatitude(), segment->startLongitude());
                track.appendPoint(trackPoint(start, segment->startTime(), segment->startAltitude()));
                // The route gets the start of each non-empty segment, and then the very last point
                // once. Two segments of 3 points give two tracks of 4 points and a route of 3
                // points.
                routeOut.appendPoint(routePoint(track.points.last()));
            }
            track.appendPoint(trackPoint(cursor.position(), cursor.time(), cursor.altitude()));
            last = track.points.last();
        }
        list.append(track);
    }
    if (last)
        routeOut.appendPoint(routePoint(*last));
    return list;
}

std::optional<ZKGpxItemList<ZKGpxLogSegment>> OrvoPSFDevice::toGpxSsrLog(OrvoPSFRoute_1_5 &route)
{
    std::vector<const OrvoPSFSensorLog_1_5 *> logs;
    // The log list is used only to check that logs can be read and to reserve space; the output
    // follows the route's segments.
    if (!m_model || !m_model->sensorLogsOfRoute(route, logs)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "getSensorLogOfRoute failed";
        return std::nullopt;
    }
    const bool scaled = route.activityType() == kScaledCadence;
    ZKGpxItemList<ZKGpxLogSegment> list;
    list.items.reserve(qsizetype(logs.size()));
    for (const auto &segment : route.segments()) {
        const OrvoPSFSensorLog_1_5 *log = segment->sensorLog();
        // Segments without a sensor log add no log segment, so log segments need not line up one
        // to one with tracks.
        if (!log)
            continue;
        ZKGpxLogSegment logSegment;
        logSegment.breaktype = QString::number(log->attribute());
        logSegment.points.reserve(log->sampleCount());
        for (int k = 0; k < log->sampleCount(); ++k) {
            ZKGpxLogPoint point = logPoint(OrvoPSFSensorLogPoint_1_5(*log, k), scaled);
            // The samples follow the segment's points: one per tick from its start.
            point.time = psfTimeText(std::time_t(segment->startTime()) + std::time_t(k) * segment->secondsPerTick());
            logSegment.points.append(point);
        }
        list.append(logSegment);
    }
    return list;
}

bool OrvoPSFDevice::buildTrackSegment(OrvoPSFRoute_1_5 &route, const ZKGpxTrack &track, const ZKGpxRoutePoint *first,
                                      const ZKGpxRoutePoint *second)
{
    const std::optional<OrvoPSFSegmentPlan> plan = OrvoPSFSegmentPlan::fromTrack(track);
    // A track that cannot be planned, or whose bytes do not fit the track area, is refused before
    // any segment is added.
    if (!plan || !m_model || !m_model->trackAreaHasRoom(plan->bytes()))
        return false;
    return writeSegment(route, *plan, track, first, second);
}

bool OrvoPSFDevice::writeSegment(OrvoPSFRoute_1_5 &route, const OrvoPSFSegmentPlan &plan, const ZKGpxTrack &track,
                                 const ZKGpxRoutePoint *first, const ZKGpxRoutePoint *second)
{
    OrvoPSFTrackSeg_1_5 *segment = m_model->newTrackSegment(route);
    // Segments are stamped with the current UTC time in whole seconds.
    const quint32 now = quint32(OrvoDeviceWaits::current().currentUtc().toSecsSinceEpoch());
    // The same failure is logged whether newTrackSegment gave no segment or writeTo found no room.
    if (segment && plan.writeTo(*segment, m_flash.layout(), now, track.breaktype.toInt(), first, second))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "the segment of" << plan.pointRecords()
                                         << "points does not fit the track area";
    return false;
}

bool OrvoPSFDevice::hasWorkoutId(int id)
{
    std::vector<OrvoPSFWorkout_1_5 *> workouts;
    // An unreadable list counts as "not present", so the workout is then added.
    if (!m_model || !m_model->workouts(workouts))
        return false;
    // Numbers are compared as unsigned, so a negative id matches a workout numbered with the same
    // bits.
    return std::any_of(workouts.begin(), workouts.end(),
                       [id](const OrvoPSFWorkout_1_5 *workout) { return workout->number() == quint32(id); });
}

void OrvoPSFDevice::parseMultiLangNames(const QString &text, QMap<QString, QString> &names)
{
    // Text of 2 or more characters without a leading mark is one name under UNK. It is added to
    // names, which are not cleared on this path.
    if (text.size() > 1 && !text.startsWith(kLanguageMark)) {
        names.insert(kUnknownLanguage, text);
        return;
    }
    names.clear();
    for (const QString &part : text.split(kLanguageMark, Qt::SkipEmptyParts)) {
        // Parts no longer than the 4-character prefix carry no text and are dropped, so "\ENG " or
        // a lone "A" gives no names.
        if (part.size() > kLanguagePrefix)
            names.insert(part.left(kLanguageCodeSize), part.mid(kLanguagePrefix));
    }
}

// Conversions.

bool OrvoPSFDevice::bitFontNames()
{
    // Setting "bitfont": any value but "0" stores names as given and marks records as bit-font.
    return getDeviceSetting(QStringLiteral("bitfont"), QStringLiteral("0")) != QLatin1String("0");
}

QString OrvoPSFDevice::deviceText(const QString &text)
{
    if (bitFontNames())
        return text;
    // Characters outside Latin-1 come back as '?' from Qt's toLatin1, so "Zürich" stays and other
    // scripts turn into question marks.
    const QString shown = QString::fromLatin1(text.toLatin1());
    if (shown != text) {
        const QString changed =
            QStringLiteral("The name \"%1\" holds letters the device can not show; it is stored as \"%2\".")
                .arg(text, shown);
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << qUtf8Printable(changed);
        // The note tells the user which name was changed and how it is stored.
        addActionNote(changed);
    }
    return shown;
}

bool OrvoPSFDevice::importGpxFile(const QString &path, bool *skipped)
{
    ZKGpx2 document;
    ZKGpxReader reader(document);
    reader.readFile(path);
    // Only major version kShareDialect is taken, and only when the metadata does not mark share
    // type "0"; a file without metadata counts as shared.
    const bool shared = reader.majorVersion() == kShareDialect &&
                        !(document.metadata && document.metadata->sharetype == QLatin1String("0"));
    // Skipped files return true, so they do not fail the package; importShareData counts them
    // apart.
    if (skipped != nullptr)
        *skipped = !shared;
    if (!shared) {
        ORVO_TRACE_DEBUG(lcOrvoPsfDevice)
            << path << "is of dialect" << reader.majorVersion() << "or not for sharing; not imported";
        return true;
    }
    // Both the route and the track list are needed: segment k takes its route marks from the route
    // points.
    if (!document.route || !document.trackList) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << path << "holds no route (rte) or no track list (trk)";
        setErrorReason(QStringLiteral("A route file of the package holds no route (<rte>) or no track (<trk>); "
                                      "nothing was imported."));
        return false;
    }
    // A later file that goes in whole keeps the flag and the reason of this one.
    const bool added = addRoute(document);
    if (!added)
        setError(true);
    return added;
}

bool OrvoPSFDevice::addRoute(ZKGpx2 &document)
{
    if (!document.route || !document.trackList || !m_model) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice)
            << " OrvoPSF::addRoute rte =" << document.route.has_value() << " trk =" << document.trackList.has_value();
        return false;
    }
    const ZKGpxMetadata metadata = document.metadata.value_or(ZKGpxMetadata());
    // The short name is preferred, then the name, then "no name", before deviceText fits it to
    // what the device can show.
    QString name = metadata.shtname.isEmpty() ? metadata.name : metadata.shtname;
    if (name.isEmpty())
        name = QStringLiteral("no name");
    name = deviceText(name);

    // Every segment is planned and counted first: a route is stored with all its segments or
    // not at all.
    const QList<ZKGpxTrack> &tracks = document.trackList->tracks;
    std::vector<std::optional<OrvoPSFSegmentPlan>> plans;
    plans.reserve(size_t(tracks.size()));
    qsizetype bytes = 0;
    for (const ZKGpxTrack &track : tracks) {
        ZKGpxTrack smoothed = track;
        // Smoothing works on a copy; a track that would outgrow a segment refuses the whole route
        // before anything is added.
        if (!smoothElevations(smoothed)) {
            ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "a track needs more points than a segment holds";
            return false;
        }
        plans.push_back(OrvoPSFSegmentPlan::fromTrack(smoothed));
        // A track that gives no plan adds no bytes and is skipped when writing.
        bytes += plans.back() ? plans.back()->bytes() : 0;
    }
    if (!m_model->trackAreaHasRoom(bytes)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "the segments of" << bytes << "bytes do not fit";
        return false;
    }
    // The single name is stored under code ENG, with the bit-font setting deciding its form.
    OrvoPSFRoute_1_5 *route = m_model->addRoute({name}, {QStringLiteral("ENG")}, bitFontNames());
    if (!route) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "the route" << name << "does not fit";
        return false;
    }
    fillRoute(*route, metadata);
    const QList<ZKGpxRoutePoint> &marks = document.route->points;
    for (qsizetype k = 0; k < tracks.size(); ++k) {
        if (!plans[size_t(k)])
            continue;
        // Segment k gets route points k and k+1. With 3 tracks and 2 route points, segment 0 gets
        // both, segment 1 gets the second and none, and segment 2 gets none.
        const ZKGpxRoutePoint *first = k < marks.size() ? &marks.at(k) : nullptr;
        const ZKGpxRoutePoint *second = k + 1 < marks.size() ? &marks.at(k + 1) : nullptr;
        // The plan was made from the smoothed copy; the original track supplies only its break
        // type here.
        if (!writeSegment(*route, *plans[size_t(k)], tracks.at(k), first, second))
            return false;
    }
    return true;
}

void OrvoPSFDevice::fillRoute(OrvoPSFRoute_1_5 &route, const ZKGpxMetadata &metadata)
{
    route.setStartTime(kNoTime);
    // Routes added here are planned routes, so they list with the routes, not the rides.
    route.setRecorded(false);
    // Bit 3 of the attribute marks a route the system added.
    route.setDeviceAttribute(quint8(metadata.deviceText2.toUInt() & kAttributeBits) | kAddedAttribute);
    route.setActivityType(quint8(metadata.acttype.toUInt()));
    route.setActivitySubtype(quint8(metadata.acttypeSubtype.toUInt()));
    route.setDeviceValue(quint16(metadata.deviceText1.toUInt() * kDeviceValueScale));
    const float distance = metadata.trvdist.toFloat();
    // Non-finite distances store 0; finite ones are truncated to tens and bounded by kMaxTens
    // before the 16-bit cast. "1234.9" stores 123.
    const double tens = std::isfinite(distance) ? std::trunc(double(distance) / kTravelDistanceUnit) : 0.0;
    route.setTravelDistance(quint16(qint64(std::clamp(tens, -double(kMaxTens), double(kMaxTens)))));
}

bool OrvoPSFDevice::addWorkouts(const ZKTrncrs &course)
{
    // Filtered to the device's languages when usePsfLanguageFilter allows it.
    return addCourse(course, true);
}

bool OrvoPSFDevice::addWorkoutsAllLanguages(const ZKTrncrs &course)
{
    // Every language in the course is stored.
    return addCourse(course, false);
}

bool OrvoPSFDevice::importWorkoutFile(const QString &path, bool *skipped)
{
    return importCourseFile(path, true, skipped);
}

bool OrvoPSFDevice::importWorkoutFileAllLanguages(const QString &path, bool *skipped)
{
    return importCourseFile(path, false, skipped);
}

bool OrvoPSFDevice::importCourseFile(const QString &path, bool filtered, bool *skipped)
{
    ZKTrncrs course;
    ZKTrncrsReader(&course).readFile(path);
    // A course with no workouts is skipped. addCourse then succeeds with nothing to add and clears
    // the error flag.
    if (skipped != nullptr)
        *skipped = course.workouts().isEmpty();
    return addCourse(course, filtered);
}

bool OrvoPSFDevice::addCourse(const ZKTrncrs &course, bool filtered)
{
    QStringList languages;
    const bool filter = filtered && usePsfLanguageFilter();
    // With the filter on, a failed language read leaves the list empty, and collectNames then
    // keeps no language.
    if (filter)
        getLanguageOnDevice(languages);
    bool added = true;
    for (const ZKTrncrsWorkout &workout : course.workouts())
        added &= addCourseWorkout(workout, filter ? &languages : nullptr);
    setError(!added);
    return added;
}

bool OrvoPSFDevice::addCourseWorkout(const ZKTrncrsWorkout &workout, const QStringList *languages)
{
    const int id = workout.id.toInt();
    // A workout whose number is already on the device counts as added and is not written again.
    if (hasWorkoutId(id))
        return true;
    QMap<QString, QString> names;
    QMap<QString, QString> shortNames;
    parseMultiLangNames(workout.name, names);
    parseMultiLangNames(workout.nameShtname, shortNames);
    // A name that gave no parts, such as an empty one, is still kept under UNK.
    if (names.isEmpty())
        names.insert(kUnknownLanguage, workout.name);
    if (shortNames.isEmpty())
        shortNames.insert(kUnknownLanguage, workout.nameShtname);
    QStringList texts;
    QStringList codes;
    collectNames(names, shortNames, languages, texts, codes);
    const QString fallback = workout.nameShtname.isEmpty() ? workout.name : workout.nameShtname;
    // When the filter dropped every language, the short name (or else the name) goes in under UNK
    // so the workout keeps a name.
    if (texts.isEmpty() && !fallback.isEmpty()) {
        texts.append(fallback);
        codes.append(kUnknownLanguage);
    }
    QStringList descTexts;
    QStringList descCodes;
    if (!workout.desc.isEmpty()) {
        QMap<QString, QString> descriptions;
        parseMultiLangNames(workout.desc, descriptions);
        collectNames(descriptions, {}, languages, descTexts, descCodes);
        // Same fallback for the description: with no kept language the raw text goes in under UNK.
        if (descTexts.isEmpty()) {
            descTexts.append(workout.desc);
            descCodes.append(kUnknownLanguage);
        }
    }

    const qsizetype intervals = std::count_if(workout.intervals.begin(), workout.intervals.end(), isComplete);
    // Room for all complete intervals is checked before the workout is added, so a workout that
    // fits is not left without its intervals.
    if (!m_flash.layout().hasRoom(Area::Interval, intervals * OrvoPSFInterval_1_5::kSize)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice)
            << "the" << intervals << "intervals of workout" << id << "do not fit; the workout is not added";
        return false;
    }
    OrvoPSFWorkout_1_5 *stored =
        m_model ? m_model->addWorkout(texts, codes, descTexts, descCodes, bitFontNames()) : nullptr;
    if (!stored) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "workout" << id << "does not fit";
        return false;
    }
    fillWorkout(*stored, workout);
    bool added = true;
    for (const ZKTrncrsInterval &interval : workout.intervals) {
        // Incomplete intervals are skipped, as the room check counted only complete ones.
        if (isComplete(interval))
            added &= addInterval(interval, *stored);
    }
    return added;
}

void OrvoPSFDevice::collectNames(const QMap<QString, QString> &names, const QMap<QString, QString> &shortNames,
                                 const QStringList *languages, QStringList &texts, QStringList &codes)
{
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // Names come in code order from the map; a short name replaces the long one of the same
        // code. With names {DEU, ENG}, short {ENG: "R"} and a filter holding ENG only, the result
        // is "R" under ENG.
        if (languages && !languages->contains(it.key()))
            continue;
        const QString shortName = shortNames.value(it.key());
        texts.append(shortName.isEmpty() ? it.value() : shortName);
        codes.append(it.key());
    }
}

void OrvoPSFDevice::fillWorkout(OrvoPSFWorkout_1_5 &stored, const ZKTrncrsWorkout &workout)
{
    // An empty time stores -1, which the export reads as "no time".
    stored.setCreationTime(workout.time.isEmpty() ? -1 : qint64(parseUtcTime(workout.time)));
    stored.setNumber(quint32(workout.id.toInt()));
    stored.setDaily(workout.daily.toInt() != 0);
    stored.setActivityType(quint8(workout.acttype.toInt()));
    stored.setRepeat(quint8(workout.repeat.toInt()));
    stored.setWorkoutType(quint8(workout.type.toInt()));
    stored.setSubtype(quint8(workout.subtype.toInt()));
    // Cleared so the imported workout lists as not uploaded.
    stored.setBits(kWorkoutFlagsOffset, kWorkoutUploadedBit, 1, 0);
}

bool OrvoPSFDevice::addInterval(const ZKTrncrsInterval &interval, OrvoPSFWorkout_1_5 &workout)
{
    if (!isComplete(interval)) {
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << "interval" << interval.id << "has no target or duration";
        return false;
    }
    // The interval is added to the workout before its fields are set; without a model it fails.
    OrvoPSFInterval_1_5 *stored = m_model ? m_model->addInterval(workout) : nullptr;
    if (!stored) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "interval" << interval.id << "does not fit";
        return false;
    }
    const ZKTrncrsTarget &target = *interval.target;
    const ZKTrncrsDuration &duration = *interval.duration;
    // The id is set before the goto lookup. A goto can therefore reach this interval or an earlier
    // one, while a later one is not yet added and gives -1.
    stored->setIdentifier(interval.id);
    stored->setStepType(OrvoPSFStepType::fromName(interval.name));
    stored->setTargetType(quint8(target.type.toInt()));
    const int durationType = duration.type.toInt();
    // A duration the type cannot hold leaves 0, with a warning, and the interval is still stored.
    if (!stored->setDuration(quint8(durationType), duration.value.toInt(), durationKind(durationType)))
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << "the duration of interval" << interval.id << "is left 0";
    if (durationType == kManualDurationType)
        stored->setBits(kStepOffset, kScaledBit, 1, 1);
    stored->setLinkIndexAt8(gotoIndex(workout, interval.gotoText));
    stored->setRepeatCount(quint8(interval.gotoRepeat.toInt()));
    const int low = target.low.toInt();
    const int high = target.high.toInt();
    // Each bound is split into a byte and a nibble; a negative bound stores all ones in both.
    stored->setTarget(targetByte(low), targetByte(high));
    stored->setStepFlags(isTrue(target.ishardcon), isTrue(interval.needLap), isTrue(duration.ismanual));
    stored->setTargetHighBits(targetNibble(low), targetNibble(high));
    stored->setLogResolution(quint8(interval.logreso.toInt()));
    return true;
}

qint64 OrvoPSFDevice::gotoIndex(const OrvoPSFWorkout_1_5 &workout, const QString &gotoText)
{
    // An empty goto and an id not found both give -1, no link.
    if (gotoText.isEmpty())
        return -1;
    const auto &intervals = workout.intervals();
    for (size_t i = 0; i < intervals.size(); ++i) {
        // Ids are compared as text, so "02" does not find "2".
        if (intervals[i]->identifier() == gotoText)
            return qint64(i);
    }
    return -1;
}

ZKGpxMetadata OrvoPSFDevice::toGpxMetadata(OrvoPSFRoute_1_5 &route)
{
    QString model;
    getName(model);
    QString total;
    getTotal(total);
    ZKGpxMetadata metadata;
    metadata.name = route.name(QString());
    metadata.desc = model;
    metadata.authorName = QStringLiteral("Tarvex");
    // Bounds are written as "0"; no bounds are worked out from the points.
    metadata.minlat = metadata.minlon = metadata.maxlat = metadata.maxlon = QStringLiteral("0");
    metadata.sys = model;
    metadata.sysVersion = QStringLiteral("1.0.0.") + total + QStringLiteral(" Orvo") + OrvoEnv::version();
    // Share type "2" is not "0", so importGpxFile takes the file if it is read back in the share
    // dialect.
    metadata.sharetype = QStringLiteral("2");
    metadata.acttype = QString::number(route.activityType());
    metadata.acttypeSubtype = QString::number(route.activitySubtype());
    if (const OrvoPSFLap_1_5 *summary = route.summaryLap()) {
        metadata.stime = psfTimeText(summary->startTime());
        metadata.etime = psfTimeText(summary->endTime());
        // Travel time is end minus start in seconds, computed in 64 bits.
        metadata.trvtime = QString::number(qint64(summary->endTime()) - qint64(summary->startTime()));
        metadata.trvdist = QString::number(summary->distance());
    } else {
        metadata.stime = psfTimeText(route.startTime());
    }
    // Only recorded rides carry user info.
    if (route.isRecorded()) {
        if (const OrvoPSFUserInfoLog_1_5 *log = m_model ? m_model->userInfoOfRoute(route) : nullptr)
            fillUser(metadata.user, *log);
    }
    return metadata;
}

void OrvoPSFDevice::fillUser(ZKGpxMetadataExt &user, const OrvoPSFUserInfoLog_1_5 &log) const
{
    user.name = QString();
    user.gender = m_userSex;
    // Age and sex come from prepareUploadProfile, so they are as current as its last call.
    user.age = QString::number(m_userAge);
    user.weight = decimalsOrZero(log.weight());
    user.height = decimalsOrZero(log.height());
    user.bike.name = QString();
    user.bike.weight = decimalsOrZero(log.bikeWeight());
    user.bike.type = QString::number(log.bikeType());
    user.bike.wheel = decimalsOrZero(log.wheelSize());
    user.bike.text = QString::number(log.bikeNumber());
    for (const auto &zone : log.zones()) {
        const QString value = QString::number(zone->value());
        // Four zone types also fill a single threshold; every zone, of any type, goes into
        // zoneDefs.
        switch (zone->zoneType()) {
        case kMhrZone:
            user.mhr = value;
            break;
        case kLthrZone:
            user.lthr = value;
            break;
        case kMapZone:
            user.map = value;
            break;
        case kFtpZone:
            user.ftp = value;
            break;
        default:
            break;
        }
        ZKGpxZoneDef definition;
        definition.type = QString::number(zone->zoneType());
        definition.low.reserve(zone->zoneCount());
        definition.high.reserve(zone->zoneCount());
        for (int i = 0; i < zone->zoneCount(); ++i) {
            definition.low.append(zone->zoneLow(i));
            definition.high.append(zone->zoneHigh(i));
        }
        user.zoneDefs.append(definition);
    }
}

std::optional<ZKGpxWorkoutLog> OrvoPSFDevice::toGpxWorkoutLog(OrvoPSFRoute_1_5 &route)
{
    const OrvoPSFFlashImage::WorkoutLogLink link =
        m_model ? m_model->workoutLogOf(route) : OrvoPSFFlashImage::WorkoutLogLink();
    // A route without both a workout log and its workout gives no log.
    if (!link.log || !link.workout)
        return std::nullopt;
    ZKGpxWorkoutLog log;
    log.id = QString::number(link.workout->number());
    log.type = QString::number(link.workout->workoutType());
    log.intervals.reserve(link.log->entryCount());
    for (int k = 0; k < link.log->entryCount(); ++k) {
        const QByteArray entry = link.log->entry(k);
        OrvoByteReader reader(entry);
        const quint32 start = reader.readU32Le();
        const quint32 end = reader.readU32Le();
        // Entries shorter than 8 bytes, or with a start or end of 0, are skipped. Numbering still
        // uses k + 1, so skipped entries leave gaps.
        if (!reader.ok() || start == 0 || end == 0)
            continue;
        log.appendInterval({QString::number(k + 1), psfTimeText(start), psfTimeText(end)});
    }
    return log;
}

std::optional<ZKTrncrsWorkout> OrvoPSFDevice::toTrncrsWorkout(OrvoPSFRoute_1_5 &route)
{
    const OrvoPSFFlashImage::WorkoutLogLink link =
        m_model ? m_model->workoutLogOf(route) : OrvoPSFFlashImage::WorkoutLogLink();
    if (!link.log || !link.workout)
        return std::nullopt;
    const OrvoPSFWorkout_1_5 &stored = *link.workout;
    ZKTrncrsWorkout workout;
    workout.name = stored.name(QString());
    workout.id = QString::number(stored.number());
    workout.daily = stored.isDaily() ? QStringLiteral("1") : QStringLiteral("0");
    workout.repeat = QString::number(stored.repeat());
    workout.type = QString::number(stored.workoutType());
    // A negative creation time, as import stores for none, gives no time.
    if (stored.creationTime() >= 0)
        workout.time = psfTimeText(std::time_t(stored.creationTime()));
    workout.acttype = QString::number(stored.activityType());
    workout.subtype = QString::number(stored.subtype());
    workout.intervals.reserve(qsizetype(stored.intervals().size()));
    for (size_t k = 0; k < stored.intervals().size(); ++k)
        workout.intervals.append(trncrsInterval(*stored.intervals()[k], int(k) + 1));
    return workout;
}

// Files.

QString OrvoPSFDevice::freeName(const QString &folder, const QString &base, const QString &extension, int attempts,
                                std::source_location caller)
{
    // Suffix indices run from 0 to attempts - 1; an empty name means every one was taken.
    const QString name = OrvoNewFile::freeName(folder, base, extension, 0, attempts - 1);
    if (name.isEmpty())
        ORVO_TRACE_CRITICAL_AT(lcOrvoPsfDevice, caller) << "file name exists for " + base;
    return name;
}

QString OrvoPSFDevice::workoutToXml(ZKTrncrs &course, const QString &folder)
{
    ZKTrncrsMetadata metadata;
    // Metadata name and time come from the first workout; a course with none gets neither.
    if (!course.workouts().isEmpty()) {
        metadata.name = course.workouts().first().name;
        metadata.time = course.workouts().first().time;
    }
    metadata.desc = QStringLiteral("Sample");
    metadata.author = QStringLiteral("Tarvex");
    getName(metadata.sysMajor);
    course.metadata() = metadata;
    // The file name comes from the first workout's name with unsafe characters removed.
    const QString name = freeName(folder, baseName(metadata.name), QStringLiteral(".wrk"), kWrkNameAttempts);
    if (name.isEmpty())
        return QString();
    if (!ZKTrnWriter(QStringLiteral("1.0"), course).write(folder + QLatin1Char('/') + name)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "can not write" << name;
        return QString();
    }
    return name;
}

QStringList OrvoPSFDevice::trackToXml(bool onlyNew, const QString &folder)
{
    ORVO_TRACE_DEBUG(lcOrvoPsfDevice) << "start";
    std::vector<OrvoPSFRoute_1_5 *> routes;
    // Rides only; a failed read gives no files.
    if (!m_model || !m_model->routes(true, routes)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "getRoutes failed";
        return QStringList();
    }
    QStringList files;
    for (OrvoPSFRoute_1_5 *route : routes) {
        // With onlyNew, rides marked uploaded are skipped.
        if (!onlyNew || !isUploaded(*route))
            writeTrackFiles(*route, folder, files);
    }
    ORVO_TRACE_DEBUG(lcOrvoPsfDevice) << "end ,file=" << files;
    return files;
}

void OrvoPSFDevice::writeTrackFiles(OrvoPSFRoute_1_5 &route, const QString &folder, QStringList &files)
{
    ZKGpx2 document;
    ZKGpxRoute gpxRoute;
    document.trackList = toGpxTrack(route, gpxRoute);
    document.logSegments = toGpxSsrLog(route);
    document.workoutLog = toGpxWorkoutLog(route);
    // The workout file is written, and its name listed, before the GPX file, so it stays listed
    // even when the GPX write fails.
    if (std::optional<ZKTrncrsWorkout> workout = toTrncrsWorkout(route)) {
        auto course = std::make_unique<ZKTrncrs>();
        course->workouts().append(*workout);
        const QString name = workoutToXml(*course, folder);
        if (!name.isEmpty())
            files.append(name);
        document.attachTrainingCourse(std::move(course));
    }
    if (const OrvoPSFLap_1_5 *summary = route.summaryLap()) {
        // A laps block is created for a summary lap or for any lap, whichever comes first.
        document.laps.emplace();
        document.laps->summary = makeTrackDescription(*summary, route.activityType());
    }
    const QList<ZKGpxLap> laps = lapsToGpx(route);
    if (!laps.isEmpty()) {
        if (!document.laps)
            document.laps.emplace();
        document.laps->items.append(laps);
    }
    document.metadata = toGpxMetadata(route);
    gpxRoute.name = route.name(QString());
    document.route = gpxRoute;
    // The GPX file name is the route name with unsafe characters removed.
    const QString name = freeName(folder, baseName(gpxRoute.name), QStringLiteral(".gpx"), kGpxNameAttempts);
    if (name.isEmpty())
        return;
    if (!ZKGpxWriter(QStringLiteral("2.0"), document).write(folder + QLatin1Char('/') + name)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "can not write" << name;
        return;
    }
    files.append(name);
}

QStringList OrvoPSFDevice::_exportTrack(const QString &folder)
{
    if (folder.isEmpty())
        return QStringList();
    // Made absolute and created first, so the returned paths are full paths.
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    if (!QDir().mkpath(absolute)) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "can not create" << absolute;
        return QStringList();
    }
    QStringList paths = trackToXml(false, absolute);
    for (QString &path : paths)
        path = absolute + QLatin1Char('/') + path;
    return paths;
}

bool OrvoPSFDevice::prepareUploadData(QString &path, bool all)
{
    ORVO_TRACE_DEBUG(lcOrvoPsfDevice) << " start prepare";
    OrvoEnv *env = OrvoEnv::instance();
    // The temporary folder is cleared, so the zip holds only what this call puts there.
    env->clearTmpDir();
    const QString folder = env->tmpDir();
    ORVO_TRACE_DEBUG(lcOrvoPsfDevice) << "do track";
    // Without all, only rides not yet uploaded are exported.
    QStringList files = trackToXml(!all, folder);
    ORVO_TRACE_DEBUG(lcOrvoPsfDevice) << "done";

    // The dump goes straight into the cleared temporary folder: the dumps that finalize keeps
    // in the user folder under the same name stay as they are.
    const QString dump = QStringLiteral("kavel40flash.orvo%1.dat").arg(OrvoEnv::version());
    saveExtFlashToFile(folder + QLatin1Char('/') + dump);
    // A dump that could not be read is left out of the zip rather than failing it.
    if (QFile::exists(folder + QLatin1Char('/') + dump))
        files.append(dump);
    const QString log = env->logFileName();
    QFile::remove(folder + QLatin1Char('/') + log);
    // A failed log copy only leaves the log out.
    if (QFile::copy(env->logFilePath(), folder + QLatin1Char('/') + log))
        files.append(log);
    else
        ORVO_TRACE_WARNING(lcOrvoPsfDevice) << "can not copy the log" << env->logFilePath();

    // With no path given the zip goes into the temporary folder. With a path, the .gpx files are
    // first renamed to .krm and the list takes the new names.
    if (path.isEmpty()) {
        path = folder + QLatin1Char('/') + env->uploadFileName();
    } else {
        QStringList paths;
        paths.reserve(files.size());
        for (const QString &file : std::as_const(files))
            paths.append(folder + QLatin1Char('/') + file);
        OrvoUtility::renameFiles(paths, QStringLiteral(".gpx"), QStringLiteral(".krm"));
        files.clear();
        for (const QString &file : std::as_const(paths))
            files.append(QFileInfo(file).fileName());
    }
    // The error flag follows the zip alone.
    const bool zipped = OrvoZipUtil().compress(path, folder, files);
    if (!zipped)
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "can not make the upload zip" << path;
    setError(!zipped);
    ORVO_TRACE_DEBUG(lcOrvoPsfDevice) << "end";
    return zipped;
}

bool OrvoPSFDevice::setShareData(const QString &zipFile)
{
    // The package goes into the model only and reaches the device at _finalize.
    return importShareData(zipFile, false);
}

// The page's import answers at once, so it answers only once the device holds the package.
bool OrvoPSFDevice::newSetShareData(const QString &zipFile)
{
    return importShareData(zipFile, true) && writeImage();
}

bool OrvoPSFDevice::importShareData(const QString &zipFile, bool allLanguages, std::source_location caller)
{
    const QString staging = OrvoEnv::instance()->tmpDir() + QStringLiteral("/kavel40tmp");
    // Clearing first keeps files from an earlier package out of the import.
    OrvoUtility::removeFolder(staging);
    if (!QDir().mkpath(staging) || !OrvoZipUtil().decompress(zipFile, staging)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoPsfDevice, caller) << "can not unzip" << zipFile;
        setErrorReason(notUnpackedReason(zipFile));
        return false;
    }
    const QDir folder(staging);
    QStringList paths;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted))
        paths.append(folder.filePath(name));
    // .krm files are renamed to .gpx, so both forms go through the GPX import.
    OrvoUtility::renameFiles(paths, QStringLiteral(".krm"), QStringLiteral(".gpx"));

    bool imported = true;
    int importable = 0;
    // Listed again, since the renames changed the names.
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        const QString path = folder.filePath(name);
        // Matched on the last three characters, ignoring case.
        const QString ending = name.right(3);
        if (ending.compare(QLatin1String("wrk"), Qt::CaseInsensitive) == 0) {
            bool skipped = false;
            imported &=
                allLanguages ? importWorkoutFileAllLanguages(path, &skipped) : importWorkoutFile(path, &skipped);
            // Skipped files are logged and left out of the count, without failing the package.
            if (skipped)
                ORVO_TRACE_WARNING_AT(lcOrvoPsfDevice, caller) << name << "holds no workout; skipped";
            else
                ++importable;
        } else if (ending.compare(QLatin1String("gpx"), Qt::CaseInsensitive) == 0) {
            bool skipped = false;
            imported &= importGpxFile(path, &skipped);
            if (skipped)
                ORVO_TRACE_WARNING_AT(lcOrvoPsfDevice, caller) << name << "is no shared route of this device; skipped";
            else
                ++importable;
        }
    }
    // A package with nothing this device takes is refused with its own reason, even when every
    // file read cleanly.
    if (importable == 0) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoPsfDevice, caller)
            << zipFile
            << "holds nothing to import: a share package holds shared routes (.gpx, .krm) or workouts (.wrk)";
        setErrorReason(QStringLiteral("The package holds no shared route or workout this device takes; nothing was "
                                      "imported."));
        return false;
    }
    // The error flag follows the import.
    setError(!imported);
    if (!imported) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoPsfDevice, caller) << "what does not fit the image is left out";
        setErrorReason(QStringLiteral("Not everything of the package fits the device; nothing was imported."));
    }
    return imported;
}
