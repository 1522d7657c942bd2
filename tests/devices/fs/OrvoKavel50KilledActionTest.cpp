#include "JournalUnplug.h"
#include "Kavel50TestSupport.h"
#include "OrvoDriveSwap.h"
#include "OrvoKilledAction.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "profile/OrvoProfileData.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>

using namespace Kavel50Test;

namespace {

const QString kTrainingUser = QStringLiteral("/morvia/applications/training/user_settings.xml");
const QString kCoreUser = QStringLiteral("/morvia/applications/core/user_settings.xml");

// Files of the user's beside the settings, named much as a write's staging files are: no write
// and no plug removes them.
const QStringList kUsersOwn = {
    QStringLiteral("/morvia/applications/training/user_settings.xml.backup"),
    QStringLiteral("/morvia/applications/training/.user_settings.xml.part"),
    QStringLiteral("/morvia/applications/core/user_settings.xml.old"),
    QStringLiteral("/morvia/applications/core/.user_settings.xml.0123456789abcdef.part"),
};

// What comes after the kill.
enum class Next {
    // The program starts again and the device is plugged.
    Plug,
    // The same client writes the profile again.
    Write,
    // The same client writes the profile again, and right after its check that the drive holds
    // the device, another Kavel50 is mounted in its place: one with a killed write of its own.
    WriteWhileReplaced,
};

// A profile write writes the user's training profile, then the user's system file: the kill
// lands right before the n-th of them replaces the file it stages.
struct KilledCase
{
    const char *name;
    int killedAt;
    QString killedFile;
    Next next;
};

void PrintTo(const KilledCase &c, std::ostream *os)
{
    *os << c.name;
}

const KilledCase kCases[] = {
    {"profile write killed before the profile's rename, then plugged", 1, kTrainingUser, Next::Plug},
    {"profile write killed before the profile's rename, then written", 1, kTrainingUser, Next::Write},
    {"profile write killed before the profile's rename, then written while replaced", 1, kTrainingUser,
     Next::WriteWhileReplaced},
    {"profile write killed before the system file's rename, then plugged", 2, kCoreUser, Next::Plug},
    {"profile write killed before the system file's rename, then written", 2, kCoreUser, Next::Write},
    {"profile write killed before the system file's rename, then written while replaced", 2, kCoreUser,
     Next::WriteWhileReplaced},
};

QMap<QString, QString> changedName(const QString &name)
{
    return {{QStringLiteral("User Name"), name}};
}

QString userNameIn(const QString &path)
{
    OrvoProfileData data(path.toUtf8(), OrvoProfileData::XmlFile);
    return data.parse() ? data.value(QStringLiteral("User Name")) : QString();
}

class OrvoKavel50KilledActionTest : public ::testing::TestWithParam<KilledCase>
{
protected:
    void TearDown() override { resetHost(); }

    // A Kavel50 with its settings and the user's files beside them, started.
    static std::unique_ptr<OrvoKavel50CR> startDevice(const QString &root, const Kavel50Drive::Identity &identity)
    {
        const Kavel50Drive drive(root);
        EXPECT_TRUE(writeSampleDrive(drive, identity) && writeUserSettings(drive) &&
                    drive.writeSettings(kCoreUser, {{QStringLiteral("unit system"), QStringLiteral("0")}}));
        for (const QString &own : kUsersOwn)
            EXPECT_TRUE(OrvoTest::writeFile(root + own, "the user's own"));
        std::unique_ptr<OrvoKavel50CR> client = makeClient(root);
        EXPECT_TRUE(client->initial());
        return client;
    }

    // Kills a profile write of the client's device at the case's file; the one file the kill
    // left, which is none of the files it would have replaced.
    QString killWrite(OrvoKavel50CR &client, const QString &root) const
    {
        const QMap<QString, QByteArray> before = OrvoTest::filesUnder(root);
        EXPECT_TRUE(OrvoTest::killedBeforeReplace(
            GetParam().killedAt, [&client] { client.saveProfile(changedName(QStringLiteral("kenji"))); }));
        const QMap<QString, QByteArray> after = OrvoTest::filesUnder(root);
        EXPECT_EQ(after.value(GetParam().killedFile), before.value(GetParam().killedFile))
            << "the killed write replaced its file";
        QStringList left;
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (!before.contains(it.key()))
                left.append(it.key());
        }
        EXPECT_EQ(left.size(), 1) << left.join(' ').toStdString();
        return left.value(0);
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    const QString m_root = m_dir.filePath(QStringLiteral("DRIVE"));
    const QString m_away = m_dir.filePath(QStringLiteral("DRIVE.pulled"));
    const QString m_other = m_dir.filePath(QStringLiteral("OTHER"));
};

} // namespace

