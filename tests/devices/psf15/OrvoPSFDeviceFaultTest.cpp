#include "FixtureZip.h"
#include "Kavel40Content.h"
#include "Kavel40Emulator.h"
#include "Kavel40SampleRide.h"
#include "Kavel40ShareFiles.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"
#include "ProfileFixtures.h"
#include "PsfImage15Builder.h"

#include "device/OrvoLanguageImage.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>

using namespace Kavel40;

namespace {

constexpr quint8 kWrite = 0x2A;
constexpr quint8 kEraseArea = 14;
constexpr quint8 kImageWriteArea = 15;
// Commands tried at both ends of an action; in between, every erase and every write of the
// block that holds the management record.
constexpr int kEndCommands = 10;

// Two planned routes, a ride with a segment, laps and a user-info log, two workouts, the first
// with a log of the ride; the profile holds the weight 70.5.
QByteArray deviceImage()
{
    PsfImage15Builder builder;
    const PsfImage15Builder::Segment segment = Kavel40SampleRide::segment();
    for (const char *name : {"Home", "Lake"}) {
        PsfImage15Builder::Route planned;
        planned.names = {{"eng", name}};
        planned.segments = {segment};
        builder.addRoute(planned);
    }
    const int rideIndex = Kavel40SampleRide::addRide(builder, segment, {{"eng", "Morning"}});
    Kavel40SampleRide::addWorkouts(builder, rideIndex);
    builder.setProfileEntries({ProfileFixtures::listEntry(9, 7, QByteArray::fromHex("00 00 8D 42"))});
    return builder.build().bytes;
}

// What the device holds after an action: what a fresh client reads, the language area, and
// for a factory restore the flash itself.
struct Held
{
    Content content;
    QByteArray language;
    QByteArray flash;

