#include "Kavel35Emulator.h"
#include "OrvoFlashRecoveryRows.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"
#include "ProfileFixtures.h"

#include "device/OrvoVirtualDeviceWaits.h"
#include "env/OrvoEnv.h"
#include "profile/OrvoProfileData.h"
#include "profile/OrvoProfileKeys.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace Kavel35;

// A PSF 1.4 write-back erases the whole flash before it writes the image again: the former
// image waits in the user folder until the device holds one image whole, and a device that
// comes back with what a cut write-back left gets it back.
namespace {

const ProfileFixtures::UserRecord kUser{1, 40, 0, 175, 69, 70.5f, 155, 180};
const QByteArray kDeviceId = "1003A1B2C3D4E5F6";
const QString kFamily = QStringLiteral("kavel30");

using Device = std::shared_ptr<OrvoEmulatedFlashDevice>;
using namespace OrvoTest::RecoveryRows;

bool weighs61(OrvoKavel30 &client)
{
    return client.saveProfile({{QString(OrvoProfileKeys::kWeightMetric), QStringLiteral("61")}}) && client._finalize();
}

bool deletesEverything(OrvoKavel30 &client)
{
    return client.deleteAll();
}

// What the device and the copy go through before the device is plugged in again: it may change
// the flash, the copy or the identity the device comes back with, and answers what the flash
// must hold after the plug, given the former image and the one the action writes.
using Between = std::function<QByteArray(const Device &, OrvoEmulatedIdentity &, const QByteArray &former,
                                         const QByteArray &newImage)>;

struct RecoveryCase
{
    const char *name;
    std::function<bool(OrvoKavel30 &)> action;
    At at;
    Arm fault;
    // What the action answers, and whether its copy waits for the next plug.
    bool done;
    bool pending;
    Between between;
    Copy copy;
    const char *logged;
};

class OrvoKavel30RecoveryCopyTest : public ::testing::Test
{
protected:
    void SetUp() override { OrvoDeviceWaits::install(&m_waits); }
    void TearDown() override { OrvoDeviceWaits::install(nullptr); }

    static QString pendingCopy() { return OrvoTest::RecoveryRows::pendingCopy(kFamily, kDeviceId); }

    static QStringList keptCopies() { return OrvoTest::RecoveryRows::keptCopies(kFamily); }

    static QString readDump() { return OrvoEnv::instance()->tmpDir() + QStringLiteral("/flash.tmp"); }

    // The flash after the action without a fault, and where its commands fall.
    static QByteArray cleanRun(const std::function<bool(OrvoKavel30 &)> &action, SaveCommands &at)
    {
        auto device = makeDevice(formerImage());
        auto client = makeClient(device);
        client->flashImage();
        device->clearCommandLog();
        EXPECT_TRUE(action(*client));
        at = saveCommands(device->commandLog());
        return device->memory(kFlash);
    }

    static QByteArray formerImage()
    {
        return PsfImage14Builder::flashImage(PsfImage14Builder::Model::Kavel35, PsfImage14Builder::sampleContent(),
                                             kUser);
    }

