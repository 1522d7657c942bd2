#pragma once

#include <QString>

#include <sqlite3.h>

#include <functional>

// While it lives, SQLite opens and removes its files through a layer that runs a step once at a
// moment of the first write below a folder: right before it opens the first journal there (the
// moment a statement's first write reaches that folder), or right after it removed that journal
// again (the write is committed, the next one has not begun). A test pulls or replaces the drive
// there, so that the write finds it gone, as a pulled cable leaves a device database in the
// middle of a deletion, or so that the next item of an action meets another drive. One at a time.
class JournalUnplug
{
public:
    using Step = std::function<void()>;
    enum class Moment { BeforeTheFirstWrite, AfterTheFirstCommit };

    JournalUnplug(const QString &folder, Step step, Moment moment = Moment::BeforeTheFirstWrite);
    ~JournalUnplug();
    JournalUnplug(const JournalUnplug &) = delete;
    JournalUnplug &operator=(const JournalUnplug &) = delete;

    bool ok() const { return m_ok; }
    // Whether the step ran.
    bool happened() const { return m_happened; }

private:
    static int open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags);
    static int remove(sqlite3_vfs *vfs, const char *name, int syncDir);
    // Runs the step when it has not run and the file lies below the folder.
    void stepOnce(const char *name);

    QString m_folder;
    Step m_step;
    Moment m_moment;
    sqlite3_vfs *m_base = nullptr;
    sqlite3_vfs m_vfs{};
    bool m_ok = false;
    bool m_happened = false;
};
