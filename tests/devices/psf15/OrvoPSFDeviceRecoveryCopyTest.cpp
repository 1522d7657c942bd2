#include "Kavel40Emulator.h"
#include "Kavel40SampleRide.h"
#include "OrvoFlashRecoveryRows.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"
#include "ProfileFixtures.h"
#include "PsfImage15Builder.h"

#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/psf15/OrvoPSFFlashImage.h"
#include "env/OrvoEnv.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

using namespace Kavel40;

namespace {

const OrvoEmulatedIdentity kIdentity{"TARVEX", "KOSMIR", "0207", "1.00", QByteArray(), "1105D3E40000C0DE"};
const QMap<QString, QString> kHeavier = {{QStringLiteral("User Weight.Metric"), QStringLiteral("83")}};
const QString kFamily = QStringLiteral("kavel40");

using namespace OrvoTest::RecoveryRows;

// Two planned routes, the sample ride and its workouts, and the rides named; the profile holds
// the weight 70.5.
QByteArray deviceImage(const QVector<const char *> &rides = {"Morning"})
{
    PsfImage15Builder builder;
    const PsfImage15Builder::Segment segment = Kavel40SampleRide::segment();
    for (const char *name : {"Home", "Lake"}) {
        PsfImage15Builder::Route planned;
        planned.names = {{"eng", name}};
        planned.segments = {segment};
        builder.addRoute(planned);
    }
    int first = -1;
    for (const char *ride : rides) {
        const int index = Kavel40SampleRide::addRide(builder, segment, {{"eng", ride}});
        first = first < 0 ? index : first;
    }
    Kavel40SampleRide::addWorkouts(builder, first);
    builder.setProfileEntries({ProfileFixtures::listEntry(9, 7, QByteArray::fromHex("00 00 8D 42"))});
    return builder.build().bytes;
}

// A client over a service that asked the device's INQUIRY, so that it knows the firmware text.
std::unique_ptr<OrvoPSFDevice> probedClient(const std::shared_ptr<OrvoEmulatedFlashDevice> &device)
{
    auto client = std::make_unique<OrvoPSFDevice>();
    const OrvoDeviceInfo row{QStringLiteral("1105"), QStringLiteral("Kavel40"), QStringLiteral("KOSMIR"), {}};
    client->setDeviceService(OrvoLinuxSCSIService::probe(OrvoEmulatedScsiHandle::open(device), {row}));
    return client;
}

class OrvoPSFDeviceRecoveryCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        auto reference = makeDevice(m_image);
        auto client = probedClient(reference);
        ASSERT_TRUE(client->initial());
        ASSERT_TRUE(client->saveProfile(kHeavier));
        reference->clearCommandLog();
        ASSERT_TRUE(client->save());
        m_newImage = reference->memory(kFlash);
        m_at = saveCommands(reference->commandLog());
        ASSERT_GT(m_at.erase, 0);
        ASSERT_GT(m_at.writes.size(), 4);
        ASSERT_FALSE(m_at.partWrites.isEmpty());
        ASSERT_GT(m_at.lastProgramming, m_at.erase);
    }
    void TearDown() override { OrvoDeviceWaits::install(nullptr); }

    // Starts a save of a heavier profile whose command k (none when k is 0) meets the fault;
    // answers what the save answered.
    bool cutSave(const std::shared_ptr<OrvoEmulatedFlashDevice> &device, int k,
                 const std::function<void(OrvoEmulatedFlashDevice &, int)> &fault)
    {
        auto client = probedClient(device);
        if (!client->initial() || !client->saveProfile(kHeavier))
            return true;
        if (k > 0)
            fault(*device, k);
        return client->save();
    }

    QStringList keptCopies() const { return OrvoTest::RecoveryRows::keptCopies(kFamily); }

    static QString pendingCopy() { return OrvoTest::RecoveryRows::pendingCopy(kFamily, kIdentity.deviceId); }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoVirtualDeviceWaits m_waits{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
    QByteArray m_image = deviceImage();
    // The flash after the save of the heavier profile.
    QByteArray m_newImage;
    SaveCommands m_at;
};

