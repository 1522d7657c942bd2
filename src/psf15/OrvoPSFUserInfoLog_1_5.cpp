/*
 * Reads a user info log: a fixed part of kFixedSize bytes, followed by a number of zone records
 * that bits 3 to 5 of byte 14 give. The constructor reads the zones one after another from the end
 * of the fixed part and stops at the first one that runs past the memory. The getters turn the
 * stored words and bytes into measures through the OrvoPSFMeasure helper suited to each stored
 * unit.
 */
#include "psf15/OrvoPSFUserInfoLog_1_5.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"

namespace {

constexpr qsizetype kPlainOffset = 2;
constexpr qsizetype kWeightOffset = 4;
constexpr qsizetype kHeightOffset = 8;
constexpr qsizetype kBikeOffset = 10;
constexpr qsizetype kBikeWeightOffset = 11;
constexpr qsizetype kWheelOffset = 12;
constexpr qsizetype kZoneCountOffset = 14;

} // namespace

OrvoPSFUserInfoLog_1_5::OrvoPSFUserInfoLog_1_5(std::span<uchar> bytes)
    : OrvoPSFObject(bytes)
{
    qsizetype offset = kFixedSize;
    // The count is 3 bits wide, so at most 7 zone records are read.
    for (int i = 0; i < zoneRecordCount(); ++i) {
        auto zone = std::make_unique<OrvoPSFTZone_1_5>(spanFrom(offset));
        // The zone's header is checked before its size is read, since size() may depend on that
        // header, and the zones after a cut-off one are dropped.
        if (!contains(offset, OrvoPSFTZone_1_5::kHeaderSize) || !contains(offset, zone->size())) {
            ORVO_TRACE_WARNING(lcOrvoPsf)
                << "zone record" << i << "at offset" << offset << "runs past the log's" << available() << "bytes";
            break;
        }
        offset += zone->size();
        m_zones.push_back(std::move(zone));
    }
}

OrvoPSFUserInfoLog_1_5::~OrvoPSFUserInfoLog_1_5() = default;

// This sums the zones actually loaded, so a truncated log reports fewer bytes than its count
// implies.
qsizetype OrvoPSFUserInfoLog_1_5::size() const
{
    qsizetype total = kFixedSize;
    for (const auto &zone : m_zones)
        total += zone->size();
    return total;
}

quint16 OrvoPSFUserInfoLog_1_5::plainValue() const
{
    return u16(kPlainOffset);
}

OrvoPSFMeasure OrvoPSFUserInfoLog_1_5::weight() const
{
    return OrvoPSFMeasure::fromHundredthsWord(u16(kWeightOffset));
}

OrvoPSFMeasure OrvoPSFUserInfoLog_1_5::height() const
{
    return OrvoPSFMeasure::fromHundredthsWord(u16(kHeightOffset));
}

// Byte 10 holds the bike number in bits 0 to 2 and the bike type in bits 4 to 7.
quint8 OrvoPSFUserInfoLog_1_5::bikeNumber() const
{
    return bits(kBikeOffset, 0, 3);
}

quint8 OrvoPSFUserInfoLog_1_5::bikeType() const
{
    return bits(kBikeOffset, 4, 4);
}

OrvoPSFMeasure OrvoPSFUserInfoLog_1_5::bikeWeight() const
{
    return OrvoPSFMeasure::fromTenthsByte(u8(kBikeWeightOffset));
}

OrvoPSFMeasure OrvoPSFUserInfoLog_1_5::wheelSize() const
{
    return OrvoPSFMeasure::fromTenthsWord(u16(kWheelOffset));
}

int OrvoPSFUserInfoLog_1_5::zoneRecordCount() const
{
    return bits(kZoneCountOffset, 3, 3);
}

const OrvoPSFUserInfoLog_1_5::Zones &OrvoPSFUserInfoLog_1_5::zones() const
{
    return m_zones;
}
