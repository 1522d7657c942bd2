#pragma once

#include <QString>

#include <functional>
#include <source_location>

class OrvoDeviceService;

// The one way an action reaches the drive of a file-system device. Made when the action starts,
// it opens the drive's mount folder once and reads the device file through that handle: it is
// bound when the file names the device the service serves. While it lives, the calling thread
// reaches every path below the mount point through the handle (OrvoActionDrive), so each folder
// made, file written, copied, renamed or removed and each device database opened lands on the
// drive the action began on, or nowhere: never on another drive mounted at the same place.
// Before each operation the action asks holds(), which stops it once the handle is no longer
// what is mounted there.
class OrvoDriveBinding
{
public:
    // Runs right after a check found the handle still mounted, before the operation it guards;
    // tests replace the drive there.
    using CheckHook = std::function<void()>;

    // Not bound for a service that is no file-system device's, a drive that is not there, and
    // a device file that names another device (or, while the service knows no id yet, none).
    // A binding made while one of the same drive serves the thread shares its handle. Its log
    // lines name the action that makes it.
    explicit OrvoDriveBinding(OrvoDeviceService *service,
                              std::source_location caller = std::source_location::current());
    ~OrvoDriveBinding();
    OrvoDriveBinding(const OrvoDriveBinding &) = delete;
    OrvoDriveBinding &operator=(const OrvoDriveBinding &) = delete;

    // The handle is still the folder mounted at the drive's mount path: the same file system
    // and folder. False, with a log line naming what is mounted there now, when another drive
    // or an empty folder took its place or the drive went. The line names the caller, as the
    // static checks below do.
    bool holds(std::source_location caller = std::source_location::current()) const;
    // The mount folder as the action reaches it: the handle's folder.
    QString root() const;

    // The root of the binding that serves the calling thread's action on the service's drive,
    // when the drive still holds the device; false with a log line otherwise.
    static bool heldRoot(OrvoDeviceService *service, QString &root,
                         std::source_location caller = std::source_location::current());
    // The root of the binding that serves the calling thread's action on the service's drive,
    // whether that drive is still mounted or not: what an action takes back of its own writes
    // goes from the drive it wrote to. False when no bound action serves the drive.
    static bool ownRoot(OrvoDeviceService *service, QString &root,
                        std::source_location caller = std::source_location::current());
    // False, with a log line, when the path lies below the folder of the calling thread's bound
    // drive and that drive no longer holds the device; true for every other path.
    static bool holdsPath(const QString &path, std::source_location caller = std::source_location::current());
    // Lets go of the drive mounted at mountPath, that it may be ejected: the calling thread's
    // action reaches nothing on it from then on, and its checks fail.
    static void release(const QString &mountPath);
    static void setCheckHook(CheckHook hook);

private:
    // The bound binding of the calling thread's action on the service's drive; null, with a log
    // line, when there is none.
    static const OrvoDriveBinding *actionBinding(OrvoDeviceService *service, const std::source_location &caller);
    // Opens the mount folder; deviceFile is the device file's path below it.
    bool open(const QString &deviceFile, const std::source_location &caller);
    // The id the device file names, read through the handle.
    QString idInHandle() const;
    // What the mount path holds now, for the log: the device its device file names, or why none.
    QString mountedNow() const;

    OrvoDriveBinding *m_outer = nullptr;
    int m_handle = -1;
    bool m_bound = false;
    QString m_mountPath;
    QString m_deviceFile;
};
