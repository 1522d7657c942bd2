/*
 * Tests the flash recovery, which checks the flash against a kept copy of the former image when a
 * device is next seen and decides whether to write the former image back, keep the flash, or set
 * the copy aside. MemoryFlash answers the recovery's id, size, read, erase, block-write and notice
 * calls from a byte array. The helpers build four-block images, flashes with only some blocks or
 * part of a block programmed, and a first-format copy by hand. Each row makes its own user folder,
 * so no copy from one row is listed in the next. Reports are static: they are drained with
 * takeReports() before a test looks at them.
 */
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoFlashRecovery.h"
#include "device/OrvoRecoverableFlash.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "env/OrvoEnv.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <initializer_list>

#include <vector>

// Copies that wait for their device, or were set aside, are named at every start with their
// device and path; other files of the folder are not.
TEST(OrvoFlashRecovery, TheStartLogNamesEveryCopyWithItsDevice)
{
    // The scope gives the test a user folder of its own, so the only copies in it are the ones
    // written below.
    const OrvoTest::UserFolderScope folder;
    struct Case
    {
        const char *file;
        const char *device;
        const char *state;
    };
    // The first name has no suffix and so waits for its device; the other two carry a kept suffix,
    // one with a trailing count, and must both be read as set aside. Each row's device column must
    // appear in the same message as its path.
    const std::vector<Case> cases = {
        {"kavel40-31313035443345343030303043304445.restore", "1105D3E40000C0DE", "is pending in"},
        {"kavel30-3130303341314232.restore.kept-20240501080000", "1003A1B2", "is kept aside in"},
        {"kavel30-3130303341314232.restore.kept-20240501080000-1", "1003A1B2", "is kept aside in"},
    };
    const QString user = OrvoEnv::instance()->userFolder() + QLatin1Char('/');
    for (const Case &c : cases)
        ASSERT_TRUE(OrvoTest::writeFile(user + QLatin1String(c.file), QByteArray("copy")));
    // Holds ".restore" in its name but is not a copy, so it must not be logged; the count check at
    // the end proves it.
    ASSERT_TRUE(OrvoTest::writeFile(user + QStringLiteral("notes.restore.txt"), QByteArray("other")));

    // The capture collects only messages logged while it lives, so it is made before logCopies
    // runs.
    OrvoMessageCapture capture;
    OrvoFlashRecovery::logCopies();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = user + QLatin1String(c.file);
        bool named = false;
        for (const OrvoMessageCapture::Message &message : capture.messages()) {
            // The path must be followed by a quote so that a name which is a prefix of a longer
            // one counts only for itself: the second row's name is a prefix of the third's.
            named = named ||
                    (message.text.contains(path + QLatin1Char('"')) && message.text.contains(QLatin1String(c.device)) &&
                     message.text.contains(QLatin1String(c.state)));
        }
        EXPECT_TRUE(named);
    }
    // Exactly one message per copy: none for the other file and none repeated.
    EXPECT_EQ(capture.messages().size(), qsizetype(cases.size()));
}

namespace {

// Every helper works in whole blocks of this size, so a block number n starts at byte n * kBlock.
constexpr qsizetype kBlock = OrvoFlashRecoveryCopy::kBlockSize;
const QString kId = QStringLiteral("DEV-1");
const QString kFirmware = QStringLiteral("V100");

// A flash in memory that answers what the recovery asks.
class MemoryFlash : public OrvoRecoverableFlash
{
public:
    // The flash contents; flashSize reports its size.
    QByteArray flash;
    // Number of id reads still to fail; each failing read uses one up, and the read after the last
    // one succeeds.
    int idFailures = 0;
    // The last text passed to showFlashNotice, or empty if none was shown.
    QString notice;
    // Returned by flashModel and expected back in the reports.
    QString model = QStringLiteral("Kavel35");

