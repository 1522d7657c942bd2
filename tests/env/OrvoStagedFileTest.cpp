#include "FileSizeLimit.h"
#include "OrvoKilledAction.h"
#include "OrvoTestSupport.h"

#include "env/OrvoStagedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const QByteArray kOld = "the file as it was";
const QByteArray kNew(4096, 'n');
// Lets the staging file be made but not written whole.
constexpr qint64 kFullDiskBytes = 100;

OrvoStagedFile::Writer writing(const QByteArray &bytes)
{
    return [bytes](QIODevice &device) { return device.write(bytes) == bytes.size(); };
}

// A fault of a write, set up around it.
struct FaultCase
{
    const char *name;
    OrvoStagedFile::Writer write;
    bool fullDisk;
    // Runs right before the rename.
    OrvoStagedFile::ReplaceHook hook;
};

} // namespace

// A write that fails anywhere answers false with a reason, keeps the file as it was and leaves
// nothing beside it; without the fault the same write replaces the file.
TEST(OrvoStagedFile, AFailedWriteKeepsTheFileAndLeavesNothingBesideIt)
{
    const std::vector<FaultCase> cases = {
        {"content that was not written", [](QIODevice &) { return false; }, false, {}},
        {"a full disk", writing(kNew), true, {}},
        {"a staging file gone before its rename", writing(kNew), false,
         [](const QString &staged, const QString &) { QFile::remove(staged); }},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        OrvoTest::OutputDir dir;
        const QString path = dir.filePath(QStringLiteral("user_settings.xml"));
        ASSERT_TRUE(OrvoTest::writeFile(path, kOld));
        ASSERT_TRUE(OrvoTest::writeFile(dir.filePath(QStringLiteral("default_settings.xml")), kOld));
        const QMap<QString, QByteArray> before = OrvoTest::filesUnder(dir.path());
        OrvoStagedFile::setReplaceHook(c.hook);
        QString error;
        bool written = true;
        if (c.fullDisk) {
            const FileSizeLimit limit(kFullDiskBytes);
            ASSERT_TRUE(limit.ok());
            written = OrvoStagedFile::save(path, c.write, error);
        } else {
            written = OrvoStagedFile::save(path, c.write, error);
        }
        OrvoStagedFile::setReplaceHook({});
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(OrvoTest::filesUnder(dir.path()) == before) << "a file changed, or one was left beside it";

        EXPECT_TRUE(OrvoStagedFile::save(path, writing(kNew), error)) << error.toStdString();
        EXPECT_EQ(OrvoTest::readFile(path), kNew);
        EXPECT_EQ(OrvoTest::filesUnder(dir.path()).keys(), before.keys());
    }
}

// A write killed right before its rename leaves its staging file and the file as it was. The
// next write of the file removes that staging file first; what killed writes of other files
// left, and the user's files of similar names, stay.
TEST(OrvoStagedFile, TheNextWriteRemovesWhatAKilledWriteOfTheFileLeft)
{
    OrvoTest::OutputDir dir;
    const QString path = dir.filePath(QStringLiteral("user_settings.xml"));
    const QString other = dir.filePath(QStringLiteral("default_settings.xml"));
    ASSERT_TRUE(OrvoTest::writeFile(path, kOld));
    ASSERT_TRUE(OrvoTest::writeFile(other, kOld));
    for (const char *own : {"user_settings.xml.backup", "user_settings.xml.AbCdEf", ".user_settings.xml.part",
                            ".user_settings.xml.0123456789ABCDEF0123456789ABCDEF.part",
                            "user_settings.xml.0123456789abcdef0123456789abcdef.part"})
        ASSERT_TRUE(OrvoTest::writeFile(dir.filePath(QLatin1String(own)), "the user's own"));
    const QMap<QString, QByteArray> before = OrvoTest::filesUnder(dir.path());
    const auto killedWrite = [](const QString &target) {
        return OrvoTest::killedBeforeReplace(1, [&target] {
            QString error;
            OrvoStagedFile::save(target, writing(kNew), error);
        });
    };
    ASSERT_TRUE(killedWrite(other));
    const QMap<QString, QByteArray> othersLeft = OrvoTest::filesUnder(dir.path());
    ASSERT_EQ(othersLeft.size(), before.size() + 1);
    ASSERT_TRUE(killedWrite(path));
    const QMap<QString, QByteArray> killed = OrvoTest::filesUnder(dir.path());
    ASSERT_EQ(killed.size(), othersLeft.size() + 1) << "the kill left no staging file, or a write before it went";
    EXPECT_EQ(killed.value(QStringLiteral("/user_settings.xml")), kOld);

    QString error;
    ASSERT_TRUE(OrvoStagedFile::save(path, writing(kNew), error)) << error.toStdString();
    QMap<QString, QByteArray> expected = othersLeft;
    expected.insert(QStringLiteral("/user_settings.xml"), kNew);
    EXPECT_TRUE(OrvoTest::filesUnder(dir.path()) == expected) << "more than the staging file went, or it stayed";
}

