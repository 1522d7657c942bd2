#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// The page of a Kavel50 of many rides as the daemon serves it, beside a static file of the same
// size served by the same daemon, and that file beside a static page of its size from the page's
// HTTP server run alone, outside the program's loop: each asked by one client, and by many
// clients at once.
namespace BenchPage {

inline constexpr int kRides = 1000;
inline constexpr int kClientsAtOnce = 50;
// The rounds of asking one run times: the daemon's loop serves in turns, so that one answer
// alone says more of when it came than of what it cost.
inline constexpr int kRounds = 20;
inline constexpr char kPageAddress[] = "/";
inline constexpr char kStaticAddress[] = "/static/page.css";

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
// Kavel50 of kRides rides plugged, and waits until its page lists them; its kStaticAddress then
// serves a file of as many bytes as the page.
bool startDaemon(const QString &work, Server &server);
// Starts the page's HTTP server alone, serving a page of bytes bytes and nothing else.
bool startStaticPage(qsizetype bytes, Server &server);
// Asks the server's address by clients clients at once, each on a connection of its own, kRounds
// times in turn; the mean nanoseconds until every one of a round was answered whole, -1 when one
// was not answered 200.
qint64 askAtOnce(quint16 port, const QByteArray &token, const QByteArray &address, int clients);

} // namespace BenchPage
