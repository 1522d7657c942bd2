/*
 * Binds the calling thread's action to one opened mount folder and answers whether that folder is
 * still the one mounted. Each OrvoDrive pushes itself onto a per-thread chain (t_current, linked
 * through m_outer) when made and pops itself when destroyed. Each push and pop rebinds
 * OrvoActionDrive, so paths below the mount point go through the innermost drive's /proc/self/fd
 * folder. A nested drive for the same mount path shares its outer drive's handle and bound state
 * instead of opening again, and only the drive that opened a handle closes it. Checks compare the
 * handle's device and inode with a fresh stat of the mount path.
 */
#include "device/OrvoDrive.h"

#include "device/OrvoClient.h"
#include "device/OrvoDeviceLogging.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "env/OrvoActionDrive.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoTestHook.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

// The innermost live drive of this thread. Drives must end in reverse order of construction, as
// scoped objects do, for m_outer to restore the chain.
thread_local OrvoDrive *t_current = nullptr;

OrvoTestHook<OrvoDrive::CheckHook> g_checkHook;

// The folder of an open handle as paths name it. The handle -1 names a folder that never
// exists: an action whose drive is not bound reaches nothing below the mount point.
QString handleFolder(int handle)
{
    // Linux resolves paths below /proc/self/fd/N through open descriptor N, so they keep reaching
    // the opened folder even after the mount point is reused.
    return QStringLiteral("/proc/self/fd/%1").arg(handle);
}

QString withoutTrailingSlash(QString path)
{
    // "/media/x//" becomes "/media/x", and a lone "/" stays. A trailing slash would break the
    // mount path comparisons and the prefix test in open.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

void runCheckHook()
{
    const OrvoDrive::CheckHook hook = g_checkHook.get();
    if (hook)
        hook();
}

} // namespace

OrvoDrive::OrvoDrive(OrvoDeviceService *service, std::source_location caller)
    : m_outer(t_current)
{
    auto *fsService = dynamic_cast<OrvoFSDeviceService *>(service);
    if (fsService != nullptr)
        m_mountPath = withoutTrailingSlash(fsService->mountPath());
    // Reuses the outer drive's handle; the destructor's ownHandle test keeps this drive from
    // closing it.
    if (m_outer != nullptr && !m_mountPath.isEmpty() && m_outer->m_mountPath == m_mountPath) {
        m_handle = m_outer->m_handle;
        m_deviceFile = m_outer->m_deviceFile;
        m_bound = m_outer->m_bound;
    } else if (fsService != nullptr && !m_mountPath.isEmpty()) {
        // Bound only when the folder opened and the service accepts the id read through it. open
        // runs first, so idInHandle never reads a failed handle.
        m_bound = open(fsService->deviceFilePath(), caller) && fsService->confirmDevice(idInHandle(), caller);
    } else {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "the device has no drive";
    }
    t_current = this;
    // Runs for unbound drives too: the mount path then maps to the fd -1 folder, so nothing below
    // it is reached.
    OrvoActionDrive::bind(m_mountPath, handleFolder(m_bound ? m_handle : -1));
}

OrvoDrive::~OrvoDrive()
{
    // A handle equal to the outer drive's was taken from it, and closing it would cut the outer
    // drive off. After release, both handles are -1 and nothing is closed.
    const bool ownHandle = m_outer == nullptr || m_outer->m_handle != m_handle;
    if (ownHandle && m_handle >= 0)
        ::close(m_handle);
    t_current = m_outer;
    if (m_outer != nullptr)
        OrvoActionDrive::bind(m_outer->m_mountPath, handleFolder(m_outer->m_bound ? m_outer->m_handle : -1));
    else
        OrvoActionDrive::bind(QString(), QString());
}

bool OrvoDrive::open(const QString &deviceFile, const std::source_location &caller)
{
    // Testing with the slash keeps /media/ab from counting as below /media/a. The rest stays
    // relative so it can be read through the handle.
    const QString prefix = m_mountPath + QLatin1Char('/');
    if (!deviceFile.startsWith(prefix)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller)
            << "the device file" << deviceFile << "is not on the drive" << m_mountPath;
        return false;
    }
    m_deviceFile = deviceFile.mid(prefix.size());
    // O_PATH opens the folder as a reference only, without needing read rights, and O_CLOEXEC
    // keeps the descriptor out of child processes.
    m_handle = ::open(QFile::encodeName(m_mountPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_handle < 0) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "no drive at" << m_mountPath;
        return false;
    }
    return true;
}

QString OrvoDrive::idInHandle() const
{
    return OrvoFSDeviceService::idInDeviceFile(handleFolder(m_handle) + QLatin1Char('/') + m_deviceFile);
}

