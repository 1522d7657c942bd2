/*
 * Tests OrvoZipUtil, which packs files into zip archives and unpacks them. Each result is checked
 * against the names the external unzip tool lists and against the tree read back from disk. The
 * fixture gives every test its own output folder and one OrvoZipUtil with default limits.
 * FixtureZip builds archives whose names, Unix modes and bytes are chosen freely, to reach cases
 * compress itself never writes. The tests cover progress reported under a mutex, refusal of names
 * or link entries that would land outside or mislead, links already in the target folder, damaged
 * archives, limits on unpacked size and entry count, and writing a new archive into a folder
 * others can write to. Failures are logged as Qt warnings, which OrvoLogCapture collects for the
 * checks.
 */
#include "OrvoLogCapture.h"
#include "OrvoTestSupport.h"

#include "FixtureZip.h"

#include "env/OrvoZipUtil.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Tree = QMap<QString, QByteArray>; // relative path -> bytes; a path ending in "/" is a folder

// A key ending in "/" becomes a folder and any other key a file. An ASSERT here returns only from
// this helper, not from the calling test.
void writeTree(const QString &root, const Tree &tree)
{
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            QDir().mkpath(root + QLatin1Char('/') + it.key());
        else
            ASSERT_TRUE(OrvoTest::writeFile(root + QLatin1Char('/') + it.key(), it.value()));
    }
}

// Everything below root, links included and not followed; an empty tree when root is missing.
Tree readTree(const QString &root)
{
    // Links are keyed with "@" and their target text, and folders with "/" and no bytes. This way
    // a comparison tells a file, a folder and a link of the same name apart.
    Tree tree;
    // No FollowSymlinks flag is given, so a link to a folder is listed but not walked into.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        if (info.isSymLink())
            tree.insert(relative + QStringLiteral("@"), info.symLinkTarget().toUtf8());
        else if (info.isDir())
            tree.insert(relative + QLatin1Char('/'), {});
        else
            tree.insert(relative, OrvoTest::readFile(info.filePath()));
    }
    return tree;
}

