/*
 * Checks OrvoEnv, the settings and file environment that makeEnv builds for a role. It checks
 * which settings file, log, old log and listen port each role gets, and that values are read and
 * written under the program's group. It checks that clearing the temporary folder removes files
 * only. It checks how copyNewIni installs the shipped settings file over the user's when the
 * version stamp differs, keeping the user's keys and a .old copy. It checks how a model's version
 * file fills that model's group and runs the version-check hook, and which version strings count
 * as beta. The fixture supplies dataDir, resourceDir and makeEnv, and cases that need a clean
 * state remove and recreate both folders first.
 */
#include "OrvoEnvTestFixture.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <vector>

namespace {

// A key written as "group/key" lands under [group]. QSettings writes the file when it is destroyed
// at the end of this function.
void writeIni(const QString &path, const QString &group, const QString &key, const QString &value)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(group + QLatin1Char('/') + key, value);
}

// Returns an empty string when the file, group or key is missing.
QString readIni(const QString &path, const QString &group, const QString &key)
{
    return QSettings(path, QSettings::IniFormat).value(group + QLatin1Char('/') + key).toString();
}

} // namespace

TEST_F(OrvoEnvTest, BeforeInitTheRoleIsBothAndThereIsNoUserFolder)
{
    // A default-constructed environment, never set up by makeEnv, answers with these defaults.
    OrvoEnv env;
    EXPECT_EQ(env.role(), QStringLiteral("both"));
    EXPECT_TRUE(env.userFolder().isEmpty());
    EXPECT_FALSE(env.isForceDeviceUpdate());
    EXPECT_FALSE(env.isForceOrvoUpdate());
}

