/*
 * Packs and unpacks the binary user record and converts its fields to and from profile-map texts.
 * read and write go through the byte-packing format string, and insertInto turns fields into
 * texts. takeFrom turns texts back into fields. It compares each text with the one insertInto
 * gives for the stored record, so an unchanged text restores the stored field bit for bit.
 */
#include "profile/OrvoProfileUserRecord.h"

#include "env/OrvoBytePacking.h"
#include "profile/OrvoProfileKeys.h"

namespace {

// Letters in field order: two u8, the reserved u16, four f32 and the u16 heart rate.
constexpr char kRecordFormat[] = "BBHffffH";

QString floatText(float value)
{
    // Six significant digits: 70.25 reads "70.25", but a weight stored as 70.1234567 reads
    // "70.1235", and that text alone can't rebuild the field.
    return QString::number(double(value), 'g', 6);
}

// "1" and "Male" in any case are male; every other text stores female.
quint8 sexByte(const QString &text)
{
    // Any text that matches neither stores 0.
    return text == OrvoProfileKeys::kSexMale || text.compare(QLatin1String("Male"), Qt::CaseInsensitive) == 0 ? 1 : 0;
}

float floatOf(const QString &text)
{
    return text.toFloat();
}

quint16 u16Of(const QString &text)
{
    // The text is parsed as a wide integer and then cut to 16 bits, so "70000" stores 4464. Text
    // that doesn't parse stores 0.
    return quint16(text.toLongLong(nullptr, 10));
}

// Sets the field from the map's text of the key, or to the stored field where the text is the
// one the stored record reads as; a key the map lacks leaves the field as it is.
template<typename Field, typename Convert>
void takeField(const OrvoProfileMap &map, const OrvoProfileMap &storedTexts, QLatin1String key, Field &field,
               Field storedField, Convert convert)
{
    const auto text = map.constFind(key);
    if (text == map.cend())
        return;
    // convert runs only when the text differs from the stored record's text for the key.
    field = *text == storedTexts.value(key) ? storedField : Field(convert(*text));
}

} // namespace

bool OrvoProfileUserRecord::read(const QByteArray &sector, qsizetype offset)
{
    OrvoProfileUserRecord record;
    // Receives the reserved field so that it is skipped and never kept.
    quint16 reserved = 0;
    // Unpacking goes into a copy that is assigned only on success, so *this stays untouched when
    // the unpack fails.
    if (unpackStruct(sector, offset, kRecordFormat,
                     {&record.sex, &record.age, &reserved, &record.heightMetric, &record.heightImperial,
                      &record.weightMetric, &record.weightImperial, &record.mhr}) < 0)
        return false;
    *this = record;
    return true;
}

bool OrvoProfileUserRecord::write(QByteArray &sector, qsizetype offset) const
{
    // The reserved slot is always written as 0. Integer fields go to the packer as qint64 and
    // floats as double.
    return packStruct(sector, offset, kRecordFormat,
                      {qint64(sex), qint64(age), qint64(0), double(heightMetric), double(heightImperial),
                       double(weightMetric), double(weightImperial), qint64(mhr)}) >= 0;
}

OrvoProfileFields OrvoProfileUserRecord::fields(const QStringList &otherKeys)
{
    using namespace OrvoProfileKeys;
    OrvoProfileFields kept = OrvoProfileFields::only(
        QStringList{kSex, kHeightMetric, kHeightImperial, kWeightMetric, kWeightImperial, kMhr, kBirthday} + otherKeys);
    // Only the birthday's year survives, because the record keeps an age.
    kept.set(OrvoProfileField::birthYear(kBirthday));
    return kept;
}

void OrvoProfileUserRecord::insertInto(OrvoProfileMap &map, const QString &birthday) const
{
    using namespace OrvoProfileKeys;
    map.insert(kSex, QString::number(sex));
    map.insert(kHeightMetric, floatText(heightMetric));
    map.insert(kHeightImperial, floatText(heightImperial));
    map.insert(kWeightMetric, floatText(weightMetric));
    map.insert(kWeightImperial, floatText(weightImperial));
    map.insert(kMhr, QString::number(mhr));
    map.insert(kBirthday, birthday);
}

void OrvoProfileUserRecord::takeFrom(const OrvoProfileMap &map, qint64 ageOfBirthday,
                                     const OrvoProfileUserRecord &stored, const QString &storedBirthday)
{
    using namespace OrvoProfileKeys;
    OrvoProfileMap storedTexts;
    // These are the texts read would have produced from the stored record, the reference that each
    // map text is checked against.
    stored.insertInto(storedTexts, storedBirthday);
    takeField(map, storedTexts, kSex, sex, stored.sex, sexByte);
    takeField(map, storedTexts, kHeightMetric, heightMetric, stored.heightMetric, floatOf);
    takeField(map, storedTexts, kHeightImperial, heightImperial, stored.heightImperial, floatOf);
    takeField(map, storedTexts, kWeightMetric, weightMetric, stored.weightMetric, floatOf);
    takeField(map, storedTexts, kWeightImperial, weightImperial, stored.weightImperial, floatOf);
    // The age comes from ageOfBirthday, not from the text. Field conversion cuts it to 8 bits, so
    // 300 stores 44.
    takeField(map, storedTexts, kBirthday, age, stored.age, [ageOfBirthday](const QString &) { return ageOfBirthday; });
    takeField(map, storedTexts, kMhr, mhr, stored.mhr, u16Of);
}
