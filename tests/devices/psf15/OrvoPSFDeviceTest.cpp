/*
 * Tests that run an OrvoPSFDevice client against an emulated flash device loaded with a built
 * Kavel40 image, and check what it does by reading back the device's memory and the log of SCSI
 * commands it received. The fixture makes a fresh image for each test and points device waits at a
 * virtual clock for the test's duration. Most tests take a new makeDevice/makeClient pair per
 * case, call initial() before any other operation, and finish with a fresh client that reads what
 * actually reached the flash. Faults are set up with failCommand, flipOnRead or unplug before the
 * operation they should affect.
 */
#include "FileSizeLimit.h"
#include "Kavel40Emulator.h"
#include "Kavel40SampleRide.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"
#include "ProfileFixtures.h"
#include "PsfImage15Builder.h"

#include "device/OrvoLanguageImage.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/psf15/OrvoPSFFlashImage.h"
#include "env/OrvoEnv.h"
#include "psf15/OrvoPSFRoute_1_5.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

using namespace Kavel40;

namespace {

// 0x28 and 0x2A are the SCSI READ(10) and WRITE(10) opcodes; every expected CDB in the first test
// starts with 0x28, and commands() filters the log by these opcodes.
constexpr quint8 kRead = 0x28;
constexpr quint8 kWrite = 0x2A;

// Two planned routes and a ride with a segment, laps and a user-info log, a workout with an
// interval and a workout log of the ride; the profile holds the weight 70.5.
PsfImage15Builder kavel40Image()
{
    PsfImage15Builder builder;
    PsfImage15Builder::Route planned;
    planned.names = {{"eng", "Home"}};
    builder.addRoute(planned);
    planned.names = {{"eng", "Lake"}};
    builder.addRoute(planned);
    const int rideIndex = Kavel40SampleRide::addRide(builder, Kavel40SampleRide::segment(), {{"eng", "Morning"}});
    PsfImage15Builder::Workout workout;
    workout.names = {{"eng", "Intervals"}};
    // One default-built interval, so the workout has something to list.
    workout.intervals = {{}};
    // The log refers to the ride by the index addRide returned, which ties the workout to the
    // ride; the deletion test depends on that link surviving.
    workout.logs = {{rideIndex, {QByteArray(8, '\1')}}};
    builder.addWorkout(workout);
    builder.setProfileEntries({ProfileFixtures::listEntry(9, 7, QByteArray::fromHex("00 00 8D 42"))});
    return builder;
}

class OrvoPSFDeviceTest : public ::testing::Test
{
protected:
    // install takes a pointer to this fixture's member, so TearDown has to uninstall it before
    // m_waits is destroyed, or later code would wait on a dead object.
    void SetUp() override { OrvoDeviceWaits::install(&m_waits); }
    void TearDown() override { OrvoDeviceWaits::install(nullptr); }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoVirtualDeviceWaits m_waits{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
    QByteArray m_image = kavel40Image().build().bytes;
};

// true gives the recorded rides and false the planned routes, as the deletion and save tests use
// it; it uses EXPECT instead of ASSERT, so a failed lookup still returns the empty vector and the
// caller's size checks report it.
std::vector<OrvoPSFRoute_1_5 *> routesOf(OrvoPSFDevice &client, bool recorded)
{
    std::vector<OrvoPSFRoute_1_5 *> routes;
    EXPECT_TRUE(client.flashImage()->routes(recorded, routes));
    return routes;
}

} // namespace

// Byte 6 of each expected READ(10) is 0x10, the area 16 that the later tests filter reads by, and
// the transfer length is 8; any extra or reordered command makes the list differ.
TEST_F(OrvoPSFDeviceTest, InitialReadsTheProfileBlocksAndTheDistributionHeaderOnly)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    ASSERT_TRUE(client->initial());
    QStringList cdbs;
    for (const auto &command : device->commandLog())
        cdbs << QString::fromLatin1(command.cdb.toHex(' '));
    EXPECT_EQ(cdbs, QStringList({"28 00 00 00 01 f8 10 00 08 00", "28 00 00 00 01 f9 10 00 08 00",
                                 "28 00 00 00 00 06 10 00 08 00"}));
    EXPECT_EQ(client->flashImage()->variantCode(), QByteArray("1510"));

