#include "app/OrvoSingleInstance.h"

#include "app/OrvoAppLogging.h"
#include "env/OrvoFunctionTrace.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A message is one line; a peer that sends more than this without ending its line is dropped.
constexpr qsizetype kMaxMessageSize = 4096;
constexpr char kAcknowledge = '\n';
constexpr qint64 kRetryPauseMs = 50;
constexpr qsizetype kFolderHashLength = 16;
constexpr qsizetype kKeyHashLength = 16;
// A runtime folder longer than this is not taken: the socket's path ("/instance-<hash>.socket"
// in it) must stay below the length of sockaddr_un::sun_path.
constexpr qsizetype kMaxRuntimeFolderLength = 64;
static_assert(kMaxRuntimeFolderLength + kKeyHashLength + 17 < qsizetype(sizeof(sockaddr_un::sun_path)));

QString hashed(const QString &text, qsizetype length)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(length));
}

enum class Folder { Data, Runtime };

// Why the folder at path is not the user's alone; empty when it is. A runtime folder is the
// user's, no link, and open to nobody else. A data folder is the user's (the link to it too)
// and only the user, or the user's own group, may write to it: with a umask of 002 the user's
// folders are writable by the group that bears the user's name.
QString notPrivate(const QString &path, Folder kind)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    const bool runtime = kind == Folder::Runtime;
    if ((runtime ? ::lstat(name.constData(), &status) : ::stat(name.constData(), &status)) != 0 ||
        !S_ISDIR(status.st_mode))
        return QStringLiteral("%1 is not a folder").arg(path);
    if (status.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    const bool othersWrite =
        (status.st_mode & S_IWOTH) != 0 || ((status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getgid());
    if (othersWrite || (runtime && (status.st_mode & 077) != 0))
        return QStringLiteral("others may write to %1").arg(path);
    return {};
}

// A folder of the user's runtime folders for a socket whose path must stay short: the
// session's, else one of the user's own under /tmp (made so, or found so). Empty when neither
// is the user's alone.
QString privateRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && runtime.size() <= kMaxRuntimeFolderLength &&
        notPrivate(runtime, Folder::Runtime).isEmpty())
        return runtime;
    const QString own = QStringLiteral("/tmp/orvo-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    const QString problem = notPrivate(own, Folder::Runtime);
    if (problem.isEmpty())
        return own;
    ORVO_TRACE_WARNING(lcOrvoApp) << "no socket for a second start:" << problem;
    return {};
}

// The socket beside the lock when its path fits a local socket's, else in the runtime folder.
QString socketPath(const QString &folder, const QString &name)
{
    const QString beside = folder + QLatin1Char('/') + name;
    if (QFile::encodeName(beside).size() < qsizetype(sizeof(sockaddr_un::sun_path)))
        return beside;
    const QString runtime = privateRuntimeFolder();
    return runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + name;
}

QString baseName(const QString &key)
{
    return QStringLiteral("instance-") + hashed(key, kKeyHashLength);
}

} // namespace

OrvoSingleInstance::OrvoSingleInstance(const QString &key, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_key(key)
    , m_folder(folder)
    , m_serverName(socketPath(folder, baseName(key) + QStringLiteral(".socket")))
    , m_lock(folder + QLatin1Char('/') + baseName(key) + QStringLiteral(".lock"))
{
    // A lock left by a process that no longer runs is taken over whatever its age.
    m_lock.setStaleLockTime(0);
}

OrvoSingleInstance::~OrvoSingleInstance()
{
    if (m_server)
        m_server->close();
}

QString OrvoSingleInstance::defaultKey(const QString &programName, const QString &dataFolder)
{
    // The folder by its real path, hashed: the key holds no slash.
    const QFileInfo folder(dataFolder);
    const QString path = folder.exists() ? folder.canonicalFilePath() : QDir::cleanPath(folder.absoluteFilePath());
    return programName + QLatin1Char('-') + QString::number(::getuid()) + QLatin1Char('-') +
           hashed(path, kFolderHashLength);
}

QString OrvoSingleInstance::key() const
{
    return m_key;
}

QString OrvoSingleInstance::lockPath() const
{
    return m_lock.fileName();
}

QString OrvoSingleInstance::serverName() const
{
    return m_serverName;
}

QString OrvoSingleInstance::refusal() const
{
    return m_refusal;
}

bool OrvoSingleInstance::isRunning()
{
    if (m_server)
        return false;
    return !claim();
}

bool OrvoSingleInstance::claim()
{
    // The data folder of a first start is made here, private as the program makes it.
    QDir().mkpath(QFileInfo(m_folder).absolutePath());
    ::mkdir(QFile::encodeName(m_folder).constData(), 0700);
    m_refusal = notPrivate(m_folder, Folder::Data);
    if (!m_refusal.isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "no instance lock:" << m_refusal;
        return false;
    }
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() != QLockFile::LockFailedError)
            m_refusal = QStringLiteral("the lock file %1 cannot be written").arg(lockPath());
        return false;
    }
    m_server = new QLocalServer(this);
    if (m_serverName.isEmpty())
        return true;
    // The lock is ours, so a socket of this name is a leftover of a process that ended.
    QLocalServer::removeServer(m_serverName);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName))
        ORVO_TRACE_WARNING(lcOrvoApp) << "listen failed" << m_serverName << m_server->errorString();
    connect(m_server, &QLocalServer::newConnection, this, &OrvoSingleInstance::acceptConnections);
    return true;
}

bool OrvoSingleInstance::sendMessage(const QString &message, int timeoutMs)
{
    if (m_serverName.isEmpty())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may still be starting and not listen yet.
    for (;;) {
        socket.connectToServer(serverName());
        if (socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(ulong(qMin<qint64>(kRetryPauseMs, deadline.remainingTime())));
    }
    socket.write(message.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 0))))
        return false;
    while (!socket.bytesAvailable()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.read(1) == QByteArray(1, kAcknowledge);
}

void OrvoSingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->canReadLine())
            readMessage(socket);
    }
}

void OrvoSingleInstance::readMessage(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageSize)
            dropPeer(socket);
        return;
    }
    QByteArray line = socket->readLine();
    if (line.size() > kMaxMessageSize) {
        dropPeer(socket);
        return;
    }
    line.chop(1);
    socket->write(QByteArray(1, kAcknowledge));
    socket->flush();
    emit messageReceived(QString::fromUtf8(line));
}

void OrvoSingleInstance::dropPeer(QLocalSocket *socket)
{
    ORVO_TRACE_WARNING(lcOrvoApp) << "message too long, dropped";
    socket->abort();
}
