#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// The page of a Kavel50 of many rides as the daemon serves it, beside a static page of the same
// size served by the same HTTP server: each asked by one client, and by many clients at once.
namespace BenchPage {

inline constexpr int kRides = 1000;
inline constexpr int kClientsAtOnce = 50;

// A server the bench asks: its port, the token it takes and the process that serves.
struct Server
{
    quint16 port = 0;
    QByteArray token;
    QProcess process;
    // The size of the page it serves.
    qsizetype pageBytes = 0;
};

// Starts the daemon of a data folder and an emulated devices folder below work, with the
// Kavel50 of kRides rides plugged, and waits until its page lists them.
bool startDaemon(const QString &work, Server &server);
// Starts the page's HTTP server serving a page of bytes bytes and nothing else.
bool startStaticPage(qsizetype bytes, Server &server);
// Asks the server's home page by clients clients at once, each on a connection of its own; the
// nanoseconds until every one was answered whole, -1 when one was not answered 200.
qint64 askAtOnce(quint16 port, const QByteArray &token, int clients);

} // namespace BenchPage
