#include "OrvoTestSupport.h"

#include "env/OrvoNewFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// A copy into a folder never takes the place of what the folder holds: not a file of other
// bytes, nor a link, dangling or not, at the name or at the counted names after it. A file of the
// same bytes is the copy already. The folder then holds what it held plus the copy, and no
// temporary file.
TEST(OrvoNewFileTest, ACopyGoesUnderANameNothingHas)
{
    struct Case
    {
        const char *name;
        // Puts what the folder holds before the copy.
        std::function<bool(const QDir &)> fill;
        // The name the copy gets.
        QString copy;
        // Whether the copy is written, or found there already.
        bool written;
    };
    const QByteArray ride = "<gpx>ride</gpx>\n";
    const std::vector<Case> cases = {
        {"an empty folder", [](const QDir &) { return true; }, QStringLiteral("20130101002640.gpx"), true},
        {"a file of other bytes at the name",
         [](const QDir &dir) {
             return OrvoTest::writeFile(dir.filePath(QStringLiteral("20130101002640.gpx")), "mine");
         },
         QStringLiteral("20130101002640-1.gpx"), true},
        {"files of other bytes at the name and the first counted one",
         [](const QDir &dir) {
             return OrvoTest::writeFile(dir.filePath(QStringLiteral("20130101002640.gpx")), "mine") &&
                    OrvoTest::writeFile(dir.filePath(QStringLiteral("20130101002640-1.gpx")), "mine too");
         },
         QStringLiteral("20130101002640-2.gpx"), true},
        {"a dangling link at the name",
         [](const QDir &dir) {
             return QFile::link(dir.filePath(QStringLiteral("nowhere")),
                                dir.filePath(QStringLiteral("20130101002640.gpx")));
         },
         QStringLiteral("20130101002640-1.gpx"), true},
        {"the same bytes at the first counted name",
         [&ride](const QDir &dir) {
             return OrvoTest::writeFile(dir.filePath(QStringLiteral("20130101002640.gpx")), "mine") &&
                    OrvoTest::writeFile(dir.filePath(QStringLiteral("20130101002640-1.gpx")), ride);
         },
         QStringLiteral("20130101002640-1.gpx"), false},
    };
    OrvoTest::OutputDir out;
    const QString source = out.filePath(QStringLiteral("staged/20130101002640.gpx"));
    ASSERT_TRUE(OrvoTest::writeFile(source, ride));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QDir dir(out.filePath(QLatin1String(c.name)));
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        ASSERT_TRUE(c.fill(dir));
        const QStringList before = dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        QMap<QString, QByteArray> held;
        for (const QString &name : before)
            held.insert(name, QFileInfo(dir.filePath(name)).isSymLink()
                                  ? QFile::symLinkTarget(dir.filePath(name)).toUtf8()
                                  : OrvoTest::readFile(dir.filePath(name)));

        EXPECT_EQ(OrvoNewFile::copyInto(source, dir.path()), dir.filePath(c.copy));
        EXPECT_EQ(OrvoTest::readFile(dir.filePath(c.copy)), ride);
        QStringList expected = before;
        if (c.written)
            expected.append(c.copy);
        expected.sort();
        EXPECT_EQ(dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                  expected);
        for (auto it = held.cbegin(); it != held.cend(); ++it) {
            const QString path = dir.filePath(it.key());
            EXPECT_EQ(QFileInfo(path).isSymLink() ? QFile::symLinkTarget(path).toUtf8() : OrvoTest::readFile(path),
                      it.value())
                << it.key().toStdString();
        }
    }
}