struct RecoveryCase
{
    const char *name;
    At at;
    Arm fault;
    // What the save answers, and whether its copy waits for the next plug.
    bool saved;
    bool pending;
    // What happens before the device is plugged in again; answers what the flash must hold
    // after the plug.
    std::function<QByteArray(const std::shared_ptr<OrvoEmulatedFlashDevice> &, OrvoEmulatedIdentity &)> between;
    Copy copy;
    const char *logged;
};

} // namespace

// Each row cuts a save off (or lets it end), changes the device or the copy the way the user's
// world can, and plugs the device in again: the copy is written back only over what the cut
// save left, and is otherwise kept aside with the device opened as it is. A fault whose device
// stays on the bus is looked at by the save itself.
TEST_F(OrvoPSFDeviceRecoveryCopyTest, ACopyIsWrittenBackOnlyOverWhatItsSaveLeft)
{
    using Device = std::shared_ptr<OrvoEmulatedFlashDevice>;
    const QByteArray withEveningRide = deviceImage({"Morning", "Evening"});
    const QByteArray otherContent = deviceImage({"Other"});
    const auto former = [&](const Device &, OrvoEmulatedIdentity &) { return m_image; };
    const Arm unplug = failing(Fault::Disconnect);
    const std::vector<RecoveryCase> cases = {
        {"the erase refused, then the device records a ride", At::Erase, failing(Fault::CheckCondition), false, false,
         [&](const Device &device, OrvoEmulatedIdentity &) {
             device->loadMemory(kFlash, withEveningRide);
             return withEveningRide;
         },
         Copy::Gone, nullptr},
        {"the erase carried out, its answer timed out", At::Erase, failing(Fault::TimeoutAfterDone), false, false,
         former, Copy::Gone, nullptr},
        {"the erase carried out, then unplugged", At::Erase, failing(Fault::DisconnectAfterDone), false, true, former,
         Copy::Gone, "written back"},
        {"a write refused", At::MiddleWrite, failing(Fault::CheckCondition), false, false, former, Copy::Gone, nullptr},
        {"unplugged after the erase", At::MiddleWrite, unplug, false, true, former, Copy::Gone, "written back"},
        {"unplugged inside a block", At::InsideBlock, cutInsideBlock(1000), false, true, former, Copy::Gone,
         "written back"},
        {"unplugged after the first byte of a block", At::InsideBlock, cutInsideBlock(1), false, true, former,
         Copy::Gone, "written back"},
        {"unplugged after the erase, then a device of the same id with other content", At::MiddleWrite, unplug, false,
         true,
         [&](const Device &device, OrvoEmulatedIdentity &) {
             device->loadMemory(kFlash, otherContent);
             return otherContent;
         },
         Copy::KeptAside, "kept in"},
        {"unplugged inside a block, then a ride recorded into the erased flash", At::InsideBlock, cutInsideBlock(1000),
         false, true,
         [&](const Device &device, OrvoEmulatedIdentity &) { return recordIntoTheLastByte(device, kFlash); },
         Copy::KeptAside, "kept in"},
        {"a cut copy", At::MiddleWrite, unplug, false, true,
         [&](const Device &device, OrvoEmulatedIdentity &) { return cutTheCopy(device, kFlash, pendingCopy()); },
         Copy::KeptAside, "kept in"},
        {"a damaged copy", At::MiddleWrite, unplug, false, true,
         [&](const Device &device, OrvoEmulatedIdentity &) { return damageTheCopy(device, kFlash, pendingCopy()); },
         Copy::KeptAside, "kept in"},
        {"a copy made under other firmware", At::MiddleWrite, unplug, false, true,
         [&](const Device &device, OrvoEmulatedIdentity &identity) {
             identity.version = "0301";
             return device->memory(kFlash);
         },
         Copy::KeptAside, "firmware"},
        {"the last write carried out, its answer timed out", At::LastWrite, failing(Fault::TimeoutAfterDone), true,
         false, [&](const Device &, OrvoEmulatedIdentity &) { return m_newImage; }, Copy::Gone, nullptr},
        {"the last write carried out, then unplugged", At::LastWrite, failing(Fault::DisconnectAfterDone), false, true,
         [&](const Device &, OrvoEmulatedIdentity &) { return m_newImage; }, Copy::Gone,
         "whole image of the last save"},
        {"no fault", At::Nowhere, unplug, true, false,
         [&](const Device &, OrvoEmulatedIdentity &) { return m_newImage; }, Copy::Gone, nullptr},
    };
    for (const RecoveryCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(m_image);
        const int k = commandAt(c.at, m_at);
        EXPECT_EQ(cutSave(device, k, c.fault), c.saved);
        EXPECT_EQ(QFile::exists(pendingCopy()), c.pending)
            << "the copy stays only while the device may hold neither image and cannot be asked";
        if (c.pending) {
            EXPECT_TRUE(OrvoTest::readFile(pendingCopy()).endsWith(m_image)) << "the copy ends with the former image";
        }
        device->unplug();
        OrvoEmulatedIdentity identity = kIdentity;
        const QByteArray expected = c.between(device, identity);
        const QByteArray copyAtPlug = OrvoTest::readFile(pendingCopy());
        device->plug(identity);

        OrvoMessageCapture capture;
        auto client = probedClient(device);
        EXPECT_TRUE(client->initial()) << "the device opens";
        EXPECT_TRUE(device->memory(kFlash) == expected) << "the flash holds what it should, byte for byte";
        EXPECT_FALSE(QFile::exists(pendingCopy()));
        EXPECT_EQ(keptCopies().size(), c.copy == Copy::KeptAside ? 1 : 0)
            << keptCopies().join(QLatin1Char(' ')).toStdString();
        if (c.copy == Copy::KeptAside) {
            EXPECT_TRUE(client->notice().contains(keptCopies().value(0)) && !keptCopies().isEmpty())
                << "the device's page names the copy kept aside: " << client->notice().toStdString();
            const QString kept = userFolderFile(keptCopies().value(0));
            EXPECT_TRUE(OrvoTest::readFile(kept) == copyAtPlug) << "the copy is set aside as it was";
        } else {
            EXPECT_TRUE(client->notice().isEmpty()) << client->notice().toStdString();
        }
        const auto logged = [&capture](const QString &text) { return loggedAsFault(capture, text); };
        QStringList texts;
        for (const OrvoMessageCapture::Message &message : capture.messages())
            texts << message.text;
        if (c.logged)
            EXPECT_TRUE(logged(QString::fromLatin1(c.logged))) << texts.join(QLatin1Char('\n')).toStdString();
        else
            EXPECT_FALSE(logged(QStringLiteral("recovery copy")) || logged(QStringLiteral("written back")));
        removeKeptCopies(kFamily);
    }
}

