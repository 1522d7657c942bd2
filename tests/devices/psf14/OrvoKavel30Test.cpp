/*
 * Tests the Kavel35 client and the OrvoKavel30 helpers against an emulated flash device. The first
 * tests cover pure helpers: reader type, sex, age, and the header journal's current record and
 * seal. The fixture tests build a flash image from the sample content and a user record, wrap it
 * in a device, and let a client read it. Most write tests then call _finalize and compare the
 * device's memory and command log with what they expect. The fixture installs virtual waits, so
 * sleeps are counted rather than spent, and resets the process-wide specifyextflash setting after
 * every test.
 */
#include "FixtureBytes.h"
#include "Kavel35Emulator.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"
#include "ProfileFixtures.h"

#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/psf14/OrvoFlashHeaderRecord.h"
#include "env/OrvoEnv.h"
#include "profile/OrvoProfileData.h"
#include "profile/OrvoProfileKeys.h"
#include "psf14/OrvoPSFRouteFrame.h"

#include <gtest/gtest.h>

using namespace Kavel35;

namespace {

// The user record built into every image. The read-data test expects weight 70.5, height 175,
// maximum heart rate 180, sex 1 and age 40 back from it. The profile-write test expects its
// untouched values to survive.
const ProfileFixtures::UserRecord kUser{1, 40, 0, 175, 69, 70.5f, 155, 180};

// Builds a fresh whole image on each call, so a test may patch its copy without touching any
// other.
QByteArray kavel35Image()
{
    return PsfImage14Builder::flashImage(PsfImage14Builder::Model::Kavel35, PsfImage14Builder::sampleContent(), kUser);
}

class OrvoKavel30Test : public ::testing::Test
{
protected:
    void SetUp() override { OrvoDeviceWaits::install(&m_waits); }
    void TearDown() override
    {
        // Uninstalls the virtual waits before m_waits is destroyed, so nothing is left pointing at
        // the member.
        OrvoDeviceWaits::install(nullptr);
        // The setting lives in a process-wide environment and two tests set it to 1. Putting it
        // back to 0 keeps later tests from running with a specified external flash.
        OrvoEnv::instance()->setGroupValue(QStringLiteral("Kavel35"), QStringLiteral("specifyextflash"),
                                           QStringLiteral("0"));
    }

    // The waits start from a fixed clock, so time-dependent behaviour is repeatable.
    // sleptMilliseconds reports the virtual sleep that the profile-write test measures.
    OrvoVirtualDeviceWaits m_waits{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
    // Built when each fixture is constructed; tests patch copies of it and compare the device
    // against it after writes.
    QByteArray m_image = kavel35Image();
    // Each test process has its own temporary folder: parallel runs must not empty each other's.
    const OrvoTest::UserFolderScope m_userFolder;
};

// Bytes where two flashes differ, as [first, last] ranges.
QVector<std::pair<qsizetype, qsizetype>> differences(const QByteArray &a, const QByteArray &b)
{
    QVector<std::pair<qsizetype, qsizetype>> ranges;
    // Compares only the common length: bytes past the end of the shorter array are never reported.
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] == b[i])
            continue;
        // A differing byte right after the last range extends it; otherwise it opens a new range.
        // For "abcd" against "xbyz" this gives {0,0} and {2,3}.
        if (!ranges.isEmpty() && ranges.last().second == i - 1)
            ranges.last().second = i;
        else
            ranges.append({i, i});
    }
    return ranges;
}

// Computes the checksum expected at offset 208 of a sealed record, independently of the code under
// test. It sums the bytes from 66 to 207, keeps only the low 16 bits of the sum, and moves them
// into the upper half of the 32-bit word. A sum of 0x12345 gives 0x2345 * 65536 = 0x23450000.
quint32 ownChecksum(const QByteArray &record)
{
    quint32 sum = 0;
    for (qsizetype i = 66; i < 208; ++i)
        sum += quint8(record[i]);
    return (sum % 65536) * 65536;
}

} // namespace

