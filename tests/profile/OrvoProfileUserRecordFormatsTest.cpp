/*
 * Tests the three formats that keep the user as a 22-byte packed record in a profile sector. Types
 * 1 and 2 hold only the record; type 3 also has a language byte at 475, a unit byte at 486, a
 * first-use mark at 1194 and a version stamp at 2. serialized and parsed each build a fresh
 * profile with a fixed today, because the record stores an age and the birthday is converted to
 * and from it against that date. Writes are compared byte for byte with sectors built by the same
 * fixtures, and reads are compared as maps.
 */
#include "FixtureBytes.h"
#include "OrvoTestSupport.h"
#include "ProfileFixtures.h"
#include "ProfileTestSupport.h"

#include "profile/OrvoProfileData.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// The three formats that keep the user's profile as a packed record in the profile sector:
// type 1 at 587, type 2 at 327, type 3 at 331 with its settings blocks and version stamp.
namespace {

using namespace ProfileFixtures;
using FixtureBytes::putBytes;
using FixtureBytes::putU8;
using ProfileTest::fixedToday;
using ProfileTest::sameBytes;

// These aliases match the test names below: PsfObsolete is type 1, PsfObsoletePulmor30 is type 2
// and Psf_1_0_0 is type 3.
constexpr int kType1 = OrvoProfileData::PsfObsolete;
constexpr int kType2 = OrvoProfileData::PsfObsoletePulmor30;
constexpr int kType3 = OrvoProfileData::Psf_1_0_0;

// Writes the map over the given sector without parsing it first and returns the resulting bytes;
// the default today is 2025-06-15.
QByteArray serialized(int formatType, const QByteArray &sector, const OrvoProfileMap &map,
                      OrvoTodayFunction today = fixedToday(2025, 6, 15))
{
    OrvoProfileData profile(sector, formatType);
    profile.setTodayFunction(today);
    profile.setValues(map);
    EXPECT_TRUE(profile.serialize());
    return profile.rawData();
}

// Uses the same default today, so a stored age of 40 reads back as 1985/01/01.
OrvoProfileMap parsed(int formatType, const QByteArray &sector, OrvoTodayFunction today = fixedToday(2025, 6, 15))
{
    OrvoProfileData profile(sector, formatType);
    profile.setTodayFunction(today);
    EXPECT_TRUE(profile.parse());
    return profile.values();
}

// Takes the sector by value, so each case patches its own copy.
QByteArray withBytes(QByteArray sector, qsizetype offset, const QByteArray &bytes)
{
    putBytes(sector, offset, bytes);
    return sector;
}

struct PartialWriteCase
{
    const char *name;
    int formatType;
    OrvoProfileMap map;
    std::function<QByteArray()> expected;
};

} // namespace

TEST(OrvoProfileUserRecordFormats, PartialMapChangesOnlyTheNamedBytesOfAnErasedSector)
{
    const OrvoProfileMap userKeys = {
        {"User Sex", "1"}, {"User MHR", "190"}, {"User Height.Metric", "175"}, {"User Lang", "3"}, {"Sunset", "1200"}};
    // Types 1 and 2 write the whole record from the map, with unnamed fields matching userRecord's
    // defaults, and write nothing for Lang or Sunset.
    const QByteArray userRecordBytes = userRecord({.sex = 1, .heightMetric = 175.0f, .mhr = 190});
    // The type 3 record is repacked as stored (erased bytes) with the reserved word cleared.
    const QByteArray erasedRecordBytes = withBytes(QByteArray(22, '\xFF'), 2, FixtureBytes::hex("00 00"));

    const std::vector<PartialWriteCase> cases = {
        {"type1_whole_record_at_587", kType1, userKeys,
         [&] { return withBytes(erasedSector(), 587, userRecordBytes); }},
        {"type2_whole_record_at_327", kType2, userKeys,
         [&] { return withBytes(erasedSector(), 327, userRecordBytes); }},
        {"type3_only_lang",
         kType3,
         {{"User Lang", "3"}},
         [&] {
             // Type 3 keeps the erased record bytes it found and clears only the reserved word,
             // then sets the language byte, the stamp 01 00 01 at 2 and the mark 1 at 1194.
             QByteArray s = withBytes(erasedSector(), 331, erasedRecordBytes);
             putBytes(s, 2, FixtureBytes::hex("01 00 01"));
             putU8(s, 475, 3);
             putU8(s, 1194, 1);
             return s;
         }},
        {"type3_unit_wraps_to_low_byte",
         kType3,
         {{"User Unit", "258"}},
         [&] {
             QByteArray s = withBytes(erasedSector(), 331, erasedRecordBytes);
             putBytes(s, 2, FixtureBytes::hex("01 00 01"));
             // 258 is 0x0102, so only the low byte 2 lands in the unit byte.
             putU8(s, 486, 2);
             putU8(s, 1194, 1);
             return s;
         }},
    };
    for (const PartialWriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBytes(serialized(c.formatType, erasedSector(), c.map), c.expected()));
    }
}

