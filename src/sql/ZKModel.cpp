/*
 * Builds select, insert, update and delete statements from a ZKDbModel's table, columns, where
 * text and order text. It opens the model's database file on a connection named for the calling
 * thread, binds the model's values in order to the '?' marks, and runs the statement, logging the
 * statement and its values when it fails. The module also keeps a process-wide device file finder
 * and the cached workout database path, each behind its own mutex. Changing the finder clears the
 * cached path, so the path is worked out again through the new finder.
 */
#include "sql/ZKModel.h"

#include "env/OrvoActionDrive.h"
#include "env/ZKLogger.h"
#include "sql/ZKDbModel.h"
#include "sql/ZKDriveHandleVfs.h"
#include "sql/ZKSqlLogging.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QThread>

namespace {

const QString kDriver = QStringLiteral("QSQLITE");
const QString kRouteDatabase = QStringLiteral("/data/route/route.dat");

QMutex g_finderMutex;
ZKDeviceFileFinder g_finder;

QMutex g_workoutFileMutex;
QString g_workoutFile;

// One '?' per column, comma-separated: a count of 3 gives "?,?,?" and a count of 0 gives an empty
// text.
QString placeholders(qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QLatin1Char(','));
}

// Values are bound by position in valueAt order. For an update they fill the set assignments in
// column order first, and any further values fill '?' marks in the where text.
void bindValues(QSqlQuery &query, const ZKDbModel &model)
{
    for (qsizetype i = 0; i < model.valueCount(); ++i)
        query.addBindValue(model.valueAt(i));
}

// The statement's own error: the connection's stays empty when a statement fails.
void logFailure(const QSqlQuery &query, const ZKDbModel &model)
{
    ZK_LOG_ERROR(QStringLiteral("SQL:%s\nError:%s"), query.lastQuery(), query.lastError().text());
    for (qsizetype i = 0; i < model.valueCount(); ++i)
        ZK_LOG_ERROR(QStringLiteral("bind col=%d, val=%s"), i, model.valueAt(i).toString());
}

// Prepares the statement on the model's open database, binds and runs it.
bool execute(const QString &statement, ZKDbModel &model, QSqlQuery &query)
{
    query.prepare(statement);
    bindValues(query, model);
    if (query.exec())
        return true;
    logFailure(query, model);
    return false;
}

// A file that did not open was logged by zkOpenDatabase (an empty name is no file at all).
bool run(const QString &statement, ZKDbModel &model)
{
    const QSqlDatabase db = zkOpenDatabase(model.databaseFile(), model.connectionName());
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    return execute(statement, model, query);
}

// The insert as it would read with its values in place, for the debug log.
QString filledInsert(const ZKDbModel &model)
{
    QStringList texts;
    texts.reserve(model.valueCount());
    for (qsizetype i = 0; i < model.valueCount(); ++i)
        texts.append(model.valueAt(i).toString());
    return QStringLiteral("insert into %1 (%2) values (%3)")
        .arg(model.tableName(), model.columns().join(QLatin1Char(',')), texts.join(QLatin1Char(',')));
}

} // namespace

// QSqlDatabase connections belong to the thread that made them, so each thread gets its own
// connection of the same base name. For example, "device" on thread id 0x1a2b becomes
// "device@1a2b".
QString zkThreadConnectionName(const QString &connectionName)
{
    return connectionName + QLatin1Char('@') + QString::number(quintptr(QThread::currentThreadId()), 16);
}

QSqlDatabase zkOpenDatabase(const QString &file, const QString &connectionName)
{
    const QString name = zkThreadConnectionName(connectionName);
    // Passing false looks the connection up without opening it, so a closed one can be pointed at
    // a new file first.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isValid())
        db = QSqlDatabase::addDatabase(kDriver, name);
    if (file.isEmpty()) {
        // QSQLITE would open a temporary database for an empty name.
        db.close();
        db.setDatabaseName(QString());
        return db;
    }
    // A file below the drive's folder handle keeps its journal on that drive.
    const bool belowHandle = ZKDriveHandleVfs::isBelowHandle(file);
    const QString opened = belowHandle ? ZKDriveHandleVfs::uri(file) : file;
    // The same file already open is reused as is; any other file closes the connection and reopens
    // it on the new name.
    if (db.databaseName() == opened && db.isOpen())
        return db;
    db.close();
    // Cleared for plain paths so a URI option left from a handle file does not change how an
    // ordinary name is read.
    db.setConnectOptions(belowHandle ? QStringLiteral("QSQLITE_OPEN_URI") : QString());
    db.setDatabaseName(opened);
    if (!db.open())
        ZK_LOG_ERROR(QStringLiteral("opendb %s Error:%s"), file, db.lastError().text());
    // Returned even when opening failed; callers test isOpen before running anything.
    return db;
}