TEST(OrvoKavel30Values, ProfileReaderSexAndAge)
{
    struct ReaderCase
    {
        const char *name;
        QString model;
        QByteArray head;
        int type;
    };
    // A Kavel35 gets 1 whatever its head holds. Kavel20 heads that differ only in their fifth byte
    // give 3 for 00 and 02 and 1 for 03. An erased head, or one shorter than five bytes, falls
    // back to 1, and a Pulmor30 gets 2.
    const std::vector<ReaderCase> readers = {
        {"a Kavel35, whatever its sector", QStringLiteral("Kavel35"), QByteArray::fromHex("0000010002"), 1},
        {"format 1.0.2", QStringLiteral("Kavel20"), QByteArray::fromHex("0000010002"), 3},
        {"format 1.0.0", QStringLiteral("Kavel20"), QByteArray::fromHex("0000010000"), 3},
        {"format 1.0.3", QStringLiteral("Kavel20"), QByteArray::fromHex("0000010003"), 1},
        {"an erased sector", QStringLiteral("Pulmor35"), QByteArray::fromHex("FFFFFFFFFF"), 1},
        {"a sector too short to tell", QStringLiteral("Kavel20"), QByteArray::fromHex("000001"), 1},
        {"a Pulmor30", QStringLiteral("Pulmor30"), QByteArray::fromHex("0000010002"), 2},
    };
    for (const ReaderCase &c : readers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrvoKavel30::profileReaderType(c.model, c.head), c.type);
    }

    // Only "1" and "Male" count as 1; every other text listed gives 0.
    const std::vector<std::pair<QString, int>> sexes = {{"Female", 0}, {"1", 1}, {"Male", 1},
                                                        {"abc", 0},    {"0", 0}, {"", 0}};
    for (const auto &[text, sex] : sexes)
        EXPECT_EQ(OrvoKavel30::userSex(text), sex) << text.toStdString();

    struct AgeCase
    {
        const char *name;
        QString birthday;
        QDate today;
        int age;
    };
    // Age counts whole years from a year/month/day birthday. A 29 February birthday is reached on
    // 1 March in a common year, not on 28 February. Text in another format yields 0.
    const std::vector<AgeCase> ages = {
        {"on the birthday", "1984/05/01", QDate(2024, 5, 1), 40},
        {"the day before", "1984/05/01", QDate(2024, 4, 30), 39},
        {"at the year's end", "1984/05/01", QDate(2024, 12, 31), 40},
        {"born on 29 February, on 28 February", "1988/02/29", QDate(2023, 2, 28), 34},
        {"born on 29 February, on 1 March", "1988/02/29", QDate(2023, 3, 1), 35},
        {"no date", "01.05.1984", QDate(2024, 5, 1), 0},
    };
    for (const AgeCase &c : ages) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrvoKavel30::userAge(c.birthday, c.today), c.age);
    }
}

