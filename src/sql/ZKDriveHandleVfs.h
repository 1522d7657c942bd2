#pragma once

#include <QString>

// The SQLite file layer of the device databases an action reaches through its drive's folder
// handle ("/proc/self/fd/N/..."). SQLite's own layer resolves the links in a database's name,
// the handle's folder included, and so makes the database's journal by the mount path, on
// whatever drive is mounted there by then. This layer keeps names below a handle's folder as
// they are given, so that the journal lies beside its database on the drive the action began
// on. Every other call goes to the process's default layer as it is at the time of the call,
// so that a layer installed as the default after this one (a fault layer of the tests) sees
// these files too.
class ZKDriveHandleVfs
{
public:
    ZKDriveHandleVfs() = delete;

    // Whether the file is named below a folder handle.
    static bool isBelowHandle(const QString &file);
    // The name to open the file by with QSQLITE_OPEN_URI set: a URI that names this layer,
    // registered with SQLite on the first call. A layer that did not register is logged, and
    // the URI then opens nothing.
    static QString uri(const QString &file);
};