bool OrvoDrive::holds(std::source_location caller) const
{
    if (!mountedIsHandle(caller))
        return false;
    // Runs only once the mount was confirmed, so a test can swap the drive between the check and
    // the guarded operation.
    runCheckHook();
    // The program's stop ends the action here, as a drive pulled would: every step keeps the
    // device whole up to this check.
    return !OrvoClient::stoppedAt(caller);
}

bool OrvoDrive::mountedIsHandle(const std::source_location &caller) const
{
    if (!m_bound) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "the action is bound to no device at" << m_mountPath;
        return false;
    }
    struct stat held = {};
    struct stat mounted = {};
    // A failed fstat or stat counts as a different folder. Equal st_dev and st_ino mean the same
    // file system and folder, which an empty folder left at the mount point does not match.
    const bool same = ::fstat(m_handle, &held) == 0 &&
                      ::stat(QFile::encodeName(m_mountPath).constData(), &mounted) == 0 &&
                      held.st_dev == mounted.st_dev && held.st_ino == mounted.st_ino;
    if (!same) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller)
            << "the device is no longer at" << m_mountPath << qPrintable(QStringLiteral("(%1)").arg(mountedNow()));
        return false;
    }
    return true;
}

// The last look at the mount path comes right before the eject, with no step of the action in
// between: what is ejected is the drive the action held, not what took its place.
OrvoDrive::Eject OrvoDrive::eject(std::source_location caller) const
{
    if (!mountedIsHandle(caller)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "nothing ejected at" << m_mountPath;
        return Eject::NotHeld;
    }
    return OrvoPlatform().ejectDevice(m_mountPath) ? Eject::Ejected : Eject::Refused;
}

QString OrvoDrive::mountedNow() const
{
    // Read by path, not through the handle, to name whatever took the drive's place.
    const QString id = OrvoFSDeviceService::idInDeviceFile(m_mountPath + QLatin1Char('/') + m_deviceFile);
    if (!id.isEmpty())
        return QStringLiteral("it holds the device %1 now").arg(id);
    return QFile::exists(m_mountPath) ? QStringLiteral("it holds no device now") : QStringLiteral("it is gone");
}

QString OrvoDrive::root() const
{
    return handleFolder(m_bound ? m_handle : -1);
}

bool OrvoDrive::heldRoot(QString &root, std::source_location caller) const
{
    if (!holds(caller))
        return false;
    root = this->root();
    return true;
}

bool OrvoDrive::ownRoot(QString &root, std::source_location caller) const
{
    // Skips the mount check that heldRoot makes, so a drive that went still gives its handle's
    // folder.
    if (!m_bound) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "the action is bound to no drive of the device";
        return false;
    }
    root = this->root();
    return true;
}

QReadWriteLock &OrvoDrive::databasesInUse()
{
    // One lock for all drives and threads. C++ makes a function-local static once, even when
    // threads race to its first use.
    static QReadWriteLock inUse;
    return inUse;
}

OrvoDrive::DatabasesInUse::DatabasesInUse(const OrvoDrive &)
    : m_locker(&databasesInUse())
{}

void OrvoDrive::fixDatabases(const std::function<void()> &fix) const
{
    // Write lock: waits until every DatabasesInUse reader has let go, and holds new readers off
    // while fix runs.
    const QWriteLocker fixing(&databasesInUse());
    fix();
}

bool OrvoDrive::holdsPath(const QString &path, std::source_location caller)
{
    const OrvoDrive *drive = t_current;
    // With no drive on this thread, every path passes. A path that OrvoActionDrive::mounted
    // returns unchanged also passes, so only rewritten paths are checked.
    if (drive == nullptr || OrvoActionDrive::mounted(path) == path)
        return true;
    return drive->holds(caller);
}

void OrvoDrive::release(const QString &mountPath)
{
    const QString released = withoutTrailingSlash(mountPath);
    // Nested drives of one mount path each keep a copy of the handle. An inner copy held by its
    // outer drive is skipped, and the drive that opened the handle closes it.
    for (OrvoDrive *drive = t_current; drive != nullptr; drive = drive->m_outer) {
        if (drive->m_mountPath != released)
            continue;
        const bool ownHandle = drive->m_outer == nullptr || drive->m_outer->m_handle != drive->m_handle;
        if (ownHandle && drive->m_handle >= 0)
            ::close(drive->m_handle);
        drive->m_handle = -1;
        drive->m_bound = false;
    }
    // Only the innermost drive sets the current binding, and the fd -1 folder makes later paths
    // below the mount point reach nothing.
    if (t_current != nullptr && t_current->m_mountPath == released)
        OrvoActionDrive::bind(released, handleFolder(-1));
}

void OrvoDrive::setCheckHook(CheckHook hook)
{
    g_checkHook.set(std::move(hook));
}