QStringList listedByUnzip(const QString &archive)
{
    QProcess unzip;
    // -Z1 makes unzip list only the entry names, one per line, in archive order.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    // On failure the answer is a single line holding unzip's error output, so a comparison fails
    // while showing why.
    if (!unzip.waitForFinished() || unzip.exitCode() != 0)
        return {QStringLiteral("unzip failed: ") + QString::fromUtf8(unzip.readAllStandardError())};
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A text as the Qt debug stream writes it into a log line: quoted, with "\" escaped.
QString asLogged(const QString &text)
{
    QString logged;
    // The debug stream quotes the text and escapes backslashes the way a log line does. trimmed
    // drops the spacing the stream adds after each item.
    QDebug(&logged) << text;
    return logged.trimmed();
}

QByteArray bigPayload()
{
    QByteArray bytes;
    // 200 KiB of bytes that change from one position to the next, so that packing them writes a
    // deflated stream rather than a short run.
    for (int i = 0; i < 200 * 1024; ++i)
        bytes.append(char((i * 7919) % 251));
    return bytes;
}

class OrvoZipUtilTest : public ::testing::Test
{
protected:
    // Every path a test uses lies inside this test's own output folder.
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // Writes a fixture archive of the entries and answers its path.
    QString fixtureArchive(const QString &name, const QList<FixtureZip::Entry> &entries) const
    {
        const QString archive = path(name);
        // Writes the archive bytes FixtureZip builds for these entries, whatever names they hold.
        OrvoTest::writeFile(archive, FixtureZip::storedArchive(entries));
        return archive;
    }

    OrvoTest::OutputDir m_dir;
    // Shared by all cases within a test; tests that change a limit make their own instance
    // instead.
    OrvoZipUtil m_zip;
};

// The names come from the QMap in sorted order, and unzip must list them in that same order. This
// shows compress stores exactly the given files, in the given order, with no folder entries.
// Unpacking then creates sub/ and sub/deeper/ as well, which is why they are added to the expected
// tree.
TEST_F(OrvoZipUtilTest, PacksANestedTreeUnderItsRelativeNamesAndUnpacksItAgain)
{
    const Tree tree = {{QStringLiteral("a.txt"), "alpha\n"},
                       {QStringLiteral("sub/b.txt"), "beta\n"},
                       {QStringLiteral("sub/deeper/c.bin"), bigPayload()},
                       {QStringLiteral("sub/empty.txt"), ""}};
    writeTree(path(QStringLiteral("source")), tree);
    const QStringList names = tree.keys();
    const QString archive = path(QStringLiteral("packed.zip"));

    ASSERT_TRUE(m_zip.compress(archive, path(QStringLiteral("source")), names));
    EXPECT_EQ(listedByUnzip(archive), names);

    ASSERT_TRUE(m_zip.decompress(archive, path(QStringLiteral("unpacked"))));
    Tree expected = tree;
    expected.insert(QStringLiteral("sub/"), {});
    expected.insert(QStringLiteral("sub/deeper/"), {});
    EXPECT_EQ(readTree(path(QStringLiteral("unpacked"))), expected);
}

TEST_F(OrvoZipUtilTest, PlainCompressReadsRelativePathsFromTheCurrentFolder)
{
    writeTree(path(QStringLiteral("source")), {{QStringLiteral("one.txt"), "1"}, {QStringLiteral("two/2.txt"), "2"}});
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process, so it is restored before the result is
    // asserted; a failed ASSERT would otherwise leave later tests running in the wrong folder.
    ASSERT_TRUE(QDir::setCurrent(path(QStringLiteral("source"))));
    const bool packed = m_zip.compress(path(QStringLiteral("plain.zip")),
                                       QStringList{QStringLiteral("one.txt"), QStringLiteral("two/2.txt")});
    QDir::setCurrent(previous);

    ASSERT_TRUE(packed);
    EXPECT_EQ(listedByUnzip(path(QStringLiteral("plain.zip"))),
              QStringList({QStringLiteral("one.txt"), QStringLiteral("two/2.txt")}));
}

TEST_F(OrvoZipUtilTest, FolderEntryArchiveHoldsOneFolder)
{
    const QString archive = path(QStringLiteral("folder.zip"));
    // Only a name is given, with no source folder; the archive holds just the folder entry
    // "maps/", and unpacking it makes one empty folder.
    ASSERT_TRUE(m_zip.compressFolderEntry(archive, QStringLiteral("maps")));
    EXPECT_EQ(listedByUnzip(archive), QStringList{QStringLiteral("maps/")});
    ASSERT_TRUE(m_zip.decompress(archive, path(QStringLiteral("out"))));
    EXPECT_EQ(readTree(path(QStringLiteral("out"))), Tree({{QStringLiteral("maps/"), {}}}));
}

TEST_F(OrvoZipUtilTest, FailedCompressAnswersFalseNamesTheEntryAndKeepsTheOldArchive)
{
    struct Case
    {
        const char *name;
        QString archive;
        QStringList files;
        QString logged;
    };
    writeTree(path(QStringLiteral("source")), {{QStringLiteral("a.txt"), "a"}});
    const std::vector<Case> cases = {
        {"missing file",
         path(QStringLiteral("old.zip")),
         {QStringLiteral("a.txt"), QStringLiteral("missing.txt")},
         QStringLiteral("missing.txt")},
        {"archive folder missing",
         path(QStringLiteral("nowhere/new.zip")),
         {QStringLiteral("a.txt")},
         QStringLiteral("nowhere/new.zip")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // old.zip is rewritten for each case. In the first case it is the archive being written
        // and must survive the failure unchanged. In the second it is untouched by the call, and
        // the "nowhere" check shows no folder is made for the archive either.
        OrvoTest::writeFile(path(QStringLiteral("old.zip")), "old archive");
        OrvoLogCapture log;
        EXPECT_FALSE(m_zip.compress(c.archive, path(QStringLiteral("source")), c.files));
        // Exactly one warning must name the part that failed: the missing member in the first
        // case, the unreachable archive path in the second.
        EXPECT_EQ(log.matching(QtWarningMsg, c.logged).size(), 1);
        EXPECT_EQ(OrvoTest::readFile(path(QStringLiteral("old.zip"))), QByteArray("old archive"));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere"))));
    }
}

TEST_F(OrvoZipUtilTest, CompressProgressIsTheIndexOverTheCount)
{
    struct Case
    {
        const char *name;
        QStringList files;
        bool answer;
        float progress; // -1: never written
    };
    // Progress is written only after an entry is packed, as that entry's index over the count of
    // names. All three give 2/3. With the third missing, b at index 1 was last, giving 1/3. With
    // the first missing, the value is never written and stays -1.
    writeTree(path(QStringLiteral("source")),
              {{QStringLiteral("a"), "a"}, {QStringLiteral("b"), "b"}, {QStringLiteral("c"), "c"}});
    const std::vector<Case> cases = {
        {"all three", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, true, 2.0f / 3.0f},
        {"third missing", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("x")}, false, 1.0f / 3.0f},
        {"first missing", {QStringLiteral("x"), QStringLiteral("b"), QStringLiteral("c")}, false, -1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMutex mutex;
        float progress = -1.0f;
        EXPECT_EQ(
            m_zip.compress(path(QStringLiteral("p.zip")), path(QStringLiteral("source")), c.files, &mutex, &progress),
            c.answer);
        EXPECT_FLOAT_EQ(progress, c.progress);
    }

    // A progress pointer without a mutex makes compress answer false without writing any archive;
    // the test does not check whether the value is touched.
    float untouched = -1.0f;
    EXPECT_FALSE(m_zip.compress(path(QStringLiteral("none.zip")), path(QStringLiteral("source")), {QStringLiteral("a")},
                                nullptr, &untouched));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("none.zip"))));
}