    bool readFlashOwnerId(QString &id) override
    {
        if (idFailures > 0) {
            --idFailures;
            return false;
        }
        id = kId;
        return true;
    }
    QString flashModel() override { return model; }
    QString flashFirmware() override { return kFirmware; }
    qsizetype flashSize() override { return flash.size(); }
    bool readWholeFlash(QByteArray &out) override
    {
        out = flash;
        return true;
    }
    bool eraseWholeFlash() override
    {
        // Erasing sets every byte to 0xFF, the value blocksOf gives to blocks it does not copy, so
        // an erased flash equals blocksOf with no blocks listed.
        flash.fill('\xFF');
        return true;
    }
    bool writeFlashBlock(qsizetype offset, const QByteArray &block) override
    {
        flash.replace(offset, block.size(), block);
        return true;
    }
    void showFlashNotice(const QString &text) override { notice = text; }
};

// Four blocks, each of its own pattern.
QByteArray image(char seed)
{
    QByteArray bytes(4 * kBlock, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + i % 7 + i / kBlock);
    return bytes;
}

// The listed blocks of from, the rest erased.
QByteArray blocksOf(const QByteArray &from, std::initializer_list<int> blocks)
{
    // Starts fully erased, so every block not listed reads as erased flash.
    QByteArray bytes(from.size(), '\xFF');
    for (int block : blocks)
        bytes.replace(block * kBlock, kBlock, from.mid(block * kBlock, kBlock));
    return bytes;
}

// Overwrites length bytes at offset with the same bytes of from. With blocksOf(fresh, {0}), offset
// kBlock and 1000, block 1 holds its first 1000 new bytes and is erased after them, as a block
// programmed only in part.
QByteArray withPart(QByteArray bytes, const QByteArray &from, qsizetype offset, qsizetype length)
{
    bytes.replace(offset, length, from.mid(offset, length));
    return bytes;
}

void putU16(QByteArray &out, quint16 value)
{
    // Little-endian: 0x1234 appends 0x34, then 0x12.
    out.append(char(value & 0xFF)).append(char(value >> 8));
}

void putU32(QByteArray &out, quint32 value)
{
    // The low half goes first, so the whole 32-bit value is little-endian.
    putU16(out, quint16(value & 0xFFFF));
    putU16(out, quint16(value >> 16));
}

// A copy of the first format, which kept the sums of the new blocks only.
QByteArray sumsCopy(const QByteArray &former, const QByteArray &newImage)
{
    // Layout: a magic word, format 1, the id and the firmware each as a 16-bit length followed by
    // their bytes, the former size, a 32-byte sum, one SHA-256 per new block, then the whole
    // former image. The lengths use the character count, which matches the UTF-8 byte count only
    // because both strings are ASCII.
    QByteArray out;
    putU32(out, 0x52505643);
    putU16(out, 1);
    putU16(out, quint16(kId.size()));
    out.append(kId.toUtf8());
    putU16(out, quint16(kFirmware.size()));
    out.append(kFirmware.toUtf8());
    putU32(out, quint32(former.size()));
    // The sum field's offset is kept so the sum can be taken over everything except the field
    // itself and then written in place.
    const qsizetype sumAt = out.size();
    out.append(QByteArray(32, '\0'));
    // One hash per block of the new image; four blocks add 128 bytes.
    for (qsizetype offset = 0; offset < newImage.size(); offset += kBlock)
        out.append(QCryptographicHash::hash(newImage.mid(offset, kBlock), QCryptographicHash::Sha256));
    out.append(former);
    QCryptographicHash sum(QCryptographicHash::Sha256);
    // The sum covers the bytes before the field and everything after its 32 bytes, so the zero
    // placeholder never enters it.
    sum.addData(out.left(sumAt));
    sum.addData(out.mid(sumAt + 32));
    out.replace(sumAt, 32, sum.result());
    return out;
}

} // namespace

