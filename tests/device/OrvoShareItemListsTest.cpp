/*
 * Tests how OrvoShareItemLists writes its POI, track, plan-trip and workout lists into one
 * PersonalData XML file, and how OrvoShareItem turns a device item into texts. The factory
 * functions build one item of each kind, with values picked to exercise escaping, time zones and a
 * zero id. The fixture's write() puts the document into the test's own output folder and checks
 * that the write answered true. The tests compare that file with a golden file and run xmllint on
 * it, walk its sections and records with QDomDocument, check that a second add replaces a list,
 * read single texts from OrvoShareItem, and check that a blocked path fails without touching what
 * is already there.
 */
#include "OrvoTestSupport.h"

#include "device/OrvoClientData.h"
#include "device/OrvoShareItem.h"
#include "device/OrvoShareItemLists.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

OrvoClientData poi()
{
    OrvoClientData item;
    item.id = 12;
    // The ampersand, the angle brackets and the accented letter must all reach the document
    // escaped and encoded, or the golden comparison and xmllint fail.
    item.name = QStringLiteral("Café & <Gipfel>");
    item.description = QStringLiteral("water \"fountain\"");
    item.type = QStringLiteral("never written");
    item.longitude = 139691706;
    item.latitude = 35689487;
    item.extraText = QStringLiteral("drink");
    item.place = QStringLiteral("Shinjuku");
    return item;
}

// Local times of the test's zone (Asia/Tokyo, 9 hours ahead of UTC) and a time with an offset
// of its own: the file holds both in UTC.
OrvoClientData track()
{
    OrvoClientData item;
    // Written back as the record id "T1700000000": the list's letter followed by the number.
    item.id = 1700000000;
    item.name = QStringLiteral("Morning ride");
    item.activityType = 3;
    // 07:30:05 in Tokyo (UTC+9) is 22:30:05 UTC on the day before, 2023-11-14.
    item.startTime = QDateTime(QDate(2023, 11, 15), QTime(7, 30, 5), Qt::LocalTime);
    // 23:59:59 at UTC-5 is 04:59:59 UTC on the next day, 2023-11-15, so the end lands after the
    // start only once both are in UTC.
    item.endTime = QDateTime(QDate(2023, 11, 14), QTime(23, 59, 59), QTimeZone(-3600 * 5));
    item.totalLength = 42195;
    item.kind = OrvoClientData::KindRide;
    item.uploaded = true;
    return item;
}

OrvoClientData route()
{
    OrvoClientData item;
    item.id = 4;
    item.name = QStringLiteral("Lakeside");
    item.extraText = QStringLiteral("tour");
    item.totalLength = 12000;
    item.startPlace = QStringLiteral("A,B");
    item.kind = OrvoClientData::KindRoute;
    return item;
}

OrvoClientData workout()
{
    OrvoClientData item;
    // A zero id must still be written; the second test expects it as "W0".
    item.id = 0;
    item.name = QStringLiteral("Intervals 4x4");
    item.startTime = QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0), Qt::UTC);
    item.kind = OrvoClientData::KindWorkout;
    item.workoutType = 2;
    item.subType = 7;
    item.itemId = 255;
    item.uploaded = true;
    return item;
}

QDomDocument parse(const QString &path)
{
    QDomDocument doc;
    // EXPECT and not ASSERT, so a file that does not parse yields an empty document and the
    // callers' checks fail instead of the helper returning early.
    EXPECT_TRUE(doc.setContent(OrvoTest::readFile(path))) << path.toStdString();
    return doc;
}

QString childText(const QDomElement &record, const char *name)
{
    return record.firstChildElement(QLatin1String(name)).text();
}

class OrvoShareItemListsTest : public ::testing::Test
{
protected:
    QString write(const OrvoShareItemLists &lists)
    {
        // Every call writes the same file name; each test gets its own output folder through
        // m_dir, so tests do not see each other's files.
        const QString path = m_dir.filePath(QStringLiteral("datalist.xml"));
        EXPECT_TRUE(lists.writePersonalDataXml(path));
        return path;
    }

    OrvoTest::OutputDir m_dir;
};

TEST_F(OrvoShareItemListsTest, DocumentOfASmallListEqualsTheGoldenFileAndIsWellFormed)
{
    OrvoShareItemLists lists;
    lists.addPOIs({poi()});
    lists.addPlanTrips({route()});
    lists.addWorkouts({workout()});
    // A default-constructed item goes in next to the track, so the golden file also fixes how an
    // item with no fields set is written.
    lists.addTracks({track(), OrvoClientData()});
    const QString path = write(lists);
    OrvoTest::expectGolden(QStringLiteral("device/share-items.xml"), OrvoTest::readFile(path));

    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // A missing xmllint fails the test instead of skipping it.
    ASSERT_FALSE(xmllint.isEmpty()) << "xmllint is not installed";
    QProcess lint;
    // With --noout, xmllint only parses the file, so exit code 0 means the document is
    // well-formed.
    lint.start(xmllint, {QStringLiteral("--noout"), path});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}