TEST(OrvoProfileUserRecordFormats, Type3KeepsStoredFieldsWhoseKeysAreAbsent)
{
    UserRecord stored{.sex = 1,
                      .age = 30,
                      .reserved = 0x1234,
                      .heightMetric = 180.0f,
                      .heightImperial = 70.9f,
                      .weightMetric = 75.0f,
                      .weightImperial = 165.3f,
                      .mhr = 185};
    QByteArray sector = withBytes(erasedSector(), 331, userRecord(stored));
    putU8(sector, 475, 2);
    putU8(sector, 486, 1);
    // The mark starts at 0 here so the write can be seen setting it to 1.
    putU8(sector, 1194, 0);

    // Only weight and unit are named; sex, age, heights, MHR and the language byte must stay as
    // stored.
    const QByteArray written = serialized(kType3, sector, {{"User Weight.Metric", "72.5"}, {"User Unit", "0"}});

    UserRecord expectedRecord = stored;
    // The reserved word is written as 0 even though 0x1234 was stored.
    expectedRecord.reserved = 0;
    expectedRecord.weightMetric = 72.5f;
    QByteArray expected = withBytes(sector, 331, userRecord(expectedRecord));
    putBytes(expected, 2, FixtureBytes::hex("01 00 01"));
    putU8(expected, 486, 0);
    putU8(expected, 1194, 1);
    EXPECT_TRUE(sameBytes(written, expected));

    const OrvoProfileMap read = parsed(kType3, written);
    EXPECT_EQ(read.value("User Weight.Metric"), "72.5");
    EXPECT_EQ(read.value("User Height.Imperial"), "70.9");
    // Age 30 against 2025-06-15 reads back as 1 January 1995.
    EXPECT_EQ(read.value("User Birthday"), "1995/01/01");
    EXPECT_EQ(read.value("User Lang"), "2");
    EXPECT_EQ(read.value("User Unit"), "0");
    // The first-use page is the device's mark (byte 1194 above), and the record has no field for
    // MLSS: the profile offers neither.
    EXPECT_FALSE(read.contains("User First Use Page"));
    EXPECT_FALSE(read.contains("User MLSS"));
}

