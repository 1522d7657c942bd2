/*
 * Tests single-instance detection. An instance made with a key and a data folder either becomes
 * the running one, reported by isRunning() being false, or finds another and can hand it a string
 * message over a local socket. Helpers give each test a fresh key, one shared data folder, and a
 * sender on its own thread. The sender has to run apart because it blocks for an acknowledgement
 * that the first instance gives only from its event loop, which QSignalSpy::wait runs.
 * VariableScope swaps TMPDIR or XDG_RUNTIME_DIR for a scope, so the tests can show that the lock
 * and socket follow the data folder. Further cases cover default keys, a file left at the socket
 * path, oversized messages, folders others own or may write to, and data folders too long for a
 * socket path.
 */
#include "app/OrvoSingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <unistd.h>

namespace {

// Upper bound, in milliseconds, for waits on signals and for the default send timeout.
constexpr int kWaitMs = 10000;

// A fresh UUID written as 32 hex digits, without braces or dashes, keeps the keys of different
// tests and runs apart even though they share one data folder.
QString uniqueKey()
{
    return QStringLiteral("orvo-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

// The data folder of the tests' instances: the user's alone, as the program makes it.
QString dataFolder()
{
    // Made on the first call and kept until the program ends, so every test shares one folder;
    // QTemporaryDir places it under QDir::tempPath(), which follows TMPDIR as it is at that first
    // call.
    static const QTemporaryDir folder;
    return folder.path();
}

// The sender blocks until the running instance acknowledges, and the running instance answers
// from the event loop: the sender runs on a thread of its own.
std::future<bool> sendFromAnotherThread(const QString &key, const QString &message, int timeoutMs = kWaitMs,
                                        const QString &folder = dataFolder())
{
    // Arguments are copied into the lambda because it runs on a new thread after this call
    // returns; the new instance must see a running one before it sends, otherwise the future
    // yields false.
    return std::async(std::launch::async, [key, message, timeoutMs, folder] {
        OrvoSingleInstance second(key, folder);
        return second.isRunning() && second.sendMessage(message, timeoutMs);
    });
}

// Sets an environment variable (or unsets it, for an empty value) while it lives.
class VariableScope
{
public:
    // Reads the old value and whether the variable was set before changing anything, so the
    // destructor can tell an empty variable from an unset one.
    VariableScope(const char *name, const QString &value)
        : m_name(name)
        , m_previous(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        // An empty value unsets the variable; otherwise QFile::encodeName turns the path into the
        // local 8-bit form the environment holds.
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    // Puts back what was there before: the old value if the variable was set, no variable
    // otherwise.
    ~VariableScope()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    // Not copyable, so each change is undone by exactly one destructor.
    VariableScope(const VariableScope &) = delete;
    VariableScope &operator=(const VariableScope &) = delete;

private:
    // Kept as a bare pointer; every caller shown passes a string literal, which outlives the
    // scope.
    const char *m_name;
    QByteArray m_previous;
    bool m_wasSet;
};

// A demo with its own data folder runs beside the user's program; one folder, however it is
// named, is one instance.
TEST(OrvoSingleInstanceTest, TheDefaultKeyTellsDataFoldersApartButNotTheirNames)
{
    QTemporaryDir top;
    ASSERT_TRUE(QDir(top.path()).mkpath(QStringLiteral("real/TarvexOrvo")));
    // The symlink makes linked/TarvexOrvo a second path to the same folder.
    ASSERT_TRUE(QFile::link(top.filePath(QStringLiteral("real")), top.filePath(QStringLiteral("linked"))));
    const QString folder = top.filePath(QStringLiteral("real/TarvexOrvo"));
    const QString key = OrvoSingleInstance::defaultKey(QStringLiteral("orvo-daemon"), folder);
    // The key starts with the given prefix and the user id and holds no slash, so it stays a plain
    // name and not a path.
    EXPECT_TRUE(key.startsWith(QStringLiteral("orvo-daemon-%1-").arg(::getuid()))) << key.toStdString();
    EXPECT_FALSE(key.contains(QLatin1Char('/')));
    // A trailing slash, a ./ component and a path through the symlink all name the same folder, so
    // each must give the same key.
    for (const QString &same : {folder + QLatin1Char('/'), top.filePath(QStringLiteral("real/./TarvexOrvo")),
                                top.filePath(QStringLiteral("linked/TarvexOrvo"))}) {
        SCOPED_TRACE(same.toStdString());
        EXPECT_EQ(OrvoSingleInstance::defaultKey(QStringLiteral("orvo-daemon"), same), key);
    }
    // A different folder and the parent of the real one must give other keys, and so must another
    // prefix on the same folder.
    for (const QString &other : {top.filePath(QStringLiteral("demo-data")), top.filePath(QStringLiteral("real"))}) {
        SCOPED_TRACE(other.toStdString());
        EXPECT_NE(OrvoSingleInstance::defaultKey(QStringLiteral("orvo-daemon"), other), key);
    }
    EXPECT_NE(OrvoSingleInstance::defaultKey(QStringLiteral("orvo-tray"), folder), key);
}

// Each start may be given a temporary folder of its own, one too long for a local socket's path
// too: the running instance is found all the same, and takes the message.
TEST(OrvoSingleInstanceTest, StartsWithOtherTemporaryFoldersFindTheRunningInstance)
{
    QTemporaryDir top;
    // The folder's name alone is 120 characters, more than the 108 bytes the server name is
    // checked against at the end of each case.
    const QString longFolder = top.filePath(QString(120, QLatin1Char('t')));
    const QString other = top.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(longFolder));
    ASSERT_TRUE(QDir().mkpath(other));
    struct Case
    {
        const char *name;
        QString first;
        QString second;
    };
    // Each case makes the first instance under one TMPDIR and the second under another; the last
    // one switches to QDir::tempPath() as it was before any change.
    const Case cases[] = {
        {"another folder", other, longFolder},
        {"the same long folder", longFolder, longFolder},
        {"the default folder after a long one", longFolder, QDir::tempPath()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = uniqueKey();
        std::unique_ptr<OrvoSingleInstance> first;
        {
            const VariableScope folder("TMPDIR", c.first);
            first = std::make_unique<OrvoSingleInstance>(key, dataFolder());
            ASSERT_FALSE(first->isRunning());
        }
        QSignalSpy received(first.get(), &OrvoSingleInstance::messageReceived);
        // The second TMPDIR stays set for the rest of the iteration, including for the sender
        // thread started below.
        const VariableScope folder("TMPDIR", c.second);
        OrvoSingleInstance second(key, dataFolder());
        EXPECT_TRUE(second.isRunning());
        std::future<bool> sent = sendFromAnotherThread(key, QStringLiteral("raies"));
        ASSERT_TRUE(received.wait(kWaitMs));
        EXPECT_TRUE(sent.get());
        // The encoded server name stays under 108 bytes, the size of the path field in a Unix
        // socket address on Linux.
        EXPECT_LT(QFile::encodeName(first->serverName()).size(), 108);
    }
}

TEST(OrvoSingleInstanceTest, SecondStartHandsItsMessageToTheRunningInstance)
{
    const QString key = uniqueKey();
    OrvoSingleInstance first(key, dataFolder());
    ASSERT_FALSE(first.isRunning());
    QSignalSpy received(&first, &OrvoSingleInstance::messageReceived);

    std::future<bool> sent = sendFromAnotherThread(key, QStringLiteral("raies"));
    ASSERT_TRUE(received.wait(kWaitMs));
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(received.first().first().toString(), QStringLiteral("raies"));
    // Taking a message leaves the first instance as the running one.
    EXPECT_FALSE(first.isRunning());
}

TEST(OrvoSingleInstanceTest, KeyIsFreeAgainWhenTheRunningInstanceEnds)
{
    const QString key = uniqueKey();
    {
        OrvoSingleInstance first(key, dataFolder());
        ASSERT_FALSE(first.isRunning());
        // While first is alive, another instance on the same key reports that an instance is
        // running.
        OrvoSingleInstance blocked(key, dataFolder());
        EXPECT_TRUE(blocked.isRunning());
    }
    // Both instances are destroyed at the end of the block, so a new one on the key becomes the
    // running one.
    OrvoSingleInstance next(key, dataFolder());
    EXPECT_FALSE(next.isRunning());
}

TEST(OrvoSingleInstanceTest, LeftoverSocketOfAnEndedInstanceDoesNotBlockTheNextOne)
{
    const QString key = uniqueKey();
    OrvoSingleInstance first(key, dataFolder());
    {
        // A plain file is created at the server's path before isRunning() is asked; a sender on
        // the same key must still reach the first instance.
        QFile file(first.serverName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_FALSE(first.isRunning());
    QSignalSpy received(&first, &OrvoSingleInstance::messageReceived);
    std::future<bool> sent = sendFromAnotherThread(key, QStringLiteral("raies"));
    ASSERT_TRUE(received.wait(kWaitMs));
    EXPECT_TRUE(sent.get());
}

TEST(OrvoSingleInstanceTest, SendingWithoutARunningInstanceFailsWithinTheTimeout)
{
    OrvoSingleInstance lonely(uniqueKey(), dataFolder());
    QElapsedTimer clock;
    clock.start();
    // With no running instance the send fails, and the 3000 ms bound against a 300 ms timeout
    // checks that it does not hang far past that timeout.
    EXPECT_FALSE(lonely.sendMessage(QStringLiteral("raies"), 300));
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(OrvoSingleInstanceTest, OverlongMessageIsDroppedAndLaterMessagesStillArrive)
{
    const QString key = uniqueKey();
    OrvoSingleInstance first(key, dataFolder());
    ASSERT_FALSE(first.isRunning());
    QSignalSpy received(&first, &OrvoSingleInstance::messageReceived);

    // A raw socket on this thread sends 5000 bytes of 'x' directly, without sendMessage;
    // dropped.wait runs the event loop so the server side can read them and must close the
    // connection.
    QLocalSocket flooder;
    QSignalSpy dropped(&flooder, &QLocalSocket::disconnected);
    flooder.connectToServer(first.serverName());
    ASSERT_TRUE(flooder.waitForConnected(kWaitMs));
    flooder.write(QByteArray(5000, 'x'));
    ASSERT_TRUE(dropped.wait(kWaitMs));

    std::future<bool> sent = sendFromAnotherThread(key, QStringLiteral("raies"));
    ASSERT_TRUE(received.wait(kWaitMs));
    EXPECT_TRUE(sent.get());
    // Exactly one signal: the oversized write emitted nothing, and the later message arrived
    // whole.
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().first().toString(), QStringLiteral("raies"));
}

// Two starts on one data folder meet there whatever their runtime and temporary folders: the
// second is handed to the first, and neither leaves anything in those folders.
TEST(OrvoSingleInstanceTest, StartsOnOneDataFolderMeetWhateverTheirRuntimeFolders)
{
    QTemporaryDir firstRuntime;
    QTemporaryDir secondRuntime;
    QTemporaryDir temporary;
    // Made before the temporary folder changes.
    const QString data = dataFolder();
    // The rest of the test runs with TMPDIR pointing at an empty folder, which must still be empty
    // at the end.
    const VariableScope tmp("TMPDIR", temporary.path());
    const QString key = uniqueKey();
    std::unique_ptr<OrvoSingleInstance> first;
    {
        // The first instance is made under its own runtime folder, and the scope restores the
        // variable right after.
        const VariableScope runtime("XDG_RUNTIME_DIR", firstRuntime.path());
        first = std::make_unique<OrvoSingleInstance>(key, dataFolder());
        ASSERT_FALSE(first->isRunning());
    }
    // The lock lies directly in the data folder, not in a runtime or temporary folder.
    EXPECT_EQ(QFileInfo(first->lockPath()).absolutePath(), dataFolder());
    QSignalSpy received(first.get(), &OrvoSingleInstance::messageReceived);
    // The sender is made under a different runtime folder and must still reach the first instance.
    const VariableScope runtime("XDG_RUNTIME_DIR", secondRuntime.path());
    std::future<bool> sent = sendFromAnotherThread(key, QStringLiteral("raies"));
    ASSERT_TRUE(received.wait(kWaitMs));
    EXPECT_TRUE(sent.get());
    // None of the three folders holds anything afterwards, hidden and system entries included.
    for (const QString &folder : {firstRuntime.path(), secondRuntime.path(), temporary.path()})
        EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            << folder.toStdString();
}

// A data folder that another user owns or may write to takes no lock: what lies there could be
// another's. The start cannot tell whether an instance runs, and says why.
TEST(OrvoSingleInstanceTest, AFolderAnotherUserMayWriteToTakesNoLock)
{
    constexpr uid_t kNobody = 65534;
    struct Case
    {
        const char *name;
        QFile::Permissions permissions;
        uid_t owner;
        gid_t group;
        const char *said;
    };
    // own is read, write and execute for the owner only; group adds the same three for the group.
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions group = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup;
    // Each case sets up a folder the instance must refuse and gives the phrase its refusal must
    // contain: writable by everybody, writable by its group kNobody, and owned by kNobody.
    const Case cases[] = {
        {"open to everybody", own | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther, ::getuid(), ::getgid(),
         "others may write"},
        {"open to another group", own | group, ::getuid(), kNobody, "others may write"},
        {"another user's", own, kNobody, ::getgid(), "belongs to another user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the superuser gives a folder away.
        if ((c.owner != ::getuid() || c.group != ::getgid()) && ::getuid() != 0)
            continue;
        QTemporaryDir top;
        const QString folder = top.filePath(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Permissions are set first, then owner and group through chown, which returns 0 on
        // success.
        ASSERT_TRUE(QFile::setPermissions(folder, c.permissions));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), c.owner, c.group), 0);
        OrvoSingleInstance instance(uniqueKey(), folder);
        // A refusal counts as an instance running: isRunning() is true, refusal() gives the
        // reason, no lock file is made, and a send with a 300 ms timeout fails.
        EXPECT_TRUE(instance.isRunning());
        EXPECT_TRUE(instance.refusal().contains(QLatin1String(c.said))) << instance.refusal().toStdString();
        EXPECT_FALSE(QFileInfo::exists(instance.lockPath()));
        EXPECT_FALSE(instance.sendMessage(QStringLiteral("raies"), 300));
    }
}

// A data folder too long for a socket beside the lock has the socket in the session's runtime
// folder when that one is the user's alone, and never in a folder others may write to.
TEST(OrvoSingleInstanceTest, ALongDataFolderHasItsSocketInAPrivateRuntimeFolderOnly)
{
    QTemporaryDir top;
    // A name of 120 'd's, so a socket placed beside the lock in this folder would be too long for
    // its path, as the test assumes.
    const QString longFolder = top.filePath(QString(120, QLatin1Char('d')));
    ASSERT_TRUE(QDir().mkpath(longFolder));
    QTemporaryDir privateRuntime;
    QTemporaryDir openRuntime;
    // openRuntime is made writable by others, so the socket must never be placed in it.
    ASSERT_TRUE(QFile::setPermissions(openRuntime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                              QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    {
        const VariableScope runtime("XDG_RUNTIME_DIR", privateRuntime.path());
        const QString key = uniqueKey();
        OrvoSingleInstance first(key, longFolder);
        ASSERT_FALSE(first.isRunning());
        // With a runtime folder that only the user may use, the socket goes there while the lock
        // stays in the long data folder.
        EXPECT_EQ(QFileInfo(first.serverName()).absolutePath(), privateRuntime.path());
        EXPECT_EQ(QFileInfo(first.lockPath()).absolutePath(), longFolder);
        QSignalSpy received(&first, &OrvoSingleInstance::messageReceived);
        // The sender gets the same long data folder rather than the shared one, so it looks for
        // this instance.
        std::future<bool> sent = sendFromAnotherThread(key, QStringLiteral("raies"), kWaitMs, longFolder);
        ASSERT_TRUE(received.wait(kWaitMs));
        EXPECT_TRUE(sent.get());
    }
    const VariableScope runtime("XDG_RUNTIME_DIR", openRuntime.path());
    OrvoSingleInstance second(uniqueKey(), longFolder);
    ASSERT_FALSE(second.isRunning());
    // Under a runtime folder others may write to, the socket is placed elsewhere and that folder
    // is left empty.
    EXPECT_FALSE(second.serverName().startsWith(openRuntime.path())) << second.serverName().toStdString();
    EXPECT_TRUE(
        QDir(openRuntime.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

} // namespace
