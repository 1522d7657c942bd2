/*
 * Lets the tray program, which serves no device, have the daemon export the logs. It reads the
 * daemon's token from the shared data folder and posts one local HTTP request naming a fresh
 * hidden file beside dest, within one deadline. A 200 answer renames that file onto dest. Any
 * other outcome removes it, sets error and shows the failure when a user notice is installed.
 */
#include "app/OrvoDaemonProxy.h"

#include "app/OrvoAppLogging.h"
#include "app/OrvoUserNotice.h"
#include "app/OrvoWebToken.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>
#include <QUuid>

#include <cstdio>

namespace {

const QString kExportTitle = QStringLiteral("Export log");
const QString kDaemonRole = QStringLiteral("daemon");
const QString kNotRunning = QStringLiteral("orvo-daemon, which collects the logs, is not running.");
constexpr int kOkStatus = 200;
// The daemon's answer is a status and a line; more is not read.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;
// Only this much of the daemon's answer text becomes the shown reason.
constexpr qsizetype kMaxReasonBytes = 1024;

// A name in dest's folder that no file has: the daemon writes there, the tray moves it to dest.
QString partName(const QString &dest)
{
    // For example, /tmp/log.zip gives /tmp/.log.zip.<32 hex digits>.part. The random id keeps two
    // exports apart, and the same folder keeps rename on one file system.
    const QFileInfo info(dest);
    return info.dir().filePath(
        QStringLiteral(".%1.%2.part").arg(info.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
}

int remainingMs(const QDeadlineTimer &deadline)
{
    // QDeadlineTimer gives -1 for a deadline that never expires, which the socket waits would read
    // as no limit; the clamp keeps each wait at zero or more.
    return int(qMax<qint64>(deadline.remainingTime(), 0));
}

} // namespace

OrvoDaemonProxy::OrvoDaemonProxy(quint16 daemonPort, int timeoutMs)
    : m_daemonPort(daemonPort)
    , m_timeoutMs(timeoutMs)
{}

OrvoClient *OrvoDaemonProxy::currentClient()
{
    return nullptr;
}

bool OrvoDaemonProxy::exportLog(const QString &dest, QString &error)
{
    const QString token = OrvoWebToken::read(OrvoEnv::instance()->userFolder(), kDaemonRole);
    if (token.isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "the daemon did not export the log: no token of a daemon in"
                                      << OrvoEnv::instance()->userFolder();
        return fail(dest, kNotRunning, error);
    }
    const QString part = partName(dest);
    ORVO_TRACE_DEBUG(lcOrvoApp) << "export log to" << part << "for" << dest;
    return replyFinished(postExport(part, token), part, dest, error);
}

bool OrvoDaemonProxy::replyFinished(const Answer &answer, const QString &part, const QString &dest,
                                    QString &error) const
{
    if (answer.status != kOkStatus) {
        QFile::remove(part);
        const QString reason = QString::fromUtf8(answer.text.left(kMaxReasonBytes)).trimmed();
        // A transport failure comes first, then the daemon's own text, then the bare status. For
        // example, a 500 with an empty body gives "the daemon answered 500".
        const QString text = !answer.failure.isEmpty() ? answer.failure
                             : reason.isEmpty()        ? QStringLiteral("the daemon answered %1").arg(answer.status)
                                                       : reason;
        ORVO_TRACE_WARNING(lcOrvoApp) << "the daemon did not export the log:" << text;
        return fail(dest, text, error);
    }
    // rename replaces dest in one step; the user's own program may replace the user's file.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(dest).constData()) != 0) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "the daemon did not export the log: can not move" << part << "to" << dest;
        // Removing the daemon's file leaves no hidden part beside dest.
        QFile::remove(part);
        return fail(dest, QStringLiteral("the export could not take its place."), error);
    }
    return true;
}

OrvoDaemonProxy::Answer OrvoDaemonProxy::postExport(const QString &part, const QString &token) const
{
    // One deadline bounds the waits for connecting, writing and reading together.
    const QDeadlineTimer deadline(m_timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_daemonPort);
    if (!socket.waitForConnected(remainingMs(deadline))) {
        const bool refused = socket.error() == QAbstractSocket::ConnectionRefusedError;
        // Status 0 marks that no answer came; a refused connection means nothing listens on the
        // port.
        return {0, {}, refused ? kNotRunning : socket.errorString()};
    }
    // Every byte but the unreserved ones percent-encoded, so that the daemon reads back exactly
    // the name sent.
    const QByteArray body = "dest=" + QUrl::toPercentEncoding(part);
    const QByteArray port = QByteArray::number(m_daemonPort);
    socket.write("POST /export_log HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Token " +
                 token.toLatin1() + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    QByteArray received;
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(remainingMs(deadline))) {
    }
    // The daemon closes the connection after its answer.
    while (received.size() < kMaxAnswerBytes && socket.state() == QAbstractSocket::ConnectedState &&
           socket.waitForReadyRead(remainingMs(deadline)))
        received += socket.read(kMaxAnswerBytes - received.size());
    // Takes what arrived before the daemon closed the connection, which the loop above leaves
    // unread once the socket is no longer connected.
    received += socket.read(kMaxAnswerBytes - received.size());
    const qsizetype headersEnd = received.indexOf("\r\n\r\n");
    if (!received.startsWith("HTTP/1.1 ") || headersEnd < 0)
        return {
            0, {}, deadline.hasExpired() ? QStringLiteral("the daemon did not answer in time") : socket.errorString()};
    // The status is the three digits after "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200; the text
    // is the body after the blank line.
    return {received.mid(9, 3).toInt(), received.mid(headersEnd + 4), {}};
}

bool OrvoDaemonProxy::fail(const QString &dest, const QString &text, QString &error) const
{
    error = text;
    // The user chose a file and waits for it; a log line alone would leave them guessing.
    if (OrvoUserNotice *notice = OrvoUserNotice::installed())
        notice->showFailure(kExportTitle, QStringLiteral("The log was not exported to %1: %2").arg(dest, text));
    return false;
}
