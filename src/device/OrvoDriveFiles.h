#pragma once

#include <QByteArray>
#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include <functional>

class QFileInfo;

// The file operations of copies and removals on a drive, with the retries that a removable
// drive's file system needs. An action that holds its drive (OrvoDrive) gives them paths
// below the drive's root, so that they reach the drive it began on; each file copied there
// goes only while that drive still holds the device.
class OrvoDriveFiles
{
public:
    // One removal try; true when the file is gone. Tests replace it to make tries fail.
    using RemoveStep = std::function<bool(const QString &path)>;

    static constexpr int kRemoveAttempts = 3;
    static constexpr int kCopyAttempts = 3;
    // Two files of equal size whose modification times lie this close count as one copy.
    static constexpr int kSameCopySeconds = 59;
    // checkFiles reads a file whole up to this size, else its last this many bytes.
    static constexpr qint64 kCheckTailSize = 1024;

    OrvoDriveFiles() = delete;

    static bool removeFile(const QString &path);
    static void removeReadOnlyAttribute(const QString &path);
    static bool copyFile(const QString &source, const QString &target);
    // Copies the tree; each target file copied, or found there the same, goes to the front of
    // copied, when given.
    static bool copyDir(const QString &source, const QString &target, QStringList *copied);
    // Copies the tree where no one asks what was copied.
    static bool copyDirNoList(const QString &source, const QString &target);
    // The entries of the folder that a copy of it takes: hidden and system entries stay behind.
    static QFileInfoList copiedEntries(const QString &folder);
    // One entry of a copy into the target folder: a file, or a folder made below it and copied.
    static bool copyEntry(const QFileInfo &entry, const QString &target, QStringList *copied);
    static bool removeDir(const QString &path);
    // Makes the drive's file system read back what was just written; failures are only logged.
    static void checkFiles(const QStringList &files);
    static void checkFolder(const QString &path);
    // The bytes that checkFiles reads of one file; ok tells whether all of them came.
    static QByteArray readBack(const QString &path, bool *ok);

    static void setRemoveStep(RemoveStep step);
};
