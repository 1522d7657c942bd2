/*
 * Reads and writes the 1.0.x profile sector: the user record at a fixed offset through
 * OrvoProfileUserRecord, plus the language and unit bytes of settings block A. Both read() and
 * write() first require the sector to reach the end of block B and the record to read. write()
 * then merges the map into the record it just read, writes the record back and patches the
 * remaining single bytes in place.
 */
#include "profile/OrvoProfileReaderPSF_1_0_0.h"

#include "env/OrvoByteReader.h"
#include "env/OrvoByteWriter.h"
#include "env/OrvoFunctionTrace.h"
#include "profile/OrvoProfileKeys.h"
#include "profile/OrvoProfileLogging.h"
#include "profile/OrvoProfileUserRecord.h"

namespace {

constexpr qsizetype kRecordOffset = 331;
constexpr qsizetype kVersionOffset = 2;
constexpr quint8 kVersion[] = {1, 0, 1};
constexpr qsizetype kBlockSize = 36;
constexpr qsizetype kBlockAOffset = 475;
constexpr qsizetype kLangOffset = kBlockAOffset + 0;
constexpr qsizetype kUnitOffset = kBlockAOffset + 11;
constexpr qsizetype kBlockBOffset = 1166;
// The first-use page byte is the device's own: every write of the profile marks the first use
// as done, so the profile offers no field of it.
constexpr qsizetype kFirstUsePageOffset = kBlockBOffset + 28;
// Written on every write(), whatever the map holds.
constexpr quint8 kFirstUsePageAfterWrite = 1;
// The end of settings block B, the last byte the format covers.
constexpr qsizetype kSectorMinimum = kBlockBOffset + kBlockSize;

quint8 byteAt(const QByteArray &raw, qsizetype offset)
{
    return OrvoByteReader(raw, offset).readU8();
}

void patchByte(QByteArray &raw, qsizetype offset, quint8 value)
{
    OrvoByteWriter::patch(raw, offset).writeU8(value);
}

// A key the map lacks leaves the byte as read; a text that is no number writes 0, and only the low
// 8 bits are kept, so "300" writes 44.
void patchByteFromMap(QByteArray &raw, qsizetype offset, const OrvoProfileMap &map, QLatin1String key)
{
    if (map.contains(key))
        patchByte(raw, offset, quint8(map.value(key).toLongLong(nullptr, 10)));
}

// The default argument captures the caller's location, so the warning points at read() or write().
bool coversFormat(const QByteArray &raw, std::source_location caller = std::source_location::current())
{
    // That is at least 1202 bytes: block B at 1166 plus its 36 bytes.
    if (raw.size() >= kSectorMinimum)
        return true;
    ORVO_TRACE_WARNING_AT(lcOrvoProfile, caller)
        << "profile sector of" << raw.size() << "bytes, expected at least" << kSectorMinimum;
    return false;
}

} // namespace

OrvoProfileReaderPSF_1_0_0::OrvoProfileReaderPSF_1_0_0(QObject *parent)
    : OrvoProfileReader(parent)
{}

bool OrvoProfileReaderPSF_1_0_0::read(const QByteArray &raw, OrvoProfileMap &map)
{
    OrvoProfileUserRecord record;
    if (!coversFormat(raw) || !record.read(raw, kRecordOffset))
        return false;
    using namespace OrvoProfileKeys;
    // The format keeps only an age, so the birthday reads back as the first of January of the
    // birth year.
    record.insertInto(map, birthdayFromAge(record.age));
    map.insert(kLang, QString::number(byteAt(raw, kLangOffset)));
    map.insert(kUnit, QString::number(byteAt(raw, kUnitOffset)));
    return true;
}

bool OrvoProfileReaderPSF_1_0_0::write(QByteArray &raw, const OrvoProfileMap &map)
{
    OrvoProfileUserRecord record;
    if (!coversFormat(raw) || !record.read(raw, kRecordOffset))
        return false;
    using namespace OrvoProfileKeys;
    // The record as stored is copied before takeFrom() changes record, and it is passed along with
    // the birthday it reads back as.
    const OrvoProfileUserRecord stored = record;
    record.takeFrom(map, ageFromBirthday(map.value(kBirthday)), stored, birthdayFromAge(stored.age));
    record.write(raw, kRecordOffset);
    patchByteFromMap(raw, kLangOffset, map, kLang);
    patchByteFromMap(raw, kUnitOffset, map, kUnit);
    // Stamps bytes 2, 3 and 4 with 1, 0 and 1.
    for (qsizetype i = 0; i < qsizetype(std::size(kVersion)); ++i)
        patchByte(raw, kVersionOffset + i, kVersion[i]);
    patchByte(raw, kFirstUsePageOffset, kFirstUsePageAfterWrite);
    return true;
}

OrvoProfileFields OrvoProfileReaderPSF_1_0_0::fields() const
{
    using namespace OrvoProfileKeys;
    return OrvoProfileUserRecord::fields({kLang, kUnit});
}
