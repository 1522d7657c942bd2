#pragma once

#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"

#include "emulator/OrvoEmulatedFlashDevice.h"
#include "env/OrvoEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace OrvoTest::RecoveryRows {

// The rows of the flash families' recovery tests: a save that writes the whole flash again (an
// erase of everything, then the image block by block) is cut at one of its commands, the world
// changes the device or the copy, and the device is plugged in again.

// The areas and the vendor command of a flash save, as both flash generations write it.
inline constexpr quint8 kFlashWriteCommand = 0x2A;
inline constexpr quint8 kFlashEraseArea = 14;
inline constexpr quint8 kFlashImageWriteArea = 15;

// Where the commands of a save fall, counted from 1 as failCommand counts.
struct SaveCommands
{
    int erase = 0;
    // The block writes of the image, from the first on.
    QVector<int> writes;
    // The last write that programs any bit: the blocks after it are erased in the new image.
    int lastProgramming = 0;
    // Those whose block a cut leaves programmed in part (cutInPart).
    QVector<int> partWrites;
};

// The most bytes a row's cut programs of its block.
inline constexpr qsizetype kLongestCut = 3000;

// Whether any cut of up to kLongestCut bytes leaves the block programmed in part: its first byte
// is programmed, and so is one past the cut.
inline bool cutInPart(const QByteArray &block)
{
    return block.size() > kLongestCut && block.at(0) != '\xFF' &&
           block.sliced(kLongestCut).count('\xFF') < block.size() - kLongestCut;
}

inline SaveCommands saveCommands(const QVector<OrvoEmulatedFlashDevice::LoggedCommand> &log)
{
    SaveCommands at;
    for (int k = 1; k <= int(log.size()); ++k) {
        const auto &command = log.at(k - 1);
        if (quint8(command.cdb[0]) != kFlashWriteCommand)
            continue;
        if (quint8(command.cdb[6]) == kFlashEraseArea && at.erase == 0)
            at.erase = k;
        if (quint8(command.cdb[6]) != kFlashImageWriteArea)
            continue;
        at.writes.append(k);
        if (command.dataOut.count('\xFF') != command.dataOut.size())
            at.lastProgramming = k;
        if (cutInPart(command.dataOut))
            at.partWrites.append(k);
    }
    return at;
}

using Fault = OrvoEmulatedFlashDevice::Fault;
// Sets the fault a save meets at its command k.
using Arm = std::function<void(OrvoEmulatedFlashDevice &, int)>;

inline Arm failing(Fault fault)
{
    return [fault](OrvoEmulatedFlashDevice &device, int k) { device.failCommand(k, fault); };
}

// The device drops off the bus with the first bytes of the block programmed.
inline Arm cutInsideBlock(qsizetype bytes)
{
    return [bytes](OrvoEmulatedFlashDevice &device, int k) { device.cutWrite(k, bytes); };
}

// The command of the save that meets the fault. InsideBlock: the middle of the writes whose block
// a cut leaves programmed in part; the last write of a save with content is the header record's.
enum class At { Erase, MiddleWrite, InsideBlock, LastWrite, Nowhere };
enum class Copy { Gone, KeptAside };

// The command k of the save at which it meets the fault; 0 for none.
inline int commandAt(At at, const SaveCommands &commands)
{
    switch (at) {
    case At::Erase:
        return commands.erase;
    case At::MiddleWrite:
        return commands.writes.at(commands.writes.size() / 2);
    case At::InsideBlock:
        return commands.partWrites.at(commands.partWrites.size() / 2);
    case At::LastWrite:
        return commands.writes.last();
    case At::Nowhere:
        break;
    }
    return 0;
}

// The copy of the former image that waits for the family's device of the id, in the user folder.
inline QString pendingCopy(const QString &family, const QByteArray &deviceId)
{
    return OrvoEnv::instance()->userFolder() + QLatin1Char('/') + family + QLatin1Char('-') +
           QString::fromLatin1(deviceId.toHex()) + QStringLiteral(".restore");
}

// The names of the family's copies set aside in the user folder.
inline QStringList keptCopies(const QString &family)
{
    return QDir(OrvoEnv::instance()->userFolder())
        .entryList({family + QStringLiteral("-*.restore.kept-*")}, QDir::Files);
}

inline QString userFolderFile(const QString &name)
{
    return OrvoEnv::instance()->userFolder() + QLatin1Char('/') + name;
}

inline void removeKeptCopies(const QString &family)
{
    for (const QString &kept : keptCopies(family))
        QFile::remove(userFolderFile(kept));
}

// What the user's world does between the cut and the next plug; each answers what the flash must
// hold after the plug.

// The device records into the flash the cut save left, at its last byte.
inline QByteArray recordIntoTheLastByte(const std::shared_ptr<OrvoEmulatedFlashDevice> &device,
                                        const QString &flashMemory)
{
    QByteArray flash = device->memory(flashMemory);
    flash[flash.size() - 1] = '\0';
    device->loadMemory(flashMemory, flash);
    return flash;
}

// The copy loses its second half.
inline QByteArray cutTheCopy(const std::shared_ptr<OrvoEmulatedFlashDevice> &device, const QString &flashMemory,
                             const QString &copy)
{
    QFile file(copy);
    EXPECT_TRUE(file.resize(file.size() / 2));
    return device->memory(flashMemory);
}

// One bit of the copy's former image flips.
inline QByteArray damageTheCopy(const std::shared_ptr<OrvoEmulatedFlashDevice> &device, const QString &flashMemory,
                                const QString &copy)
{
    QByteArray bytes = OrvoTest::readFile(copy);
    bytes[bytes.size() - 100000] = char(bytes.at(bytes.size() - 100000) ^ 0x10);
    EXPECT_TRUE(OrvoTest::writeFile(copy, bytes));
    return device->memory(flashMemory);
}

// The area 3 read of the device's id fails from now on, or answers again, at every plug.
inline void silenceTheDeviceId(OrvoEmulatedFlashDevice &device)
{
    device.addArea({3, OrvoEmulatedArea::Access::Read, QStringLiteral("absent"), 2048, 0});
}

inline void answerTheDeviceId(OrvoEmulatedFlashDevice &device)
{
    device.addArea({3, OrvoEmulatedArea::Access::DeviceId, QString(), 2048, 0});
}

// Whether a warning or a critical message holds the text.
inline bool loggedAsFault(const OrvoMessageCapture &capture, const QString &text)
{
    return capture.contains(QtWarningMsg, text) || capture.contains(QtCriticalMsg, text);
}

} // namespace OrvoTest::RecoveryRows
