#pragma once

#include "OrvoDriveSwap.h"
#include "OrvoTestSupport.h"

#include <QDir>
#include <QMap>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace OrvoTest {

// What an action that answered false once its drive was replaced may leave on the drive it began
// on: any file the whole action changes, or nothing at all, as an update that stages files for
// the device to take at its next start takes back what it staged.
enum class CutLeaves { ChangesOfTheAction, Nothing };

// One action of a checked-write table with what takes its drive's place.
template<typename Case>
struct CheckedWriteRow
{
    Case action;
    DriveChange change;
};

template<typename Case>
void PrintTo(const CheckedWriteRow<Case> &row, std::ostream *os)
{
    *os << row.action.name;
}

// The row as a test name; a table that replaces the drive at more than one moment of an action
// names the moment after the action.
template<typename Case>
std::string checkedWriteRowName(const CheckedWriteRow<Case> &row, const std::string &moment = std::string())
{
    return testName(std::string(row.action.name) + (moment.empty() ? std::string() : " " + moment) +
                    (row.change == DriveChange::EmptyFolder ? " leaving an empty folder" : " by another device"));
}

// Each action twice: once with an empty folder in its drive's place, once with another device.
template<typename Case, std::size_t N>
std::vector<CheckedWriteRow<Case>> checkedWriteRows(const Case (&cases)[N])
{
    std::vector<CheckedWriteRow<Case>> rows;
    rows.reserve(2 * N);
    for (const Case &c : cases) {
        rows.push_back({c, DriveChange::EmptyFolder});
        rows.push_back({c, DriveChange::AnotherDevice});
    }
    return rows;
}

// The paths whose bytes differ between the two trees, a file missing in one of them included.
inline QSet<QString> changedPaths(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    QSet<QString> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()) || after.value(it.key()) != it.value())
            changed.insert(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            changed.insert(it.key());
    }
    return changed;
}

// The folders of a checked-write table: the mount point, where its drive goes when replaced,
// and the drive of another device of the family.
struct CheckedWriteDrives
{
    QString root;
    QString away;
    QString other;
};

// Runs the action once whole, counting its checks and the files it copies, then once for each
// of them with the drive replaced right after it. The drive mounted in its place stays as it was,
// byte for byte; the drive the action began on has no file changed that the whole run does not
// change, and none at all when the action answers false and leaves Nothing. A deletion of
// several items replaced after its first check answers false and stops; a copy replaced after a
// file with more to come answers false. start() answers the client of a fresh device at the
// mount point, run(client) runs the action, writeOther(folder) writes another device of the
// family.
template<typename Start, typename Run, typename WriteOther>
void expectWritesReachOnlyTheDriveTheyBeganOn(const CheckedWriteDrives &drives, DriveChange change, bool severalItems,
                                              CutLeaves leaves, Start start, Run run, WriteOther writeOther)
{
    using At = DriveSwap::At;
    const auto clear = [&drives] {
        for (const QString &folder : {drives.root, drives.away, drives.other})
            ASSERT_TRUE(QDir(folder).removeRecursively());
    };
    QSet<QString> changedByAction;
    QMap<QString, QByteArray> finished;
    QMap<At, int> calls;
    {
        auto client = start();
        const QMap<QString, QByteArray> before = filesUnder(drives.root);
        const DriveSwap counter(drives.root, drives.away, QString(), At::Check, 0);
        EXPECT_TRUE(run(*client));
        calls[At::Check] = counter.count(At::Check);
        calls[At::CopiedFile] = counter.count(At::CopiedFile);
        finished = filesUnder(drives.root);
        changedByAction = changedPaths(before, finished);
        client.reset();
        clear();
    }
    ASSERT_GT(calls[At::Check], 0);
    for (const At at : {At::Check, At::CopiedFile}) {
        for (int n = 1; n <= calls[at]; ++n) {
            SCOPED_TRACE(std::string(at == At::Check ? "after check " : "after copied file ") + std::to_string(n));
            auto client = start();
            QString replacement;
            if (change == DriveChange::AnotherDevice) {
                ASSERT_TRUE(writeOther(drives.other));
                replacement = drives.other;
            }
            const QMap<QString, QByteArray> first = filesUnder(drives.root);
            const QMap<QString, QByteArray> second = filesUnder(drives.other);
            bool answered = false;
            {
                const DriveSwap swap(drives.root, drives.away, replacement, at, n);
                answered = run(*client);
                ASSERT_TRUE(swap.swapped());
            }
            client.reset();
            const QMap<QString, QByteArray> mounted = filesUnder(drives.root);
            EXPECT_EQ(mounted.keys(), second.keys());
            for (const QString &path : changedPaths(second, mounted))
                ADD_FAILURE() << "changed on the drive mounted in place of the device: " << qPrintable(path);
            const QMap<QString, QByteArray> began = filesUnder(drives.away);
            for (const QString &path : changedPaths(first, began)) {
                if (!answered && leaves == CutLeaves::Nothing)
                    ADD_FAILURE() << "left on the device's drive by an action that answered false: "
                                  << qPrintable(path);
                else
                    EXPECT_TRUE(changedByAction.contains(path))
                        << "changed on the device's drive: " << qPrintable(path);
            }
            if (severalItems && at == At::Check && n == 1) {
                EXPECT_FALSE(answered);
                EXPECT_FALSE(began == finished) << "the deletion went on after its drive was replaced";
            }
            if (at == At::CopiedFile && n < calls[At::CopiedFile]) {
                EXPECT_FALSE(answered) << "the copy went on after its drive was replaced";
            }
            clear();
        }
    }
}

} // namespace OrvoTest
