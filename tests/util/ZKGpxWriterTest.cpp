/*
 * Tests the GPX writer. A table of small documents checks which elements and attributes each field
 * produces, and one full document is compared with a golden file. Separate tests cover the fixed
 * root, ownership of an attached training course, embedding a profile file, and failed or repeated
 * writes. Each test builds a ZKGpx2, writes it to a temporary folder through writeToBytes, and
 * compares either the whole file or the indentation-free lines between the root tags.
 */
#include "util/ZKGpxWriter.h"
#include "OrvoTestSupport.h"
#include "ZKGpxTestDocument.h"
#include "ZKLogCapture.h"
#include "util/ZKGpx2.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace {

// A failed write gives empty bytes, so a comparison fails instead of reading some other file; the
// folder goes away on return, after the bytes are read.
QByteArray writeToBytes(ZKGpxExportable &source)
{
    OrvoTest::OutputDir dir;
    const QString path = dir.filePath(QStringLiteral("out.gpx"));
    ZKGpxWriter writer(QStringLiteral("2.0"), source);
    if (!writer.write(path))
        return {};
    return OrvoTest::readFile(path);
}

// The lines inside the root, without their indentation.
QString body(const QByteArray &file)
{
    // Empty lines are skipped, so a trailing newline adds no line.
    QStringList lines = QString::fromUtf8(file).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 3)
        return {};
    // Drops the declaration and the opening root (the first two lines) and the closing root (the
    // last): a four-line file with one child leaves just that child. Under three lines there is no
    // body, and the result is empty.
    lines = lines.mid(2, lines.size() - 3);
    for (QString &line : lines)
        line = line.trimmed();
    return lines.join(QLatin1Char('\n'));
}