    OrvoVirtualDeviceWaits m_waits{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
    const OrvoTest::UserFolderScope m_userFolder;
};

} // namespace

// Each row cuts a write-back off (or lets it end), changes the device or the copy the way the
// user's world can, and plugs the device in again: the former image is written back only over
// what the cut write-back left, a device that holds either image whole keeps it, and anything
// else keeps its copy aside, named on the page. A fault whose device stays on the bus is met by
// the write-back's next attempt.
TEST_F(OrvoKavel30RecoveryCopyTest, ACopyIsWrittenBackOnlyOverWhatItsWriteLeft)
{
    const QByteArray other = PsfImage14Builder::flashImage(PsfImage14Builder::Model::Kavel35, {}, kUser);
    const Between formerBack = [](const Device &, OrvoEmulatedIdentity &, const QByteArray &former,
                                  const QByteArray &) { return former; };
    const Between newKept = [](const Device &, OrvoEmulatedIdentity &, const QByteArray &, const QByteArray &newImage) {
        return newImage;
    };
    const Between otherContent = [&other](const Device &device, OrvoEmulatedIdentity &, const QByteArray &,
                                          const QByteArray &) {
        device->loadMemory(kFlash, other);
        return other;
    };
    // The device records into the flash the cut write left, at its last byte.
    const Between rideRecorded = [](const Device &device, OrvoEmulatedIdentity &, const QByteArray &,
                                    const QByteArray &) { return recordIntoTheLastByte(device, kFlash); };
    const Between copyCut = [](const Device &device, OrvoEmulatedIdentity &, const QByteArray &, const QByteArray &) {
        return cutTheCopy(device, kFlash, pendingCopy());
    };
    const Between copyDamaged = [](const Device &device, OrvoEmulatedIdentity &, const QByteArray &,
                                   const QByteArray &) { return damageTheCopy(device, kFlash, pendingCopy()); };
    const Between otherFirmware = [](const Device &device, OrvoEmulatedIdentity &identity, const QByteArray &,
                                     const QByteArray &) {
        identity.version = "V200";
        return device->memory(kFlash);
    };
    const auto deletesFirstRide = [](OrvoKavel30 &client) { return client.deleteTracks({0}); };
    const std::vector<RecoveryCase> cases = {
        {"profile: the erase carried out, its answer timed out", weighs61, At::Erase, failing(Fault::TimeoutAfterDone),
         true, false, newKept, Copy::Gone, nullptr},
        {"profile: the erase carried out, then unplugged", weighs61, At::Erase, failing(Fault::DisconnectAfterDone),
         false, true, formerBack, Copy::Gone, "written back"},
        {"profile: unplugged in the middle of the image", weighs61, At::MiddleWrite, failing(Fault::Disconnect), false,
         true, formerBack, Copy::Gone, "written back"},
        {"profile: unplugged inside a block", weighs61, At::InsideBlock, cutInsideBlock(1000), false, true, formerBack,
         Copy::Gone, "written back"},
        {"profile: the last write carried out, its answer timed out", weighs61, At::LastWrite,
         failing(Fault::TimeoutAfterDone), true, false, newKept, Copy::Gone, nullptr},
        {"ride deletion: the erase carried out, then unplugged", deletesFirstRide, At::Erase,
         failing(Fault::DisconnectAfterDone), false, true, formerBack, Copy::Gone, "written back"},
        {"ride deletion: unplugged after the first byte of a block", deletesFirstRide, At::InsideBlock,
         cutInsideBlock(1), false, true, formerBack, Copy::Gone, "written back"},
        {"ride deletion: a write refused, the next attempt whole", deletesFirstRide, At::MiddleWrite,
         failing(Fault::CheckCondition), true, false, newKept, Copy::Gone, nullptr},
        {"delete all: the erase carried out, then unplugged", deletesEverything, At::Erase,
         failing(Fault::DisconnectAfterDone), false, true, formerBack, Copy::Gone, "written back"},
        {"delete all: unplugged inside a block", deletesEverything, At::InsideBlock, cutInsideBlock(3000), false, true,
         formerBack, Copy::Gone, "written back"},
        {"delete all: unplugged before the header record", deletesEverything, At::LastWrite, failing(Fault::Disconnect),
         false, true, formerBack, Copy::Gone, "written back"},
        {"delete all: the header record written, then unplugged", deletesEverything, At::LastWrite,
         failing(Fault::DisconnectAfterDone), false, true, newKept, Copy::Gone, "whole image of the last save"},
        {"delete all: unplugged, then other content", deletesEverything, At::MiddleWrite, failing(Fault::Disconnect),
         false, true, otherContent, Copy::KeptAside, "kept in"},
        {"delete all: unplugged inside a block, then a ride recorded into the erased flash", deletesEverything,
         At::InsideBlock, cutInsideBlock(1000), false, true, rideRecorded, Copy::KeptAside, "kept in"},
        {"delete all: a cut copy", deletesEverything, At::MiddleWrite, failing(Fault::Disconnect), false, true, copyCut,
         Copy::KeptAside, "kept in"},
        {"delete all: a damaged copy", deletesEverything, At::MiddleWrite, failing(Fault::Disconnect), false, true,
         copyDamaged, Copy::KeptAside, "kept in"},
        {"delete all: a copy made under other firmware", deletesEverything, At::MiddleWrite, failing(Fault::Disconnect),
         false, true, otherFirmware, Copy::KeptAside, "firmware"},
    };
    const QByteArray former = formerImage();
    for (const RecoveryCase &c : cases) {
        SCOPED_TRACE(c.name);
        SaveCommands at;
        const QByteArray newImage = cleanRun(c.action, at);
        ASSERT_GT(at.erase, 0);
        ASSERT_GT(at.writes.size(), 2);
        ASSERT_FALSE(at.partWrites.isEmpty());
        const int k = commandAt(c.at, at);

        auto device = makeDevice(former);
        auto client = makeClient(device);
        client->flashImage();
        device->clearCommandLog();
        c.fault(*device, k);
        EXPECT_EQ(c.action(*client), c.done);
        EXPECT_EQ(QFile::exists(pendingCopy()), c.pending);
        if (c.pending) {
            EXPECT_TRUE(OrvoTest::readFile(pendingCopy()).endsWith(former)) << "the copy ends with the former image";
        }
        client.reset();
        device->unplug();
        OrvoEmulatedIdentity identity = device->identity();
        const QByteArray expected = c.between(device, identity, former, newImage);
        const QByteArray copyAtPlug = OrvoTest::readFile(pendingCopy());
        device->plug(identity);

        OrvoMessageCapture capture;
        auto plugged = makeClient(device);
        EXPECT_TRUE(plugged->initial()) << "the device opens";
        EXPECT_TRUE(device->memory(kFlash) == expected) << "the flash holds what it should, byte for byte";
        EXPECT_FALSE(QFile::exists(pendingCopy()));
        EXPECT_EQ(keptCopies().size(), c.copy == Copy::KeptAside ? 1 : 0);
        if (c.copy == Copy::KeptAside) {
            const QString kept = userFolderFile(keptCopies().value(0));
            EXPECT_TRUE(OrvoTest::readFile(kept) == copyAtPlug) << "the copy is set aside as it was";
            EXPECT_TRUE(plugged->notice().contains(keptCopies().value(0))) << plugged->notice().toStdString();
        } else {
            EXPECT_TRUE(plugged->notice().isEmpty()) << plugged->notice().toStdString();
        }
        const auto logged = [&capture](const char *text) { return loggedAsFault(capture, QLatin1String(text)); };
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged));
        } else {
            EXPECT_FALSE(logged("recovery copy") || logged("written back"));
        }
        QFile::remove(pendingCopy());
        removeKeptCopies(kFamily);
    }
}