    struct Case
    {
        const char *name;
        QString model;
        quint8 setUp;
        bool served;
    };
    // The set-up byte decides only for the model Kavel40: another model is served even with the
    // byte at 0.
    const std::vector<Case> cases = {
        {"a Kavel40 never set up", QStringLiteral("Kavel40"), 0, false},
        {"a Kavel40 set up", QStringLiteral("Kavel40"), 1, true},
        {"another model", QStringLiteral("Kavel41"), 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PsfImage15Builder builder = kavel40Image();
        builder.setSetUpByte(c.setUp);
        auto other = makeClient(makeDevice(builder.build().bytes), c.model);
        EXPECT_EQ(other->initial(), c.served);
    }
    // The count starts when the fault is armed, not at the start of the log, so the three reads
    // already logged do not count and the new client's first profile read is the one that fails.
    device->failCommand(1);
    EXPECT_FALSE(makeClient(device)->initial()) << "an unreadable profile block";
}

// Every block read is recorded, so a range that overlaps loaded blocks reads only the others
// and never reads a block over what the model changed in it.
TEST_F(OrvoPSFDeviceTest, EnsureLoadedReadsEachBlockOnce)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    struct Case
    {
        const char *name;
        qint64 offset;
        qint64 length;
        bool loaded;
        QVector<int> blocks;
    };
    // The cases run in order on a single client, so the later ones depend on blocks 0 to 2 being
    // loaded by the first. Example: offset 100 plus 5*4096 ends at byte 20579, in block 5, so
    // blocks 0 to 5 are touched and only 3, 4 and 5 are read. A zero length inside block 7 still
    // loads that block, but at its boundary it loads nothing.
    const std::vector<Case> cases = {
        {"three blocks", 0, 3 * 4096, true, {0, 1, 2}},
        {"the middle block again", 4096, 4096, true, {}},
        {"a range over loaded blocks", 100, 5 * 4096, true, {3, 4, 5}},
        {"nothing at a block boundary", 7 * 4096, 0, true, {}},
        {"nothing inside a block", 7 * 4096 + 10, 0, true, {7}},
        {"past the image", 0x200000 - 1, 2, false, {}},
        {"a negative length", 4096, -1, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device->clearCommandLog();
        EXPECT_EQ(client->flash().ensureLoaded(c.offset, c.length), c.loaded);
        QVector<int> blocks;
        for (const auto &command : commands(*device, kRead, 16))
            blocks << blockOf(command);
        EXPECT_EQ(blocks, c.blocks);
    }
}

TEST_F(OrvoPSFDeviceTest, TheReservedAreaNeedsNoRead)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    // With the device gone, any read would fail or be logged, so an empty log and a true result
    // show the reserved area is filled without reading the device.
    device->unplug();
    EXPECT_TRUE(client->flash().loadReserved());
    EXPECT_TRUE(device->commandLog().isEmpty());
}

