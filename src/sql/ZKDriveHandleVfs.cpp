/*
 * Registers a SQLite file layer under its own name that hands each call to whatever layer is the
 * process's default at the moment of the call. The one exception is full-path resolution of names
 * beginning with the folder-handle prefix, which are copied through unchanged. Registration
 * happens once per process, on the first call to uri(), and the layer is never made the default,
 * so only URIs that name it with vfs= use it. Every other name, and every file operation, behaves
 * exactly as under the default layer.
 */
#include "sql/ZKDriveHandleVfs.h"

#include "sql/ZKSqlLogging.h"

#include <QUrl>

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace {

constexpr char kVfsName[] = "orvo-drive-handle";
constexpr char kHandlePrefix[] = "/proc/self/fd/";

// Looked up again on every call rather than kept, so a default installed after registration
// receives the calls.
sqlite3_vfs *base()
{
    return sqlite3_vfs_find(nullptr);
}

bool namesHandle(const char *name)
{
    // sizeof counts the terminating NUL, so one is subtracted to compare only the prefix's
    // characters.
    return name != nullptr && std::strncmp(name, kHandlePrefix, sizeof(kHandlePrefix) - 1) == 0;
}

// A name below a handle's folder is already absolute; resolving the handle's link would give
// the mount path.
int handleFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    if (!namesHandle(name)) {
        sqlite3_vfs *b = base();
        return b->xFullPathname(b, name, size, out);
    }
    // SQLite's output buffer holds size bytes, so the name plus its NUL must fit. With size 512, a
    // 511-character name fits and a 512-character one gives SQLITE_CANTOPEN.
    const std::size_t length = std::strlen(name);
    if (size <= 0 || length >= std::size_t(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

// SQLite sizes each file's memory by this layer's size, taken from the default layer when it
// registered: a default layer that needs more than that opens nothing here.
int forwardOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    sqlite3_vfs *b = base();
    // vfs->szOsFile was copied from the default layer at registration. A larger default installed
    // later would write past the memory SQLite set aside for the file.
    if (b->szOsFile > vfs->szOsFile)
        return SQLITE_CANTOPEN;
    return b->xOpen(b, name, file, flags, outFlags);
}

int forwardDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    sqlite3_vfs *b = base();
    return b->xDelete(b, name, syncDir);
}

int forwardAccess(sqlite3_vfs *, const char *name, int flags, int *result)
{
    sqlite3_vfs *b = base();
    return b->xAccess(b, name, flags, result);
}

void *forwardDlOpen(sqlite3_vfs *, const char *name)
{
    sqlite3_vfs *b = base();
    return b->xDlOpen(b, name);
}

void forwardDlError(sqlite3_vfs *, int size, char *out)
{
    sqlite3_vfs *b = base();
    b->xDlError(b, size, out);
}

void (*forwardDlSym(sqlite3_vfs *, void *library, const char *symbol))(void)
{
    sqlite3_vfs *b = base();
    return b->xDlSym(b, library, symbol);
}

void forwardDlClose(sqlite3_vfs *, void *library)
{
    sqlite3_vfs *b = base();
    b->xDlClose(b, library);
}

int forwardRandomness(sqlite3_vfs *, int size, char *out)
{
    sqlite3_vfs *b = base();
    return b->xRandomness(b, size, out);
}

int forwardSleep(sqlite3_vfs *, int microseconds)
{
    sqlite3_vfs *b = base();
    return b->xSleep(b, microseconds);
}

int forwardCurrentTime(sqlite3_vfs *, double *now)
{
    sqlite3_vfs *b = base();
    return b->xCurrentTime(b, now);
}

int forwardLastError(sqlite3_vfs *, int size, char *out)
{
    sqlite3_vfs *b = base();
    return b->xGetLastError(b, size, out);
}

int forwardCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *now)
{
    sqlite3_vfs *b = base();
    return b->xCurrentTimeInt64(b, now);
}

// The layer as SQLite keeps it; its sizes are the default layer's, which does every file's work.
sqlite3_vfs g_vfs{};

// Runs the setup once even under concurrent first calls. A missing default layer leaves registered
// false for good, because call_once does not run again.
bool registerOnce()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        const sqlite3_vfs *b = base();
        if (b == nullptr)
            return;
        // Version 2 makes SQLite use xCurrentTimeInt64. The version-3 system-call hooks are left
        // null.
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = b->szOsFile;
        // The path limit is the default layer's, since that layer opens the files by the names
        // resolved here.
        g_vfs.mxPathname = b->mxPathname;
        g_vfs.zName = kVfsName;
        g_vfs.xOpen = forwardOpen;
        g_vfs.xDelete = forwardDelete;
        g_vfs.xAccess = forwardAccess;
        g_vfs.xFullPathname = handleFullPathname;
        g_vfs.xDlOpen = forwardDlOpen;
        g_vfs.xDlError = forwardDlError;
        g_vfs.xDlSym = forwardDlSym;
        g_vfs.xDlClose = forwardDlClose;
        g_vfs.xRandomness = forwardRandomness;
        g_vfs.xSleep = forwardSleep;
        g_vfs.xCurrentTime = forwardCurrentTime;
        g_vfs.xGetLastError = forwardLastError;
        g_vfs.xCurrentTimeInt64 = forwardCurrentTimeInt64;
        // The second argument 0 registers the layer without making it the default, so plain file
        // names still go to SQLite's own layer.
        registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
    });
    return registered;
}

} // namespace

// Same prefix as namesHandle, so a file this accepts is one whose name the layer keeps as given.
bool ZKDriveHandleVfs::isBelowHandle(const QString &file)
{
    return file.startsWith(QLatin1String(kHandlePrefix));
}

QString ZKDriveHandleVfs::uri(const QString &file)
{
    if (!registerOnce())
        qCWarning(lcZKSql) << "the file layer" << kVfsName << "is not registered: not opened" << file;
    // Percent-encoding everything but '/' keeps characters such as '?', '#' or spaces from ending
    // the path part of the URI. For example, "/proc/self/fd/7/a b.db" becomes
    // "file:/proc/self/fd/7/a%20b.db?vfs=orvo-drive-handle".
    return QStringLiteral("file:%1?vfs=%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(file, "/")), QLatin1String(kVfsName));
}