TEST_F(OrvoEnvTest, RoleSelectsSettingsAndLogFiles)
{
    struct Case
    {
        const char *role;
        const char *ini;
        const char *log;
        const char *port;
        const char *oldLog;
    };
    const std::vector<Case> cases = {
        {"user", "orvouser.ini", "orvouser.log", "18889", "orvouser.old"},
        {"daemon", "orvo.ini", "custom.log", "18888", "orvo.old"},
        {"both", "orvo.ini", "custom.log", "18888", "orvo.old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role);
        QDir().mkpath(dataDir());
        // Every role's settings file asks for another log name; only role "user" ignores it.
        for (const char *ini : {"orvouser.ini", "orvo.ini"})
            writeIni(dataDir() + QLatin1Char('/') + QLatin1String(ini), QStringLiteral("TarvexOrvo"),
                     QStringLiteral("logfilename"), QStringLiteral("custom.log"));
        // For role "user" the environment ignores the logfilename set above and falls back to its
        // own name; the other roles take custom.log.
        auto env = makeEnv(QLatin1String(c.role));
        EXPECT_EQ(env->iniFileName(), QLatin1String(c.ini));
        EXPECT_EQ(env->iniFilePath(), dataDir() + QLatin1Char('/') + QLatin1String(c.ini));
        EXPECT_EQ(env->logFileName(), QLatin1String(c.log));
        EXPECT_EQ(env->listenPort(), QLatin1String(c.port));
        EXPECT_EQ(env->oldLogFilePath(), dataDir() + QLatin1Char('/') + QLatin1String(c.oldLog));
        // Setting up the environment already creates the log file.
        EXPECT_TRUE(QFileInfo::exists(env->logFilePath()));
    }
}

TEST_F(OrvoEnvTest, ValuesLiveInTheProgramGroup)
{
    auto env = makeEnv(QStringLiteral("daemon"));
    // The key is missing, so the default comes back.
    EXPECT_EQ(env->getValue(QStringLiteral("timer"), QStringLiteral("10")), QStringLiteral("10"));

    // Without a group, the value lands outside the program's group, so the reading that follows
    // still returns the default.
    QSettings(env->iniFilePath(), QSettings::IniFormat).setValue(QStringLiteral("timer"), QStringLiteral("99"));
    EXPECT_EQ(env->getValue(QStringLiteral("timer"), QStringLiteral("10")), QStringLiteral("10"));

    // setValue writes under TarvexOrvo, which readIni confirms directly in the file.
    env->setValue(QStringLiteral("timer"), QStringLiteral("250"));
    EXPECT_EQ(readIni(env->iniFilePath(), QStringLiteral("TarvexOrvo"), QStringLiteral("timer")),
              QStringLiteral("250"));
    EXPECT_EQ(env->getValue(QStringLiteral("timer"), QStringLiteral("10")), QStringLiteral("250"));

    // A value containing a comma comes back as the same single string.
    env->setValue(QStringLiteral("list"), QStringLiteral("a,b"));
    EXPECT_EQ(env->getValue(QStringLiteral("list"), QString()), QStringLiteral("a,b"));
}

TEST_F(OrvoEnvTest, TmpDirIsCreatedAndClearedOfFilesOnly)
{
    auto env = makeEnv(QStringLiteral("daemon"));
    const QString tmp = env->tmpDir();
    EXPECT_EQ(tmp, dataDir() + QStringLiteral("/tmpdir"));
    ASSERT_TRUE(QDir(tmp).exists());
    ASSERT_TRUE(OrvoTest::writeFile(tmp + QStringLiteral("/a.bin"), "a"));
    ASSERT_TRUE(OrvoTest::writeFile(tmp + QStringLiteral("/.hidden"), "h"));
    ASSERT_TRUE(QDir(tmp).mkdir(QStringLiteral("sub")));
    const QString before = QDir::currentPath();

    env->clearTmpDir();

    // Files are removed, hidden ones included, while the subfolder stays.
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"sub"});
    // Clearing the folder leaves the process's current directory as it was.
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST_F(OrvoEnvTest, CopyNewIniInstallsTheShippedFileOnlyForAnotherVersionAndKeepsTheReplacedOne)
{
    const QByteArray shippedBytes = "[TarvexOrvo]\ntimer=20\n";
    const QByteArray sameVersionBytes = "; kept\n[TarvexOrvo]\nversion=2.8.0.20\ntimer=30\n";
    const QByteArray otherVersionBytes = "[TarvexOrvo]\nversion=2.7.0.1\ntimer=40\nmine=1\nlisten_port=28888\n";
    // What the .old path must hold once copyNewIni has run.
    enum class Old { None, KeepsUserFile, IsAFolder };
    struct Case
    {
        const char *name;
        bool shipped;
        QByteArray userBefore; // empty: no user file
        Old old;
        QByteArray expectedTimer;
        bool expectStamp;
        bool expectUnchanged;
    };
    // The program's version stamp is 2.8.0.20. Only a user file stamped with exactly that version,
    // or a missing shipped file, leaves the user file untouched.
    const std::vector<Case> cases = {
        {"missing user file", true, {}, Old::None, "20", true, false},
        {"same version", true, sameVersionBytes, Old::None, "30", true, true},
        // The keys the user set keep their values.
        {"other version", true, otherVersionBytes, Old::KeepsUserFile, "40", true, false},
        {"no version", true, "[TarvexOrvo]\ntimer=40\n", Old::KeepsUserFile, "40", true, false},
        {"missing shipped file", false, "[TarvexOrvo]\nversion=2.7.0.1\ntimer=40\n", Old::None, "40", false, true},
        // The user's file is not replaced while its copy cannot be written.
        {"old copy unwritable", true, otherVersionBytes, Old::IsAFolder, "40", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with empty data and resource folders, so no file from the previous case
        // stays behind.
        QDir(resourceDir()).removeRecursively();
        QDir(dataDir()).removeRecursively();
        QDir().mkpath(resourceDir());
        QDir().mkpath(dataDir());
        const QString user = dataDir() + QStringLiteral("/orvo.ini");
        const QString old = user + QStringLiteral(".old");
        if (c.shipped) {
            ASSERT_TRUE(OrvoTest::writeFile(resourceDir() + QStringLiteral("/orvo.ini"), shippedBytes));
        }
        if (!c.userBefore.isEmpty()) {
            ASSERT_TRUE(OrvoTest::writeFile(user, c.userBefore));
        }
        // A folder at the .old path keeps the copy from being written.
        if (c.old == Old::IsAFolder) {
            ASSERT_TRUE(QDir().mkpath(old));
        }

        auto env = makeEnv(QStringLiteral("daemon"));
        OrvoMessageCapture capture;
        env->copyNewIni();

        EXPECT_EQ(readIni(user, QStringLiteral("TarvexOrvo"), QStringLiteral("timer")), QLatin1String(c.expectedTimer));
        EXPECT_EQ(readIni(user, QStringLiteral("TarvexOrvo"), QStringLiteral("version")) == QStringLiteral("2.8.0.20"),
                  c.expectStamp);
        if (c.expectUnchanged) {
            EXPECT_EQ(OrvoTest::readFile(user), c.userBefore);
        }
        switch (c.old) {
        case Old::None:
            EXPECT_FALSE(QFileInfo::exists(old));
            break;
        case Old::KeepsUserFile:
            EXPECT_EQ(OrvoTest::readFile(old), c.userBefore);
            // The warning names the path of the kept copy.
            EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("kept as \"%1\"").arg(old)));
            break;
        case Old::IsAFolder:
            EXPECT_TRUE(QFileInfo(old).isDir());
            EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("settings file not replaced")));
            break;
        }
    }
}

