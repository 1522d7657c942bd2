#pragma once

#include <QString>

#include <sqlite3.h>

#include <atomic>

// While it lives, counts the rows that SQLite hands to the statements that read one table, on
// every connection opened from then on: what an action reads of a drive's rows shows how its
// work grows with the drive, whatever the machine's speed. One at a time.
class TableRowReads
{
public:
    explicit TableRowReads(const QString &table);
    ~TableRowReads();
    TableRowReads(const TableRowReads &) = delete;
    TableRowReads &operator=(const TableRowReads &) = delete;

    bool ok() const { return m_ok; }
    qint64 count() const { return m_count.load(); }

private:
    static int watch(sqlite3 *db, char **error, const sqlite3_api_routines *api);
    static int onRow(unsigned type, void *context, void *statement, void *unused);

    QString m_table;
    // Rows come on the thread of the statement that reads them.
    std::atomic<qint64> m_count{0};
    bool m_ok = false;
};
