#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "device/OrvoDrive.h"
#include "device/OrvoDriveStaging.h"
#include "device/OrvoFSDeviceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>

namespace {

const OrvoDeviceInfo kKavel21{QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("TARVEX"), {}};

// How the update ends.
enum class End {
    Done,
    Failed,
    // An early return: the staging goes without being finished.
    Unfinished,
    // Another device is mounted in the drive's place before the update fails.
    FailedWithAnotherDriveMounted,
    // The binding let go of the drive (an eject) before the update failed: its root may name
    // another folder by then, so nothing is reached through it.
    FailedAfterTheBindingLetGo,
};

struct StagingCase
{
    const char *name;
    End end;
    // Whether the drive the update began on holds what it staged afterwards, or what it held
    // before.
    bool keepsStaged;
};

void PrintTo(const StagingCase &c, std::ostream *os)
{
    *os << c.name;
}

const StagingCase kCases[] = {
    {"kept when the update is done", End::Done, true},
    {"taken back when it fails", End::Failed, false},
    {"taken back when it returns without finishing", End::Unfinished, false},
    {"taken back from its own drive with another mounted in its place", End::FailedWithAnotherDriveMounted, false},
    {"left where the binding no longer reaches", End::FailedAfterTheBindingLetGo, true},
};

QByteArray deviceFile(const QByteArray &id)
{
    return "[UUID]\r\nUUID=" + id + "\r\nORVO=1\r\n";
}

// A Kavel21 drive with a boot loader of its own and a link to a file that is not the drive's.
class OrvoDriveStagingTest : public ::testing::TestWithParam<StagingCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OrvoTest::writeFile(m_root + QStringLiteral("/device.ini"), deviceFile("1207A1B2C3D4E5F6")));
        ASSERT_TRUE(OrvoTest::writeFile(m_root + QStringLiteral("/iap.bin"), "former boot loader"));
        ASSERT_TRUE(OrvoTest::writeFile(m_outside, "not the drive's"));
        ASSERT_TRUE(QFile::link(m_outside, m_root + QStringLiteral("/linked.bin")));
    }

    // What an update stages below the root, each path staged before it is written or made: a
    // file written over, a new file, a new folder with a file, and the link, which is not taken
    // back.
    static bool stageUpdate(const QString &root)
    {
        return OrvoDriveStaging::stage(root + QStringLiteral("/iap.bin")) &&
               OrvoTest::writeFile(root + QStringLiteral("/iap.bin"), "new boot loader") &&
               OrvoDriveStaging::stage(root + QStringLiteral("/IMG.bin")) &&
               OrvoTest::writeFile(root + QStringLiteral("/IMG.bin"), "image") &&
               OrvoDriveStaging::stage(root + QStringLiteral("/Lang")) && QDir(root).mkdir(QStringLiteral("Lang")) &&
               OrvoTest::writeFile(root + QStringLiteral("/Lang/f_deu_.bft"), "font") &&
               OrvoDriveStaging::stage(root + QStringLiteral("/linked.bin"));
    }

    void end(End how, OrvoDriveStaging &staging)
    {
        switch (how) {
        case End::Done:
            staging.finish(true);
            break;
        case End::Failed:
        case End::Unfinished:
            break;
        case End::FailedWithAnotherDriveMounted:
            ASSERT_TRUE(QDir().rename(m_root, m_away));
            ASSERT_TRUE(OrvoTest::writeFile(m_root + QStringLiteral("/device.ini"), deviceFile("1207F6E5D4C3B2A1")));
            m_other = OrvoTest::filesUnder(m_root);
            break;
        case End::FailedAfterTheBindingLetGo:
            OrvoDrive::release(m_root);
            break;
        }
        if (how != End::Done && how != End::Unfinished)
            staging.finish(false);
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    QString m_root = m_dir.filePath(QStringLiteral("DRIVE"));
    QString m_away = m_dir.filePath(QStringLiteral("DRIVE.pulled"));
    QString m_outside = m_dir.filePath(QStringLiteral("outside.txt"));
    QMap<QString, QByteArray> m_other;
};

} // namespace

TEST_P(OrvoDriveStagingTest, AnUpdateKeepsWhatItStagedOnlyWhenDoneAndTakesItBackFromItsOwnDriveOnly)
{
    const StagingCase &c = GetParam();
    OrvoFSDeviceService service(m_root, kKavel21, m_root + QStringLiteral("/device.ini"));
    const QMap<QString, QByteArray> before = OrvoTest::filesUnder(m_root);
    QMap<QString, QByteArray> staged;
    {
        const OrvoDrive actionDrive(&service);
        QString root;
        ASSERT_TRUE(actionDrive.heldRoot(root));
        OrvoDriveStaging staging(actionDrive);
        ASSERT_TRUE(stageUpdate(root));
        staged = OrvoTest::filesUnder(root);
        end(c.end, staging);
        EXPECT_EQ(staging.leftStaged(), c.keepsStaged && c.end != End::Done)
            << "what the failed update says it left on its drive";
    }
    const bool replaced = c.end == End::FailedWithAnotherDriveMounted;
    const QString drive = replaced ? m_away : m_root;
    EXPECT_TRUE(OrvoTest::filesUnder(drive) == (c.keepsStaged ? staged : before));
    EXPECT_EQ(QFileInfo::exists(drive + QStringLiteral("/Lang")), c.keepsStaged) << "the folder the update made";
    EXPECT_EQ(QFile::symLinkTarget(drive + QStringLiteral("/linked.bin")), m_outside);
    EXPECT_EQ(OrvoTest::readFile(m_outside), QByteArray("not the drive's"));
    if (replaced) {
        EXPECT_TRUE(OrvoTest::filesUnder(m_root) == m_other) << "the drive mounted in its place was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(All, OrvoDriveStagingTest, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return OrvoTest::testName(i.param.name); });