TEST(OrvoFlashHeaderRecordTest, TheCurrentRecordOfTheJournal)
{
    // A journal step is 256 bytes, and a step filled with 0xFF is free.
    auto step = [](char fill) { return QByteArray(256, fill); };
    const QByteArray free = step('\xFF');
    struct Case
    {
        const char *name;
        QByteArray area;
        QByteArray record;
    };
    // current returns the first 212 bytes of the step before the first free step, ignoring the
    // steps after it. If the first step is free, it takes the last step instead. With no free
    // step, or no whole step, it returns 212 zero bytes. In the first case step 3 is free, so step
    // 2 is current.
    const std::vector<Case> cases = {
        {"the step before the first free one", step('\1') + step('\2') + free + step('\4'), QByteArray(212, '\2')},
        {"the last step when the first is free", free + step('\2') + step('\3'), QByteArray(212, '\3')},
        {"no free step", step('\1') + step('\2'), QByteArray(212, '\0')},
        {"an area without a whole step", QByteArray(100, '\xFF'), QByteArray(212, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrvoFlashHeaderRecord::current(c.area, 212), c.record);
    }
}

TEST(OrvoFlashHeaderRecordTest, SealAddsTheFreeCountsAndTheChecksum)
{
    // Sealing an all-zero record shows what seal writes on its own: the marker 0xAA55 at 0, 0xFF
    // over 2 to 65, and a zero checksum at 208. The word at 204 stays 0.
    QByteArray zero(212, '\0');
    ASSERT_TRUE(OrvoFlashHeaderRecord::seal(zero));
    EXPECT_EQ(FixtureBytes::getU16Le(zero, 0), 0xAA55);
    EXPECT_EQ(zero.mid(2, 64), QByteArray(64, '\xFF'));
    EXPECT_EQ(FixtureBytes::getU32Le(zero, 204), 0u);
    EXPECT_EQ(FixtureBytes::getU32Le(zero, 208), 0u) << "nothing but zeros from 66 to 207";

    const PsfImage14Builder::Layout layout = PsfImage14Builder::layout(PsfImage14Builder::Model::Kavel35);
    const QByteArray stored = PsfImage14Builder::headerRecord(layout, PsfImage14Builder::sampleContent());
    // Clearing the words at 204 and 208 of the builder's record and sealing it again must give the
    // builder's record back. This shows seal derives both words from the rest of the record.
    QByteArray record = stored;
    FixtureBytes::putU32Le(record, 204, 0);
    FixtureBytes::putU32Le(record, 208, 0);
    ASSERT_TRUE(OrvoFlashHeaderRecord::seal(record));
    EXPECT_EQ(record, stored);

    // A record shorter than 212 bytes is refused and left as it was.
    QByteArray shortRecord(211, '\0');
    EXPECT_FALSE(OrvoFlashHeaderRecord::seal(shortRecord));
    EXPECT_EQ(shortRecord, QByteArray(211, '\0'));
}

TEST_F(OrvoKavel30Test, InitialReadsOnlyTheProfileSector)
{
    // initial must issue exactly one device command, the read of the profile sector. With the
    // device set to fail its first command, the same call must report failure.
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    ASSERT_TRUE(client->initial());
    EXPECT_EQ(cdbs(*device), QStringList({"28 00 00 00 00 f8 10 00 08 00"}));
    device->failCommand(1);
    EXPECT_FALSE(client->initial());
}

TEST_F(OrvoKavel30Test, ReadDataBuildsTheContainerWithTheProfilesUserValues)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    // _readData reads the whole flash and parses it into a container. The container's user values
    // come from the profile sector.
    ASSERT_TRUE(client->_readData());
    OrvoPSF *container = client->container();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->routeFrame()->routes().size(), PsfImage14Builder::sampleContent().routes.size());
    EXPECT_FLOAT_EQ(container->userWeight(), 70.5f);
    EXPECT_FLOAT_EQ(container->userHeight(), 175.0f);
    EXPECT_EQ(container->userMaxHeartRate(), 180);
    EXPECT_EQ(container->userGender(), 1);
    EXPECT_EQ(container->userAge(), 40);
    // The header record the client keeps is the 212 bytes at 256, journal step 1, where the
    // builder puts the current record.
    EXPECT_EQ(client->headerRecord(), m_image.mid(256, 212)) << "the journal's current record";
    EXPECT_EQ(client->flashImage(), m_image);
    // The whole image is also saved as flash.tmp in the environment's temporary folder.
    EXPECT_EQ(OrvoTest::readFile(OrvoEnv::instance()->tmpDir() + QStringLiteral("/flash.tmp")), m_image);
}

