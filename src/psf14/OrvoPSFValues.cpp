/*
 * Holds free helpers for PSF record fields. They test whether bytes are erased (all 0xFF) and
 * whether a link word ends a chain, and they copy bytes into a buffer with bounds checks. They
 * also turn doubles into stored integer codes with saturation and format stored codes as text.
 * Glyph images are decoded either from raw bit rows or, when the first byte's top bit is set, from
 * an LZ-compressed stream.
 */
#include "psf14/OrvoPSFValues.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoLzDecompress.h"
#include "psf/OrvoPSFBitmap.h"
#include "psf/OrvoPSFLogging.h"
#include "psf/OrvoPSFNone.h"
#include "psf/OrvoPSFStepType.h"
#include "util/ZKGeoPoint.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr quint32 kLinkFilled = 0xCDCDCDCD;
constexpr qint32 kAbsentCoordinate = -1;
constexpr uchar kCompressedFlag = 0x80;
constexpr uchar kStreamLengthMask = 0x7F;
constexpr qsizetype kGlyphHeaderSize = 2;
// The activity whose cadence is stored in 64ths of a revolution per second.
constexpr int kScaledCadenceMode = 1;

// NaN gives 0, and values beyond the qint32 range clamp to its ends. Everything else is truncated
// toward zero, so -2.7 gives -2.
qint32 truncated(double value)
{
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    if (t <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    if (t >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    return qint32(t);
}

QImage decodeCompressed(QByteArrayView bytes, qsizetype bufferUnits)
{
    if (bytes.size() < kGlyphHeaderSize)
        return {};
    // The width is the second byte read as signed. A byte of 0x80 or more therefore gives a
    // negative width, and the glyph is rejected.
    const int width = qint8(bytes[1]);
    if (width <= 0)
        return {};
    // The low seven bits of the first byte give the stream length. The top bit is the compression
    // flag tested in decodeBitFontImage.
    const qsizetype streamLength = uchar(bytes[0]) & kStreamLengthMask;
    if (streamLength > bytes.size() - kGlyphHeaderSize) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "compressed stream of" << streamLength << "bytes, the name holds"
                                      << bytes.size() - kGlyphHeaderSize;
        return {};
    }
    // bufferUnits counts two-byte units, so 100 units give a 200-byte limit. A negative value
    // gives a limit of 0.
    const qsizetype workBuffer = 2 * std::max<qsizetype>(bufferUnits, 0);
    // Each row is padded to whole bytes. For example, a width of 10 takes 2 bytes per row, times
    // kGlyphHeight rows.
    const qsizetype imageBytes = (qsizetype(width) + 7) / 8 * OrvoPSFBitmap::kGlyphHeight;
    if (imageBytes > workBuffer) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "image of" << width << "x" << OrvoPSFBitmap::kGlyphHeight << "needs"
                                      << imageBytes << "bytes, the work buffer holds" << workBuffer;
        return {};
    }
    QByteArray rows;
    if (!lzDecompress(bytes.sliced(kGlyphHeaderSize, streamLength), rows, workBuffer))
        return {};
    // The work buffer starts zeroed: rows the stream does not reach stay blank.
    rows.append(imageBytes - std::min(rows.size(), imageBytes), '\0');
    return OrvoPSFBitmap::fromRows(rows, width, OrvoPSFBitmap::kGlyphHeight);
}

} // namespace

bool isPresent(QByteArrayView bytes)
{
    // Only a field in which every byte is 0xFF counts as absent. An empty view also returns false.
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) != 0xFF; });
}

bool isChainEnd(quint32 link, bool cdEndsChain)
{
    // 0xCDCDCDCD ends a chain only when the caller asks for it. kOrvoPsfNone always ends a chain.
    return link == kOrvoPsfNone || (cdEndsChain && link == kLinkFilled);
}

qsizetype copyAdvance(QByteArray &destination, qsizetype offset, QByteArrayView source)
{
    // On failure nothing is copied and -1 is returned. Otherwise the next offset is returned, so 4
    // bytes copied at offset 10 return 14, ready for a chained call.
    if (offset < 0 || offset > destination.size() || source.size() > destination.size() - offset) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << source.size() << "bytes at" << offset << "do not fit" << destination.size()
                                      << "bytes";
        return -1;
    }
    std::copy(source.begin(), source.end(), destination.begin() + offset);
    return offset + source.size();
}

qint32 altitudeCode(double metres)
{
    // Stored in quarter metres offset by 1000 m. For example, 250 m gives 5000 and -1000 m gives
    // 0.
    return truncated((metres + 1000.0) * 4.0);
}

qint32 toTenths(double value)
{
    return truncated(value * 10.0);
}

qint32 toMicroDegrees(double degrees)
{
    return ZKGeoPoint::e6FromDegrees(degrees);
}

QString altitudeText(int deltaTenths, double base, bool baseIsCode)
{
    // A code base is turned back into metres first. For example, a code of 5000 gives 250 m.
    const double metres = baseIsCode ? base * 0.25 - 1000.0 : base;
    return QString::number(metres + deltaTenths / 10, 'f', 2);
}

QString speedText(int eighthsPerSecond)
{
    // Eighths of a metre per second are converted to km/h. For example, 40 gives 5 m/s, which is
    // 18.00.
    return QString::number(eighthsPerSecond * 3.6 * 0.125, 'f', 2);
}

QString tenthsText(int tenths)
{
    return QString::number(double(tenths / 10), 'f', 1);
}

QString doubledText(int value)
{
    return QString::number(qint64(value) * 2);
}

QString coordinateText(qint32 microDegrees)
{
    // The absent marker -1 is shown as 0 degrees.
    return ZKGeoPoint::degreesTextFromE6(microDegrees == kAbsentCoordinate ? 0 : microDegrees);
}

QString cadenceText(int code, int mode)
{
    // In this mode, 64ths of a revolution per second become revolutions per minute. For example,
    // 64 gives 60.00. Any other mode prints the code unchanged.
    if (mode == kScaledCadenceMode)
        return QString::number(code * 60.0 / 64.0, 'f', 2);
    return QString::number(code);
}

QString stepTypeName(int code)
{
    // Only the low byte of the code selects the step type.
    return OrvoPSFStepType(code & 0xFF).name();
}

int stepTypeFromName(const QString &name)
{
    return OrvoPSFStepType::fromName(name);
}

QImage decodeBitFontImage(QByteArrayView bytes, qsizetype bufferUnits, int width, int height)
{
    // An empty buffer, or one whose first byte has the top bit clear, is read as raw rows of the
    // width and height given by the caller.
    if (!bytes.isEmpty() && (uchar(bytes[0]) & kCompressedFlag))
        return decodeCompressed(bytes, bufferUnits);
    return OrvoPSFBitmap::fromRows(bytes, width, height);
}
