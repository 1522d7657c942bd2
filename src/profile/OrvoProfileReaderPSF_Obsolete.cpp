/*
 * Reads and writes a profile sector that holds only the user record, at a fixed offset or at one a
 * derived model passes in. Reading unpacks the record and adds its keys, with the birthday made
 * from the stored age. Writing first reads the record already in the sector, so each text the map
 * gives back unchanged keeps its stored field, and then packs the result over the same offset.
 */
#include "profile/OrvoProfileReaderPSF_Obsolete.h"

#include "env/OrvoFunctionTrace.h"
#include "profile/OrvoProfileKeys.h"
#include "profile/OrvoProfileLogging.h"
#include "profile/OrvoProfileUserRecord.h"

namespace {

// Start of the 22-byte user record, so the sector must hold at least 609 bytes.
constexpr qsizetype kRecordOffset = 587;

} // namespace

OrvoProfileReaderPSF_Obsolete::OrvoProfileReaderPSF_Obsolete(QObject *parent)
    : OrvoProfileReaderPSF_Obsolete(kRecordOffset, parent)
{}

OrvoProfileReaderPSF_Obsolete::OrvoProfileReaderPSF_Obsolete(qsizetype recordOffset, QObject *parent)
    : OrvoProfileReader(parent)
    , m_recordOffset(recordOffset)
{}

bool OrvoProfileReaderPSF_Obsolete::read(const QByteArray &raw, OrvoProfileMap &map)
{
    OrvoProfileUserRecord record;
    if (!record.read(raw, m_recordOffset)) {
        ORVO_TRACE_WARNING(lcOrvoProfile) << "profile sector of" << raw.size() << "bytes"
                                          << "does not hold the user record at" << m_recordOffset;
        return false;
    }
    // The record stores an age, not a birthday, so the birthday text is made from that age.
    record.insertInto(map, birthdayFromAge(record.age));
    return true;
}

bool OrvoProfileReaderPSF_Obsolete::write(QByteArray &raw, const OrvoProfileMap &map)
{
    OrvoProfileUserRecord stored;
    OrvoProfileUserRecord record;
    // If the stored record can't be read, takeFrom is skipped and the all-zero record is what
    // write attempts.
    if (stored.read(raw, m_recordOffset)) {
        // The stored birthday text is made the same way read makes it, so a birthday left as read
        // matches and keeps the stored age.
        record.takeFrom(map, ageFromBirthday(map.value(OrvoProfileKeys::kBirthday)), stored,
                        birthdayFromAge(stored.age));
    }
    if (!record.write(raw, m_recordOffset)) {
        ORVO_TRACE_WARNING(lcOrvoProfile) << "profile sector of" << raw.size() << "bytes"
                                          << "cannot take the user record at" << m_recordOffset;
        return false;
    }
    return true;
}

OrvoProfileFields OrvoProfileReaderPSF_Obsolete::fields() const
{
    // No other keys: this format keeps only the record's own.
    return OrvoProfileUserRecord::fields({});
}
