/*
 * Implements the shared helpers: paths into the source tree's tests/data, a temporary output
 * folder, raw file reading and writing, a snapshot of a folder's files, and golden-file checks.
 * expectGolden finds its file through dataPath. Under ORVO_UPDATE_GOLDEN=1 it rewrites that file;
 * otherwise it compares bytes, and on a mismatch writes a .actual file and reports the first
 * differing line via firstDifference. expectGoldenFolder compares the folder's file names from
 * filesUnder with the made ones, then checks each made file through expectGolden.
 */
#include "OrvoTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace OrvoTest {

namespace {

// A line longer than this is shown cut: a golden file may be one long line.
constexpr qsizetype kShownLineMax = 240;
const QString kActualSuffix = QStringLiteral(".actual");

bool updatingGolden()
{
    return qEnvironmentVariable("ORVO_UPDATE_GOLDEN") == QLatin1String("1");
}

// index equals lines.size() when that side ran out first: a golden file of three lines against two
// equal made lines stops at index 2, so the made side shows <end of file>.
std::string shownLine(const QList<QByteArray> &lines, qsizetype index)
{
    if (index >= lines.size())
        return "<end of file>";
    const QByteArray &line = lines.at(index);
    return line.size() > kShownLineMax ? line.left(kShownLineMax).toStdString() + "..." : line.toStdString();
}

// The first line where the two differ, with both sides of it.
std::string firstDifference(const QByteArray &expected, const QByteArray &actual)
{
    const QList<QByteArray> golden = expected.split('\n');
    const QList<QByteArray> made = actual.split('\n');
    qsizetype index = 0;
    while (index < golden.size() && index < made.size() && golden.at(index) == made.at(index))
        ++index;
    return "line " + std::to_string(index + 1) + "\n  golden: " + shownLine(golden, index) +
           "\n  made:   " + shownLine(made, index);
}

} // namespace

QString sourceDir()
{
    return qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
}

QString dataPath(const QString &relative)
{
    // Without the folder the path would start at the file-system root, where a golden check
    // would then write its files.
    const QString source = sourceDir();
    if (source.isEmpty()) {
        ADD_FAILURE() << "ORVO_TEST_SOURCE_DIR is not set: run the test through ctest, or set it to the tests/ folder";
        return {};
    }
    return source + QStringLiteral("/data/") + relative;
}

OutputDir::OutputDir()
{
    // Only the exact value "1" keeps the folder; any other value, or none, removes it with the
    // object.
    m_dir.setAutoRemove(qEnvironmentVariable("ORVO_KEEP_TEST_OUTPUT") != QLatin1String("1"));
}

QString OutputDir::path() const
{
    return m_dir.path();
}

QString OutputDir::filePath(const QString &name) const
{
    return m_dir.filePath(name);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key keeps the leading separator: for a folder /t and a file /t/a/b the key is /a/b;
        // QMap keeps the keys sorted.
        files.insert(path.mid(folder.size()), readFile(path));
    }
    return files;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are made first, so a golden file in a new subfolder can be written; a
    // failed mkpath shows up as the open failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void expectGolden(const QString &relative, const QByteArray &actual)
{
    const QString golden = dataPath(relative);
    if (golden.isEmpty())
        return;
    const QString made = golden + kActualSuffix;
    if (updatingGolden()) {
        EXPECT_TRUE(writeFile(golden, actual)) << "cannot write " << golden.toStdString();
        // A .actual left by an earlier mismatch is removed whenever the golden file is rewritten
        // or matches.
        QFile::remove(made);
        return;
    }
    if (!QFileInfo(golden).isFile()) {
        ADD_FAILURE() << "no golden file " << golden.toStdString() << "; ORVO_UPDATE_GOLDEN=1 writes it";
        return;
    }
    const QByteArray expected = readFile(golden);
    if (actual == expected) {
        QFile::remove(made);
        return;
    }
    writeFile(made, actual);
    ADD_FAILURE() << golden.toStdString() << " differs from what the test made, first at "
                  << firstDifference(expected, actual) << "\nWhat the test made is in " << made.toStdString()
                  << "; ORVO_UPDATE_GOLDEN=1 makes it the golden file.";
}

void expectGoldenFolder(const QString &relative, const QMap<QString, QByteArray> &actual)
{
    const QString folder = dataPath(relative);
    if (folder.isEmpty())
        return;
    if (updatingGolden()) {
        // Removing the folder first drops golden files the test no longer makes; the loop below
        // writes every made file again.
        EXPECT_TRUE(QDir(folder).removeRecursively()) << "cannot empty " << folder.toStdString();
    } else {
        QStringList golden;
        for (const QString &name : filesUnder(folder).keys()) {
            if (!name.endsWith(kActualSuffix))
                golden.append(name.mid(1));
        }
        // Names from filesUnder lose their leading slash to match actual's keys, and .actual files
        // are left out; both lists come out in sorted key order.
        EXPECT_EQ(QStringList(actual.keys()), golden)
            << "the files made against the golden files of " << folder.toStdString();
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it)
        expectGolden(relative + QLatin1Char('/') + it.key(), it.value());
}

std::string testName(std::string text)
{
    // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
    for (char &c : text)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return text;
}

} // namespace OrvoTest