TEST_F(OrvoKavel30Test, TheFirstUsePageAndTheIntegrityTestKeepTheContainerAway)
{
    struct Case
    {
        const char *name;
        QString model;
        QByteArray version;
        quint8 firstUsePage;
        bool parsed;
    };
    // The release and the byte at 0xF84AA decide together. A zero there makes a Kavel20 of release
    // 8 and a Pulmor35 of release 3 refuse to parse, while a Kavel20 of release 7 and a late
    // Kavel35 parse anyway.
    const std::vector<Case> cases = {
        {"a Kavel20 of release 7", QStringLiteral("Kavel20"), "V007", 0, true},
        {"a Kavel20 of release 8 on its first-use page", QStringLiteral("Kavel20"), "V008", 0, false},
        {"a Kavel20 of release 8 set up", QStringLiteral("Kavel20"), "V008", 1, true},
        {"a Pulmor35 of release 3 on its first-use page", QStringLiteral("Pulmor35"), "V003", 0, false},
        {"a Kavel35 of a late release", QStringLiteral("Kavel35"), "V099", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray image = m_image;
        FixtureBytes::putU8(image, 0xF84AA, c.firstUsePage);
        auto client = makeClient(makeDevice(image, c.version), c.model);
        OrvoMessageCapture capture;
        EXPECT_EQ(client->_readData(), c.parsed);
        // Each refusal logs exactly one warning containing " in first use page"; a successful
        // parse logs none.
        EXPECT_EQ(capture.count(QtWarningMsg, QStringLiteral(" in first use page")), c.parsed ? 0 : 1);
    }

    struct IntegrityCase
    {
        const char *name;
        QByteArray first;
        QByteArray at0x5000;
        bool passes;
    };
    // The integrity test looks at the first four bytes and at the four at 0x5000. A start holding
    // the language image's marker fails, and an erased start passes only when 0x5000 holds a
    // record. A header record at the start passes, and the marker's bytes in reverse order are not
    // taken for the marker.
    const std::vector<IntegrityCase> integrity = {
        {"a language image", QByteArray::fromHex("C3B2A077"), QByteArray::fromHex("00000000"), false},
        {"an erased start and an erased 0x5000", QByteArray::fromHex("FFFFFFFF"), QByteArray::fromHex("FFFFFFFF"),
         false},
        {"an erased start and a record at 0x5000", QByteArray::fromHex("FFFFFFFF"), QByteArray::fromHex("55AA0000"),
         true},
        {"a header record", QByteArray::fromHex("55AAFFFF"), QByteArray::fromHex("FFFFFFFF"), true},
        {"the language magic read the other way", QByteArray::fromHex("77A0B2C3"), QByteArray::fromHex("FFFFFFFF"),
         true},
    };
    for (const IntegrityCase &c : integrity) {
        SCOPED_TRACE(c.name);
        QByteArray image = m_image;
        FixtureBytes::putBytes(image, 0, c.first);
        FixtureBytes::putBytes(image, 0x5000, c.at0x5000);
        auto client = makeClient(makeDevice(image));
        // The flash is read whole, 0x100000 bytes, even when the integrity test then refuses it;
        // only the container depends on the result.
        EXPECT_EQ(client->flashImage().size(), 0x100000);
        EXPECT_EQ(client->checkIntegrity(), c.passes);
        EXPECT_EQ(client->container() != nullptr, c.passes);
    }
}

TEST_F(OrvoKavel30Test, IdentityAndStorage)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    QString text;
    EXPECT_TRUE(client->getTotal(text));
    EXPECT_EQ(text, QStringLiteral("V100"));
    EXPECT_TRUE(client->getName(text));
    EXPECT_EQ(text, QStringLiteral("Kavel35"));
    // getAP reports failure on this device and empties the text it was given.
    EXPECT_FALSE(client->getAP(text));
    EXPECT_EQ(text, QString());
    EXPECT_TRUE(client->getUUID(text));
    EXPECT_EQ(text, QStringLiteral("1003A1B2C3D4E5F6"));

    // This client is made before the setting changes, yet its getUUID gives the short form, so the
    // setting is read when the call is made.
    auto specified = makeClient(device);
    OrvoEnv::instance()->setGroupValue(QStringLiteral("Kavel35"), QStringLiteral("specifyextflash"),
                                       QStringLiteral("1"));
    EXPECT_TRUE(specified->getUUID(text));
    EXPECT_EQ(text, QStringLiteral("1003"));

    qint64 total = 0;
    qint64 free = 0;
    device->clearCommandLog();
    ASSERT_TRUE(client->getInternalStorage(total, free));
    // The total is a fixed size for the model. The free count comes from offset 204 of the current
    // record, read from the header area alone without parsing the image.
    EXPECT_EQ(total, 974712);
    EXPECT_EQ(free, qint64(FixtureBytes::getU32Le(m_image, 256 + 204)));
    EXPECT_EQ(commands(*device, kRead, 16).size(), 6) << "the header area, blocks 0 to 5";
    EXPECT_EQ(client->headerRecord(), QByteArray(212, '\0')) << "the worker's record is left alone";

    // An erased flash is empty: its erased counts give all the room there is, and no more.
    auto erased = makeClient(makeDevice(QByteArray()));
    ASSERT_TRUE(erased->getInternalStorage(total, free));
    EXPECT_EQ(free, total);
}

TEST_F(OrvoKavel30Test, AnEditedProfileOutlivesAReadUntilItIsWritten)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    // saveProfile marks the profile as changed. Neither a later loadProfile nor _readData replaces
    // the edit with the device's values: both see weight 64 until the write-back.
    ASSERT_TRUE(client->loadProfile());
    QMap<QString, QString> values = client->profile()->values();
    values[OrvoProfileKeys::kWeightMetric] = QStringLiteral("64");
    ASSERT_TRUE(client->saveProfile(values));
    EXPECT_TRUE(client->isProfileChanged());
    ASSERT_TRUE(client->loadProfile());
    EXPECT_EQ(client->profile()->value(OrvoProfileKeys::kWeightMetric), QStringLiteral("64"));
    ASSERT_TRUE(client->_readData());
    EXPECT_FLOAT_EQ(client->container()->userWeight(), 64.0f);
}