// Each row leaves the flash in one state next to a kept copy and runs the plug's check: what
// the save or a write-back can have left is written over with the former image, either image
// whole keeps the flash, and anything else sets the copy aside. Every row checks the flash
// byte for byte and where the copy is.
TEST(OrvoFlashRecovery, WritesBackOnlyOverWhatItsSaveLeft)
{
    using Outcome = OrvoFlashRecovery::Outcome;
    // The two images differ at every byte, so any byte tells which image it came from.
    const QByteArray former = image('a');
    const QByteArray fresh = image('q');
    struct Case
    {
        const char *name;
        QByteArray flash;
        bool sumsOnly;
        Outcome outcome;
    };
    // A save programs the new blocks in order, so the flash may hold whole new blocks, then a
    // prefix of one block, then erased bytes; a write-back leaves the same shape built from the
    // former image. A flipped byte, a gap before the programmed bytes, or new and former blocks
    // mixed fit neither shape. A first-format copy holds only whole-block sums of the new image,
    // so a block programmed in part cannot be matched and is set aside.
    const std::vector<Case> cases = {
        {"erased", QByteArray(4 * kBlock, '\xFF'), false, Outcome::WrittenBack},
        {"two new blocks written", blocksOf(fresh, {0, 1}), false, Outcome::WrittenBack},
        {"a block programmed in part", withPart(blocksOf(fresh, {0}), fresh, kBlock, 1000), false,
         Outcome::WrittenBack},
        {"a block programmed in its first byte", withPart(blocksOf(fresh, {0}), fresh, kBlock, 1), false,
         Outcome::WrittenBack},
        {"a block programmed in part, one byte other",
         [&] {
             QByteArray bytes = withPart(blocksOf(fresh, {0}), fresh, kBlock, 1000);
             // Flips the lowest bit of a byte inside the programmed part, so that byte matches
             // neither image.
             bytes[kBlock + 500] = char(bytes.at(kBlock + 500) ^ 0x01);
             return bytes;
         }(),
         false, Outcome::KeptAside},
        {"bytes of a block written after a gap", withPart(blocksOf(fresh, {0}), fresh, kBlock + 100, 100), false,
         Outcome::KeptAside},
        {"a write-back cut inside a block", withPart(blocksOf(former, {0, 1}), former, 2 * kBlock, 2000), false,
         Outcome::WrittenBack},
        {"new and former blocks mixed", blocksOf(fresh, {0}).replace(kBlock, kBlock, former.mid(kBlock, kBlock)), false,
         Outcome::KeptAside},
        {"the whole new image", fresh, false, Outcome::NewImageHeld},
        {"the former image", former, false, Outcome::FormerImageHeld},
        {"a first-format copy, two new blocks written", blocksOf(fresh, {0, 1}), true, Outcome::WrittenBack},
        {"a first-format copy, the whole new image", fresh, true, Outcome::NewImageHeld},
        {"a first-format copy, a block programmed in part", withPart(blocksOf(fresh, {0}), fresh, kBlock, 1000), true,
         Outcome::KeptAside},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each row, so a copy set aside by one row is not listed by the next.
        const OrvoTest::UserFolderScope folder;
        MemoryFlash flash;
        // The flash holds the former image while the copy is kept, as it does before a save.
        flash.flash = former;
        OrvoFlashRecovery recovery(flash, QStringLiteral("kavel40"));
        // Built with the same family and id as the recovery, so its path is the file that keep
        // writes and recover looks for.
        const OrvoFlashRecoveryCopy restore(QStringLiteral("kavel40"), kId);
        if (c.sumsOnly)
            ASSERT_TRUE(OrvoTest::writeFile(restore.path(), sumsCopy(former, fresh)));
        else
            ASSERT_TRUE(recovery.keep(former, fresh));
        // The copy's bytes before recovery, to compare with the file set aside.
        const QByteArray copy = OrvoTest::readFile(restore.path());
        // The flash now holds the row's state, as if the save or write-back had stopped there.
        flash.flash = c.flash;

        EXPECT_EQ(recovery.recover(), c.outcome);
        const bool writtenBack = c.outcome == Outcome::WrittenBack;
        // Only a write-back changes the flash, and only to the former image; every other outcome
        // leaves the row's bytes untouched.
        EXPECT_TRUE(flash.flash == (writtenBack ? former : c.flash)) << "the flash, byte for byte";
        // The pending copy is gone after every outcome, whether it was used or renamed aside.
        EXPECT_FALSE(restore.exists());
        const QVector<OrvoFlashRecoveryCopy::Listed> left = OrvoFlashRecoveryCopy::listCopies();
        ASSERT_EQ(left.size(), c.outcome == Outcome::KeptAside ? 1 : 0);
        if (!left.isEmpty()) {
            EXPECT_TRUE(left.first().keptAside);
            EXPECT_EQ(left.first().deviceId, kId);
            // The set-aside file must be the copy unchanged, and the notice must give its path.
            EXPECT_TRUE(OrvoTest::readFile(left.first().path) == copy) << "set aside as it was";
            EXPECT_TRUE(flash.notice.contains(left.first().path)) << flash.notice.toStdString();
        }
    }
}