// A settings file written as the README says, by a user who never saw the program's own, keeps
// what the user set when the program installs its shipped file at an update: "listen_port"
// alone, under the program's group without the version line or with an older one, or alone
// above the group of the program's version. The shipped file's keys that the user's file lacks
// come in, the version is the program's, nothing stays outside the group, and the next start
// leaves the file as it is.
TEST_F(OrvoEnvTest, AnUpdateKeepsTheKeysTheUserSetAsTheReadmeWritesThem)
{
    const QByteArray shippedBytes = "[TarvexOrvo]\ntimer=20\ndebug=2\n";
    struct Case
    {
        const char *name;
        const char *role;
        QByteArray userBefore;
        const char *port;
        const char *debug;
        const char *sharePath; // of group Kavel50
    };
    const std::vector<Case> cases = {
        {"listen_port alone", "daemon", "listen_port=28888\n", "28888", "2", ""},
        {"under the group without version", "daemon", "[TarvexOrvo]\nlisten_port=28888\n", "28888", "2", ""},
        {"under the group with an older version", "daemon",
         "[TarvexOrvo]\nversion=2.7.0.1\nlisten_port=28888\ndebug=0\n", "28888", "0", ""},
        {"alone above the group of the program's version", "daemon",
         "listen_port=28888\n[TarvexOrvo]\nversion=2.8.0.20\n", "28888", "2", ""},
        {"an older version alone", "daemon", "version=2.7.0.1\nlisten_port=28888\n", "28888", "2", ""},
        {"the group's value over the one before any group", "daemon",
         "listen_port=1\n[TarvexOrvo]\nlisten_port=28888\n", "28888", "2", ""},
        {"a model's group", "daemon", "[Kavel50]\nsharepath=/x\n[TarvexOrvo]\nversion=2.7.0.1\nlisten_port=28888\n",
         "28888", "2", "/x"},
        {"the user program's file", "user", "listen_port=28889\n", "28889", "2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(resourceDir()).removeRecursively();
        QDir(dataDir()).removeRecursively();
        QDir().mkpath(resourceDir());
        QDir().mkpath(dataDir());
        // Role "user" works on orvouser.ini and every other role on orvo.ini; the same shipped
        // content is placed under that name.
        const QString name = QLatin1String(c.role) == QLatin1String("user") ? QStringLiteral("/orvouser.ini")
                                                                            : QStringLiteral("/orvo.ini");
        const QString user = dataDir() + name;
        ASSERT_TRUE(OrvoTest::writeFile(resourceDir() + name, shippedBytes));
        ASSERT_TRUE(OrvoTest::writeFile(user, c.userBefore));

        auto env = makeEnv(QLatin1String(c.role));
        env->copyNewIni();

        EXPECT_EQ(env->listenPort(), QLatin1String(c.port));
        EXPECT_EQ(env->getValue(QStringLiteral("debug"), QString()), QLatin1String(c.debug));
        EXPECT_EQ(env->getValue(QStringLiteral("timer"), QString()), QStringLiteral("20"));
        EXPECT_EQ(env->getGroupValue(QStringLiteral("Kavel50"), QStringLiteral("sharepath"), QString()),
                  QLatin1String(c.sharePath));
        EXPECT_EQ(readIni(user, QStringLiteral("TarvexOrvo"), QStringLiteral("version")), QStringLiteral("2.8.0.20"));
        // An empty list of top-level keys means nothing stayed outside a group, including a
        // listen_port that was written before any group.
        EXPECT_TRUE(QSettings(user, QSettings::IniFormat).childKeys().isEmpty());
        // The .old copy holds the user's file byte for byte.
        EXPECT_EQ(OrvoTest::readFile(user + QStringLiteral(".old")), c.userBefore);

        const QByteArray installed = OrvoTest::readFile(user);
        // The installed file now carries the program's version, so a second run must leave it
        // byte-identical.
        env->copyNewIni();
        EXPECT_EQ(OrvoTest::readFile(user), installed);
    }
}

TEST_F(OrvoEnvTest, VersionFilesCopyOnlyTheirNonEmptyMinimumsAndRunTheCheck)
{
    auto env = makeEnv(QStringLiteral("daemon"));
    int checks = 0;
    OrvoEnv::setVersionCheckHook([&checks] { ++checks; });
    const QString release = dataDir() + QStringLiteral("/release.ini");
    // The file has MinApVer under Update but no MinImgVer and no MinOrvoVer.
    writeIni(release, QStringLiteral("Update"), QStringLiteral("MinApVer"), QStringLiteral("1.2.3"));

    // Copies MinApVer into the Kavel50 group. MinImgVer stays absent rather than being written
    // empty.
    env->updateDeviceInfo(QStringLiteral("Kavel50"), release);
    EXPECT_EQ(env->getGroupValue(QStringLiteral("Kavel50"), QStringLiteral("MinApVer"), QString()),
              QStringLiteral("1.2.3"));
    EXPECT_EQ(env->getGroupValue(QStringLiteral("Kavel50"), QStringLiteral("MinImgVer"), QStringLiteral("none")),
              QStringLiteral("none"));
    EXPECT_EQ(checks, 1);

    // A file without MinOrvoVer, an empty model, and a missing file each leave the hook uncalled.
    env->saveMinOrvoVer(QStringLiteral("Kavel50"), release); // no MinOrvoVer in it
    env->saveMinOrvoVer(QString(), release);
    env->updateDeviceInfo(QStringLiteral("Kavel50"), dataDir() + QStringLiteral("/missing.ini"));
    EXPECT_EQ(checks, 1);

    writeIni(release, QStringLiteral("Update"), QStringLiteral("MinOrvoVer"), QStringLiteral("2.9.0.0"));
    // Now MinOrvoVer is present, so it is copied and the hook runs a second time.
    env->saveMinOrvoVer(QStringLiteral("Kavel50"), release);
    EXPECT_EQ(env->getGroupValue(QStringLiteral("Kavel50"), QStringLiteral("MinOrvoVer"), QString()),
              QStringLiteral("2.9.0.0"));
    EXPECT_EQ(checks, 2);
    // The hook captures the local counter by reference, so it has to be cleared before that
    // counter goes out of scope.
    OrvoEnv::setVersionCheckHook(nullptr);
}

TEST(OrvoEnvBeta, OddFourthPartOrAnotherShapeIsBeta)
{
    struct Case
    {
        const char *version;
        bool beta;
    };
    // Four numeric parts are beta when the fourth is odd. Three parts, five parts or an empty
    // string count as beta, while a fourth part of "x" does not.
    const std::vector<Case> cases = {
        {"2.8.0.21", true}, {"2.8.0.20", false}, {"2.8.0", true}, {"2.8.0.x", false}, {"", true}, {"1.2.3.4.5", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(isBetaVersion(QLatin1String(c.version)), c.beta);
    }
}