TEST_F(OrvoPSFDeviceTest, SaveWritesTheEditedImageBackOnceIntoTheErasedFlash)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    ASSERT_TRUE(client->initial());
    ASSERT_TRUE(client->deleteTracks({0})) << "the deletion writes the image itself";

    QVector<int> reads;
    for (const auto &command : commands(*device, kRead, 16))
        reads << blockOf(command);
    EXPECT_EQ(QSet<int>(reads.cbegin(), reads.cend()).size(), reads.size()) << "no block is read twice";
    // Area 14 of a write is the erase, as the fault test names it: a single erase for the whole
    // save.
    EXPECT_EQ(commands(*device, kWrite, 14).size(), 1);
    // Area 21 reads are the readiness polls; expect at least three, one before each stretch of
    // writing.
    EXPECT_GE(commands(*device, kRead, 21).size(), 3) << "the writes wait for the flash to get ready";

    const auto writes = commands(*device, kWrite, 15);
    QSet<int> written;
    bool sent510 = false;
    for (const auto &command : writes) {
        written.insert(blockOf(command));
        // Bytes 4 and 5 of the CDB are the low half of the block address, so 01FE means block 510
        // was among those written.
        sent510 = sent510 || command.cdb.mid(4, 2) == QByteArray::fromHex("01FE");
    }
    EXPECT_EQ(written.size(), writes.size()) << "a block shared by two frames is programmed once";
    EXPECT_TRUE(sent510);
    const qint64 laps = PsfImage15Builder::areas("1510").laps.first;
    // 0x1C000 bytes is 28 blocks of 4096 from the start of the lap area; since the image has no
    // laps there, a save that wrote them would only repeat erased content.
    for (int block : written) {
        EXPECT_FALSE(block * 4096 >= laps && block * 4096 < laps + 0x1C000) << "the empty lap area is not written";
    }

    OrvoTest::OutputDir out;
    const QString saved = out.filePath(QStringLiteral("image.bin"));
    // saveToFile writes the client's in-memory copy, so matching it block by block shows the
    // device got exactly the edited bytes and nothing older.
    ASSERT_TRUE(client->flash().saveToFile(saved));
    const QByteArray edited = OrvoTest::readFile(saved);
    const QByteArray flash = device->memory(kFlash);
    for (int block : written)
        ASSERT_EQ(flash.mid(block * 4096, 4096), edited.mid(block * 4096, 4096)) << "block " << block;

    auto fresh = makeClient(device);
    ASSERT_TRUE(fresh->initial());
    EXPECT_TRUE(routesOf(*fresh, true).empty()) << "the ride is gone on the device";
    EXPECT_EQ(routesOf(*fresh, false).size(), 2u);
}

// Fault injection at every command of a save: the save answers true exactly when the device
// holds the whole new image, and a device that stays on the bus holds one image or the other:
// what a failed save left is written back at once. A failed read before the erase leaves the
// flash as it was.
TEST_F(OrvoPSFDeviceTest, EveryFailedCommandOfASaveMakesItFalse)
{
    // A save with no edits is the reference: it yields the image that any successful faulted save
    // must leave.
    auto reference = makeDevice(m_image);
    auto referenceClient = makeClient(reference);
    ASSERT_TRUE(referenceClient->initial());
    ASSERT_TRUE(referenceClient->save());
    const QByteArray newImage = reference->memory(kFlash);
    // n goes up until the fault is never reached: a pending fault means the save sent fewer than n
    // commands, so it finished without meeting it and must report success. n > 10 then means a
    // save sends at least ten commands.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        auto device = makeDevice(m_image);
        auto client = makeClient(device);
        ASSERT_TRUE(client->initial());
        device->clearCommandLog();
        device->failCommand(n);
        const bool saved = client->save();
        if (device->faultPending()) {
            EXPECT_TRUE(saved);
            EXPECT_GT(n, 10);
            break;
        }
        const auto log = device->commandLog();
        // The injected failure must appear in the log as a command with asc 0x44, which shows the
        // fault reached the device and was not skipped.
        const auto failed = std::find_if(log.cbegin(), log.cend(), [](const auto &c) { return c.asc == 0x44; });
        ASSERT_NE(failed, log.cend());
        const bool erased = !commands(*device, kWrite, 14).isEmpty();
        if (!erased) {
            EXPECT_EQ(device->memory(kFlash), m_image) << "nothing is erased before the image is whole";
        }
        // Checked for every n: a failed save after the erase must already have written the former
        // image back, because the device stays plugged in.
        EXPECT_TRUE(device->memory(kFlash) == (saved ? newImage : m_image));
    }
}

TEST_F(OrvoPSFDeviceTest, DeletionsActOnlyOnAllRoutesOfTheirKind)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    ASSERT_TRUE(client->initial());
    // Deletion takes only the whole set of planned routes: a subset is refused, and so is an index
    // past the two routes, as is an empty ride list. Each refusal sets the error flag and leaves
    // the model unchanged.
    EXPECT_FALSE(client->deleteRoutes({0}));
    EXPECT_FALSE(client->deleteRoutes({0, 1, 2}));
    EXPECT_FALSE(client->deleteTracks({}));
    EXPECT_TRUE(client->error());
    EXPECT_EQ(routesOf(*client, false).size(), 2u);
    EXPECT_EQ(routesOf(*client, true).size(), 1u);

    // Order and repeats do not matter: {1, 0, 1} names both routes, so it counts as all of them.
    EXPECT_TRUE(client->deleteRoutes({1, 0, 1}));
    EXPECT_TRUE(routesOf(*client, false).empty());
    ASSERT_EQ(routesOf(*client, true).size(), 1u) << "the ride stays";
    EXPECT_EQ(routesOf(*client, true).front()->workoutLogs().size(), 1u) << "with its workout log";
}

