/*
 * Starts the two servers the page bench asks, and asks them. startDaemon lays out devices, data
 * and resources folders below work, writes the emulated Kavel50 drive, picks a free loopback port
 * and starts the daemon. It then waits for the daemon's token file, for its page to list the
 * rides, and for its static file to serve as many bytes as that page. startStaticPage needs that
 * byte count. askOnce is the one HTTP client that every wait and every timed round uses, with each
 * request on its own connection and the token in its Authorization header.
 */
#include "BenchPage.h"

#include "BenchKavel50Rides.h"
#include "DemoDevicesFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace BenchPage {

namespace {

// Starting and waiting for the page each give up after 120 s, polling every 200 ms.
constexpr int kStartMs = 120000;
constexpr int kPollMs = 200;
// A ride's logs are short: the page lists rides, it does not read their points.
constexpr int kPointsPerRide = 10;
// This bounds each recv, so a server that stops answering ends the read after 60 s.
constexpr int kAnswerSeconds = 60;

// A port no one listens on now.
quint16 freePort()
{
    // Binds to port 0 on loopback so the kernel picks a free port, reads it back with getsockname
    // and closes the socket. It answers 0 when any step fails, and callers treat 0 as failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// One GET of the address on a connection of its own; the whole answer, empty on a failure.
QByteArray askOnce(quint16 port, const QByteArray &token, const QByteArray &target)
{
    // Connection: close makes the server end the stream after its answer, so reading to the end of
    // the stream gathers the whole answer.
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nAuthorization: Token " + token + "\r\nConnection: close\r\n\r\n";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    const timeval wait{kAnswerSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    // A partial send counts as failure and leaves the answer empty. MSG_NOSIGNAL keeps a closed
    // peer from raising SIGPIPE.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[65536];
        // Reads until the peer closes (recv gives 0) or until an error or the timeout (recv gives
        // -1).
        for (ssize_t count; (count = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            answer.append(buffer, count);
    }
    ::close(fd);
    return answer;
}

QByteArray bodyOf(const QByteArray &answer)
{
    const qsizetype at = answer.indexOf("\r\n\r\n");
    // Only a 200 answer whose header end is found gives a body. For example, "HTTP/1.1 200 OK", a
    // blank line, then "ab" gives "ab", while any other status gives an empty body.
    return answer.startsWith("HTTP/1.1 200 ") && at >= 0 ? answer.mid(at + 4) : QByteArray();
}

bool waitForPage(Server &server, const QByteArray &shown)
{
    // The loop stops early once the process has exited, so a daemon that died does not hold the
    // bench for the whole deadline.
    for (QDeadlineTimer deadline(kStartMs); !deadline.hasExpired() && server.process.state() != QProcess::NotRunning;
         QThread::msleep(kPollMs)) {
        const QByteArray body = bodyOf(askOnce(server.port, server.token, kPageAddress));
        if (body.contains(shown)) {
            // The matched body's size becomes the byte count that the static file and the static
            // page copy.
            server.pageBytes = body.size();
            return true;
        }
    }
    return false;
}

bool writeSettings(const QString &dataDir, quint16 port)
{
    QSettings settings(QDir(dataDir).filePath(QStringLiteral("orvo.ini")), QSettings::IniFormat);
    // The version stamp keeps the shipped settings file from replacing these.
    settings.setValue(QStringLiteral("TarvexOrvo/version"), QStringLiteral("2.8.0.20"));
    settings.setValue(QStringLiteral("TarvexOrvo/debug"), QStringLiteral("0"));
    // The daemon listens on the port that freePort found.
    settings.setValue(QStringLiteral("TarvexOrvo/listen_port"), QString::number(port));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// The daemon's resources, but for a static folder of its own: the file at kStaticAddress is
// written there once the page's size is known, and the daemon reads it at each request.
bool linkResources(const QString &resources)
{
    // Shipped entries are linked, not copied. Only static is a real folder, so the bench can add
    // its own file there without touching the shipped tree.
    const QDir shipped(QStringLiteral(ORVO_BENCH_RESOURCE_DIR));
    // Removing the previous run's links first keeps QFile::link from failing on a name that
    // already exists.
    QDir(resources).removeRecursively();
    if (!QDir().mkpath(resources + QStringLiteral("/static")))
        return false;
    for (const QString &name : shipped.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (name != QLatin1String("static") && !QFile::link(shipped.filePath(name), QDir(resources).filePath(name)))
            return false;
    }
    const QDir shippedStatic(shipped.filePath(QStringLiteral("static")));
    for (const QString &name : shippedStatic.entryList(QDir::Files)) {
        if (!QFile::link(shippedStatic.filePath(name), resources + QStringLiteral("/static/") + name))
            return false;
    }
    return true;
}

// Replaces the file at kStaticAddress by one of bytes bytes and waits until the daemon serves it.
bool serveStaticFile(const QString &resources, Server &server)
{
    const QString path = resources + QLatin1String(kStaticAddress);
    // Removing first replaces any link to a shipped file of this name instead of writing through
    // that link.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(server.pageBytes, 'x')) != server.pageBytes)
        return false;
    file.close();
    // The daemon must serve the file back with exactly pageBytes bytes.
    return bodyOf(askOnce(server.port, server.token, kStaticAddress)).size() == server.pageBytes;
}

QByteArray readToken(const QString &dataDir)
{
    QFile file(QDir(dataDir).filePath(QStringLiteral("orvo.token")));
    // Trimmed so that a trailing newline does not reach the request header. The result is empty
    // while the daemon has not yet written the file.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

} // namespace

bool startDaemon(const QString &work, Server &server)
{
    const QString devices = QDir(work).filePath(QStringLiteral("page-devices"));
    const QString dataDir = QDir(work).filePath(QStringLiteral("page-data"));
    const QString resources = QDir(work).filePath(QStringLiteral("page-resources"));
    QDir(devices).removeRecursively();
    QDir(dataDir).removeRecursively();
    QString error;
    const QString drive = QDir(devices).filePath(DemoDevicesFolder::kKavel50);
    // Any failing step ends the start before a port is picked. The drive folder is removed and
    // rewritten with kRides rides of kPointsPerRide points.
    if (!DemoDevicesFolder::write(devices, error) || !QDir(drive).removeRecursively() ||
        !BenchKavel50Rides::writeDrive(drive, kRides, kPointsPerRide) || !QDir().mkpath(dataDir) ||
        !linkResources(resources))
        return false;
    server.port = freePort();
    if (server.port == 0 || !writeSettings(dataDir, server.port))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_DATA_DIR"), dataDir);
    // The daemon sees the devices folder through the emulator platform, and each start gets a
    // fresh instance key.
    environment.insert(QStringLiteral("ORVO_PLATFORM"), QStringLiteral("emulator:") + devices);
    environment.insert(QStringLiteral("ORVO_RESOURCE_DIR"), resources);
    environment.insert(QStringLiteral("ORVO_INSTANCE_KEY"),
                       QStringLiteral("orvo-bench-") + QUuid::createUuid().toString(QUuid::Id128));
    // The offscreen platform lets the daemon run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    server.process.setProcessEnvironment(environment);
    server.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.process.start(QStringLiteral(ORVO_BENCH_DAEMON), {});
    // The page can be asked only once the token is read, since every request carries it.
    for (QDeadlineTimer deadline(kStartMs); server.token.isEmpty() && !deadline.hasExpired(); QThread::msleep(kPollMs))
        server.token = readToken(dataDir);
    // The order is needed: serveStaticFile writes pageBytes bytes, and waitForPage is what sets
    // pageBytes.
    return !server.token.isEmpty() && waitForPage(server, "<ul id=\"rides\">") && serveStaticFile(resources, server);
}

bool startStaticPage(qsizetype bytes, Server &server)
{
    server.port = freePort();
    // The header still carries a token, although this server is given none of its own.
    server.token = "none";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(ORVO_BENCH_PYTHON_DIR));
    server.process.setProcessEnvironment(environment);
    server.process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORVO_BENCH_STATIC_PAGE),
                                                              QString::number(server.port), QString::number(bytes)});
    // Waits for a body containing xxx, which also sets pageBytes to the size this server serves.
    return server.port != 0 && waitForPage(server, "xxx");
}

qint64 askAtOnce(quint16 port, const QByteArray &token, const QByteArray &address, int clients)
{
    // Atomic because the client threads increment it at the same time.
    std::atomic_int answered{0};
    std::vector<std::thread> threads;
    threads.reserve(size_t(clients));
    QElapsedTimer clock;
    clock.start();
    // Each round starts all clients and then joins them all, so a round lasts until its slowest
    // answer. Thread start-up falls inside the clock.
    for (int round = 0; round < kRounds; ++round) {
        threads.clear();
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&answered, port, &token, &address] {
                if (!bodyOf(askOnce(port, token, address)).isEmpty())
                    ++answered;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
    }
    const qint64 ns = clock.nsecsElapsed();
    // Answers the mean per round, or -1 unless every answer of every round came: 50 clients over
    // 20 rounds need 1000 answers.
    return answered == clients * kRounds ? ns / kRounds : -1;
}

} // namespace BenchPage