TEST_F(OrvoZipUtilTest, StoredNamesBecomePathsBelowTheFolder)
{
    // Each stored name is turned into a path below the target. A backslash becomes "/", "./" is
    // dropped, "//" collapses to one "/", and every parent folder is made. The target itself is
    // two levels deep and does not exist beforehand.
    const QString archive = fixtureArchive(QStringLiteral("names.zip"), {{"a.txt", "a"},
                                                                         {"sub\\b.txt", "b"},
                                                                         {"./c.txt", "c"},
                                                                         {"d//e.txt", "e"},
                                                                         {"folder/", ""},
                                                                         {"x/y/z.txt", "z"}});
    ASSERT_TRUE(m_zip.decompress(archive, path(QStringLiteral("out/nested"))));
    const Tree expected = {{QStringLiteral("a.txt"), "a"},     {QStringLiteral("sub/"), {}},
                           {QStringLiteral("sub/b.txt"), "b"}, {QStringLiteral("c.txt"), "c"},
                           {QStringLiteral("d/"), {}},         {QStringLiteral("d/e.txt"), "e"},
                           {QStringLiteral("folder/"), {}},    {QStringLiteral("x/"), {}},
                           {QStringLiteral("x/y/"), {}},       {QStringLiteral("x/y/z.txt"), "z"}};
    EXPECT_EQ(readTree(path(QStringLiteral("out/nested"))), expected);
}

TEST_F(OrvoZipUtilTest, HostileNamesRefuseTheArchiveBeforeAnythingIsWritten)
{
    // The target lies two levels down in a sandbox, so that every escape stays inside the
    // sandbox where the test can see it.
    const QString sandbox = path(QStringLiteral("sandbox"));
    // The target sits two levels inside the sandbox, so even "../x" or "sub/../../x" would land
    // inside the sandbox, where readTree sees it.
    const QString target = sandbox + QStringLiteral("/level/target");
    // Whether /abs exists is recorded first, so the check compares with that state rather than
    // assuming it is absent.
    const bool rootAbsExisted = QFileInfo::exists(QStringLiteral("/abs"));
    // Every bad name follows good.txt, so an empty sandbox proves the whole archive was refused
    // before even its good entry was written.
    const std::vector<QByteArray> names = {
        "../x", "/abs",         (sandbox + QStringLiteral("/escaped")).toUtf8(), "a\\..\\..\\b", "sub/../../x",
        "..",   "C:\\evil.txt",
    };
    for (const QByteArray &name : names) {
        SCOPED_TRACE(name.constData());
        const QString archive = fixtureArchive(QStringLiteral("hostile.zip"), {{"good.txt", "good"}, {name, "evil"}});
        QDir().mkpath(sandbox);
        OrvoLogCapture log;
        QMutex mutex;
        float progress = 0.0f;

        // Both the plain and the progress form must refuse. That is why exactly two warnings are
        // expected, each naming the entry as a log line quotes it.
        EXPECT_FALSE(m_zip.decompress(archive, target));
        EXPECT_FALSE(m_zip.decompress(archive, target, &mutex, &progress, 1.0f));

        EXPECT_EQ(readTree(sandbox), Tree());
        EXPECT_EQ(QFileInfo::exists(QStringLiteral("/abs")), rootAbsExisted);
        EXPECT_EQ(log.matching(QtWarningMsg, asLogged(QString::fromUtf8(name))).size(), 2);
        // The progress value starts at 0 and stays there, because nothing was unpacked.
        EXPECT_EQ(progress, 0.0f);
    }
}

