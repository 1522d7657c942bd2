#pragma once

#include <QString>
#include <QVector>

#include <memory>
#include <source_location>

class OrvoDrive;
class QTemporaryDir;

// What an update stages on its drive for the device to take at its next start, taken back when
// the update fails: a device that found half an update beside its trigger, or a trigger without
// what it names, would install it. Made when the update starts, on the drive the action holds
// (OrvoDrive); while it lives, every file or folder the calling thread's action is about to
// write or make below the drive's root is noted first (stage()), a file the drive
// holds with a copy of its bytes on the computer. Unless the update ends done, all of it is
// taken back, the last first, from the drive the update began on: through the drive's own
// root, even when another drive is mounted in its place by then, and never through the mount
// point. What the update made goes, what it wrote over gets its former bytes again.
class OrvoDriveStaging
{
public:
    // Its log lines name the update that makes it.
    explicit OrvoDriveStaging(const OrvoDrive &drive, std::source_location caller = std::source_location::current());
    // Takes back what was staged, unless finish() kept it.
    ~OrvoDriveStaging();
    OrvoDriveStaging(const OrvoDriveStaging &) = delete;
    OrvoDriveStaging &operator=(const OrvoDriveStaging &) = delete;

    // Keeps what was staged when the update is done, else takes it back now; answers done.
    bool finish(bool done);
    // Whether an update that failed left some of what it staged on its drive: the drive was no
    // longer reached, or a path did not get back what it held.
    bool leftStaged() const;
    // Notes the file or folder at path before the calling thread's update writes or makes it.
    // True for a path no staging of the thread covers; false, logged, when the bytes the file
    // holds could not be kept: it must not be written then.
    static bool stage(const QString &path, std::source_location caller = std::source_location::current());

private:
    // What a staged path held before the update: nothing, a file whose bytes were kept, or
    // something the update does not take back (a folder it wrote into, a link).
    enum class Former { Nothing, File, Left };
    struct Entry
    {
        QString relative;
        Former former = Former::Nothing;
        QString copy;
    };

    bool note(const QString &path, const std::source_location &caller);
    bool keepFormerBytes(const QString &path, Entry &entry, const std::source_location &caller);
    void takeBack();
    bool restore(const QString &root, const Entry &entry) const;

    OrvoDriveStaging *m_outer = nullptr;
    const OrvoDrive &m_drive;
    std::source_location m_caller;
    QString m_root;
    QVector<Entry> m_entries;
    std::unique_ptr<QTemporaryDir> m_copies;
    bool m_finished = false;
    bool m_left = false;
};