TEST_F(OrvoShareItemListsTest, SectionsComeInTheirOrderAndEveryRecordRepeatsCategoryAndConstants)
{
    struct Case
    {
        const char *name;
        bool filled;
        QStringList ids;
    };
    // Both cases expect the same four sections, so even empty lists are written as empty section
    // elements.
    const std::vector<Case> cases = {
        {"all lists empty", false, {}},
        {"one item per list",
         true,
         {QStringLiteral("P12"), QStringLiteral("T1700000000"), QStringLiteral("R4"), QStringLiteral("W0")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrvoShareItemLists lists;
        if (c.filled) {
            lists.addPOIs({poi()});
            lists.addPlanTrips({route()});
            lists.addWorkouts({workout()});
            lists.addTracks({track()});
        }
        const QDomElement root = parse(write(lists)).documentElement();
        EXPECT_EQ(root.tagName(), QStringLiteral("PersonalData"));
        QStringList sections;
        QStringList ids;
        for (QDomElement section = root.firstChildElement(); !section.isNull();
             section = section.nextSiblingElement()) {
            sections << section.tagName();
            for (QDomElement record = section.firstChildElement(); !record.isNull();
                 record = record.nextSiblingElement()) {
                ids << record.attribute(QStringLiteral("id"));
                // Checked on every record of every section: activity_type and filesize carry the
                // same text as category, trkpts is always 1000, and difficulty stays empty.
                EXPECT_EQ(childText(record, "activity_type"), childText(record, "category"));
                EXPECT_EQ(childText(record, "filesize"), childText(record, "category"));
                EXPECT_EQ(childText(record, "trkpts"), QStringLiteral("1000"));
                EXPECT_TRUE(childText(record, "difficulty").isEmpty());
            }
        }
        // The lists were added as POI, PlanTrip, Workout, Track, so this order comes from the
        // writer and not from the order of the add calls.
        EXPECT_EQ(sections, (QStringList{QStringLiteral("POI"), QStringLiteral("Track"), QStringLiteral("PlanTrip"),
                                         QStringLiteral("Workout")}));
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(OrvoShareItemListsTest, AddingAgainReplacesTheList)
{
    OrvoShareItemLists lists;
    // Two tracks first, then a one-item list: a single record with id T99 shows that the second
    // call replaced the list rather than appended to it.
    lists.addTracks({track(), track()});
    OrvoClientData other = track();
    other.id = 99;
    lists.addTracks({other});
    const QDomElement tracks = parse(write(lists)).documentElement().firstChildElement(QStringLiteral("Track"));
    // elementsByTagName finds record elements at any depth below Track, so stray nested records
    // would also be counted.
    const QDomNodeList records = tracks.elementsByTagName(QStringLiteral("record"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).toElement().attribute(QStringLiteral("id")), QStringLiteral("T99"));
}

TEST(OrvoShareItem, TextsThatAreNotWrittenStillCarryTheirFields)
{
    OrvoShareItem item;
    item.fromDeviceItem(poi());
    // These texts are kept on the item even though the document does not write them: longitude
    // under Xyz, latitude under SecondValue, place under SecondText.
    EXPECT_EQ(item.text(OrvoShareItem::Xyz), QStringLiteral("139691706"));
    EXPECT_EQ(item.text(OrvoShareItem::SecondValue), QStringLiteral("35689487"));
    EXPECT_EQ(item.text(OrvoShareItem::SecondText), QStringLiteral("Shinjuku"));
    // The same object is filled a second time; the spare indices are checked only after this fill
    // with the track.
    item.fromDeviceItem(track());
    EXPECT_EQ(item.text(OrvoShareItem::ThirdValue), QStringLiteral("3"));
    EXPECT_EQ(item.text(OrvoShareItem::Uploaded), QStringLiteral("1"));
    for (int spare : {7, 8, 9, 10, 11, 13, 18, 19})
        EXPECT_TRUE(item.text(OrvoShareItem::Text(spare)).isEmpty()) << spare;
}

TEST(OrvoShareItem, NamePictureIsThePngOfTheNameImageInLowerCaseHex)
{
    // A 5×3 transparent image with two opaque pixels, so both alpha and pixel positions have to
    // survive the PNG round trip.
    QImage image(5, 3, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixel(1, 1, qRgba(255, 0, 0, 255));
    image.setPixel(4, 2, qRgba(0, 0, 0, 255));
    OrvoClientData item = route();
    item.nameImage = image;
    OrvoShareItem shareItem;
    shareItem.fromDeviceItem(item);
    const QString hex = shareItem.text(OrvoShareItem::NamePicture);
    EXPECT_EQ(hex, hex.toLower());
    const QByteArray png = QByteArray::fromHex(hex.toLatin1());
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png, "PNG"));
    // The decoder may return a different pixel format, so the image is converted before it is
    // compared.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32), image);

    // Refilling the same object from a route without an image must clear the picture left by the
    // previous fill.
    shareItem.fromDeviceItem(route());
    EXPECT_TRUE(shareItem.text(OrvoShareItem::NamePicture).isEmpty());
}

TEST_F(OrvoShareItemListsTest, UnwritablePathAnswersFalseAndLeavesNoFile)
{
    // A plain file sits where the folder would have to be, so no file can be created below it.
    const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(OrvoTest::writeFile(blocker, "x"));
    OrvoShareItemLists lists;
    lists.addPOIs({poi()});
    EXPECT_FALSE(lists.writePersonalDataXml(blocker + QStringLiteral("/datalist.xml")));
    // The blocking file still holds "x", so a failed write leaves existing files as they were.
    EXPECT_EQ(OrvoTest::readFile(blocker), QByteArray("x"));
}

} // namespace