// A device whose id does not answer at the plug cannot be matched with a pending copy: it gets
// a few more tries, and while it stays silent the device is not opened, the flash is not
// touched and the copy waits, byte for byte, for a plug that can tell.
TEST_F(OrvoPSFDeviceRecoveryCopyTest, ADeviceWhoseIdDoesNotAnswerIsNotOpenedOverAPendingCopy)
{
    auto device = makeDevice(m_image);
    ASSERT_FALSE(cutSave(device, m_at.writes.at(m_at.writes.size() / 2), failing(Fault::Disconnect)));
    ASSERT_TRUE(QFile::exists(pendingCopy()));
    const QByteArray copy = OrvoTest::readFile(pendingCopy());
    const QByteArray cut = device->memory(kFlash);
    ASSERT_NE(cut, m_image);
    device->plug(kIdentity);

    {
        SCOPED_TRACE("the id never answers");
        silenceTheDeviceId(*device);
        OrvoMessageCapture capture;
        auto client = probedClient(device);
        EXPECT_FALSE(client->initial());
        EXPECT_EQ(device->memory(kFlash), cut) << "nothing is written";
        EXPECT_EQ(OrvoTest::readFile(pendingCopy()), copy);
        EXPECT_TRUE(client->notice().contains(QStringLiteral("not opened"))) << client->notice().toStdString();
        EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("id can not be read")));
        EXPECT_FALSE(client->save()) << "a save does not write over the copy";
        EXPECT_EQ(device->memory(kFlash), cut);
        EXPECT_EQ(OrvoTest::readFile(pendingCopy()), copy);
    }
    {
        SCOPED_TRACE("the id answers at its second try");
        answerTheDeviceId(*device);
        auto client = probedClient(device);
        device->failCommand(1);
        EXPECT_TRUE(client->initial());
        EXPECT_TRUE(device->memory(kFlash) == m_image) << "the former image is written back";
        EXPECT_FALSE(QFile::exists(pendingCopy()));
        EXPECT_TRUE(keptCopies().isEmpty());
    }
}