TEST_F(OrvoKavel30Test, FinalizeWithoutAChangeSendsNothing)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    // Reading flashImage loads the image first, so the empty command log afterwards belongs to
    // _finalize alone.
    ASSERT_FALSE(client->flashImage().isEmpty());
    device->clearCommandLog();
    EXPECT_TRUE(client->_finalize());
    EXPECT_TRUE(device->commandLog().isEmpty());
}

// The values not named keep what the device holds.
TEST_F(OrvoKavel30Test, AProfileChangeRewritesOnlyTheProfileSector)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    ASSERT_TRUE(client->saveProfile({{QString(OrvoProfileKeys::kWeightMetric), QStringLiteral("64")}}));
    device->clearCommandLog();
    // Sleep is measured as a difference, so waits spent before this point do not count.
    const qint64 slept = m_waits.sleptMilliseconds();

    ASSERT_TRUE(client->_finalize());
    const QByteArray after = device->memory(kFlash);
    // Every changed byte must fall within 0xF8000 to 0xF8FFF, the 4096 bytes of the profile sector
    // parsed below.
    const auto changed = differences(m_image, after);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_GE(changed.first().first, 0xF8000);
    EXPECT_LE(changed.last().second, 0xF8FFF);
    // Command kind 14 is counted as the erase and kind 15 as a block write: one erase, then 256
    // block writes.
    EXPECT_EQ(commands(*device, kWrite, 14).size(), 1);
    const auto writes = commands(*device, kWrite, 15);
    EXPECT_EQ(writes.size(), 256) << "block 0 is not written a second time";
    EXPECT_EQ(m_waits.sleptMilliseconds() - slept, 7000) << "the erase's 5 s and the read-back's 2 s";
    EXPECT_FALSE(client->isProfileChanged());

    // The sector is parsed back with the PsfObsolete reader. The maximum heart rate and height
    // from the user record must survive next to the new weight.
    OrvoProfileData written(after.mid(0xF8000, 4096), OrvoProfileData::PsfObsolete);
    ASSERT_TRUE(written.parse());
    EXPECT_EQ(written.value(OrvoProfileKeys::kWeightMetric), QStringLiteral("64"));
    EXPECT_EQ(written.value(OrvoProfileKeys::kMhr), QStringLiteral("180"));
    EXPECT_EQ(written.value(OrvoProfileKeys::kHeightMetric), QStringLiteral("175"));
}

TEST_F(OrvoKavel30Test, AContentChangeRebuildsTheImageAndSealsANewHeader)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    ASSERT_TRUE(client->_readData());
    // Removing a route and flagging the content as changed makes _finalize rebuild the whole image
    // from the container rather than patch the profile sector.
    ASSERT_TRUE(client->container()->removeRoutes({0}));
    client->setContentChanged();
    device->clearCommandLog();

    ASSERT_TRUE(client->_finalize());
    EXPECT_FALSE(client->isContentChanged());
    const QByteArray after = device->memory(kFlash);
    EXPECT_EQ(after, client->flashImage());
    // The new record sits at 0, sealed with the marker and the checksum ownChecksum computes; the
    // rest of the first 4096 bytes stays erased.
    const QByteArray record = after.left(212);
    EXPECT_EQ(FixtureBytes::getU16Le(record, 0), 0xAA55);
    EXPECT_EQ(FixtureBytes::getU32Le(record, 208), ownChecksum(record));
    EXPECT_EQ(after.mid(212, 4096 - 212), QByteArray(4096 - 212, '\xFF'));
    // The four bytes at 4096 must match a fixed expected value. Everything from 0xFA000 to the end
    // of the 0x100000-byte flash stays erased.
    EXPECT_EQ(after.mid(4096, 4), QByteArray::fromHex("11223344"));
    EXPECT_EQ(after.mid(0xFA000), QByteArray(0x6000, '\xFF'));
    const auto writes = commands(*device, kWrite, 15);
    // There are 257 block writes in all, and block 0, which carries the sealed record, is written
    // last.
    ASSERT_EQ(writes.size(), 257);
    EXPECT_EQ(blockOf(writes.last()), 0);

    // A fresh client on the same device sees one route fewer, so the rebuilt image parses.
    auto reread = makeClient(device);
    ASSERT_TRUE(reread->_readData());
    EXPECT_EQ(reread->container()->routeFrame()->routes().size(), PsfImage14Builder::sampleContent().routes.size() - 1);
}

