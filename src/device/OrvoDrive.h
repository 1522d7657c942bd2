#pragma once

#include <QReadWriteLock>
#include <QString>

#include <functional>
#include <source_location>

class OrvoDeviceService;

// The drive an action of a file-system device holds: the one way the action reaches it. Made when
// the action starts and handed to each of its steps, it opens the drive's mount folder once and
// reads the device file through that handle: it is bound when the file names the device the
// service serves. While it lives, the calling thread reaches every path below the mount point
// through the handle (OrvoActionDrive), so each folder made, file written, copied, renamed or
// removed and each device database opened lands on the drive the action began on, or nowhere:
// never on another drive mounted at the same place. Each step asks the drive for its root
// (heldRoot), which stops it once the handle is no longer what is mounted there; a step that
// reads or writes the device databases through roots it found to be its own holds them in use
// through the drive (DatabasesInUse).
class OrvoDrive
{
public:
    // Runs right after a check found the handle still mounted, before the operation it guards;
    // tests replace the drive there.
    using CheckHook = std::function<void()>;

    // Held while an action reads or writes the device databases through roots it found to be its
    // own; the roots change only while no action holds them (fixDatabases). A device plugged
    // while the action of one unplugged goes on waits for the item in hand (a waiting writer
    // goes first), and the action finds the roots changed before its next.
    class DatabasesInUse
    {
    public:
        explicit DatabasesInUse(const OrvoDrive &drive);

    private:
        QReadLocker m_locker;
    };

    // Not bound for a service that is no file-system device's, a drive that is not there, and
    // a device file that names another device (or, while the service knows no id yet, none).
    // A drive made while one of the same drive serves the thread shares its handle. Its log
    // lines name the action that makes it.
    explicit OrvoDrive(OrvoDeviceService *service, std::source_location caller = std::source_location::current());
    ~OrvoDrive();
    OrvoDrive(const OrvoDrive &) = delete;
    OrvoDrive &operator=(const OrvoDrive &) = delete;

    // The handle is still the folder mounted at the drive's mount path: the same file system
    // and folder. False, with a log line naming what is mounted there now, when another drive
    // or an empty folder took its place or the drive went; false too once the calling thread's
    // action was asked to stop (OrvoClient::requestStop), which ends it at this step. The line
    // names the caller, as every check of the drive does.
    bool holds(std::source_location caller = std::source_location::current()) const;

    // The root, when the drive still holds the device; false with a log line otherwise.
    bool heldRoot(QString &root, std::source_location caller = std::source_location::current()) const;
    // The root whether the drive is still mounted or not: what an action takes back of its own
    // writes goes from the drive it wrote to. False when the drive was not bound or let go.
    bool ownRoot(QString &root, std::source_location caller = std::source_location::current()) const;
    // Gives the device databases the roots that fix runs with, while no action holds them in use.
    void fixDatabases(const std::function<void()> &fix) const;
    // False, with a log line, when the path lies below the folder of the calling thread's bound
    // drive and that drive no longer holds the device; true for every other path.
    static bool holdsPath(const QString &path, std::source_location caller = std::source_location::current());
    // How an eject through the drive ended.
    enum class Eject { Ejected, NotHeld, Refused };
    // Ejects the drive the handle holds: the action lets go of it (release) and the system ejects
    // what is mounted at the mount path, once the handle was found to be still that. NotHeld, and
    // nothing ejected, when the drive was not bound, another drive or an empty folder took its
    // place, or it went; Refused when the system kept it. The log line names the caller.
    Eject eject(std::source_location caller = std::source_location::current()) const;
    // Lets go of the drive mounted at mountPath, that it may be ejected: the calling thread's
    // action reaches nothing on it from then on, and its checks fail.
    static void release(const QString &mountPath);
    static void setCheckHook(CheckHook hook);

private:
    static QReadWriteLock &databasesInUse();
    // The mount folder as the action reaches it: the handle's folder.
    QString root() const;
    // Opens the mount folder; deviceFile is the device file's path below it.
    bool open(const QString &deviceFile, const std::source_location &caller);
    // The handle is the folder mounted at the mount path now; logs what is there otherwise.
    bool mountedIsHandle(const std::source_location &caller) const;
    // The id the device file names, read through the handle.
    QString idInHandle() const;
    // What the mount path holds now, for the log: the device its device file names, or why none.
    QString mountedNow() const;

    OrvoDrive *m_outer = nullptr;
    int m_handle = -1;
    bool m_bound = false;
    QString m_mountPath;
    QString m_deviceFile;
};