// The id gets a few tries; a device that never answers it is not opened while a copy waits,
// and no save writes over the copy.
TEST(OrvoFlashRecovery, ADeviceWhoseIdDoesNotAnswerIsLeftAlone)
{
    using Outcome = OrvoFlashRecovery::Outcome;
    struct Case
    {
        int idFailures;
        Outcome outcome;
    };
    // One failure fewer than the number of attempts still gets the id on the last try; as many
    // failures as attempts gives up.
    const std::vector<Case> cases = {
        {OrvoFlashRecovery::kIdAttempts - 1, Outcome::WrittenBack},
        {OrvoFlashRecovery::kIdAttempts, Outcome::NotChecked},
    };
    const QByteArray former = image('a');
    // A save cut after its first block: block 0 new, the rest erased.
    const QByteArray cut = blocksOf(image('q'), {0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idFailures);
        const OrvoTest::UserFolderScope folder;
        MemoryFlash flash;
        OrvoFlashRecovery recovery(flash, QStringLiteral("kavel30"));
        ASSERT_TRUE(recovery.keep(former, image('q')));
        const OrvoFlashRecoveryCopy restore(QStringLiteral("kavel30"), kId);
        const QByteArray copy = OrvoTest::readFile(restore.path());
        // A second keep while a copy is pending fails, and the pending copy's bytes stay as they
        // were.
        EXPECT_FALSE(recovery.keep(cut, image('r'))) << "a pending copy is not written over";
        EXPECT_TRUE(OrvoTest::readFile(restore.path()) == copy);
        flash.flash = cut;
        flash.idFailures = c.idFailures;

        // The device's time to answer passes on a virtual clock.
        OrvoVirtualDeviceWaits waits;
        // The virtual waits are installed only around recover, so the pauses between id tries pass
        // without real time and no other code uses the clock.
        OrvoDeviceWaits::install(&waits);
        const Outcome outcome = recovery.recover();
        OrvoDeviceWaits::install(nullptr);
        // Both rows pause once between each pair of tries: the failing row makes every try, and
        // the other succeeds on its last try. With three attempts, that is two pauses of
        // kIdRetryMs in each row.
        EXPECT_EQ(waits.sleptMilliseconds(),
                  qint64(OrvoFlashRecovery::kIdAttempts - 1) * OrvoFlashRecovery::kIdRetryMs);
        EXPECT_EQ(outcome, c.outcome);
        // opens tells whether the device may be opened after the outcome; here only NotChecked
        // keeps it closed.
        EXPECT_EQ(OrvoFlashRecovery::opens(outcome), c.outcome != Outcome::NotChecked);
        if (c.outcome == Outcome::NotChecked) {
            EXPECT_TRUE(flash.flash == cut) << "nothing is written";
            EXPECT_TRUE(OrvoTest::readFile(restore.path()) == copy);
            EXPECT_TRUE(flash.notice.contains(QStringLiteral("not opened"))) << flash.notice.toStdString();
        } else {
            EXPECT_TRUE(flash.flash == former);
            EXPECT_FALSE(restore.exists());
        }
    }
}

