/*
 * Ties the calling thread's action to one opened mount folder of a file-system device, and lets
 * its steps find and check that folder through their service. Bindings stack per thread through
 * t_current and m_outer. Making one opens the mount folder, or shares the outer binding's handle
 * when the mount path is the same, then rebinds OrvoActionDrive to it; destroying it restores the
 * outer one. Steps reach a binding through actionBinding, which accepts only the thread's
 * innermost binding, and only when it is bound to the service's mount path. release drops every
 * handle on a mount path.
 */
#include "device/OrvoDriveBinding.h"

#include "device/OrvoDeviceLogging.h"
#include "device/OrvoFSDeviceService.h"
#include "env/OrvoActionDrive.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoTestHook.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

// The innermost live binding of this thread. Bindings must end in reverse order of construction
// for m_outer to restore the chain.
thread_local OrvoDriveBinding *t_current = nullptr;

OrvoTestHook<OrvoDriveBinding::CheckHook> g_checkHook;

// The folder of an open handle as paths name it. The handle -1 names a folder that never
// exists: an action whose drive is not bound reaches nothing below the mount point.
QString handleFolder(int handle)
{
    // Linux resolves paths below /proc/self/fd/N through open descriptor N, so they reach the
    // opened folder even after the mount point is reused.
    return QStringLiteral("/proc/self/fd/%1").arg(handle);
}

QString withoutTrailingSlash(QString path)
{
    // "/media/x//" becomes "/media/x", and "/" stays, so mount paths compare equal however the
    // service wrote them.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

void runCheckHook()
{
    const OrvoDriveBinding::CheckHook hook = g_checkHook.get();
    if (hook)
        hook();
}

} // namespace

OrvoDriveBinding::OrvoDriveBinding(OrvoDeviceService *service, std::source_location caller)
    : m_outer(t_current)
{
    auto *fsService = dynamic_cast<OrvoFSDeviceService *>(service);
    if (fsService != nullptr)
        m_mountPath = withoutTrailingSlash(fsService->mountPath());
    // Shares the outer handle, which the destructor's ownHandle test then leaves open.
    if (m_outer != nullptr && !m_mountPath.isEmpty() && m_outer->m_mountPath == m_mountPath) {
        m_handle = m_outer->m_handle;
        m_deviceFile = m_outer->m_deviceFile;
        m_bound = m_outer->m_bound;
    } else if (fsService != nullptr && !m_mountPath.isEmpty()) {
        // open runs first, so idInHandle reads only a handle that opened.
        m_bound = open(fsService->deviceFilePath(), caller) && fsService->confirmDevice(idInHandle(), caller);
    } else {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "the device has no drive";
    }
    t_current = this;
    OrvoActionDrive::bind(m_mountPath, handleFolder(m_bound ? m_handle : -1));
}

OrvoDriveBinding::~OrvoDriveBinding()
{
    // A handle equal to the outer binding's belongs to it, and closing it would cut the outer
    // binding off.
    const bool ownHandle = m_outer == nullptr || m_outer->m_handle != m_handle;
    if (ownHandle && m_handle >= 0)
        ::close(m_handle);
    t_current = m_outer;
    if (m_outer != nullptr)
        OrvoActionDrive::bind(m_outer->m_mountPath, handleFolder(m_outer->m_bound ? m_outer->m_handle : -1));
    else
        OrvoActionDrive::bind(QString(), QString());
}

bool OrvoDriveBinding::open(const QString &deviceFile, const std::source_location &caller)
{
    const QString prefix = m_mountPath + QLatin1Char('/');
    // The slash keeps /media/ab from passing as below /media/a.
    if (!deviceFile.startsWith(prefix)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller)
            << "the device file" << deviceFile << "is not on the drive" << m_mountPath;
        return false;
    }
    m_deviceFile = deviceFile.mid(prefix.size());
    // O_PATH needs no read rights on the folder, and O_CLOEXEC keeps the descriptor from child
    // processes.
    m_handle = ::open(QFile::encodeName(m_mountPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_handle < 0) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "no drive at" << m_mountPath;
        return false;
    }
    return true;
}

