#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The flash of one device as it was before a save erased it, kept in the user folder from just
// before the erase until the device is known to hold either image whole. A save cut off after
// its erase leaves it behind; OrvoFlashRecovery writes it back, but only over what that save
// can have left.
//
// File layout (little-endian):
//   0   4   magic kOrvoRestoreMagic
//   4   2   format version: kOrvoRestoreVersion, or 1 (new image kept as block sums only)
//   6   2   n, then n bytes: the device id (UTF-8)
//       2   m, then m bytes: the device's firmware text (UTF-8)
//       4   the image length L, a whole number of blocks
//       32  SHA-256 of every other byte of the file
//   version 2:
//       L   the new image, as the flash holds it after the save (erased where the save writes
//           nothing)
//   version 1:
//       L / kBlockSize x 32  SHA-256 of each block of the new image
//       L   the former image
class OrvoFlashRecoveryCopy
{
public:
    static constexpr quint32 kOrvoRestoreMagic = 0x52505643;
    static constexpr quint16 kOrvoRestoreVersion = 2;
    static constexpr qsizetype kBlockSize = 4096;

    // What the file holds.
    struct Copy
    {
        QString deviceId;
        QString firmware;
        QByteArray former;
        // Empty in a copy of version 1, which holds the sums alone.
        QByteArray newImage;
        QVector<QByteArray> newBlockSums;
    };

    // What a copy's header records of the device it was made for.
    struct Header
    {
        QString deviceId;
        QString firmware;
        qsizetype imageSize = 0;
    };

    // A copy found in the user folder.
    struct Listed
    {
        QString path;
        QString deviceId;
        bool keptAside = false;
    };

    // family: the first part of the file name, so that a user can tell whose copy it is;
    // deviceId: the device's own id; the file is named by the hex of its bytes, so that ids
    // that differ in any byte never share a file.
    OrvoFlashRecoveryCopy(const QString &family, const QString &deviceId);

    // Every pending and kept-aside copy of the user folder.
    static QVector<Listed> listCopies();
    // The copies of the family that wait to be checked against their device: only while there
    // is one is a device's id worth reading.
    static QVector<Listed> pendingOf(const QString &family);
    static QByteArray blockSum(const QByteArray &block);
    QString deviceId() const;
    QString path() const;
    bool exists() const;
    // Keeps the former image with the new one, synced with its folder, so that an erase that
    // follows cannot be on the disk before the copy is; false, with a log line, when the file
    // cannot be written whole.
    bool save(const Copy &copy) const;
    // The kept copy; false, with a log line naming what is wrong, when the file is cut, damaged,
    // of another format or for another device.
    bool load(Copy &copy) const;
    // The header alone, without reading the images; false, with a log line, when the file
    // cannot be read or its header is cut or of another format.
    bool loadHeader(Header &header) const;
    void remove() const;
    // Renames the file so that no client writes it back, and answers its new path (empty, with
    // a log line, when it could not be renamed).
    QString setAside() const;

private:
    QString m_deviceId;
    QString m_path;
};