    bool operator==(const Held &) const = default;
};

// An action that writes the device, with the files of the fixture's folder (named by files).
struct WriteAction
{
    const char *name;
    std::function<bool(OrvoPSFDevice &, const std::function<QString(const char *)> &files)> run;
    bool wholeFlash = false;
};

void PrintTo(const WriteAction &action, std::ostream *os)
{
    *os << action.name;
}

// Every ride the device lists, as the page asks: a save cut off at a block it writes as erased
// leaves the whole new image, and the retry then finds no ride to delete.
bool deleteEveryRide(OrvoPSFDevice &c)
{
    QVector<OrvoClientData> rides;
    c.getTracks(rides);
    QVector<int> ids;
    for (const OrvoClientData &ride : rides)
        ids << ride.id;
    return c.deleteTracks(ids);
}

// Imports and then the finalize that writes them; deleting rides and deleting everything write
// the image themselves.
const WriteAction kWriteActions[] = {
    {"share_import",
     [](OrvoPSFDevice &c, const auto &files) { return c.setShareData(files("share.zip")) && c._finalize(); }},
    {"route_import",
     [](OrvoPSFDevice &c, const auto &files) { return c.importGpxFile(files("route.gpx")) && c._finalize(); }},
    {"workout_import",
     [](OrvoPSFDevice &c, const auto &files) {
         return c.importWorkoutFileAllLanguages(files("workout.wrk")) && c._finalize();
     }},
    {"delete_every_ride", [](OrvoPSFDevice &c, const auto &) { return deleteEveryRide(c); }},
    {"delete_routes",
     [](OrvoPSFDevice &c, const auto &) {
         return c.deleteRoutes({0, 1}) && c._finalize();
     }},
    {"delete_a_workout", [](OrvoPSFDevice &c, const auto &) { return c.deleteWorkouts({0}) && c._finalize(); }},
    {"delete_all", [](OrvoPSFDevice &c, const auto &) { return c.deleteAll(); }},
    {"profile",
     [](OrvoPSFDevice &c, const auto &) {
         return c.saveProfile(QMap<QString, QString>{{QStringLiteral("User Weight.Metric"), QStringLiteral("64")}}) &&
                c._finalize();
     }},
    {"language", [](OrvoPSFDevice &c, const auto &) { return c.setDefLanguage(QStringList{"eng"}, 0); }},
    {"factory_restore", [](OrvoPSFDevice &c, const auto &files) { return c._restoreFactory(files("factory")); }, true},
};

// Each action is a test of its own, so that the actions, each run once for every command it
// sends, run side by side.
class OrvoPSFDeviceFaultTest : public ::testing::TestWithParam<WriteAction>
{
protected:
    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        OrvoEnv::instance()->setGroupValue(QStringLiteral("Kavel40"), QStringLiteral("psflanguagefilter"),
                                           QStringLiteral("0"));
        ASSERT_TRUE(OrvoTest::writeFile(path("route.gpx"), Kavel40::kSharedGpx));
        ASSERT_TRUE(OrvoTest::writeFile(path("workout.wrk"), Kavel40::kSharedWrk));
        ASSERT_TRUE(OrvoTest::writeFile(
            path("share.zip"),
            FixtureZip::storedArchive({{"shared.gpx", Kavel40::kSharedGpx}, {"shared.wrk", Kavel40::kSharedWrk}})));
        ASSERT_TRUE(QDir().mkpath(path("factory")));
        ASSERT_TRUE(OrvoTest::writeFile(path("factory/KOSMIR.bin"), QByteArray(4096, 'i')));
        ASSERT_TRUE(OrvoTest::writeFile(path("factory/KOSMIRExData.bin"), m_image.left(3 * 4096)));
        const QString languages = OrvoLanguageImage::folder();
        QDir(languages).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(languages));
        ASSERT_TRUE(OrvoTest::writeFile(languages + QStringLiteral("/kosmir.bin"), QByteArray(1000, 'B')));
        ASSERT_TRUE(OrvoTest::writeFile(languages + QStringLiteral("/lang_eng_1.bin"), "\1\2\3\4engtext"));
    }
    void TearDown() override
    {
        OrvoDeviceWaits::install(nullptr);
        QDir(OrvoLanguageImage::folder()).removeRecursively();
    }

    QString path(const char *name) const { return m_output.filePath(QString::fromLatin1(name)); }
    bool run(const WriteAction &action, OrvoPSFDevice &client) const
    {
        return action.run(client, [this](const char *name) { return path(name); });
    }

    std::shared_ptr<OrvoEmulatedFlashDevice> freshDevice() const { return makeDevice(m_image); }

    static Held held(const std::shared_ptr<OrvoEmulatedFlashDevice> &device, bool wholeFlash)
    {
        return {readBack(device), device->memory(kLanguage), wholeFlash ? device->memory(kFlash) : QByteArray()};
    }

    // The commands to fail: both ends of the action, and every erase and management-record
    // write in between (counted from 1).
    static std::set<int> chosenCommands(const QVector<OrvoEmulatedFlashDevice::LoggedCommand> &log)
    {
        std::set<int> chosen;
        const int count = int(log.size());
        for (int k = 1; k <= count; ++k) {
            const auto &command = log.at(k - 1);
            const bool write = quint8(command.cdb[0]) == kWrite;
            const quint8 area = quint8(command.cdb[6]);
            const bool header = write && area == kImageWriteArea && blockOf(command) == 0;
            if (k <= kEndCommands || k > count - kEndCommands || (write && area == kEraseArea) || header)
                chosen.insert(k);
        }
        return chosen;
    }

    void checkAction(const WriteAction &action)
    {
        auto reference = freshDevice();
        auto client = makeClient(reference);
        ASSERT_TRUE(client->initial());
        reference->clearCommandLog();
        ASSERT_TRUE(run(action, *client));
        const std::set<int> chosen = chosenCommands(reference->commandLog());
        const Held expected = held(reference, action.wholeFlash);
        ASSERT_TRUE(expected.content.read || action.wholeFlash) << "the action leaves a readable device";
        QFile::remove(OrvoPSFDevice::dumpPath());

        for (int k : chosen) {
            SCOPED_TRACE(k);
            auto device = freshDevice();
            auto first = makeClient(device);
            ASSERT_TRUE(first->initial());
            device->failCommand(k);
            const bool done = run(action, *first);
            ASSERT_FALSE(device->faultPending()) << "the action sends as many commands as without the fault";
            if (!done) {
                EXPECT_TRUE(first->error()) << "a failure raises the error flag";
                first.reset();
                device->unplug();
                device->plug(device->identity());
                auto retry = makeClient(device);
                ASSERT_TRUE(retry->initial());
                EXPECT_TRUE(run(action, *retry)) << "the retry without the fault";
            }
            EXPECT_EQ(held(device, action.wholeFlash), expected);
            QFile::remove(OrvoPSFDevice::dumpPath());
        }
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoVirtualDeviceWaits m_waits{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
    OrvoTest::OutputDir m_output;
    QByteArray m_image = deviceImage();
};

} // namespace

TEST_P(OrvoPSFDeviceFaultTest, SurvivesAFailedCommand)
{
    checkAction(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Actions, OrvoPSFDeviceFaultTest, ::testing::ValuesIn(kWriteActions),
                         [](const auto &row) { return std::string(row.param.name); });