TEST_F(OrvoPSFDeviceTest, FinalizeAppendsTwoWholeDumpsInPlaceAndStartsAfreshPast16MiB)
{
    // One dump is the whole 2 MiB flash, the size of the image, and each finalize appends two of
    // them.
    constexpr qint64 kDump = 2097152;
    struct Case
    {
        const char *name;
        qint64 before;
        // The most bytes a file may grow to; 0 for no limit.
        qint64 limit;
        qint64 after;
        // Whether the dumps went after the earlier ones in the same file, which a rewrite
        // through a new file does not keep.
        bool inPlace;
    };
    // A file of exactly 16 MiB is still appended to, while one byte more starts a new file. A file
    // ending in half a dump is cut back to its whole dumps: 1.5 dumps becomes 1, plus 2, so 3.
    // Under a limit of 3 dumps a file of 2 cannot take two more, so it stays at 2 with nothing
    // partial added.
    const std::vector<Case> cases = {
        {"exactly 16 MiB", 8 * kDump, 0, 10 * kDump, true},
        {"one byte more", 8 * kDump + 1, 0, 2 * kDump, false},
        {"a dump that a crash cut short", kDump + kDump / 2, 0, 3 * kDump, true},
        {"a disk that fills up", 2 * kDump, 3 * kDump, 2 * kDump, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(m_image);
        auto client = makeClient(device);
        ASSERT_TRUE(client->initial());
        const QString dump = OrvoPSFDevice::dumpPath();
        ASSERT_TRUE(OrvoTest::writeFile(dump, QByteArray(c.before, 'd')));
        // The handle is opened before the finalize so that held.size() later shows whether the
        // same file grew in place.
        QFile held(dump);
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        {
            // The limit exists only inside this block, around the finalize, so reading the dump
            // afterwards is not limited.
            std::optional<FileSizeLimit> limit;
            if (c.limit > 0) {
                ASSERT_TRUE(limit.emplace(c.limit).ok());
            }
            EXPECT_TRUE(client->_finalize()) << "the dump file does not decide the save";
        }
        const QByteArray bytes = OrvoTest::readFile(dump);
        EXPECT_EQ(bytes.size(), c.after);
        if (c.inPlace) {
            EXPECT_EQ(held.size(), c.after) << "the earlier dumps are not written again";
        }
        // before is rounded down to whole dumps: 1.5*kDump gives kDump and 8*kDump stays the same;
        // a rewritten file keeps none of them.
        const qint64 earlier = c.inPlace ? c.before - c.before % kDump : 0;
        EXPECT_EQ(bytes.left(earlier), QByteArray(earlier, 'd')) << "the earlier whole dumps stay";
        // Skipped when nothing was appended, as in the full-disk case, where after equals earlier.
        if (c.after > earlier) {
            EXPECT_EQ(bytes.right(kDump), device->memory(kFlash)) << "the second dump is the flash after the save";
        }
        QFile::remove(dump);
    }
}

TEST_F(OrvoPSFDeviceTest, FactoryRestoreAnswersFalseWhenAnyWriteOrTheEraseFails)
{
    OrvoTest::OutputDir folder;
    ASSERT_TRUE(OrvoTest::writeFile(folder.filePath(QStringLiteral("KOSMIR.bin")), QByteArray(4096, 'i')));
    ASSERT_TRUE(OrvoTest::writeFile(folder.filePath(QStringLiteral("KOSMIRExData.bin")), m_image.left(8192)));
    struct Case
    {
        const char *name;
        int failing;
        bool restored;
    };
    // Commands: two internal blocks, the erase, three polls, two external blocks.
    const std::vector<Case> cases = {
        {"internal write", 2, false},
        {"erase", 3, false},
        {"external write", 8, false},
        {"nothing", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(m_image);
        auto client = makeClient(device);
        // Following the command list above, 2 is the second internal block, 3 the erase, 8 the
        // second external block (2 + 1 + 3 + 2), and 0 sets no fault.
        device->failCommand(c.failing);
        EXPECT_EQ(client->_restoreFactory(folder.path()), c.restored);
    }
}

// After an erase the program's copy is older than the device: the client shows what a fresh
// client reads, and a later save has nothing of the erased content to write back.
TEST_F(OrvoPSFDeviceTest, FormatAndFactoryRestoreLetGoOfTheCopyOfTheDevice)
{
    OrvoTest::OutputDir folder;
    PsfImage15Builder factory;
    PsfImage15Builder::Route planned;
    planned.names = {{"eng", "Factory"}};
    factory.addRoute(planned);
    ASSERT_TRUE(OrvoTest::writeFile(folder.filePath(QStringLiteral("KOSMIR.bin")), QByteArray(4096, 'i')));
    ASSERT_TRUE(factory.writeImageFile(folder.filePath(QStringLiteral("KOSMIRExData.bin"))));
    struct Case
    {
        const char *name;
        std::function<void(OrvoPSFDevice &)> action;
    };
    const std::vector<Case> cases = {
        {"format", [](OrvoPSFDevice &client) { client.formatDevice(); }},
        {"factory restore", [&](OrvoPSFDevice &client) { EXPECT_TRUE(client._restoreFactory(folder.path())); }},
    };
    const auto names = [](OrvoPSFDevice &client) {
        QVector<OrvoClientData> items;
        client.getRoutes(items);
        QStringList listed;
        for (const OrvoClientData &item : std::as_const(items))
            listed.append(item.name);
        return listed;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(m_image);
        auto client = makeClient(device);
        ASSERT_TRUE(client->initial());
        QStringList languages;
        client->getLanguageOnDevice(languages);
        ASSERT_EQ(names(*client).size(), 2);

        // The action erases the device under a client that has already read its routes and
        // languages; the checks then compare that client against one that has never seen the old
        // content.
        c.action(*client);

        auto fresh = makeClient(device);
        // The result is not checked, because after a format the device may hold nothing a client
        // can open; the comparison below is what matters.
        fresh->initial();
        QStringList freshLanguages;
        fresh->getLanguageOnDevice(freshLanguages);
        client->getLanguageOnDevice(languages);
        EXPECT_EQ(names(*client), names(*fresh));
        EXPECT_EQ(languages, freshLanguages);
        // The result of the save is ignored; the only thing tested is that no route from before
        // the erase comes back on the device.
        client->save();
        auto after = makeClient(device);
        after->initial();
        EXPECT_FALSE(names(*after).contains(QStringLiteral("Home")))
            << "a save after the erase writes none of the erased routes back";
    }
}

TEST_F(OrvoPSFDeviceTest, ProfileIsParsedOnceUntilSavedAndReadBackByAFreshClient)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    ASSERT_TRUE(client->initial());
    QMap<QString, QString> values;
    ASSERT_TRUE(client->flashImage()->readProfile(values));
    EXPECT_EQ(values.value(QStringLiteral("User Weight.Metric")), QStringLiteral("70.5"));

    // The image changes under the model; the kept values are answered until a save.
    PsfImage15Builder other = kavel40Image();
    other.setProfileEntries({ProfileFixtures::listEntry(9, 7, QByteArray::fromHex("00 00 A0 42"))});
    OrvoTest::OutputDir out;
    ASSERT_TRUE(other.writeImageFile(out.filePath(QStringLiteral("other.bin"))));
    // The file replaces the bytes under the model with a different stored weight, while the
    // already parsed profile stays cached.
    ASSERT_TRUE(client->flash().loadFromFile(out.filePath(QStringLiteral("other.bin"))));
    ASSERT_TRUE(client->flashImage()->readProfile(values));
    EXPECT_EQ(values.value(QStringLiteral("User Weight.Metric")), QStringLiteral("70.5")) << "parsed once";

    // Saving the profile replaces the cached values, so the read below shows 64 and not the value
    // from the replaced bytes.
    ASSERT_TRUE(client->saveProfile({{QStringLiteral("User Weight.Metric"), QStringLiteral("64")}}));

    ASSERT_TRUE(client->flashImage()->readProfile(values));
    EXPECT_EQ(values.value(QStringLiteral("User Weight.Metric")), QStringLiteral("64"));
    ASSERT_TRUE(client->save());
    auto fresh = makeClient(device);
    ASSERT_TRUE(fresh->initial());
    ASSERT_TRUE(fresh->flashImage()->readProfile(values));
    EXPECT_EQ(values.value(QStringLiteral("User Weight.Metric")), QStringLiteral("64"));
}

TEST_F(OrvoPSFDeviceTest, LanguageImageIsWrittenUntilItReadsBackEqualOrSavedToAFileInstead)
{
    const QString folder = OrvoLanguageImage::folder();
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(OrvoTest::writeFile(folder + QStringLiteral("/kosmir.bin"), QByteArray(1000, 'B')));
    ASSERT_TRUE(OrvoTest::writeFile(folder + QStringLiteral("/lang_eng_1.bin"), QByteArray("\1\2\3\4eng") + "text"));
    auto device = makeDevice(m_image);
    auto client = makeClient(device);

    QStringList codes;
    // The first command after arming is the read of the language area. The retry on the next line
    // shows a failed read is not remembered, and an area with no languages returns an empty list.
    device->failCommand(1);
    EXPECT_FALSE(client->getLanguageOnDevice(codes)) << "an unreadable area";
    EXPECT_TRUE(client->getLanguageOnDevice(codes)) << "read again after the failure";
    EXPECT_TRUE(codes.isEmpty());

    device->clearCommandLog();
    // A single read-back of the language area is corrupted at offset 100. Since one pass sends 497
    // writes and 497 read-backs, the doubled counts show the mismatch cost exactly one more full
    // pass.
    device->flipOnRead(kLanguage, 100);
    ASSERT_TRUE(client->setDefLanguage(QStringList{"eng"}, 0));
    EXPECT_EQ(commands(*device, kWrite, 12).size(), 2 * 497) << "the corrupted read-back is written again";
    EXPECT_EQ(commands(*device, kRead, 13).size(), 2 * 497);
    const QByteArray area = device->memory(kLanguage);
    // The area begins with the 1000 bytes of kosmir.bin followed by eight zero bytes.
    EXPECT_EQ(area.left(1008), QByteArray(1000, 'B') + QByteArray(8, '\0'));
    codes.clear();
    ASSERT_TRUE(client->getLanguageOnDevice(codes));
    EXPECT_EQ(codes, QStringList{"eng"});

    // With this setting the image goes to a file and no write is sent. It is set back to 0
    // straight after the call so that later code sees the default.
    OrvoEnv::instance()->setGroupValue(QStringLiteral("Kavel40"), QStringLiteral("savelangeageimage"),
                                       QStringLiteral("1"));
    device->clearCommandLog();
    EXPECT_TRUE(client->setDefLanguage(QStringList{"eng"}, 0));
    OrvoEnv::instance()->setGroupValue(QStringLiteral("Kavel40"), QStringLiteral("savelangeageimage"),
                                       QStringLiteral("0"));
    EXPECT_TRUE(commands(*device, kWrite, 12).isEmpty());
    // The file holds exactly the bytes the device area holds, so both routes build the same image.
    EXPECT_EQ(OrvoTest::readFile(OrvoEnv::instance()->tmpDir() + QStringLiteral("/Quilma.bin")), area);

    // An image longer than the language area is refused before any write, so the area keeps what
    // the earlier write left.
    ASSERT_TRUE(OrvoTest::writeFile(folder + QStringLiteral("/kosmir.bin"), QByteArray(0xF8800, 'B')));
    EXPECT_FALSE(client->setDefLanguage(QStringList{"eng"}, 0)) << "an image longer than the area";
    EXPECT_EQ(device->memory(kLanguage), area);
    QDir(folder).removeRecursively();
}
