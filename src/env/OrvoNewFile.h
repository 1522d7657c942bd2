#pragma once

#include <QString>

// How an export puts its files into a folder its user chose: each goes there under a name that
// no entry of the folder has, never in place of one, so that no export replaces a file it did
// not write. A name taken gets a counter after its stem.
class OrvoNewFile
{
public:
    // The most counters a name tries before the export gives up on it.
    static constexpr int kLastCounter = 999;

    OrvoNewFile() = delete;

    // stem + counter + suffix for the first counter from first to last that names no entry of
    // folder; empty when each does.
    static QString freeName(const QString &folder, const QString &stem, const QString &suffix, int first, int last);
    // Copies the file at source into folder as a new file: under its own name when no entry has
    // it, else under its stem, "-", the first free counter from 1 and its suffix
    // ("20130101002640-1.gpx"). A file of a name that holds the same bytes is
    // the copy already, and nothing is written. Whatever is at a name, also what appears there
    // meanwhile, stays as it is. The path of the file in folder; empty, with a log line, when
    // none could be written.
    static QString copyInto(const QString &source, const QString &folder);
    // Gives the file named from in the open folder (AT_FDCWD: the paths as they are) the name to,
    // which must be free: what is at to (a file, a link, something that appeared meanwhile) stays
    // as it is and the move fails. 0, or the error that stopped it.
    static int renameWithoutReplacing(int folder, const QString &from, const QString &to);
};