// Ten attempts whose read-back never matches end the write-back: the former image goes back on
// the device, and the program lets its copy go, so that the next write does not carry the
// change that failed.
TEST_F(OrvoKavel30Test, AReadBackThatNeverMatchesEndsAfterTenErasesAndPutsTheFormerImageBack)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    ASSERT_TRUE(client->_readData());
    client->setContentChanged();
    client->setProfileChanged();
    device->clearCommandLog();
    // flipOnRead corrupts what is read back near 0x80000 for ten reads, so every verification
    // after an erase fails.
    device->flipOnRead(kFlash, 0x80000, 10);

    EXPECT_FALSE(client->_finalize());
    EXPECT_EQ(commands(*device, kWrite, 14).size(), 11) << "ten attempts and the write-back";
    EXPECT_TRUE(device->memory(kFlash) == m_image);
    EXPECT_FALSE(client->isContentChanged());
    EXPECT_FALSE(client->isProfileChanged());

    device->clearCommandLog();
    // With both flags cleared, a second _finalize erases nothing. The image the client now returns
    // matches the device.
    EXPECT_TRUE(client->_finalize());
    EXPECT_TRUE(commands(*device, kWrite, 14).isEmpty());
    EXPECT_TRUE(device->memory(kFlash) == client->flashImage());
}

// An image that could not be read, or a content change without a container to write it, must
// never reach the erase: what followed it would wipe the device.
TEST_F(OrvoKavel30Test, NothingIsErasedWithoutAWholeImageToWrite)
{
    struct Case
    {
        const char *name;
        QByteArray image;
        int failAt;
        bool content;
    };
    // The language image's marker over the first four bytes makes the integrity test refuse this
    // image, although it still reads whole.
    QByteArray unparsable = m_image;
    FixtureBytes::putBytes(unparsable, 0, QByteArray::fromHex("C3B2A077"));
    const std::vector<Case> cases = {
        {"an unreadable image and a profile change", m_image, 3, false},
        {"an unreadable image and a content change", m_image, 3, true},
        {"an image the integrity test refused and a content change", unparsable, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(c.image);
        auto client = makeClient(device);
        // A failing third command stops the image read, so saveProfile fails. With the refused
        // image the read succeeds, and saveProfile does too.
        if (c.failAt > 0)
            device->failCommand(c.failAt);
        QMap<QString, QString> values{{QString(OrvoProfileKeys::kWeightMetric), QStringLiteral("64")}};
        EXPECT_EQ(client->saveProfile(values), c.failAt == 0);
        if (c.content)
            client->setContentChanged();
        else
            client->setProfileChanged();
        device->clearCommandLog();
        // In every case _finalize must fail before any erase, leaving the device exactly as built.
        EXPECT_FALSE(client->_finalize());
        EXPECT_TRUE(commands(*device, kWrite, 14).isEmpty());
        EXPECT_EQ(device->memory(kFlash), c.image);
    }
}

TEST_F(OrvoKavel30Test, ASpecifiedExternalFlashIsNeverWritten)
{
    auto device = makeDevice(m_image);
    auto client = makeClient(device);
    ASSERT_FALSE(client->flashImage().isEmpty());
    // The profile is flagged as changed first, so the refusal comes from the setting and not from
    // a lack of changes.
    client->setProfileChanged();
    OrvoEnv::instance()->setGroupValue(QStringLiteral("Kavel35"), QStringLiteral("specifyextflash"),
                                       QStringLiteral("1"));
    device->clearCommandLog();
    EXPECT_FALSE(client->_finalize());
    EXPECT_TRUE(device->commandLog().isEmpty());
}

TEST_F(OrvoKavel30Test, TheFlashDumpIsTheWholeImage)
{
    auto client = makeClient(makeDevice(m_image));
    OrvoTest::OutputDir dir;
    QStringList files;
    // The dump writes one file named after the model, holding the whole image, and reports its
    // name in files.
    client->dumpFlashForLog(dir.path(), &files);
    EXPECT_EQ(files, QStringList({"Kavel35flash.dat"}));
    EXPECT_EQ(OrvoTest::readFile(dir.filePath(QStringLiteral("Kavel35flash.dat"))), m_image);
}
