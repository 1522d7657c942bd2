/*
 * Tests that a database opened through an O_PATH handle to a drive folder keeps writing to that
 * folder after the folder is renamed away and a new one takes its name. Each case builds a one-row
 * route.dat and opens the handle. It swaps the folders before or after zkOpenDatabase, then
 * inserts a row in a transaction. The journal and the row must land in the renamed folder, and the
 * new folder's files must stay as they were snapshotted.
 */
#include "OrvoTestSupport.h"

#include "sql/ZKModel.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A database on a drive reached through the drive's folder handle; another drive takes the
// mount point before the connection opens or between its opening and its first write. The
// write, its journal included, reaches only the drive the handle holds.
struct SwapCase
{
    const char *name;
    bool beforeTheOpen;
    // The drive mounted in its place holds a database of the same name, else nothing.
    bool anotherDatabase;
};

const SwapCase kSwapCases[] = {
    {"empty folder before the open", true, false},
    {"another database before the open", true, true},
    {"empty folder before the first write", false, false},
    {"another database before the first write", false, true},
};

// Builds table T with the values 0 to rows-1 and stops at the first failing statement. The inner
// scope ends db and query before removeDatabase, since Qt warns when a connection still in use is
// removed.
bool makeDatabase(const QString &file, int rows)
{
    const QString name = QStringLiteral("fixture");
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QSqlQuery query(db);
        made = db.open() && query.exec(QStringLiteral("create table T (a)"));
        for (int i = 0; made && i < rows; ++i)
            made = query.exec(QStringLiteral("insert into T values (%1)").arg(i));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return made;
}

// Answers -1 when the file won't open, has no T, or the count fails; after the test's insert the
// pulled database holds 1 + 1 = 2 rows.
int rowCount(const QString &file)
{
    const QString name = QStringLiteral("count");
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("select count(*) from T")) && query.next())
            count = query.value(0).toInt();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

} // namespace

TEST(ZKDriveHandleVfsTest, AWriteThroughTheDrivesHandleJournalsOnThatDriveOnly)
{
    for (const SwapCase &c : kSwapCases) {
        SCOPED_TRACE(c.name);
        const OrvoTest::OutputDir dir;
        const QString mount = dir.filePath(QStringLiteral("DRIVE"));
        const QString away = dir.filePath(QStringLiteral("DRIVE.pulled"));
        ASSERT_TRUE(QDir().mkdir(mount));
        ASSERT_TRUE(makeDatabase(mount + QStringLiteral("/route.dat"), 1));
        // O_PATH holds the folder itself rather than its name, so after swap renames the folder
        // the handle refers to DRIVE.pulled.
        const int handle = ::open(QFile::encodeName(mount).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(handle, 0);
        // Names under this path are looked up in the folder the handle holds, whatever sits at the
        // mount path now.
        const QString file = QStringLiteral("/proc/self/fd/%1/route.dat").arg(handle);
        // The replacement gets five rows, so rowCount can tell its database from the held one.
        const auto swap = [&] {
            return QDir().rename(mount, away) && QDir().mkdir(mount) &&
                   (!c.anotherDatabase || makeDatabase(mount + QStringLiteral("/route.dat"), 5));
        };

        if (c.beforeTheOpen) {
            ASSERT_TRUE(swap());
        }
        QSqlDatabase db = zkOpenDatabase(file, kZKDeviceConnection);
        ASSERT_TRUE(db.isOpen());
        if (!c.beforeTheOpen) {
            ASSERT_TRUE(swap());
        }
        // Taken after the swap and before the write; the final comparison shows nothing in the
        // replacement folder was created or changed.
        const QMap<QString, QByteArray> mounted = OrvoTest::filesUnder(mount);
        ASSERT_TRUE(db.transaction());
        EXPECT_TRUE(QSqlQuery(db).exec(QStringLiteral("insert into T values (7)")));
        // The rollback journal exists only while the transaction is open, so its place is checked
        // before commit.
        EXPECT_TRUE(QFile::exists(away + QStringLiteral("/route.dat-journal")));
        EXPECT_FALSE(QFile::exists(mount + QStringLiteral("/route.dat-journal")));
        EXPECT_TRUE(db.commit());
        closeDeviceDatabases();
        ::close(handle);

        EXPECT_EQ(rowCount(away + QStringLiteral("/route.dat")), 2);
        EXPECT_TRUE(OrvoTest::filesUnder(mount) == mounted) << "the drive mounted in its place was changed";
    }
}
