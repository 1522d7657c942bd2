#pragma once

#include <QString>

#include <functional>

class QIODevice;

// Replaces a file in one step, as QSaveFile does, but through a staging file of a name that is
// recognisably this program's own: ".<name>.<32 hex digits>.part" beside the file, written whole
// onto the disk and then renamed over the file. (A QSaveFile that replaces a file stages it as
// the file's name and six random letters, which a user's "<name>.backup" matches too.) A write
// killed before its rename leaves only the staging file, with the file as it was. Since no user
// names a file so, what such writes left can be removed without touching anything else, and
// each write of a file removes it first.
class OrvoStagedFile
{
public:
    // Fills the staging file; false when the content could not be written.
    using Writer = std::function<bool(QIODevice &device)>;
    // Runs right before a staging file written whole replaces its file; tests end the process
    // there, as a kill does, or take the staging file away.
    using ReplaceHook = std::function<void(const QString &staged, const QString &path)>;

    OrvoStagedFile() = delete;

    // Removes what killed writes of path left, then writes path through a new staging file,
    // which replaces path only once write answered true and every byte reached the disk.
    // Otherwise path stays as it was, the staging file goes, and error says why.
    static bool save(const QString &path, const Writer &write, QString &error);
    // Removes the staging files of path that writes killed before their rename left beside it,
    // and nothing else.
    static void removeLeftBehind(const QString &path);

    static void setReplaceHook(ReplaceHook hook);
};
