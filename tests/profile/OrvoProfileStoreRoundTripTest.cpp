#include "FixtureBytes.h"
#include "OrvoTestSupport.h"
#include "ProfileFixtures.h"
#include "ProfileTestSupport.h"

#include "profile/OrvoProfileData.h"

#include <QDate>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// Each store of the profile against the table of fields its format gives: a value the table
// takes reads back from the store as it was written, with every field the write did not change
// as the device gave it; a value the store would not keep as given is refused by the table.
namespace {

using namespace ProfileFixtures;
using FixtureBytes::hex;
using FixtureBytes::putBytes;
using FixtureBytes::putU16Le;
using FixtureBytes::putU32Le;
using FixtureBytes::putU8;

// One today for the whole run: the table bounds birthdays by the local date, the stores count
// ages from the reader's today.
const QDate kToday = QDate::currentDate();

struct Store
{
    const char *name;
    int formatType;
    // The device's profile as the store holds it: the sector, or the file's path.
    std::function<QByteArray(const OrvoTest::OutputDir &)> raw;
};

// A record as a device leaves it: the sex never set (255), a weight finer than its text.
QByteArray recordOfDevice()
{
    return userRecord({.sex = 255,
                       .age = 40,
                       .heightMetric = 175.5f,
                       .heightImperial = 69.1f,
                       .weightMetric = 70.123456f,
                       .weightImperial = 154.6f,
                       .mhr = 180});
}

QByteArray type1Sector()
{
    QByteArray sector = erasedSector();
    putBytes(sector, 587, recordOfDevice());
    return sector;
}

QByteArray type2Sector()
{
    QByteArray sector = erasedSector();
    putBytes(sector, 327, recordOfDevice());
    return sector;
}

// Stamped 1.0.1 and past its first use, as every write leaves it.
QByteArray type3Sector()
{
    QByteArray sector = erasedSector();
    putBytes(sector, 2, hex("01 00 01"));
    putBytes(sector, 331, recordOfDevice());
    putU8(sector, 475, 2);
    putU8(sector, 486, 0);
    putU8(sector, 1194, 1);
    return sector;
}

// A 2.0.0 list as the writer lays it (format word 2, the entries in the order of their keys,
// the uncounted magic entry last): an entry whose id has no name, the sex never set, a wheel
// finer than its text.
QByteArray type4Sector()
{
    const QByteArray entries = listEntry(90, 5, hex("07 00 00 00")) + listEntry(89, 11, hex("65 6E 67 00")) +
                               listEntry(87, 5, hex("60 54 00 00")) + listEntry(4, 1, hex("28 00 00 00")) +
                               listEntry(5, 1, hex("FF 00 00 00")) + listEntry(76, 7, hex("3F 00 03 45"));
    QByteArray sector = erasedSector();
    putU32Le(sector, 516, 2);
    putU32Le(sector, 520, 256);
    putU16Le(sector, 524, quint16(entries.size() / 8));
    putBytes(sector, 768, entries + listEntry(1, 5, hex("B7 62 F3 02")));
    return sector;
}

QByteArray xmlFile(const OrvoTest::OutputDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("user_settings.xml"));
    EXPECT_TRUE(OrvoTest::writeFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><settings>"
                                          "<property name=\"User Name\" value=\"Ren\"/>"
                                          "<property name=\"User Birthday\" value=\"1980/05/31\"/>"
                                          "<property name=\"User Weight.Metric\" value=\"70\"/>"
                                          "<property name=\"Theme\" value=\"dark\"/></settings>\n"));
    return path.toUtf8();
}

const std::vector<Store> kStores = {
    {"xml", OrvoProfileData::XmlFile, xmlFile},
    {"type1", OrvoProfileData::PsfObsolete, [](const OrvoTest::OutputDir &) { return type1Sector(); }},
    {"type2", OrvoProfileData::PsfObsoletePulmor30, [](const OrvoTest::OutputDir &) { return type2Sector(); }},
    {"type3", OrvoProfileData::Psf_1_0_0, [](const OrvoTest::OutputDir &) { return type3Sector(); }},
    {"type4", OrvoProfileData::Psf_2_0_0, [](const OrvoTest::OutputDir &) { return type4Sector(); }},
};

OrvoProfileMap parsed(const QByteArray &raw, int formatType)
{
    OrvoProfileData profile(raw, formatType);
    profile.setTodayFunction([] { return kToday; });
    EXPECT_TRUE(profile.parse());
    return profile.values();
}

// The store's bytes after the map is written over what it holds.
QByteArray written(const QByteArray &raw, int formatType, const OrvoProfileMap &map)
{
    OrvoProfileData profile(raw, formatType);
    profile.setTodayFunction([] { return kToday; });
    EXPECT_TRUE(profile.parse());
    profile.setValues(map);
    EXPECT_TRUE(profile.serialize());
    return profile.rawData();
}

struct Row
{
    const char *store;
    const char *field;
    QString value;
    // Whether the store keeps the value as given, and so its table takes it.
    bool kept;
};