// A device whose id does not answer is held closed only by a pending copy that can be its own:
// one of its family, made under its firmware, of its flash size. The page hears which device's
// copy holds it closed; copies of other devices, set aside or unreadable, let it open.
TEST(OrvoFlashRecovery, OnlyACopyThatCanBeItsOwnHoldsADeviceWithoutAnIdClosed)
{
    using Outcome = OrvoFlashRecovery::Outcome;
    // Installed once for every row and removed after the loop, since each row's id reads all fail
    // and would otherwise pause in real time.
    OrvoVirtualDeviceWaits waits;
    OrvoDeviceWaits::install(&waits);
    const QByteArray former = image('a');
    struct Case
    {
        const char *name;
        const char *family;
        QString firmware;
        qsizetype size;
        bool setAside;
        bool damagedHeader;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"a copy of its family, firmware and size", "kavel30", kFirmware, former.size(), false, false,
         Outcome::NotChecked},
        {"a copy of another family", "kavel40", kFirmware, former.size(), false, false, Outcome::NothingPending},
        {"a copy made under other firmware", "kavel30", QStringLiteral("V200"), former.size(), false, false,
         Outcome::NothingPending},
        {"a copy of another flash size", "kavel30", kFirmware, 2 * kBlock, false, false, Outcome::NothingPending},
        {"a copy set aside", "kavel30", kFirmware, former.size(), true, false, Outcome::NothingPending},
        {"a copy whose header does not read", "kavel30", kFirmware, former.size(), false, true,
         Outcome::NothingPending},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OrvoTest::UserFolderScope folder;
        // Drains reports left by earlier rows or tests, so the check below sees only this row's.
        OrvoFlashRecovery::takeReports();
        const QString other = QStringLiteral("OTHER-7");
        // The copy belongs to another id, so the device, which gives no id, can match it only by
        // family, firmware and flash size.
        const OrvoFlashRecoveryCopy restore(QLatin1String(c.family), other);
        // Cut to the row's size: 2 * kBlock gives a copy half the size of the four-block flash.
        const QByteArray kept = former.left(c.size);
        ASSERT_TRUE(restore.save({other, c.firmware, kept, image('q').left(c.size), {}}));
        if (c.damagedHeader) {
            QByteArray bytes = OrvoTest::readFile(restore.path());
            // Overwriting the first byte breaks the header, so the copy can no longer be read.
            bytes[0] = 'X';
            ASSERT_TRUE(OrvoTest::writeFile(restore.path(), bytes));
        }
        if (c.setAside) {
            ASSERT_FALSE(restore.setAside().isEmpty());
        }
        MemoryFlash flash;
        flash.flash = former;
        // Every id try fails.
        flash.idFailures = OrvoFlashRecovery::kIdAttempts;
        OrvoFlashRecovery recovery(flash, QStringLiteral("kavel30"));

        EXPECT_EQ(recovery.recover(), c.outcome);
        EXPECT_TRUE(flash.flash == former) << "nothing is written";
        const QVector<OrvoFlashRecovery::Report> reports = OrvoFlashRecovery::takeReports();
        if (c.outcome == Outcome::NotChecked) {
            ASSERT_EQ(reports.size(), 1);
            EXPECT_EQ(reports.first().outcome, Outcome::NotChecked);
            EXPECT_EQ(reports.first().model, QStringLiteral("Kavel35"));
            // No id answered, so the report carries none and names the waiting copy's device in
            // its text.
            EXPECT_TRUE(reports.first().deviceId.isEmpty());
            EXPECT_TRUE(reports.first().text.contains(other)) << "names the device whose copy waits";
            EXPECT_TRUE(reports.first().text.contains(QStringLiteral("not opened")));
            EXPECT_EQ(flash.notice, reports.first().text);
        } else {
            EXPECT_TRUE(reports.isEmpty());
            EXPECT_TRUE(flash.notice.isEmpty()) << flash.notice.toStdString();
        }
    }
    OrvoDeviceWaits::install(nullptr);
}

// What the page hears of the recoveries: a write-back and a copy set aside, with their device,
// and no more than the latest reports.
TEST(OrvoFlashRecovery, WriteBacksAndCopiesSetAsideAreReportedWithTheirDevice)
{
    using Outcome = OrvoFlashRecovery::Outcome;
    const OrvoTest::UserFolderScope folder;
    OrvoFlashRecovery::takeReports();
    const QByteArray former = image('a');
    MemoryFlash flash;
    flash.model = QStringLiteral("Kavel40");
    OrvoFlashRecovery recovery(flash, QStringLiteral("kavel40"));
    // The first flash, with block 0 new and the rest erased, is written back; image('z') matches
    // neither image, so that copy is set aside.
    for (const QByteArray &left : {blocksOf(image('q'), {0}), image('z')}) {
        // The flash is reset to the former image before each keep, as before a save.
        flash.flash = former;
        ASSERT_TRUE(recovery.keep(former, image('q')));
        flash.flash = left;
        recovery.recover();
    }
    const QVector<OrvoFlashRecovery::Report> reports = OrvoFlashRecovery::takeReports();
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports.at(0).outcome, Outcome::WrittenBack);
    EXPECT_EQ(reports.at(1).outcome, Outcome::KeptAside);
    for (const OrvoFlashRecovery::Report &report : reports) {
        EXPECT_EQ(report.model, QStringLiteral("Kavel40"));
        EXPECT_EQ(report.deviceId, kId);
    }
    // The single listed copy is the one set aside, and its report names its path.
    EXPECT_TRUE(reports.at(1).text.contains(OrvoFlashRecoveryCopy::listCopies().value(0).path));
    EXPECT_TRUE(OrvoFlashRecovery::takeReports().isEmpty()) << "each report is taken once";

    // Five recoveries more than the report limit; only the latest kMaxReports must come back.
    for (int n = 0; n < OrvoFlashRecovery::kMaxReports + 5; ++n) {
        flash.flash = former;
        ASSERT_TRUE(recovery.keep(former, image('q')));
        // An erased flash is always written back, so each round adds one report.
        flash.flash = QByteArray(former.size(), '\xFF');
        ASSERT_EQ(recovery.recover(), Outcome::WrittenBack);
    }
    EXPECT_EQ(OrvoFlashRecovery::takeReports().size(), OrvoFlashRecovery::kMaxReports);
}