// The removal takes exactly the names the writes of the file make. A name that only looks like
// one, one character more or less, another case, a suffix, a line end, stays with what it
// holds, whether the removal runs on its own or before a write.
TEST(OrvoStagedFile, TheRemovalKeepsEveryNameThatOnlyLooksLikeAStagingFile)
{
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString own = QStringLiteral(".user_settings.xml.%1.part").arg(hex);
    struct LookAlike
    {
        const char *name;
        QString file;
    };
    const std::vector<LookAlike> lookAlikes = {
        {"a line end after it", own + QLatin1Char('\n')},
        {"a line end before it", QLatin1Char('\n') + own},
        {"a user's backup of it", own + QStringLiteral(".backup")},
        {"six letters after it", own + QStringLiteral(".AbCdEf")},
        {"a blank after it", own + QLatin1Char(' ')},
        {"a longer suffix", QStringLiteral(".user_settings.xml.%1.partial").arg(hex)},
        {"capital hex digits", QStringLiteral(".user_settings.xml.%1.part").arg(hex.toUpper())},
        {"31 hex digits", QStringLiteral(".user_settings.xml.%1.part").arg(hex.chopped(1))},
        {"33 hex digits", QStringLiteral(".user_settings.xml.%1a.part").arg(hex)},
        {"no leading dot", own.mid(1)},
        {"a name before it", QLatin1Char('x') + own},
        {"another character for a dot", QStringLiteral(".user_settings-xml.%1.part").arg(hex)},
    };
    for (const bool beforeAWrite : {false, true}) {
        SCOPED_TRACE(beforeAWrite ? "before a write" : "on its own");
        OrvoTest::OutputDir dir;
        const QString path = dir.filePath(QStringLiteral("user_settings.xml"));
        ASSERT_TRUE(OrvoTest::writeFile(path, kOld));
        for (const LookAlike &lookAlike : lookAlikes)
            ASSERT_TRUE(OrvoTest::writeFile(dir.filePath(lookAlike.file), "the user's own"));
        ASSERT_TRUE(OrvoTest::writeFile(dir.filePath(own), "cut"));

        QString error;
        if (beforeAWrite) {
            ASSERT_TRUE(OrvoStagedFile::save(path, writing(kNew), error)) << error.toStdString();
        } else {
            OrvoStagedFile::removeLeftBehind(path);
        }
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(own)));
        for (const LookAlike &lookAlike : lookAlikes) {
            SCOPED_TRACE(lookAlike.name);
            EXPECT_EQ(OrvoTest::readFile(dir.filePath(lookAlike.file)), QByteArray("the user's own"));
        }
        EXPECT_EQ(OrvoTest::readFile(path), beforeAWrite ? kNew : kOld);
        EXPECT_EQ(OrvoTest::filesUnder(dir.path()).size(), qsizetype(lookAlikes.size()) + 1);
    }
}