const std::vector<Row> kRows = {
    {"xml", "User Name", QString::fromUtf8("Ren\xc3\xa9 \xf0\x9f\x9a\xb2"), true},
    {"xml", "User Name", QStringLiteral("Ren\uFFFE"), false},
    {"xml", "User Name", QStringLiteral("\uFFFF"), false},
    {"xml", "User Name", QString(QChar(0xD83D)), false},
    {"xml", "User Birthday", QStringLiteral("1980/05/30"), true},
    {"xml", "User Birthday", QStringLiteral(" 1980/05/30"), false},
    {"xml", "User Birthday", QStringLiteral("1980/5/30"), false},
    {"xml", "User Weight.Metric", QStringLiteral("72.5"), true},
    {"xml", "User Weight.Metric", QStringLiteral("1e2"), false},
    {"xml", "User Weight.Metric", QStringLiteral(" 72"), false},
    {"xml", "User Weight.Metric", QStringLiteral("72.50"), false},
    {"xml", "User MHR", QStringLiteral("188"), true},
    {"xml", "User MHR", QStringLiteral("7") + QChar(0), false},
    {"xml", "User MHR", QStringLiteral("+188"), false},
    {"xml", "User MLSS", QStringLiteral("5"), true},
    {"type1", "User Sex", QStringLiteral("1"), true},
    {"type1", "User Birthday", QStringLiteral("1980/01/01"), true},
    {"type1", "User Birthday", QStringLiteral(" 1980/01/01"), false},
    {"type1", "User Birthday", QStringLiteral("1980/05/31"), false},
    {"type1", "User Weight.Metric", QStringLiteral("72.5"), true},
    {"type1", "User MHR", QStringLiteral("7") + QChar(0), false},
    {"type1", "User MLSS", QStringLiteral("5"), false},
    {"type1", "User Lang", QStringLiteral("3"), false},
    {"type2", "User Height.Imperial", QStringLiteral("70.5"), true},
    {"type2", "User MHR", QStringLiteral("201"), true},
    {"type2", "User Weight.Metric", QStringLiteral("70.123456"), false},
    {"type3", "User Lang", QStringLiteral("3"), true},
    {"type3", "User Unit", QStringLiteral("1"), true},
    {"type3", "User Birthday", QStringLiteral("1990/01/01"), true},
    {"type3", "User Birthday", QStringLiteral("1990/01/01 "), false},
    {"type3", "User MLSS", QStringLiteral("5"), false},
    {"type3", "User First Use Page", QStringLiteral("0"), false},
    {"type4", "Vehicle1 Wheel.Metric", QStringLiteral("2096"), true},
    {"type4", "Vehicle1 Wheel.Metric", QStringLiteral("1e2"), false},
    {"type4", "Sunset", QStringLiteral("21000"), true},
    {"type4", "Sunset", QStringLiteral("7") + QChar(0), false},
    {"type4", "Time zone", QStringLiteral("-3.5"), true},
    {"type4", "Day night saving", QStringLiteral("1"), true},
    {"type4", "First Use Page", QStringLiteral("2"), true},
    {"type4", "User Birthday", QStringLiteral("1980/01/01"), true},
    {"type4", "User Birthday", QStringLiteral("1980/05/31"), false},
    {"type4", "User MLSS", QStringLiteral("5"), false},
};

const Store &storeNamed(const char *name)
{
    for (const Store &store : kStores) {
        if (qstrcmp(store.name, name) == 0)
            return store;
    }
    ADD_FAILURE() << "no store " << name;
    return kStores.front();
}

} // namespace

TEST(OrvoProfileStoreRoundTrip, AValueTheTableTakesReadsBackAsWrittenAndTheOthersAsTheDeviceGaveThem)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(std::string(row.store) + " " + row.field + " = " + row.value.toStdString());
        const Store &store = storeNamed(row.store);
        OrvoTest::OutputDir folder;
        const QByteArray raw = store.raw(folder);
        OrvoProfileData device(raw, store.formatType);
        ASSERT_TRUE(device.parse());
        const QString field = QLatin1String(row.field);
        EXPECT_EQ(device.fields().field(field).takes(row.value), row.kept);
        if (!row.kept)
            continue;
        OrvoProfileMap changed = parsed(raw, store.formatType);
        changed.insert(field, row.value);
        // Every other field as the device gave it: the sex it never set (255) stays unset.
        EXPECT_EQ(parsed(written(raw, store.formatType, changed), store.formatType), changed);
    }
}

// What a store gives, written back unchanged, leaves every byte of it as it was: a field the
// user did not change goes back as the device gave it, the sex it never set (255), a weight
// or a wheel finer than six digits and an entry without a name among them.
TEST(OrvoProfileStoreRoundTrip, TheProfileAsGivenGoesBackByteForByte)
{
    for (const Store &store : kStores) {
        if (store.formatType == OrvoProfileData::XmlFile)
            continue;
        SCOPED_TRACE(store.name);
        const OrvoTest::OutputDir folder;
        const QByteArray raw = store.raw(folder);
        const OrvoProfileMap given = parsed(raw, store.formatType);
        EXPECT_TRUE(ProfileTest::sameBytes(written(raw, store.formatType, given), raw));
    }
}

// Every field a store offers (reads) is one its table keeps a value of; a field the store has
// no place for is neither read nor taken.
TEST(OrvoProfileStoreRoundTrip, EveryFieldOfferedIsOneTheStoreKeeps)
{
    for (const Store &store : kStores) {
        SCOPED_TRACE(store.name);
        OrvoTest::OutputDir folder;
        OrvoProfileData device(store.raw(folder), store.formatType);
        ASSERT_TRUE(device.parse());
        const OrvoProfileFields fields = device.fields();
        const OrvoProfileMap offered = device.values();
        for (auto it = offered.cbegin(); it != offered.cend(); ++it) {
            // An entry whose id has no name goes back as the device wrote it, and takes no other.
            if (it.key() == QLatin1String("90"))
                continue;
            EXPECT_NE(fields.field(it.key()).kind(), OrvoProfileField::Kind::Absent) << it.key().toStdString();
        }
        if (store.formatType != OrvoProfileData::XmlFile) {
            EXPECT_FALSE(offered.contains(QStringLiteral("User MLSS")));
            EXPECT_FALSE(offered.contains(QStringLiteral("User First Use Page")));
        }
    }
}