QString OrvoDriveBinding::idInHandle() const
{
    return OrvoFSDeviceService::idInDeviceFile(handleFolder(m_handle) + QLatin1Char('/') + m_deviceFile);
}

bool OrvoDriveBinding::holds(std::source_location caller) const
{
    if (!m_bound) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "the action is bound to no device at" << m_mountPath;
        return false;
    }
    struct stat held = {};
    struct stat mounted = {};
    // Equal device and inode mean the mounted folder is still the one opened. A failed fstat or
    // stat counts as different.
    const bool same = ::fstat(m_handle, &held) == 0 &&
                      ::stat(QFile::encodeName(m_mountPath).constData(), &mounted) == 0 &&
                      held.st_dev == mounted.st_dev && held.st_ino == mounted.st_ino;
    if (!same) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller)
            << "the device is no longer at" << m_mountPath << qPrintable(QStringLiteral("(%1)").arg(mountedNow()));
        return false;
    }
    // Runs only after the mount was confirmed, so a test can swap the drive right before the
    // guarded step.
    runCheckHook();
    return true;
}

QString OrvoDriveBinding::mountedNow() const
{
    const QString id = OrvoFSDeviceService::idInDeviceFile(m_mountPath + QLatin1Char('/') + m_deviceFile);
    if (!id.isEmpty())
        return QStringLiteral("it holds the device %1 now").arg(id);
    return QFile::exists(m_mountPath) ? QStringLiteral("it holds no device now") : QStringLiteral("it is gone");
}

QString OrvoDriveBinding::root() const
{
    return handleFolder(m_bound ? m_handle : -1);
}

const OrvoDriveBinding *OrvoDriveBinding::actionBinding(OrvoDeviceService *service, const std::source_location &caller)
{
    const auto *fsService = dynamic_cast<OrvoFSDeviceService *>(service);
    const OrvoDriveBinding *binding = t_current;
    // A binding of another mount path, or an unbound one, is refused, so a step never reaches
    // another device's drive.
    if (fsService != nullptr && binding != nullptr && binding->m_bound &&
        binding->m_mountPath == withoutTrailingSlash(fsService->mountPath()))
        return binding;
    ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "the action is bound to no drive of the device";
    return nullptr;
}

bool OrvoDriveBinding::heldRoot(OrvoDeviceService *service, QString &root, std::source_location caller)
{
    const OrvoDriveBinding *binding = actionBinding(service, caller);
    if (binding == nullptr || !binding->holds(caller))
        return false;
    root = binding->root();
    return true;
}

bool OrvoDriveBinding::ownRoot(OrvoDeviceService *service, QString &root, std::source_location caller)
{
    // Without a mount check, a drive that went still gives its handle's folder to undo its own
    // writes.
    const OrvoDriveBinding *binding = actionBinding(service, caller);
    if (binding == nullptr)
        return false;
    root = binding->root();
    return true;
}

bool OrvoDriveBinding::holdsPath(const QString &path, std::source_location caller)
{
    const OrvoDriveBinding *binding = t_current;
    // Paths that OrvoActionDrive::mounted leaves unchanged are not rewritten through the binding
    // and are not checked.
    if (binding == nullptr || OrvoActionDrive::mounted(path) == path)
        return true;
    return binding->holds(caller);
}

void OrvoDriveBinding::release(const QString &mountPath)
{
    const QString released = withoutTrailingSlash(mountPath);
    // Nested bindings of one mount path share a handle. Only the one whose outer binding holds a
    // different handle closes it, and every match becomes unbound.
    for (OrvoDriveBinding *binding = t_current; binding != nullptr; binding = binding->m_outer) {
        if (binding->m_mountPath != released)
            continue;
        const bool ownHandle = binding->m_outer == nullptr || binding->m_outer->m_handle != binding->m_handle;
        if (ownHandle && binding->m_handle >= 0)
            ::close(binding->m_handle);
        binding->m_handle = -1;
        binding->m_bound = false;
    }
    // Only the innermost binding decides where paths go now.
    if (t_current != nullptr && t_current->m_mountPath == released)
        OrvoActionDrive::bind(released, handleFolder(-1));
}

void OrvoDriveBinding::setCheckHook(CheckHook hook)
{
    g_checkHook.set(std::move(hook));
}
