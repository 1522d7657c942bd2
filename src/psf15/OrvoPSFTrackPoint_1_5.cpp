/*
 * Decodes one variable-width track point. Its first byte carries a 2-bit type in the low bits,
 * with flag bits and the tick value taken from bits 2 and up. The type sets the widths of the
 * three signed deltas that follow: bit 0 chooses a 1- or 2-byte altitude delta, and bit 1 chooses
 * 2- or 4-byte coordinate deltas, with A before B. Every offset and the point's size are derived
 * from the current type, and setters refuse a delta that does not fit its width.
 */
#include "psf15/OrvoPSFTrackPoint_1_5.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"

#include <limits>

namespace {

constexpr qsizetype kTypeOffset = 0;
constexpr int kTicksShift = 2;
// Flag index 0 is bit 2 of the type byte, the lowest bit that ticks() also reads.
constexpr int kFlagShift = 2;
constexpr qsizetype kAltitudeOffset = 1;

int altitudeWidth(int type)
{
    return (type & 1) ? 2 : 1;
}

int coordinateWidth(int type)
{
    return (type & 2) ? 4 : 2;
}

qsizetype longitudeOffset(int type)
{
    return kAltitudeOffset + altitudeWidth(type);
}

qsizetype latitudeOffset(int type)
{
    return longitudeOffset(type) + coordinateWidth(type);
}

// Width 4 holds any qint32, so only widths 1 and 2 can reject a value.
bool fits(qint32 value, int width)
{
    switch (width) {
    case 1:
        return value >= std::numeric_limits<qint8>::min() && value <= std::numeric_limits<qint8>::max();
    case 2:
        return value >= std::numeric_limits<qint16>::min() && value <= std::numeric_limits<qint16>::max();
    default:
        return true;
    }
}

} // namespace

OrvoPSFTrackPoint_1_5::OrvoPSFTrackPoint_1_5(std::span<uchar> bytes)
    : OrvoPSFObject(bytes)
{}

qsizetype OrvoPSFTrackPoint_1_5::sizeOfType(int type)
{
    // Type 0 takes 1+1+2+2 = 6 bytes, type 1 takes 7, type 2 takes 10 and type 3 takes 1+2+4+4 =
    // 11.
    return latitudeOffset(type) + coordinateWidth(type);
}

qsizetype OrvoPSFTrackPoint_1_5::size() const
{
    return sizeOfType(type());
}

int OrvoPSFTrackPoint_1_5::type() const
{
    return bits(kTypeOffset, 0, 2);
}

// Only the two type bits change. Because the delta offsets follow the type, the type must be set
// before the deltas are written.
void OrvoPSFTrackPoint_1_5::setType(int type)
{
    setBits(kTypeOffset, 0, 2, quint8(type));
}

int OrvoPSFTrackPoint_1_5::ticks() const
{
    // The whole byte is shifted down by 2, so the result covers bits 2 to 7.
    return u8(kTypeOffset) >> kTicksShift;
}

bool OrvoPSFTrackPoint_1_5::flag(int index) const
{
    // An index outside 0..kFlagCount-1 reads as false, and setFlag ignores it.
    return index >= 0 && index < kFlagCount && bits(kTypeOffset, kFlagShift + index, 1) != 0;
}

void OrvoPSFTrackPoint_1_5::setFlag(int index, bool on)
{
    if (index >= 0 && index < kFlagCount)
        setBits(kTypeOffset, kFlagShift + index, 1, on ? 1 : 0);
}

qint32 OrvoPSFTrackPoint_1_5::altitudeDelta() const
{
    return readSigned(kAltitudeOffset, altitudeWidth(type()));
}

qint32 OrvoPSFTrackPoint_1_5::coordinateDeltaA() const
{
    return readSigned(longitudeOffset(type()), coordinateWidth(type()));
}

qint32 OrvoPSFTrackPoint_1_5::coordinateDeltaB() const
{
    return readSigned(latitudeOffset(type()), coordinateWidth(type()));
}

bool OrvoPSFTrackPoint_1_5::setAltitudeDelta(qint32 delta)
{
    return writeSigned(kAltitudeOffset, altitudeWidth(type()), delta);
}

bool OrvoPSFTrackPoint_1_5::setCoordinateDeltaA(qint32 delta)
{
    return writeSigned(longitudeOffset(type()), coordinateWidth(type()), delta);
}

bool OrvoPSFTrackPoint_1_5::setCoordinateDeltaB(qint32 delta)
{
    return writeSigned(latitudeOffset(type()), coordinateWidth(type()), delta);
}

// The casts to a signed type of the field's width sign-extend it, so a 1-byte 0xFF reads as -1.
qint32 OrvoPSFTrackPoint_1_5::readSigned(qsizetype offset, int width) const
{
    switch (width) {
    case 1:
        return qint8(u8(offset));
    case 2:
        return qint16(u16(offset));
    default:
        return qint32(u32(offset));
    }
}

// The fits check comes before the narrowing cast, so 200 at width 1 is refused rather than
// wrapped, while -3 is stored as 0xFD.
bool OrvoPSFTrackPoint_1_5::writeSigned(qsizetype offset, int width, qint32 value)
{
    if (!fits(value, width)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "delta" << value << "does not fit the" << width << "bytes of a type" << type()
                                      << "point";
        return false;
    }
    switch (width) {
    case 1:
        return setU8(offset, quint8(value));
    case 2:
        return setU16(offset, quint16(value));
    default:
        return setU32(offset, quint32(value));
    }
}