TEST(OrvoProfileUserRecordFormats, SexTextIsComparedWithoutRegardToCase)
{
    struct Case
    {
        const char *text;
        quint8 stored;
    };
    const std::vector<Case> cases = {
        {"1", 1}, {"Male", 1}, {"male", 1}, {"MALE", 1}, {"0", 0}, {"Female", 0}, {"female", 0}, {"", 0}, {"2", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const OrvoProfileMap map = {{"User Sex", c.text}};
        EXPECT_EQ(quint8(serialized(kType1, erasedSector(), map).at(587)), c.stored);
        EXPECT_EQ(quint8(serialized(kType3, erasedSector(), map).at(331)), c.stored);
    }
}

TEST(OrvoProfileUserRecordFormats, AgeIsCountedFromTheBirthdayOnTodaysDate)
{
    struct Case
    {
        const char *birthday;
        QDate today;
        quint8 age;
        const char *readBack;
    };
    // Age counts whole years: 1985/12/31 gives 39 on 2025/12/30 and 40 a day later. The read-back
    // is 1 January of today's year minus the age, e.g. 2025 - 39 = 1986.
    const std::vector<Case> cases = {
        {"1985/12/31", QDate(2025, 12, 30), 39, "1986/01/01"},
        {"1985/12/31", QDate(2025, 12, 31), 40, "1985/01/01"},
        {"1985/01/01", QDate(2025, 1, 1), 40, "1985/01/01"},
        // A 29 February birthday comes on 1 March in a year without that day.
        {"2000/02/29", QDate(2025, 2, 28), 24, "2001/01/01"},
        {"2000/02/29", QDate(2025, 3, 1), 25, "2000/01/01"},
        {"2000/02/29", QDate(2024, 2, 28), 23, "2001/01/01"},
        {"2000/02/29", QDate(2024, 2, 29), 24, "2000/01/01"},
        // Texts that are no birthday, and birthdays to come, store age 0.
        {"31/12/1985", QDate(2025, 6, 15), 0, "2025/01/01"},
        {"", QDate(2025, 6, 15), 0, "2025/01/01"},
        {"2030/01/01", QDate(2025, 6, 15), 0, "2025/01/01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.birthday) + " on " + c.today.toString(Qt::ISODate).toStdString());
        const OrvoTodayFunction today = [&] { return c.today; };
        const QByteArray written = serialized(kType2, erasedSector(), {{"User Birthday", c.birthday}}, today);
        // Age is the second byte of the type 2 record at 327.
        EXPECT_EQ(quint8(written.at(327 + 1)), c.age);
        EXPECT_EQ(parsed(kType2, written, today).value("User Birthday"), c.readBack);
    }
}

TEST(OrvoProfileUserRecordFormats, NumberTextsBecomeRecordFields)
{
    struct Case
    {
        const char *name;
        OrvoProfileMap map;
        UserRecord expected;
    };
    // 65540 is 65536 + 4, so only 4 is kept. A text that is no number leaves the field at
    // userRecord's default, and exponent notation such as 1e3 is read as 1000.
    const std::vector<Case> cases = {
        {"mhr_keeps_low_16_bits", {{"User MHR", "65540"}}, {.mhr = 4}},
        {"mhr_not_a_number", {{"User MHR", "fast"}}, {}},
        {"floats",
         {{"User Height.Imperial", "68.9"}, {"User Weight.Imperial", "1e3"}},
         {.heightImperial = 68.9f, .weightImperial = 1000.0f}},
        {"float_not_a_number", {{"User Weight.Metric", "heavy"}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBytes(serialized(kType1, erasedSector(), c.map),
                              withBytes(erasedSector(), 587, userRecord(c.expected))));
    }
}

TEST(OrvoProfileUserRecordFormats, EachTypeReadsItsOwnRecord)
{
    QByteArray sector = erasedSector();
    putBytes(sector, 587,
             userRecord({.sex = 1,
                         .age = 40,
                         .reserved = 0xBEEF,
                         .heightMetric = 175.0f,
                         .heightImperial = 68.9f,
                         .weightMetric = 70.5f,
                         .weightImperial = 12345678.0f,
                         .mhr = 190}));
    putBytes(sector, 327, userRecord({.sex = 0, .age = 25, .weightMetric = 55.0f, .mhr = 201}));

    const OrvoProfileMap type1 = parsed(kType1, sector);
    // Numbers read back with six significant digits, so 12345678 becomes 1.23457e+07; the reserved
    // 0xBEEF is not offered, and type 1 gives just these seven keys.
    const OrvoProfileMap expected1 = {{"User Sex", "1"},
                                      {"User Birthday", "1985/01/01"},
                                      {"User Height.Metric", "175"},
                                      {"User Height.Imperial", "68.9"},
                                      {"User Weight.Metric", "70.5"},
                                      {"User Weight.Imperial", "1.23457e+07"},
                                      {"User MHR", "190"}};
    EXPECT_EQ(type1, expected1);

    // Read as type 2, the same sector is looked at only from 327, where age 25 gives 2000/01/01.
    const OrvoProfileMap type2 = parsed(kType2, sector);
    EXPECT_EQ(type2.value("User Sex"), "0");
    EXPECT_EQ(type2.value("User Birthday"), "2000/01/01");
    EXPECT_EQ(type2.value("User Weight.Metric"), "55");
    EXPECT_EQ(type2.value("User MHR"), "201");
    EXPECT_EQ(type2.size(), 7);

    QByteArray sector3 = withBytes(erasedSector(), 331, userRecord({.sex = 1, .age = 33, .mhr = 177}));
    putU8(sector3, 475, 4);
    putU8(sector3, 486, 1);
    putU8(sector3, 1194, 0);
    const OrvoProfileMap type3 = parsed(kType3, sector3);
    EXPECT_EQ(type3.value("User MHR"), "177");
    EXPECT_EQ(type3.value("User Birthday"), "1992/01/01");
    EXPECT_EQ(type3.value("User Lang"), "4");
    EXPECT_EQ(type3.value("User Unit"), "1");
    // Type 3 adds Lang and Unit, from bytes 475 and 486, to the seven record keys.
    EXPECT_EQ(type3.size(), 9);
}

TEST(OrvoProfileUserRecordFormats, SectorTooShortForTheFormatIsRefusedUntouched)
{
    struct Case
    {
        int formatType;
        qsizetype needed;
    };
    // These are the smallest sizes each format accepts; for types 1 and 2 that is 587 + 22 and 327
    // + 22.
    const std::vector<Case> cases = {{kType1, 609}, {kType2, 349}, {kType3, 1202}};
    const OrvoProfileMap map = {{"User MHR", "190"}, {"User Lang", "3"}, {"Kept", "yes"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formatType);
        // One byte short, parse and serialize both answer false and leave the map and the bytes as
        // they were.
        const QByteArray shortSector = erasedSector(c.needed - 1);
        OrvoProfileData profile(shortSector, c.formatType);
        profile.setValues(map);
        EXPECT_FALSE(profile.parse());
        EXPECT_EQ(profile.values(), map);
        EXPECT_FALSE(profile.serialize());
        EXPECT_EQ(profile.rawData(), shortSector);

        // At exactly the needed size, both serialize and parse succeed on an erased sector.
        OrvoProfileData whole(erasedSector(c.needed), c.formatType);
        whole.setValues(map);
        EXPECT_TRUE(whole.serialize());
        EXPECT_TRUE(whole.parse());
    }
}
