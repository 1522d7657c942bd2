#pragma once

#include <QMap>
#include <QSet>
#include <QString>

#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace OrvoTest {

// What takes the drive's place at the mount point in a row of a checked-write table.
enum class DriveChange { EmptyFolder, AnotherDevice };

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

// The row as a test name.
template<typename Case>
std::string checkedWriteRowName(const CheckedWriteRow<Case> &row)
{
    std::string name = std::string(row.action.name) +
                       (row.change == DriveChange::EmptyFolder ? " leaving an empty folder" : " by another device");
    for (char &c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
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

} // namespace OrvoTest