// A device whose id does not answer at the plug is not opened over a pending copy: the flash,
// the copy and the dump of the last read stay as they were, and the page says why. Once the id
// answers, the former image goes back.
TEST_F(OrvoKavel30RecoveryCopyTest, ADeviceWhoseIdDoesNotAnswerIsNotOpenedOverAPendingCopy)
{
    SaveCommands at;
    cleanRun(deletesEverything, at);
    const QByteArray former = formerImage();
    auto device = makeDevice(former);
    auto client = makeClient(device);
    client->flashImage();
    device->clearCommandLog();
    device->failCommand(at.writes.at(at.writes.size() / 2), Fault::Disconnect);
    ASSERT_FALSE(client->deleteAll());
    client.reset();
    ASSERT_TRUE(QFile::exists(pendingCopy()));
    const QByteArray copy = OrvoTest::readFile(pendingCopy());
    const QByteArray cut = device->memory(kFlash);
    ASSERT_TRUE(OrvoTest::readFile(readDump()) == former) << "the dump of the last read holds the former image";
    device->plug(device->identity());

    {
        SCOPED_TRACE("the id never answers");
        silenceTheDeviceId(*device);
        OrvoMessageCapture capture;
        auto plugged = makeClient(device);
        EXPECT_FALSE(plugged->initial());
        QVector<OrvoClientData> rides;
        plugged->getTracks(rides);
        EXPECT_TRUE(rides.isEmpty());
        EXPECT_FALSE(plugged->deleteAll()) << "nothing is written over the copy";
        EXPECT_TRUE(device->memory(kFlash) == cut);
        EXPECT_TRUE(OrvoTest::readFile(pendingCopy()) == copy);
        EXPECT_TRUE(OrvoTest::readFile(readDump()) == former) << "the dump is not read over";
        EXPECT_TRUE(plugged->notice().contains(QStringLiteral("not opened"))) << plugged->notice().toStdString();
        EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("id can not be read")));
    }
    {
        SCOPED_TRACE("the id answers at its second try");
        answerTheDeviceId(*device);
        auto plugged = makeClient(device);
        device->failCommand(1);
        EXPECT_TRUE(plugged->initial());
        EXPECT_TRUE(device->memory(kFlash) == former) << "the former image is written back";
        EXPECT_FALSE(QFile::exists(pendingCopy()));
        EXPECT_TRUE(keptCopies().isEmpty());
    }
}