QString zkSelectStatement(const ZKDbModel &model)
{
    QString statement =
        QStringLiteral("select %1 from %2").arg(model.columns().join(QLatin1Char(',')), model.tableName());
    if (!model.where().isEmpty())
        statement += QStringLiteral(" where %1").arg(model.where());
    // The order text is appended after one space as given, so it carries its own "order by". For
    // example, columns a,b of T with where "id=?" and order "order by a" give "select a,b from T
    // where id=? order by a".
    if (!model.orderBy().isEmpty())
        statement += QLatin1Char(' ') + model.orderBy();
    return statement;
}

QString zkDeleteStatement(const ZKDbModel &model)
{
    return QStringLiteral("delete from %1 where %2").arg(model.tableName(), model.where());
}

QString zkInsertStatement(const ZKDbModel &model)
{
    const QStringList columns = model.columns();
    return QStringLiteral("insert into %1 (%2) values (%3)")
        .arg(model.tableName(), columns.join(QLatin1Char(',')), placeholders(columns.size()));
}

QString zkUpdateStatement(const ZKDbModel &model)
{
    QStringList assignments;
    for (const QString &column : model.columns())
        assignments.append(QStringLiteral("%1=?").arg(column));
    return QStringLiteral("update %1 set %2 where %3")
        .arg(model.tableName(), assignments.join(QLatin1Char(',')), model.where());
}

QSqlQuery zkSelect(ZKDbModel &model)
{
    const QSqlDatabase db = zkOpenDatabase(model.databaseFile(), model.connectionName());
    QSqlQuery query(db);
    // A database that did not open gives back a query that was never run.
    if (db.isOpen())
        execute(zkSelectStatement(model), model, query);
    return query;
}

bool zkDelete(ZKDbModel &model)
{
    return run(zkDeleteStatement(model), model);
}

bool zkInsert(ZKDbModel &model)
{
    const QString statement = zkInsertStatement(model);
    // Checked before opening anything, so a mismatch never touches the database.
    if (model.columns().size() != model.valueCount()) {
        ZK_LOG_ERROR(QStringLiteral("miss match column and values for sql cmd: %s"), statement);
        return false;
    }
    const QSqlDatabase db = zkOpenDatabase(model.databaseFile(), model.connectionName());
    if (!db.isOpen())
        return false;
    qCDebug(lcZKSql) << filledInsert(model);
    QSqlQuery query(db);
    if (!execute(statement, model, query))
        return false;
    // Taken from the statement's own query, while it is still the one that ran.
    model.setLastInsertId(query.lastInsertId());
    return true;
}

bool zkUpdate(ZKDbModel &model)
{
    return run(zkUpdateStatement(model), model);
}

void closeDeviceDatabases()
{
    // Only the calling thread's connections are removed; other threads keep theirs.
    for (const QString &connection : {kZKMapTileConnection, kZKDeviceConnection, kZKPoiConnection}) {
        const QString name = zkThreadConnectionName(connection);
        if (!QSqlDatabase::contains(name))
            continue;
        // The temporary handle is gone by the end of this statement, so removeDatabase finds no
        // copy of the connection still alive.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

void zkSetDeviceFileFinder(ZKDeviceFileFinder finder)
{
    {
        QMutexLocker lock(&g_finderMutex);
        g_finder = std::move(finder);
    }
    // Done after the lock is released, so the two mutexes are never held together.
    zkResetWorkoutDatabaseFile();
}

QString zkDeviceFile(const QString &relativePath)
{
    // Copied under the lock and called outside it, so a slow finder or one that calls back here
    // does not block or deadlock other threads. Without a finder, every path is empty.
    ZKDeviceFileFinder finder;
    {
        QMutexLocker lock(&g_finderMutex);
        finder = g_finder;
    }
    return finder ? finder(relativePath) : QString();
}

QString zkWorkoutDatabaseFile()
{
    // Kept as the drive names it: an action that holds its drive reaches it through that drive.
    QMutexLocker lock(&g_workoutFileMutex);
    // Only an empty cache is resolved again, so an empty result is retried on each call.
    if (g_workoutFile.isEmpty())
        g_workoutFile = OrvoActionDrive::mounted(zkDeviceFile(kRouteDatabase));
    return OrvoActionDrive::reach(g_workoutFile);
}

void zkResetWorkoutDatabaseFile()
{
    QMutexLocker lock(&g_workoutFileMutex);
    g_workoutFile.clear();
}