// A profile write killed between the staging of a file and its rename leaves the staging file
// beside it, and the file as it was. The next plug or write of that device removes the staging
// file, from that device's drive only; the user's files of similar names stay.
TEST_P(OrvoKavel50KilledActionTest, WhatAKilledWriteLeftGoesAtTheNextWriteOrPlug)
{
    const KilledCase &c = GetParam();
    std::unique_ptr<OrvoKavel50CR> client = startDevice(m_root, {});
    const QString left = killWrite(*client, m_root);
    ASSERT_FALSE(left.isEmpty());
    ASSERT_TRUE(left.startsWith(QFileInfo(c.killedFile).path() + QLatin1Char('/'))) << left.toStdString();
    QMap<QString, QByteArray> expected = OrvoTest::filesUnder(m_root);
    expected.remove(left);

    switch (c.next) {
    case Next::Plug:
        client.reset();
        client = makeClient(m_root);
        ASSERT_TRUE(client->initial());
        EXPECT_TRUE(OrvoTest::filesUnder(m_root) == expected) << "the plug changed more than the staging file";
        break;
    case Next::Write:
        ASSERT_TRUE(client->saveProfile(changedName(QStringLiteral("yuki"))));
        EXPECT_EQ(OrvoTest::filesUnder(m_root).keys(), expected.keys());
        EXPECT_EQ(userNameIn(m_root + kTrainingUser), QStringLiteral("yuki"));
        break;
    case Next::WriteWhileReplaced: {
        std::unique_ptr<OrvoKavel50CR> other = startDevice(m_other, anotherDevice());
        const QString othersLeft = killWrite(*other, m_other);
        ASSERT_FALSE(othersLeft.isEmpty());
        other.reset();
        const QMap<QString, QByteArray> othersFiles = OrvoTest::filesUnder(m_other);
        {
            const OrvoTest::DriveSwap swap(m_root, m_away, m_other, OrvoTest::DriveSwap::At::Check, 1);
            client->saveProfile(changedName(QStringLiteral("yuki")));
            ASSERT_TRUE(swap.swapped());
        }
        EXPECT_TRUE(OrvoTest::filesUnder(m_root) == othersFiles) << "a file of the device mounted in place changed";
        EXPECT_EQ(OrvoTest::filesUnder(m_away).keys(), expected.keys());
        EXPECT_EQ(userNameIn(m_away + kTrainingUser), QStringLiteral("yuki"));
        break;
    }
    }
    for (const QString &own : kUsersOwn)
        EXPECT_EQ(OrvoTest::readFile((c.next == Next::WriteWhileReplaced ? m_away : m_root) + own), "the user's own")
            << own.toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, OrvoKavel50KilledActionTest, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return OrvoTest::testName(i.param.name); });

namespace {

// The route database of a ride deletion that is killed: as the device wrote it, or damaged so
// that the CreateTime of the ride deleted and of a ride kept are not their keys.
struct KilledDeletionCase
{
    const char *name;
    const KeyDamage *damage;
};

void PrintTo(const KilledDeletionCase &c, std::ostream *os)
{
    *os << c.name;
}

const KilledDeletionCase kDeletionCases[] = {
    {"database as the device wrote it", nullptr},
    {"CreateTime swapped between the rides", &kKeyDamages[0]},
    {"kept ride's CreateTime that of the deleted one", &kKeyDamages[1]},
};

class OrvoKavel50KilledDeletionTest : public ::testing::TestWithParam<KilledDeletionCase>
{
protected:
    void TearDown() override { resetHost(); }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    const Kavel50Drive m_drive{m_dir.filePath(QStringLiteral("DRIVE"))};
};

} // namespace

// A ride deletion killed right after its rows went, before its files did, leaves files no
// listing shows. The next deletion of another ride removes them, and those of the ride it
// deletes, by the keys the listing names the rides by, whatever their CreateTime says: the ride
// kept keeps every file and stays listed.
TEST_P(OrvoKavel50KilledDeletionTest, TheNextDeletionRemovesTheFilesOfTheKilledOneByTheirListedKey)
{
    const qint64 killed = DeviceDbTree::sampleRide().key;
    const qint64 kept = Kavel50Drive::kWorkoutRideKey;
    DeviceDbTree::Ride next = DeviceDbTree::sampleRide();
    next.key = kept + 86400;
    next.startTime = next.key;
    ASSERT_TRUE(writeSampleDrive(m_drive) && m_drive.database().writeRide(next, m_drive.traceLogDir()));
    if (GetParam().damage != nullptr) {
        ASSERT_TRUE(damageKeys(m_drive, *GetParam().damage, killed, kept));
    }
    const QMap<QString, QByteArray> keptFiles = rideFilesOf(m_drive, kept);
    ASSERT_FALSE(keptFiles.isEmpty());
    ASSERT_TRUE(OrvoTest::killedIn([this, killed] {
        const std::unique_ptr<OrvoKavel50CR> client = makeClient(m_drive.root());
        if (!client->initial())
            return;
        const JournalUnplug journal(m_drive.root(), OrvoTest::killNow, JournalUnplug::Moment::AfterTheFirstCommit);
        if (journal.ok())
            client->deleteTracks({int(killed)});
    }));
    ASSERT_FALSE(rideFilesOf(m_drive, killed).isEmpty()) << "the killed deletion removed the ride's files";
    const std::unique_ptr<OrvoKavel50CR> client = makeClient(m_drive.root());
    ASSERT_TRUE(client->initial());
    ASSERT_EQ(idsOf(listAll(*client).rides), (QVector<int>{int(next.key), int(kept)}))
        << "the killed deletion kept the ride's row";

    EXPECT_TRUE(client->deleteTracks({int(next.key)}));
    EXPECT_TRUE(rideFilesOf(m_drive, killed).isEmpty()) << "the files the killed deletion left stayed";
    EXPECT_TRUE(rideFilesOf(m_drive, next.key).isEmpty()) << "the deleted ride's files stayed";
    EXPECT_TRUE(rideFilesOf(m_drive, kept) == keptFiles) << "a file of the kept ride went or changed";
    EXPECT_EQ(idsOf(listAll(*client).rides), QVector<int>{int(kept)});
}

INSTANTIATE_TEST_SUITE_P(All, OrvoKavel50KilledDeletionTest, ::testing::ValuesIn(kDeletionCases),
                         [](const auto &i) { return OrvoTest::testName(i.param.name); });