bool isWellFormed(const QByteArray &file)
{
    // Reads to the end, since QXmlStreamReader reports an error only when it reaches it.
    QXmlStreamReader reader(file);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// A training-course stand-in: writes one marker element and counts its deletion.
class FakeCourse
{
public:
    explicit FakeCourse(int &deletions)
        : m_deletions(deletions)
    {}
    // Counting in the destructor lets a test see exactly when the document deletes a course it
    // owns.
    ~FakeCourse() { ++m_deletions; }
    // The empty wrk element marks where, if anywhere, the writer placed the course's output.
    void writeWorkouts(QXmlStreamWriter &writer) { writer.writeEmptyElement(QStringLiteral("wrk")); }

private:
    int &m_deletions;
};

// name also becomes the gtest case name through the instantiation lambda, so it may hold only
// letters, digits and underscores.
struct BodyCase
{
    const char *name;
    std::function<void(ZKGpx2 &)> build;
    const char *expectedBody;
};

ZKGpxRoutePoint routePoint(int i)
{
    // Gives lat i and lon -i, the pattern the expected rtept lines follow; the four empty fields
    // add nothing to the element.
    return {QString::number(i), QString::number(-i), QString(), QString(), QString(), QString()};
}

// Each expected body is body()'s trimmed lines joined by newlines, so indentation is not compared
// but element order and line breaks are.
const std::vector<BodyCase> kBodyCases = {
    {"EmptyDocumentHasOnlyTheRootExtensions", [](ZKGpx2 &) {}, "<extensions/>"},
    {"RouteWithoutPointsHasNoNumber",
     [](ZKGpx2 &doc) {
         doc.route.emplace();
         doc.route->name = QStringLiteral("r");
         // number is set yet absent from the expected output: a route without points writes no
         // number.
         doc.route->number = QStringLiteral("12");
     },
     "<rte>\n<name>r</name>\n</rte>\n<extensions/>"},
    {"RouteNumberIsThePointCount",
     [](ZKGpx2 &doc) {
         doc.route.emplace();
         // The stored 3 is not written: the output number is 12, the count of appended points.
         doc.route->number = QStringLiteral("3");
         for (int i = 0; i < 12; ++i)
             doc.route->appendPoint(routePoint(i));
     },
     "<rte>\n<number>12</number>\n<rtept lat=\"0\" lon=\"0\"/>\n<rtept lat=\"1\" lon=\"-1\"/>\n"
     "<rtept lat=\"2\" lon=\"-2\"/>\n<rtept lat=\"3\" lon=\"-3\"/>\n<rtept lat=\"4\" lon=\"-4\"/>\n"
     "<rtept lat=\"5\" lon=\"-5\"/>\n<rtept lat=\"6\" lon=\"-6\"/>\n<rtept lat=\"7\" lon=\"-7\"/>\n"
     "<rtept lat=\"8\" lon=\"-8\"/>\n<rtept lat=\"9\" lon=\"-9\"/>\n<rtept lat=\"10\" lon=\"-10\"/>\n"
     "<rtept lat=\"11\" lon=\"-11\"/>\n</rte>\n<extensions/>"},
    {"BoundsNeedAllFourAndAuthorOnlyWhatIsSet",
     [](ZKGpx2 &doc) {
         doc.metadata.emplace();
         doc.metadata->minlat = QStringLiteral("1");
         doc.metadata->minlon = QStringLiteral("2");
         doc.metadata->maxlat = QStringLiteral("3");
         doc.metadata->authorLink = QStringLiteral("l");
         // shtname, rtetype and deviceText1 must not appear; no bounds are written because maxlon
         // is left unset.
         doc.metadata->shtname = QStringLiteral("never written");
         doc.metadata->rtetype = QStringLiteral("first dialect only");
         doc.metadata->deviceText1 = QStringLiteral("65");
     },
     "<metadata>\n<author>\n<link>l</link>\n</author>\n<extensions>\n<user/>\n</extensions>\n</metadata>\n"
     "<extensions/>"},
    {"SysWithoutVersionIsATextElementWithoutApps",
     [](ZKGpx2 &doc) {
         doc.metadata.emplace();
         doc.metadata->sys = QStringLiteral("K50");
         doc.metadata->appName = QStringLiteral("orvo");
         // Without sysVersion, sys is a plain text element and appName is dropped; acttype still
         // follows sys.
         doc.metadata->acttype = QStringLiteral("run");
     },
     "<metadata>\n<extensions>\n<user/>\n<sys>K50</sys>\n<acttype>run</acttype>\n</extensions>\n</metadata>\n"
     "<extensions/>"},
    {"PairedAttributesAreBothWrittenWhenEitherIsSet",
     [](ZKGpx2 &doc) {
         doc.metadata.emplace();
         doc.metadata->sys = QStringLiteral("K50");
         doc.metadata->sysVersion = QStringLiteral("2");
         doc.metadata->appVersion = QStringLiteral("9");
         doc.metadata->user.sprint = QStringLiteral("5");
         // Setting one attribute of a pair writes both, the unset one empty: sprint 5 alone gives
         // longdist="" sprint="5".
         doc.metadata->user.racedist = QStringLiteral("42");
         doc.metadata->user.bike.text = QStringLiteral("b");
     },
     "<metadata>\n<extensions>\n<user>\n<bike>b</bike>\n<stridelen longdist=\"\" sprint=\"5\"/>\n"
     "<runperf racetime=\"\" racedist=\"42\"/>\n</user>\n<sys version=\"2\">K50<apps>\n"
     "<app name=\"\" version=\"9\"/>\n</apps>\n</sys>\n</extensions>\n</metadata>\n<extensions/>"},
    {"ZonesEndWhereEitherBoundListEnds",
     [](ZKGpx2 &doc) {
         doc.metadata.emplace();
         // Zones pair lows and highs by index and stop at the shorter list. hr has three lows and
         // two highs, so two zones; the unnamed def has no lows, so none; pwr writes both int
         // extremes as they are. The low is spelled -2147483647 - 1 because the literal 2147483648
         // does not fit in int.
         doc.metadata->user.zoneDefs = {{QStringLiteral("hr"), {1, 2, 3}, {10, 20}},
                                        {QString(), {}, {5}},
                                        {QStringLiteral("pwr"), {-2147483647 - 1}, {2147483647, 9}}};
     },
     "<metadata>\n<extensions>\n<user>\n<zonedef type=\"hr\">\n<zone id=\"1\" low=\"1\" high=\"10\"/>\n"
     "<zone id=\"2\" low=\"2\" high=\"20\"/>\n</zonedef>\n<zonedef type=\"\"/>\n<zonedef type=\"pwr\">\n"
     "<zone id=\"1\" low=\"-2147483648\" high=\"2147483647\"/>\n</zonedef>\n</user>\n</extensions>\n</metadata>\n"
     "<extensions/>"},
    {"TrackSegmentExtensionsNeedMoreThanTheSubtype",
     [](ZKGpx2 &doc) {
         doc.trackList.emplace();
         ZKGpxTrack onlySubtype;
         // With only the subtype set, the segment gets no extensions, and the value in the point's
         // eighth field does not appear in trkpt.
         onlySubtype.acttypeSubtype = QStringLiteral("road");
         onlySubtype.appendPoint({QStringLiteral("1"), QStringLiteral("2"), QString(), QString(), QString(), QString(),
                                  QString(), QStringLiteral("9.9")});
         doc.trackList->append(onlySubtype);
         ZKGpxTrack actType;
         // acttype brings the extensions, which then carry the empty subtype attribute and the
         // itvSeg pair.
         actType.acttype = QStringLiteral("mtb");
         actType.itvSegEnd = QStringLiteral("5");
         doc.trackList->append(actType);
     },
     "<trk>\n<trkseg>\n<trkpt lat=\"1\" lon=\"2\"/>\n</trkseg>\n<trkseg>\n<extensions>\n"
     "<itvSeg start=\"\" end=\"5\"/>\n<acttype subtype=\"\">mtb</acttype>\n</extensions>\n</trkseg>\n</trk>\n"
     "<extensions/>"},
    {"EmptyTrackListStillWritesTrk",
     [](ZKGpx2 &doc) {
         doc.trackList.emplace();
         // The empty track list still writes trk; the empty log list fills the root extensions
         // with ssrlog.
         doc.logSegments.emplace();
     },
     "<trk/>\n<extensions>\n<ssrlog/>\n</extensions>"},
    {"WaypointTypeCarriesIsCalOnlyWhenSet",
     [](ZKGpx2 &doc) {
         ZKGpxWaypoint noType;
         // isCal alone gives a bare wpt; lat and lon are written empty when unset.
         noType.isCal = QStringLiteral("1");
         doc.waypoints.append(noType);
         ZKGpxWaypoint typed;
         typed.type = QStringLiteral("poi");
         doc.waypoints.append(typed);
     },
     "<wpt lat=\"\" lon=\"\"/>\n<wpt lat=\"\" lon=\"\">\n<type>poi</type>\n</wpt>\n<extensions/>"},
    {"LapPairsAndSummaryWithoutOrder",
     [](ZKGpx2 &doc) {
         doc.laps.emplace();
         ZKGpxLap lap;
         lap.speedMax = QStringLiteral("40");
         lap.pwrAvg = QStringLiteral("150");
         doc.laps->append(lap);
         ZKGpxLap summary;
         // The summary has no order attribute, so this order value is never written.
         summary.order = QStringLiteral("not written");
         summary.hrmAvg = QStringLiteral("140");
         doc.laps->summary = summary;
     },
     "<extensions>\n<laps>\n<lap order=\"\" start=\"\" end=\"\">\n<speed max=\"40\" avg=\"\"/>\n"
     "<pwr max=\"\" avg=\"150\"/>\n</lap>\n<summary start=\"\" end=\"\">\n<hrm max=\"\" avg=\"140\"/>\n</summary>\n"
     "</laps>\n</extensions>"},
    {"FirstDialectTrainingLogIsNotWritten",
     [](ZKGpx2 &doc) {
         doc.trainingLog.emplace();
         // A trainingLog entry adds nothing to the body, which keeps only the root's empty
         // extensions.
         doc.trainingLog->append({QStringLiteral("t"), QStringLiteral("1"), QString(), QString(), QString(), QString(),
                                  QString(), QStringLiteral("7"), QStringLiteral("8")});
     },
     "<extensions/>"},
    {"LogPointCarriesOnlySecondDialectValues",
     [](ZKGpx2 &doc) {
         doc.logSegments.emplace();
         // Only the sixth field, 250, comes out, as pwr; the values in the last two fields do not.
         doc.logSegments->append({{{QString(), QString(), QString(), QString(), QString(), QStringLiteral("250"),
                                    QString(), QStringLiteral("7"), QStringLiteral("8")}},
                                  QString()});
     },
     "<extensions>\n<ssrlog>\n<logseg>\n<logpt time=\"\">\n<pwr>250</pwr>\n</logpt>\n</logseg>\n</ssrlog>\n"
     "</extensions>"},
};

// On a failure gtest prints the case by its name rather than as raw bytes.
void PrintTo(const BodyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ZKGpxWriterBodyTest : public ::testing::TestWithParam<BodyCase>
{};

} // namespace

TEST_P(ZKGpxWriterBodyTest, WritesOnlyWhatTheRulesAllow)
{
    ZKGpx2 doc;
    GetParam().build(doc);
    const QByteArray file = writeToBytes(doc);
    EXPECT_EQ(body(file), QString::fromUtf8(GetParam().expectedBody));
    EXPECT_TRUE(isWellFormed(file));
}

INSTANTIATE_TEST_SUITE_P(Documents, ZKGpxWriterBodyTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(ZKGpxWriterTest, FullRideMatchesTheCheckedFile)
{
    std::unique_ptr<ZKGpx2> doc = ZKGpxTestDocument::fullRide();
    // Under ORVO_UPDATE_GOLDEN=1 this writes tests/data/util/full-ride.gpx instead of comparing
    // with it.
    OrvoTest::expectGolden(QStringLiteral("util/full-ride.gpx"), writeToBytes(*doc));
}

TEST(ZKGpxWriterTest, RootCarriesTheDialectWhateverTheWriterVersion)
{
    ZKGpx2 doc;
    OrvoTest::OutputDir dir;
    const QString path = dir.filePath(QStringLiteral("root.gpx"));
    // The writer's version string appears nowhere in the expected file: the root's attributes are
    // fixed.
    ZKGpxWriter writer(QStringLiteral("9.9"), doc);
    ASSERT_TRUE(writer.write(path));
    EXPECT_EQ(OrvoTest::readFile(path),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<gpx xmlns=\"http://www.tarvex.com/xmlschemas/KRM/2/2\" creator=\"tarvex\" "
                         "version=\"2.2.0.3\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                         "xsi:schemaLocation=\"http://www.tarvex.com/xmlschemas/KRM/2/2 "
                         "http://www.tarvex.com/xmlschemas/KRM/2/2/KRM.xsd\">\n"
                         "  <extensions/>\n"
                         "</gpx>\n"));
}

TEST(ZKGpxWriterTest, TrainingCourseFollowsTheLapsOnlyWithAWorkoutLog)
{
    int deletions = 0;
    {
        ZKGpx2 doc;
        doc.laps.emplace();
        // The document takes ownership; the returned pointer is only checked against null.
        FakeCourse *course = doc.attachTrainingCourse(std::make_unique<FakeCourse>(deletions));
        EXPECT_NE(course, nullptr);
        EXPECT_TRUE(doc.hasTrainingCourse());
        // With laps but no workoutLog the course writes nothing: no wrk element follows laps.
        EXPECT_EQ(body(writeToBytes(doc)), QStringLiteral("<extensions>\n<laps/>\n</extensions>"));

        doc.workoutLog.emplace();
        EXPECT_EQ(body(writeToBytes(doc)),
                  QStringLiteral("<extensions>\n<wrklog id=\"\" type=\"\" subtype=\"\"/>\n<laps/>\n<wrk/>\n"
                                 "</extensions>"));

        // Attaching again deletes the first course at once, so the count is 1 while the document
        // still lives.
        doc.attachTrainingCourse(std::make_unique<FakeCourse>(deletions));
        EXPECT_EQ(deletions, 1) << "a replaced course is deleted";
    }
    // The document leaving the block deletes the second course.
    EXPECT_EQ(deletions, 2) << "the document deletes the course it owns";
}

TEST(ZKGpxWriterTest, ProfileFileReplacesTheUserBlockOnlyWhenWellFormed)
{
    struct Case
    {
        const char *name;
        const char *profile;
        bool userBlock;
        bool logged;
    };
    // Missing writes no file, so the path names nothing: the user block stays and nothing is
    // logged, unlike an empty or broken file, which is also logged.
    const std::vector<Case> cases = {
        {"WellFormed",
         "<?xml version=\"1.0\"?>\n<!-- saved by the device -->\n<settings>\n"
         "  <property name=\"User Sex\" value=\"1\"/>\n  <property name=\"User Weight\" value=\"55 &amp; up\"/>\n"
         "</settings>\n",
         false, false},
        {"Unclosed", "<settings>\n  <property name=\"User Sex\" value=\"1\">\n</settings>\n", true, true},
        {"Truncated", "<settings>\n  <property name=\"User Sex\" value=\"1\"/>\n", true, true},
        {"Empty", "", true, true},
        {"Missing", nullptr, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrvoTest::OutputDir dir;
        const QString profilePath = dir.filePath(QStringLiteral("profile.xml"));
        if (c.profile) {
            ASSERT_TRUE(OrvoTest::writeFile(profilePath, c.profile));
        }
        ZKGpx2 doc;
        doc.metadata.emplace();
        doc.metadata->profileFile = profilePath;
        doc.metadata->user.name = QStringLiteral("aiko");
        doc.metadata->sharetype = QStringLiteral("ride");

        ZKLogCapture log;
        const QByteArray file = writeToBytes(doc);
        ASSERT_FALSE(file.isEmpty());
        EXPECT_TRUE(isWellFormed(file));
        const QString written = body(file);
        if (c.userBlock) {
            EXPECT_TRUE(written.startsWith(QStringLiteral("<metadata>\n<extensions>\n<user>\n<name>aiko</name>\n"
                                                          "</user>\n<sharetype>ride</sharetype>")))
                << written.toStdString();
        } else {
            // The well-formed profile's root element replaces the user block; its declaration and
            // comment are dropped and the ampersand stays escaped.
            EXPECT_TRUE(written.startsWith(QStringLiteral(
                "<metadata>\n<extensions>\n<settings>\n<property name=\"User Sex\" value=\"1\"/>\n"
                "<property name=\"User Weight\" value=\"55 &amp; up\"/>\n</settings>\n<sharetype>ride</sharetype>")))
                << written.toStdString();
        }
        // Only a profile file that exists but does not parse is logged as not well-formed.
        EXPECT_EQ(log.all().contains(QStringLiteral("is not well-formed")), c.logged) << log.all().toStdString();
    }
}

TEST(ZKGpxWriterTest, UnwritableTargetAnswersFalseAndWritesNothing)
{
    OrvoTest::OutputDir dir;
    // The writer does not create missing folders, so the write fails and leaves no file.
    const QString path = dir.filePath(QStringLiteral("missing/folder/out.gpx"));
    ZKGpx2 doc;
    ZKGpxWriter writer(QStringLiteral("2.0"), doc);
    ZKLogCapture log;
    EXPECT_FALSE(writer.write(path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(log.all().contains(QStringLiteral("can't write ") + path)) << log.all().toStdString();
}

TEST(ZKGpxWriterTest, FailedWriteKeepsThePreviousFile)
{
    OrvoTest::OutputDir dir;
    const QString path = dir.filePath(QStringLiteral("ride.gpx"));
    ASSERT_TRUE(OrvoTest::writeFile(path, "previous"));
    std::unique_ptr<ZKGpx2> doc = ZKGpxTestDocument::fullRide();
    ZKGpxWriter writer(QStringLiteral("2.0"), *doc);

    // A file-size limit makes every write past 1 KiB fail the way a full disk does.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
    // process; limit and handler are restored right after the write.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = writer.write(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(OrvoTest::readFile(path), QByteArray("previous"));
    // Listing the folder checks that the failed write left no file beside ride.gpx.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ride.gpx")})
        << "no temporary file is left behind";
}

TEST(ZKGpxWriterTest, WritingAgainReplacesTheFile)
{
    OrvoTest::OutputDir dir;
    const QString path = dir.filePath(QStringLiteral("ride.gpx"));
    std::unique_ptr<ZKGpx2> full = ZKGpxTestDocument::fullRide();
    ASSERT_TRUE(ZKGpxWriter(QStringLiteral("2.0"), *full).write(path));
    ZKGpx2 empty;
    ASSERT_TRUE(ZKGpxWriter(QStringLiteral("2.0"), empty).write(path));
    // The empty document fully replaces the longer first file; no bytes of the earlier content
    // remain after the body.
    EXPECT_EQ(body(OrvoTest::readFile(path)), QStringLiteral("<extensions/>"));
}