// A write-back that failed leaves nothing of its changes in the program: the next read comes
// from the device, and a later write does not carry the change that failed.
TEST_F(OrvoKavel30RecoveryCopyTest, AFailedWriteLeavesTheClientWithWhatTheDeviceHolds)
{
    using Access = OrvoEmulatedArea::Access;
    auto device = makeDevice(formerImage());
    auto client = makeClient(device);
    ASSERT_TRUE(client->saveProfile({{QString(OrvoProfileKeys::kWeightMetric), QStringLiteral("61")}}));
    // Every erase is refused: no attempt gets through.
    device->addArea({kFlashEraseArea, Access::Write, QStringLiteral("absent"), 512, 0});
    EXPECT_FALSE(client->_finalize());
    device->addArea({kFlashEraseArea, Access::EraseAll, kFlash, 512, 0});
    EXPECT_TRUE(device->memory(kFlash) == formerImage());
    EXPECT_FALSE(QFile::exists(pendingCopy())) << "the flash held the former image: the copy went";
    ASSERT_TRUE(client->loadProfile());
    const QString held = client->profile()->value(OrvoProfileKeys::kWeightMetric);
    EXPECT_NE(held, QStringLiteral("61")) << "the weight the device holds";
    EXPECT_TRUE(client->_finalize()) << "nothing is left to write";
    auto fresh = makeClient(device);
    ASSERT_TRUE(fresh->loadProfile());
    EXPECT_EQ(fresh->profile()->value(OrvoProfileKeys::kWeightMetric), held);
}

// A write-back whose last block went out and whose device then went silent may have left the
// new image whole, whatever attempts followed on the missing device: it answers false with its
// result unknown, and the next plug decides. One that fails before its last block has a known
// end.
TEST_F(OrvoKavel30RecoveryCopyTest, AWriteSilentAfterItsLastBlockIsUnknownUntilTheNextPlug)
{
    struct Case
    {
        const char *name;
        std::function<bool(OrvoKavel30 &)> action;
        bool last;
        Fault fault;
        bool unknown;
        // What the flash holds after the next plug.
        bool newImage;
    };
    const std::vector<Case> cases = {
        {"profile: the last block written, then unplugged", weighs61, true, Fault::DisconnectAfterDone, true, true},
        {"profile: unplugged in the middle", weighs61, false, Fault::Disconnect, false, false},
        {"delete all: the header record written, then unplugged", deletesEverything, true, Fault::DisconnectAfterDone,
         true, true},
        {"delete all: unplugged during the header record", deletesEverything, true, Fault::Disconnect, true, false},
        {"delete all: unplugged in the middle", deletesEverything, false, Fault::Disconnect, false, false},
    };
    const QByteArray former = formerImage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SaveCommands at;
        const QByteArray newImage = cleanRun(c.action, at);
        auto device = makeDevice(former);
        auto client = makeClient(device);
        client->flashImage();
        device->clearCommandLog();
        device->failCommand(c.last ? at.writes.last() : at.writes.at(at.writes.size() / 2), c.fault);
        client->setResultUnknown(!c.unknown);
        EXPECT_FALSE(c.action(*client));
        EXPECT_EQ(client->resultUnknown(), c.unknown);
        client.reset();
        device->unplug();
        device->plug(device->identity());
        auto plugged = makeClient(device);
        EXPECT_TRUE(plugged->initial());
        EXPECT_TRUE(device->memory(kFlash) == (c.newImage ? newImage : former));
        EXPECT_FALSE(QFile::exists(pendingCopy()));
    }
}
