#include "JournalUnplug.h"

#include <QFileInfo>

#include <atomic>

namespace {

std::atomic<JournalUnplug *> g_active{nullptr};

constexpr int kJournalFlags = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;

} // namespace

JournalUnplug::JournalUnplug(const QString &folder, Step step, Moment moment)
    : m_folder(QFileInfo(folder).canonicalFilePath() + QLatin1Char('/'))
    , m_step(std::move(step))
    , m_moment(moment)
    , m_base(sqlite3_vfs_find(nullptr))
{
    if (m_base == nullptr || m_folder.size() == 1)
        return;
    // The base's own methods do the work; only the opening and the removal are watched. The
    // connections opened from now on take this layer as the default.
    m_vfs = *m_base;
    m_vfs.pNext = nullptr;
    m_vfs.zName = "orvo-journal-unplug";
    m_vfs.pAppData = m_base;
    m_vfs.xOpen = &JournalUnplug::open;
    m_vfs.xDelete = &JournalUnplug::remove;
    g_active.store(this);
    m_ok = sqlite3_vfs_register(&m_vfs, 1) == SQLITE_OK;
}

JournalUnplug::~JournalUnplug()
{
    g_active.store(nullptr);
    if (!m_ok)
        return;
    sqlite3_vfs_register(m_base, 1);
    sqlite3_vfs_unregister(&m_vfs);
}

// A file is named by the folder as it was mounted, or through an action's handle on the drive
// ("/proc/self/fd/N/..."): its folder's real path tells which drive it lies on.
void JournalUnplug::stepOnce(const char *name)
{
    if (m_happened || name == nullptr)
        return;
    const QString folder = QFileInfo(QFileInfo(QString::fromUtf8(name)).path()).canonicalFilePath();
    if (!(folder + QLatin1Char('/')).startsWith(m_folder))
        return;
    m_happened = true;
    m_step();
}

int JournalUnplug::open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    JournalUnplug *self = g_active.load();
    if (self != nullptr && self->m_moment == Moment::BeforeTheFirstWrite && (flags & kJournalFlags) != 0)
        self->stepOnce(name);
    auto *base = static_cast<sqlite3_vfs *>(vfs->pAppData);
    return base->xOpen(base, name, file, flags, outFlags);
}

// SQLite removes only its journals through this call.
int JournalUnplug::remove(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    auto *base = static_cast<sqlite3_vfs *>(vfs->pAppData);
    const int result = base->xDelete(base, name, syncDir);
    JournalUnplug *self = g_active.load();
    if (self != nullptr && self->m_moment == Moment::AfterTheFirstCommit)
        self->stepOnce(name);
    return result;
}