// A link entry unpacks as a small file holding its target, which a package check would take for
// the file it names: the archive is refused, and its directory names nothing.
TEST_F(OrvoZipUtilTest, LinkEntriesRefuseTheArchiveBeforeAnythingIsWritten)
{
    struct Case
    {
        const char *name;
        FixtureZip::Entry entry;
        bool accepted;
    };
    // The third field is the Unix mode the entry records. The link cases carry a link type, while
    // the last two carry a regular file type and a folder type, which must still be accepted.
    const std::vector<Case> cases = {
        {"a link to an absolute path", {"Vorna.bin", "/etc/passwd", 0120777}, false},
        {"a link to a sibling", {"CKS.TXT", "Vorna.bin", 0120777}, false},
        {"a link below a folder", {"sub/Vorna.bin", "../../x", 0120644}, false},
        {"a plain file from a Unix host", {"Vorna.bin", "image", 0100644}, true},
        {"a folder from a Unix host", {"sub/", "", 040755}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path(QStringLiteral("links"));
        ASSERT_TRUE(QDir(target).removeRecursively());
        const QString archive = fixtureArchive(QStringLiteral("links.zip"), {{"good.txt", "good"}, c.entry});
        QStringList names;

        EXPECT_EQ(m_zip.decompress(archive, target), c.accepted);
        // entryNames refuses the same archives. Its list stays empty on refusal, so a caller never
        // sees a name that stands for a link.
        EXPECT_EQ(m_zip.entryNames(archive, names), c.accepted);
        EXPECT_EQ(readTree(target).isEmpty(), !c.accepted);
        EXPECT_EQ(names.isEmpty(), !c.accepted);
    }
}

// The directory alone tells which files a package holds, under the paths they unpack to; an
// extraction of some of them writes no other.
TEST_F(OrvoZipUtilTest, DirectoryNamesTheFilesAndSomeOfThemUnpackAlone)
{
    const QString archive =
        fixtureArchive(QStringLiteral("some.zip"),
                       {{"release.ini", "[IMG]"}, {"folder/", ""}, {"sub\\image.bin", "image"}, {"./CKS.TXT", "sum"}});
    QStringList names;
    ASSERT_TRUE(m_zip.entryNames(archive, names));
    // The listing holds the files only, after the same cleaning of names that unpacking applies,
    // in archive order. The folder entry is left out.
    EXPECT_EQ(names,
              QStringList({QStringLiteral("release.ini"), QStringLiteral("sub/image.bin"), QStringLiteral("CKS.TXT")}));

    // Only the one file asked for is written, together with the parent folder it needs.
    ASSERT_TRUE(m_zip.decompressEntries(archive, path(QStringLiteral("one")), {QStringLiteral("sub/image.bin")}));
    const Tree expected = {{QStringLiteral("sub/"), {}}, {QStringLiteral("sub/image.bin"), "image"}};
    EXPECT_EQ(readTree(path(QStringLiteral("one"))), expected);
}

TEST_F(OrvoZipUtilTest, SymbolicLinksInTheTargetFolderLeadNowhere)
{
    struct Case
    {
        const char *name;
        QByteArray entry;
    };
    const std::vector<Case> cases = {
        {"folder link on the way", "link/planted.txt"},
        {"file link as the target", "filelink"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        const QString target = path(QStringLiteral("target"));
        QDir(elsewhere).removeRecursively();
        QDir(target).removeRecursively();
        QDir().mkpath(elsewhere);
        QDir().mkpath(target);
        // link points to a folder outside the target, so an entry below "link/" would be written
        // there if the link were followed.
        ASSERT_TRUE(QFile::link(elsewhere, target + QStringLiteral("/link")));
        // filelink points to a file that does not exist yet; writing through it would create
        // victim elsewhere.
        ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/victim"), target + QStringLiteral("/filelink")));
        const QString archive = fixtureArchive(QStringLiteral("links.zip"), {{c.entry, "evil"}, {"ok.txt", "ok"}});

        // The answer is false because one entry was refused. ok.txt is still written, because the
        // plain form goes on after a failed entry.
        EXPECT_FALSE(m_zip.decompress(archive, target));
        EXPECT_EQ(readTree(elsewhere), Tree());
        EXPECT_EQ(OrvoTest::readFile(target + QStringLiteral("/ok.txt")), QByteArray("ok"));
    }
}

TEST_F(OrvoZipUtilTest, DamagedOrMissingArchivesAnswerFalse)
{
    struct Case
    {
        const char *name;
        QByteArray bytes; // empty: no archive file at all
        Tree left;        // what the plain form leaves in the target folder
    };
    const QList<FixtureZip::Entry> entries = {{"good.txt", "fine"}, {"bad.txt", "payload"}};
    QByteArray checksumMismatch = FixtureZip::storedArchive(entries);
    // Changing the first byte of the stored payload leaves its recorded checksum wrong. good.txt
    // comes first and unpacks, so the plain form leaves it behind.
    checksumMismatch[checksumMismatch.indexOf("payload")] = 'P';

    writeTree(path(QStringLiteral("source")), {{QStringLiteral("big.bin"), bigPayload()}});
    ASSERT_TRUE(m_zip.compress(path(QStringLiteral("deflated.zip")), path(QStringLiteral("source")),
                               {QStringLiteral("big.bin")}));
    QByteArray damagedStream = OrvoTest::readFile(path(QStringLiteral("deflated.zip")));
    // 30 is the fixed size of a zip local header and 7 the length of "big.bin". The changed byte
    // therefore lies 40 bytes into the deflated data when the header carries no extra field.
    damagedStream[30 + 7 + 40] = char(damagedStream.at(30 + 7 + 40) ^ 0x55);

    // A stored archive cut in half loses its central directory.
    const QByteArray whole = FixtureZip::storedArchive(entries);
    const std::vector<Case> cases = {
        {"checksum mismatch", checksumMismatch, {{QStringLiteral("good.txt"), "fine"}}},
        {"damaged deflate stream", damagedStream, {}},
        {"truncated", whole.left(whole.size() / 2), {}},
        {"not a zip", "hello, world", {}},
        {"missing", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = path(QStringLiteral("damaged.zip"));
        QFile::remove(archive);
        // An empty byte list stands for the missing case, so the archive file is not written at
        // all.
        if (!c.bytes.isEmpty())
            OrvoTest::writeFile(archive, c.bytes);
        const QString plainTarget = path(QStringLiteral("plain"));
        const QString progressTarget = path(QStringLiteral("progress"));
        QDir(plainTarget).removeRecursively();
        QDir(progressTarget).removeRecursively();
        QMutex mutex;
        float progress = 0.0f;

        EXPECT_FALSE(m_zip.decompress(archive, plainTarget));
        EXPECT_FALSE(m_zip.decompress(archive, progressTarget, &mutex, &progress, 1.0f));
        // Both forms leave the same files behind; for every case except the checksum mismatch that
        // is nothing.
        EXPECT_EQ(readTree(plainTarget), c.left);
        EXPECT_EQ(readTree(progressTarget), c.left);
    }
}

TEST_F(OrvoZipUtilTest, ChecksumMismatchLogsTheEntryName)
{
    QByteArray bytes = FixtureZip::storedArchive({{"good.txt", "fine"}, {"bad.txt", "payload"}});
    bytes[bytes.indexOf("payload")] = 'P';
    OrvoTest::writeFile(path(QStringLiteral("crc.zip")), bytes);
    OrvoLogCapture log;
    EXPECT_FALSE(m_zip.decompress(path(QStringLiteral("crc.zip")), path(QStringLiteral("out"))));
    // Two separate warnings are expected: one with the fixed text of the failing decompress, and
    // one "failed name" line naming bad.txt.
    EXPECT_EQ(log.matching(QtWarningMsg, QStringLiteral("unzip failed in decompress(QString fname,QString folder)")),
              QStringList{QStringLiteral("unzip failed in decompress(QString fname,QString folder)")});
    EXPECT_EQ(log.matching(QtWarningMsg, QStringLiteral("failed name")).size(), 1);
    EXPECT_TRUE(log.matching(QtWarningMsg, QStringLiteral("failed name")).value(0).contains(QStringLiteral("bad.txt")));
}

TEST_F(OrvoZipUtilTest, ProgressOfAFourEntryDecompressStopsAtTheFirstFailedEntry)
{
    struct Case
    {
        const char *name;
        int failingEntry; // -1: none; a folder in the way makes that entry fail
        bool answer;
        float progress;
    };
    // Progress begins at the given base of 0.5 and spans 0.5 over four entries, each step being
    // 0.125. After an entry is unpacked, progress becomes base plus step times that entry's index.
    // All four end at 0.5 + 3 × 0.125 = 0.875. When the fourth fails, e2 was last, giving 0.75.
    // When the second fails, e0 was last, giving 0.5.
    const std::vector<Case> cases = {
        {"all four", -1, true, 0.875f},
        {"fourth fails", 3, false, 0.75f},
        {"third fails", 2, false, 0.625f},
        {"second fails", 1, false, 0.5f},
    };
    const QStringList names = {QStringLiteral("e0"), QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3")};
    const QString archive =
        fixtureArchive(QStringLiteral("four.zip"), {{"e0", "0"}, {"e1", "1"}, {"e2", "2"}, {"e3", "3"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path(QStringLiteral("four"));
        QDir(target).removeRecursively();
        if (c.failingEntry >= 0)
            QDir().mkpath(target + QLatin1Char('/') + names.at(c.failingEntry) + QStringLiteral("/blocker"));
        OrvoLogCapture log;
        QMutex mutex;
        float progress = 0.5f;

        EXPECT_EQ(m_zip.decompress(archive, target, &mutex, &progress, 0.5f), c.answer);
        EXPECT_FLOAT_EQ(progress, c.progress);
        const int extracted = c.failingEntry < 0 ? 4 : c.failingEntry;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(QFileInfo(target + QLatin1Char('/') + names.at(i)).isFile(), i < extracted) << i;
        if (c.failingEntry >= 0) {
            EXPECT_EQ(log.matching(QtWarningMsg, QStringLiteral("QMutex *m, float *f)")).size(), 1);
            EXPECT_EQ(log.matching(QtWarningMsg, QStringLiteral("failed name ")).size(), 1);
        }
    }

    float untouched = 0.5f;
    // Without a mutex the progress form refuses outright and does not even create the target
    // folder.
    EXPECT_FALSE(m_zip.decompress(archive, path(QStringLiteral("nomutex")), nullptr, &untouched, 0.5f));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nomutex"))));
}

TEST_F(OrvoZipUtilTest, ArchiveThatUnpacksBeyondTheLimitLeavesOnlyWhatWasThere)
{
    const QString archive = fixtureArchive(
        QStringLiteral("big.zip"),
        {{"a.bin", QByteArray(600, 'a')}, {"sub/b.bin", QByteArray(600, 'b')}, {"before.txt", "new"}, {"c", "c"}});
    struct Case
    {
        const char *name;
        qint64 limit;
        bool unpacked;
    };
    // The four entries unpack to 600 + 600 + 3 + 1 = 1204 bytes. A limit of 1204 accepts the
    // archive and 1203 refuses it. With a limit of 100, the first entry alone is already beyond
    // it.
    const Case cases[] = {
        {"within the limit", 1204, true},
        {"one byte beyond", 1203, false},
        {"beyond in the first entry", 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool withProgress : {false, true}) {
            SCOPED_TRACE(withProgress ? "progress form" : "plain form");
            // Each case and form has its own target, since success replaces before.txt and failure
            // must leave the old copy.
            const QString target = path(QStringLiteral("limit-%1-%2").arg(c.limit).arg(withProgress));
            ASSERT_TRUE(OrvoTest::writeFile(target + QStringLiteral("/before.txt"), "old"));
            // A fresh instance per run keeps the changed limit away from the fixture's m_zip.
            OrvoZipUtil zip;
            zip.setUnpackedLimit(c.limit);
            QMutex mutex;
            float progress = 0;
            EXPECT_EQ(withProgress ? zip.decompress(archive, target, &mutex, &progress, 1.0f)
                                   : zip.decompress(archive, target),
                      c.unpacked);
            const Tree expected = c.unpacked ? Tree({{QStringLiteral("a.bin"), QByteArray(600, 'a')},
                                                     {QStringLiteral("before.txt"), "new"},
                                                     {QStringLiteral("c"), "c"},
                                                     {QStringLiteral("sub/"), {}},
                                                     {QStringLiteral("sub/b.bin"), QByteArray(600, 'b')}})
                                             : Tree({{QStringLiteral("before.txt"), "old"}});
            // On refusal only the old before.txt remains. This shows the sizes are checked before
            // any entry is written, not while writing.
            EXPECT_EQ(readTree(target), expected);
        }
    }
}

// Many empty entries unpack to no bytes but to as many files: the count is bounded on its own.
TEST_F(OrvoZipUtilTest, ArchiveOfMoreEntriesThanTheLimitIsRefusedBeforeAnythingIsWritten)
{
    QList<FixtureZip::Entry> many;
    // The loop runs from 0 to the limit inclusive, so the archive holds one empty entry more than
    // the default limit allows.
    for (qint64 i = 0; i <= OrvoZipUtil::kDefaultEntryLimit; ++i)
        many.append({QByteArray("empty-") + QByteArray::number(i), QByteArray()});
    const QList<FixtureZip::Entry> four = {{"a", "a"}, {"b", "b"}, {"sub/", ""}, {"sub/c", "c"}};
    struct Case
    {
        const char *name;
        QList<FixtureZip::Entry> entries;
        std::optional<qint64> limit;
        bool unpacked;
    };
    // The four entries include the folder entry "sub/", so the count covers folders too. A limit
    // of 4 unpacks a, b, sub/ and sub/c, while a limit of 3 refuses the archive.
    const Case cases[] = {
        {"as many entries as the limit", four, 4, true},
        {"one entry beyond the limit", four, 3, false},
        {"one entry beyond the default limit", many, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the archive name and, below, as part of the target folder.
        const QString archive = fixtureArchive(QStringLiteral("%1.zip").arg(c.name), c.entries);
        for (const bool withProgress : {false, true}) {
            SCOPED_TRACE(withProgress ? "progress form" : "plain form");
            const QString target = path(QStringLiteral("%1-%2").arg(c.name).arg(withProgress));
            OrvoZipUtil zip;
            if (c.limit)
                zip.setEntryLimit(*c.limit);
            QMutex mutex;
            float progress = 0;
            EXPECT_EQ(withProgress ? zip.decompress(archive, target, &mutex, &progress, 1.0f)
                                   : zip.decompress(archive, target),
                      c.unpacked);
            EXPECT_EQ(readTree(target).size(), c.unpacked ? qsizetype(c.entries.size()) : 0);
        }
    }
}

TEST_F(OrvoZipUtilTest, EntryDeclaringGigabytesIsRefusedUnderTheDefaultLimit)
{
    QByteArray bytes = FixtureZip::storedArchive({{"small.txt", "tiny"}, {"bomb.bin", "x"}});
    // The second central directory record declares 4 GiB unpacked (offset 24 of the record).
    const qsizetype central = bytes.lastIndexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    bytes.replace(central + 24, 4, QByteArray("\xF0\xFF\xFF\xFF", 4));
    const QString archive = path(QStringLiteral("bomb.zip"));
    ASSERT_TRUE(OrvoTest::writeFile(archive, bytes));
    const QString target = path(QStringLiteral("bomb"));
    // The archive is refused from the declared size alone, and small.txt, which comes first, is
    // not written either.
    EXPECT_FALSE(m_zip.decompress(archive, target));
    EXPECT_EQ(readTree(target), Tree());
}

TEST_F(OrvoZipUtilTest, PlainDecompressGoesOnAfterAFailedEntry)
{
    const QString archive = fixtureArchive(QStringLiteral("three.zip"), {{"e0", "0"}, {"e1", "1"}, {"e2", "2"}});
    const QString target = path(QStringLiteral("three"));
    // The blocker makes e1 fail. The plain form still unpacks e2 after it and answers false.
    QDir().mkpath(target + QStringLiteral("/e1/blocker"));
    EXPECT_FALSE(m_zip.decompress(archive, target));
    EXPECT_EQ(readTree(target), Tree({{QStringLiteral("e0"), "0"},
                                      {QStringLiteral("e1/"), {}},
                                      {QStringLiteral("e1/blocker/"), {}},
                                      {QStringLiteral("e2"), "2"}}));
}

// An archive for a folder others may write to: what is at its path, there before or put there
// while the files are packed (here while the packing waits on a pipe), is neither followed nor
// replaced, and no part of the archive is left beside it.
TEST_F(OrvoZipUtilTest, ANewArchiveNeverReplacesOrFollowsWhatIsAtItsPath)
{
    enum class Planted { Nothing, Link, File };
    struct Case
    {
        const char *name;
        Planted planted;
        bool whilePacking;
    };
    const Case cases[] = {
        {"nothing there", Planted::Nothing, false},
        {"a link there before", Planted::Link, false},
        {"a file there before", Planted::File, false},
        {"a link put there while packing", Planted::Link, true},
        {"a file put there while packing", Planted::File, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OrvoTest::OutputDir scratch;
        const QString source = scratch.filePath(QStringLiteral("source"));
        const QString shared = scratch.filePath(QStringLiteral("shared"));
        writeTree(source, {{QStringLiteral("a.txt"), "alpha\n"}});
        ASSERT_TRUE(QDir().mkpath(shared));
        const QString victim = scratch.filePath(QStringLiteral("users-own.txt"));
        ASSERT_TRUE(OrvoTest::writeFile(victim, "the user's\n"));
        const QString archive = shared + QStringLiteral("/log.zip");
        const auto plant = [&] {
            if (c.planted == Planted::Link)
                QFile::link(victim, archive);
            else if (c.planted == Planted::File)
                OrvoTest::writeFile(archive, "someone's\n");
        };
        const QString pipe = source + QStringLiteral("/pipe.txt");
        // compress opens this pipe and blocks until the writer thread opens its end. This opens a
        // window in which something can be planted at the archive's path while packing is under
        // way.
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        if (!c.whilePacking)
            plant();
        // The packing opens the pipe and waits for its bytes: the writer plants meanwhile.
        std::thread writer([&] {
            // Opening for writing blocks until the packing opens the pipe for reading, so a plant
            // made after this line happens while packing is running.
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_CLOEXEC);
            if (c.whilePacking)
                plant();
            // Closing the pipe ends its data, which lets the packing finish.
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, "piped\n", 6), 6);
                ::close(fd);
            }
        });
        QString error;
        const bool written =
            m_zip.compressToNewFile(archive, source, {QStringLiteral("a.txt"), QStringLiteral("pipe.txt")}, error);
        writer.join();
        // A new archive is written only when nothing was at its path. A planted link is not
        // followed, so victim keeps its text, and a planted file keeps its bytes.
        EXPECT_EQ(written, c.planted == Planted::Nothing);
        EXPECT_EQ(OrvoTest::readFile(victim), QByteArray("the user's\n"));
        const Tree left = readTree(shared);
        // shared must hold exactly one entry, so no partly written file is left beside the
        // archive's name.
        EXPECT_EQ(left.size(), 1) << QStringList(left.keys()).join(QLatin1Char(' ')).toStdString();
        if (c.planted == Planted::Link)
            EXPECT_TRUE(QFileInfo(archive).isSymLink());
        else if (c.planted == Planted::File)
            EXPECT_EQ(OrvoTest::readFile(archive), QByteArray("someone's\n"));
        else
            EXPECT_EQ(listedByUnzip(archive), QStringList({QStringLiteral("a.txt"), QStringLiteral("pipe.txt")}));
    }
}

// A folder where someone else could take the new archive's name from it (rename the file once
// it is written and put a link of theirs in its place) takes no archive, whatever is at the name:
// the answer true would say nothing there. A folder of the user's own, of the user's own group,
// or shared with the sticky bit takes it.
TEST_F(OrvoZipUtilTest, AFolderWhereOthersCouldReplaceTheNewArchiveTakesNone)
{
    // A user id other than the test's own, used only when running as root.
    constexpr uid_t kAnotherUser = 65534;
    struct Case
    {
        const char *name;
        mode_t mode;
        bool linkAtTheName;
        bool anotherUsers;
        const char *refusal;
    };
    // The first three modes are accepted. A folder anyone may write to without the sticky bit is
    // refused, as is a sticky folder owned by someone else, each with its own reason in the error.
    const Case cases[] = {
        {"the user's own", 0700, false, false, nullptr},
        {"the user's group may write", 0770, false, false, nullptr},
        {"all may write, sticky", 01777, false, false, nullptr},
        {"all may write", 0777, false, false, "others may remove or replace files in its folder"},
        {"all may write, someone's link at the name", 0777, true, false,
         "others may remove or replace files in its folder"},
        {"another user's, sticky", 01777, false, true, "belongs to another user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only root may give a folder to another user, so that case is skipped and reported on
        // stdout otherwise.
        if (c.anotherUsers && ::geteuid() != 0) {
            std::cout << "not tried as an ordinary user, who cannot give a folder away: " << c.name << std::endl;
            continue;
        }
        const OrvoTest::OutputDir scratch;
        const QString source = scratch.filePath(QStringLiteral("source"));
        const QString shared = scratch.filePath(QStringLiteral("shared"));
        writeTree(source, {{QStringLiteral("a.txt"), "alpha\n"}});
        ASSERT_TRUE(QDir().mkpath(shared));
        const QByteArray sharedName = QFile::encodeName(shared);
        ASSERT_EQ(::chmod(sharedName.constData(), c.mode), 0);
        if (c.anotherUsers) {
            ASSERT_EQ(::chown(sharedName.constData(), kAnotherUser, kAnotherUser), 0);
        }
        const QString victim = scratch.filePath(QStringLiteral("users-own.txt"));
        ASSERT_TRUE(OrvoTest::writeFile(victim, "the user's\n"));
        const QString archive = shared + QStringLiteral("/log.zip");
        Tree left;
        if (c.linkAtTheName) {
            // The link is read back into left, so the refusal can be shown to leave it exactly as
            // it was.
            ASSERT_TRUE(QFile::link(victim, archive));
            left = readTree(shared);
        }
        QString error;
        const bool written = m_zip.compressToNewFile(archive, source, {QStringLiteral("a.txt")}, error);
        EXPECT_EQ(written, c.refusal == nullptr);
        EXPECT_EQ(OrvoTest::readFile(victim), QByteArray("the user's\n"));
        if (c.refusal == nullptr) {
            EXPECT_EQ(listedByUnzip(archive), QStringList{QStringLiteral("a.txt")});
        } else {
            // The error must give both the reason for the refusal and the folder it concerns.
            EXPECT_TRUE(error.contains(QLatin1String(c.refusal)) && error.contains(shared)) << error.toStdString();
            EXPECT_EQ(readTree(shared), left)
                << QStringList(readTree(shared).keys()).join(QLatin1Char(' ')).toStdString();
        }
    }
}

} // namespace