// A save whose last block went out and whose device then went silent may have left the new
// image whole: it answers false with its result unknown, and the next plug decides. A save
// that fails before its last block, or whose device can still be asked, has a known end. The
// blocks after the last that programs a bit hold nothing, so it counts as the last.
TEST_F(OrvoPSFDeviceRecoveryCopyTest, ASaveSilentAfterItsLastBlockIsUnknownUntilTheNextPlug)
{
    struct Case
    {
        const char *name;
        At at;
        Fault fault;
        bool saved;
        bool unknown;
        // What the flash holds after the next plug.
        bool newImage;
    };
    const std::vector<Case> cases = {
        {"the last write carried out, then unplugged", At::LastWrite, Fault::DisconnectAfterDone, false, true, true},
        {"unplugged during the last write", At::LastWrite, Fault::Disconnect, false, true, false},
        {"the last write refused", At::LastWrite, Fault::CheckCondition, false, false, false},
        {"unplugged in the middle", At::MiddleWrite, Fault::Disconnect, false, false, false},
        {"the erase carried out, then unplugged", At::Erase, Fault::DisconnectAfterDone, false, false, false},
        {"no fault", At::Nowhere, Fault::Disconnect, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(m_image);
        auto client = probedClient(device);
        ASSERT_TRUE(client->initial());
        ASSERT_TRUE(client->saveProfile(kHeavier));
        const int k = c.at == At::LastWrite ? m_at.lastProgramming : commandAt(c.at, m_at);
        if (k > 0)
            device->failCommand(k, c.fault);
        client->setResultUnknown(!c.unknown);
        EXPECT_EQ(client->save(), c.saved);
        EXPECT_EQ(client->resultUnknown(), c.unknown);
        client.reset();
        device->unplug();
        device->plug(kIdentity);
        auto plugged = probedClient(device);
        EXPECT_TRUE(plugged->initial());
        EXPECT_TRUE(device->memory(kFlash) == (c.newImage ? m_newImage : m_image));
        EXPECT_FALSE(QFile::exists(pendingCopy()));
    }
}

// A save that failed leaves nothing of its changes in the program: what the client shows and
// saves next comes from the device.
TEST_F(OrvoPSFDeviceRecoveryCopyTest, AFailedSaveLeavesTheClientWithWhatTheDeviceHolds)
{
    const auto weightOf = [](OrvoPSFDevice &client) {
        QMap<QString, QString> values;
        EXPECT_NE(client.flashImage(), nullptr);
        if (client.flashImage()) {
            EXPECT_TRUE(client.flashImage()->readProfile(values));
        }
        return values.value(kHeavier.firstKey());
    };
    auto device = makeDevice(m_image);
    auto client = probedClient(device);
    ASSERT_TRUE(client->initial());
    const QString held = weightOf(*client);
    ASSERT_TRUE(client->saveProfile(kHeavier));
    ASSERT_NE(weightOf(*client), held);
    device->failCommand(m_at.erase);
    ASSERT_FALSE(client->save());
    ASSERT_EQ(device->memory(kFlash), m_image);
    EXPECT_EQ(weightOf(*client), held) << "the weight the device holds";
    EXPECT_TRUE(client->save());
    auto fresh = probedClient(device);
    ASSERT_TRUE(fresh->initial());
    EXPECT_EQ(weightOf(*fresh), held) << "the unsaved weight did not reach the device";
}

// Ids that differ only in punctuation or case name copies of their own.
TEST_F(OrvoPSFDeviceRecoveryCopyTest, IdsThatDifferInAnyCharacterKeepTheirOwnCopies)
{
    const QStringList ids = {QStringLiteral("AB-12"), QStringLiteral("AB_12"), QStringLiteral("AB 12"),
                             QStringLiteral("ab-12"), QStringLiteral("AB/12")};
    QSet<QString> paths;
    for (const QString &id : ids) {
        const QString path = OrvoFlashRecoveryCopy(QStringLiteral("kavel40"), id).path();
        EXPECT_TRUE(path.startsWith(OrvoEnv::instance()->userFolder() + QLatin1Char('/'))) << path.toStdString();
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), ids.size());
}
