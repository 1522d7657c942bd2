#include "TableRowReads.h"

#include <atomic>

namespace {

std::atomic<TableRowReads *> g_active{nullptr};

// SQLite takes its extensions' entry points in this one type and calls them with their own.
auto entryPoint(int (*watch)(sqlite3 *, char **, const sqlite3_api_routines *))
{
    return reinterpret_cast<void (*)()>(watch);
}

} // namespace

TableRowReads::TableRowReads(const QString &table)
    : m_table(table)
{
    g_active.store(this);
    m_ok = sqlite3_auto_extension(entryPoint(&TableRowReads::watch)) == SQLITE_OK;
}

TableRowReads::~TableRowReads()
{
    // Connections opened meanwhile keep their trace: it finds no counter from now on.
    g_active.store(nullptr);
    sqlite3_cancel_auto_extension(entryPoint(&TableRowReads::watch));
}

int TableRowReads::watch(sqlite3 *db, char **, const sqlite3_api_routines *)
{
    return sqlite3_trace_v2(db, SQLITE_TRACE_ROW, &TableRowReads::onRow, nullptr);
}

int TableRowReads::onRow(unsigned, void *, void *statement, void *)
{
    TableRowReads *self = g_active.load();
    if (self == nullptr)
        return 0;
    const QString sql = QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement)));
    if (sql.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive) &&
        sql.contains(self->m_table, Qt::CaseInsensitive))
        ++self->m_count;
    return 0;
}
