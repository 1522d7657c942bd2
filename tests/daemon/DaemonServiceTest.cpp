#include "DaemonInstall.h"
#include "OpenFileLimit.h"
#include "OrvoLoopbackConnection.h"
#include "OrvoRecordingNotice.h"
#include "OrvoTestProcess.h"
#include "OrvoTestSupport.h"

#include "app/OrvoDaemonProxy.h"
#include "app/OrvoSingleInstance.h"
#include "app/OrvoWebToken.h"
#include "env/OrvoEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using OrvoTest::kProgramTimeoutMs;
using OrvoTest::terminate;
using OrvoTest::waitForExit;

const QString kDaemonRole = QStringLiteral("daemon");
constexpr int kPollMs = 100;
// The server's deadlines, in seconds.
const char *const kDeadlines[] = {"request_seconds", "idle_seconds", "answer_seconds"};

using Connection = OrvoTest::LoopbackConnection;

struct Answer
{
    int status = 0;
    QByteArray text;
    // The status line and the headers.
    QByteArray head;
};

// One request on a connection of its own; status 0 when no answer came in time.
Answer ask(quint16 port, const QByteArray &request, int timeoutMs = kProgramTimeoutMs, bool endSending = false)
{
    Connection connection(port, timeoutMs);
    if (!connection.send(request))
        return {};
    if (endSending)
        connection.endSending();
    const QByteArray bytes = connection.received();
    if (!bytes.startsWith("HTTP/1.1 "))
        return {};
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    return {bytes.mid(9, 3).toInt(), bytes.mid(headEnd + 4), bytes.left(headEnd + 2)};
}

QByteArray request(const DaemonInstall &install, const QByteArray &head, const QByteArray &headers,
                   const QByteArray &body = {})
{
    return head + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(install.port()) + "\r\n" + headers +
           "Connection: close\r\n\r\n" + body;
}

QByteArray tokenHeader(const DaemonInstall &install)
{
    return "Authorization: Token " + OrvoWebToken::read(install.dataDir(), kDaemonRole).toLatin1() + "\r\n";
}

Answer askPage(const DaemonInstall &install, int timeoutMs = kProgramTimeoutMs)
{
    return ask(install.port(), request(install, "GET /", tokenHeader(install)), timeoutMs);
}

// Sets every deadline of the daemon's server far beyond the test's patience: a connection that
// ends then was ended by what the test checks, not by a deadline, however slow the machine.
void holdDeadlines(const DaemonInstall &install)
{
    for (const char *key : kDeadlines)
        install.setSetting(QLatin1String(key), QStringLiteral("600"));
}

// True once the daemon serves its page to the token it wrote.
bool serving(const DaemonInstall &install, const QProcess &daemon)
{
    for (QDeadlineTimer deadline(kProgramTimeoutMs); !deadline.hasExpired() && daemon.state() != QProcess::NotRunning;
         QTest::qWait(kPollMs)) {
        if (!OrvoWebToken::read(install.dataDir(), kDaemonRole).isEmpty() && askPage(install, 5000).status == 200)
            return true;
    }
    return false;
}

// Clients that hold connections without a whole request (they need no token for that) or keep
// them open after one: with a service's open-file limit, more of them than the daemon may open
// files. While they hold them, and no deadline ends any, the user's page is answered.
TEST(DaemonService, TheUsersPageIsAnsweredWhileClientsHoldManyConnections)
{
    constexpr int kDaemonFiles = 256;
    constexpr int kClients = 320;
    const DaemonInstall install;
    holdDeadlines(install);
    std::unique_ptr<QProcess> daemon;
    {
        const OpenFileLimit limit(kDaemonFiles);
        ASSERT_TRUE(limit.ok());
        daemon = install.start();
    }
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(install.port()) + "\r\n";
    struct Load
    {
        const char *name;
        QByteArray sent;
    };
    const Load loads[] = {
        {"request line only", "GET / HTTP/1.1\r\n"},
        {"headers never ended", "GET / HTTP/1.1\r\n" + host + "X-Slow: 1\r\n"},
        {"body never sent", "POST /export_log HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\ndest="},
        {"nothing sent", ""},
        {"idle after an answer", "GET /state HTTP/1.1\r\n" + host + "\r\n"},
    };
    for (const Load &load : loads) {
        SCOPED_TRACE(load.name);
        std::vector<std::unique_ptr<Connection>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<Connection>(install.port(), kProgramTimeoutMs));
            clients.back()->send(load.sent);
        }
        EXPECT_EQ(askPage(install).status, 200);
    }
    EXPECT_EQ(terminate(*daemon), 0);
}

// Clients without the token that pipeline requests and read no answer: each is answered once and
// its connection closed, so that none keeps the daemon answering refusals. The user's page is
// answered while they go on.
TEST(DaemonService, ClientsPipeliningRequestsWithoutTheTokenDoNotShutTheUserOut)
{
    constexpr int kClients = 50;
    constexpr int kRequestsPerSend = 100;
    constexpr int kPageRequests = 3;
    // A connection the daemon closed shows its end at once; one it keeps shows none in this
    // time, which its deadlines outlast.
    constexpr int kClosedWithinMs = 10000;
    const DaemonInstall install;
    holdDeadlines(install);
    std::unique_ptr<QProcess> daemon = install.start();
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QByteArray refused = request(install, "GET /state", {}).replace("Connection: close\r\n", "");
    const QByteArray pipelined = refused.repeated(kRequestsPerSend);
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<Connection>(install.port(), kClosedWithinMs));
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding) {
            for (const std::unique_ptr<Connection> &client : clients)
                client->sendWithoutWaiting(pipelined);
        }
    });
    for (int i = 0; i < kPageRequests; ++i)
        EXPECT_EQ(askPage(install).status, 200);
    flooding = false;
    flood.join();
    for (const std::unique_ptr<Connection> &client : clients) {
        const QByteArray answers = client->received();
        EXPECT_TRUE(client->closedByServer());
        EXPECT_LE(answers.count("HTTP/1.1 "), 1) << answers.left(200).toStdString();
    }
    EXPECT_EQ(terminate(*daemon), 0);
}

// A client with the token that asks and asks without reading its answers has its connection
// closed once an answer has waited the answer deadline for it; it does not hold the daemon's
// answers.
TEST(DaemonService, AnAnswerTheClientDoesNotReadEndsItsConnection)
{
    constexpr int kSmallReceiveBuffer = 4096;
    constexpr int kRequests = 4000;
    const DaemonInstall install;
    install.setSetting(QStringLiteral("answer_seconds"), QStringLiteral("1"));
    std::unique_ptr<QProcess> daemon = install.start();
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    Connection greedy(install.port(), kProgramTimeoutMs, kSmallReceiveBuffer);
    const QByteArray script =
        request(install, "GET /static/page.js", tokenHeader(install)).replace("Connection: close\r\n", "");
    // The requests go on being sent while the answers wait: the daemon reads them as it answers.
    std::thread asking([&greedy, pipelined = script.repeated(kRequests)] { greedy.send(pipelined); });
    EXPECT_EQ(askPage(install).status, 200);
    // The client reads once the daemon's log said that it gave up on an answer.
    EXPECT_TRUE(QTest::qWaitFor(
        [&install] { return install.log().contains(QStringLiteral("closed: the client did not take its answer")); },
        kProgramTimeoutMs))
        << install.log().toStdString();
    const QByteArray answers = greedy.received();
    asking.join();
    EXPECT_TRUE(greedy.closedByServer());
    EXPECT_LT(answers.count("HTTP/1.1 200"), kRequests);
    EXPECT_EQ(terminate(*daemon), 0);
}

// Under a flood of connections that send a request line and no more, the user's form whose
// body comes after the flood is answered: what sent least of its request goes first when
// connections make way, and no deadline ends any while the flood holds them.
TEST(DaemonService, TheUsersSlowFormIsAnsweredUnderAFloodOfConnections)
{
    constexpr int kDaemonFiles = 256;
    constexpr int kClients = 320;
    const DaemonInstall install;
    holdDeadlines(install);
    std::unique_ptr<QProcess> daemon;
    {
        const OpenFileLimit limit(kDaemonFiles);
        ASSERT_TRUE(limit.ok());
        daemon = install.start();
    }
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QByteArray body = "seen=1";
    Connection user(install.port(), kProgramTimeoutMs);
    ASSERT_TRUE(user.send(request(install, "POST /state",
                                  tokenHeader(install) + "Content-Type: application/x-www-form-urlencoded\r\n" +
                                      "Content-Length: " + QByteArray::number(body.size()) + "\r\n")));
    std::vector<std::unique_ptr<Connection>> clients;
    const QByteArray line = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(install.port()) + "\r\n";
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Connection>(install.port(), kProgramTimeoutMs));
        clients.back()->send(line);
    }
    ASSERT_TRUE(user.send(body));
    const QByteArray answer = user.received();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_EQ(terminate(*daemon), 0);
}

// A connection without the token is answered and closed once its headers are in, before its body
// is awaited: a flood of such connections that send whole headers and stall inside their bodies
// neither holds the server nor makes it drop the user's own form, however slow that is.
TEST(DaemonService, ConnectionsWithoutTheTokenAreAnsweredBeforeTheirBody)
{
    constexpr int kDaemonFiles = 256;
    constexpr int kClients = 320;
    const DaemonInstall install;
    std::unique_ptr<QProcess> daemon;
    {
        const OpenFileLimit limit(kDaemonFiles);
        ASSERT_TRUE(limit.ok());
        daemon = install.start();
    }
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QByteArray form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const QByteArray body = "seen=1";
    Connection user(install.port(), kProgramTimeoutMs);
    ASSERT_TRUE(user.send(
        request(install, "POST /state",
                tokenHeader(install) + form + "Content-Length: " + QByteArray::number(body.size()) + "\r\n")));
    const QByteArray stalled = request(install, "POST /delete", form + "Content-Length: 100\r\n", "ride=");
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Connection>(install.port(), kProgramTimeoutMs));
        clients.back()->send(stalled);
    }
    ASSERT_TRUE(user.send(body));
    const QByteArray answer = user.received();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    // Each is refused, or closed to make way for the next ones; none is waited for until its
    // request's time runs out (408).
    int refused = 0;
    int waitedFor = 0;
    for (const std::unique_ptr<Connection> &client : clients) {
        const QByteArray said = client->received();
        refused += said.startsWith("HTTP/1.1 403 ") ? 1 : 0;
        waitedFor += said.startsWith("HTTP/1.1 408 ") || !client->closedByServer() ? 1 : 0;
    }
    EXPECT_EQ(waitedFor, 0) << "connections without the token were left waiting for their bodies";
    EXPECT_GT(refused, 0);
    EXPECT_EQ(terminate(*daemon), 0);
}

// A client that never ends its request is not waited for: it is answered 408 and its connection
// closed at the request deadline, long before the client's own patience runs out.
TEST(DaemonService, ARequestThatNeverEndsIsAnsweredAndItsConnectionClosed)
{
    constexpr int kClientPatienceMs = kProgramTimeoutMs;
    const DaemonInstall install;
    install.setSetting(QStringLiteral("request_seconds"), QStringLiteral("1"));
    std::unique_ptr<QProcess> daemon = install.start();
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(install.port()) + "\r\n";
    struct Case
    {
        const char *name;
        QByteArray sent;
    };
    const Case cases[] = {
        {"headers never ended", "GET / HTTP/1.1\r\n" + host},
        {"form never ended",
         "POST /export_log HTTP/1.1\r\n" + host + tokenHeader(install) + "Content-Length: 100\r\n\r\ndest=%2Ftmp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connection slow(install.port(), kClientPatienceMs);
        ASSERT_TRUE(slow.send(c.sent));
        QElapsedTimer clock;
        clock.start();
        const QByteArray answer = slow.received();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 408 ")) << answer.toStdString();
        EXPECT_TRUE(slow.closedByServer());
        EXPECT_LT(clock.elapsed(), kClientPatienceMs / 2);
    }
    EXPECT_EQ(terminate(*daemon), 0);
}

// Requests the server answers itself, before the application reads them: none reaches it as an
// error of its own or as a request it may read otherwise than the server did, and none leaves
// a traceback on the daemon's standard error or in the log. A method a route does not take is
// answered with the methods it does. Well-formed requests beside them are taken.
TEST(DaemonService, RequestsTheServerRefusesLeaveNoTraceback)
{
    const DaemonInstall install;
    std::unique_ptr<QProcess> daemon = install.startReading();
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QByteArray token = tokenHeader(install);
    const QByteArray form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(install.port()) + "\r\n";
    QByteArray manyHeaders;
    for (int i = 0; i < 120; ++i)
        manyHeaders += "X-Header-" + QByteArray::number(i) + ": 1\r\n";
    struct Case
    {
        const char *name;
        QByteArray request;
        int status;
        // An answer to HEAD is the headers alone, a refusal's too.
        bool head = false;
        // The Allow header of a method the route does not take.
        QByteArray allow = {};
    };
    // The longest request line taken, its CR LF included, is one byte short of 8 KiB.
    constexpr int kLongestLine = 8 * 1024 - 1;
    const QByteArray longestTarget =
        "/state?" + QByteArray(kLongestLine - QByteArray("GET /state? HTTP/1.1\r\n").size(), 'a');
    const Case cases[] = {
        {"body shorter than its length",
         request(install, "POST /export_log", token + form + "Content-Length: 100\r\n", "dest=%2Ftmp%2Fx.zip"), 400},
        {"body longer than any form",
         request(install, "POST /export_log", token + form + "Content-Length: 9999999\r\n"), 413},
        {"chunked body",
         request(install, "POST /export_log", token + form + "Transfer-Encoding: chunked\r\n",
                 "5\r\ndest=\r\n0\r\n\r\n"),
         411},
        {"two differing lengths",
         request(install, "POST /state", token + form + "Content-Length: 3\r\nContent-Length: 30\r\n", "a=b"), 400},
        {"a length with a sign", request(install, "POST /state", token + form + "Content-Length: +3\r\n", "a=b"), 400},
        {"a length with an underscore",
         request(install, "POST /state", token + form + "Content-Length: 0_3\r\n", "a=b"), 400},
        {"cut inside its headers", "GET /state HTTP/1.1\r\n" + host + token, 400},
        {"a NUL in the request line", request(install, QByteArray("GET /state\0x", 12), token), 400},
        {"more than a hundred headers", request(install, "GET /state", token + manyHeaders), 400},
        {"a chunked body named with a space before the colon, beside a length",
         request(install, "POST /state", token + form + "Transfer-Encoding : chunked\r\nContent-Length: 3\r\n",
                 "3\r\na=b\r\n0\r\n\r\n"),
         400},
        {"a header line without a colon", request(install, "GET /state", token + "X-Note\r\n"), 400},
        {"a header of an empty name", request(install, "GET /state", token + ": note\r\n"), 400},
        {"a folded header line", request(install, "GET /state", token + "X-Note: one\r\n two\r\n"), 400},
        {"a bare CR in a value", request(install, "GET /state", token + "X-Note: one\rtwo\r\n"), 400},
        {"a NUL in a value", request(install, "GET /state", token + QByteArray("X-Note: one\0two\r\n", 17)), 400},
        {"version 1.10", "GET /state HTTP/1.10\r\n" + host + token + "Connection: close\r\n\r\n", 400},
        {"HEAD of version 1.10", "HEAD / HTTP/1.10\r\n" + host + token + "Connection: close\r\n\r\n", 400, true},
        {"HEAD with a chunked body", request(install, "HEAD /", token + "Transfer-Encoding: chunked\r\n"), 411, true},
        {"HEAD without the token", request(install, "HEAD /", {}), 403, true},
        {"the longest request line", request(install, "GET " + longestTarget, token), 200},
        {"a request line of 8 KiB", request(install, "GET " + longestTarget + "a", token), 414},
        {"a request line of 8 KiB without the token", request(install, "GET " + longestTarget + "a", {}), 414},
        {"a method with a byte above 0x7F", request(install, "\x82HEAD /state", token), 400},
        {"a separator in the method", request(install, "GE(T /state", token), 400},
        {"a byte above 0x7F in the target", request(install, "GET /\x82", token), 400},
        {"a tab in the request line", request(install, "GET\t/state", token), 400},
        {"two spaces in the request line", request(install, "GET  /state", token), 400},
        {"no version", "GET /state\r\n" + host + token + "Connection: close\r\n\r\n", 400},
        {"a request line ending in a bare LF", "GET /state HTTP/1.1\n" + host + token + "Connection: close\r\n\r\n",
         400},
        {"a header line ending in a bare LF", request(install, "GET /state", token + "X-Note: one\n"), 400},
        {"headers ending in a bare LF", "GET /state HTTP/1.1\r\n" + host + token + "Connection: close\r\n\n", 400},
        {"a length padded with a no-break space",
         request(install, "POST /state",
                 token + form +
                     "Content-Length: \xa0"
                     "3\r\n",
                 "a=b"),
         400},
        {"a length padded with a next-line byte",
         request(install, "POST /state", token + form + "Content-Length: 3\x85\r\n", "a=b"), 400},
        {"a length between spaces and tabs",
         request(install, "POST /state", token + form + "Content-Length: \t 3 \t\r\n", "a=b"), 200},
        {"a method in lower case", request(install, "get /state", token), 405, false, "GET, HEAD, POST"},
        {"DELETE of the state", request(install, "DELETE /state", token), 405, false, "GET, HEAD, POST"},
        {"PUT of the state", request(install, "PUT /state", token + form + "Content-Length: 3\r\n", "a=b"), 405, false,
         "GET, HEAD, POST"},
        {"GET of a form's route", request(install, "GET /upload", token), 405, false, "POST"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = ask(install.port(), c.request, kProgramTimeoutMs, true);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.text.isEmpty(), c.head) << answer.text.toStdString();
        if (!c.allow.isEmpty()) {
            EXPECT_TRUE(answer.head.contains("\r\nAllow: " + c.allow + "\r\n")) << answer.head.toStdString();
        }
    }
    EXPECT_EQ(askPage(install).status, 200);
    EXPECT_EQ(terminate(*daemon), 0);
    const QByteArray errors = daemon->readAllStandardError();
    EXPECT_FALSE(errors.contains("Traceback")) << errors.toStdString();
    EXPECT_FALSE(install.log().contains(QStringLiteral("Traceback"))) << install.log().toStdString();
}

// HEAD is answered with the page's headers alone, its length among them.
TEST(DaemonService, HeadIsAnsweredWithTheHeadersAlone)
{
    const DaemonInstall install;
    std::unique_ptr<QProcess> daemon = install.start();
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    Connection connection(install.port(), kProgramTimeoutMs);
    ASSERT_TRUE(connection.send(request(install, "HEAD /", tokenHeader(install))));
    const QByteArray answer = connection.received();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\r\nContent-Length: ")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith("\r\n\r\n")) << answer.toStdString();
    EXPECT_EQ(terminate(*daemon), 0);
}

// A form of the page too long to take comes back as the page, with the reason above it, not as
// a bare text that replaces the page.
TEST(DaemonService, AFormTooLongComesBackAsThePageWithItsReason)
{
    const DaemonInstall install;
    std::unique_ptr<QProcess> daemon = install.start();
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QByteArray body = "ride=" + QByteArray(20 * 1024, 'r');
    const Answer answer =
        ask(install.port(), request(install, "POST /delete",
                                    tokenHeader(install) + "Content-Type: application/x-www-form-urlencoded\r\n" +
                                        "Content-Length: " + QByteArray::number(body.size()) + "\r\n",
                                    body));
    EXPECT_EQ(answer.status, 413);
    EXPECT_TRUE(answer.text.startsWith("<!DOCTYPE html>")) << answer.text.toStdString();
    EXPECT_TRUE(answer.text.contains("The form was too long to take; nothing was done.")) << answer.text.toStdString();
    EXPECT_EQ(terminate(*daemon), 0);
}

// Other sites' pages on 127.0.0.1 set cookies of their own, written however they like; the
// page's token cookie is found beside any of them, and only under its own name and port.
TEST(DaemonService, TheTokenCookieCountsBesideAnyOtherCookie)
{
    const DaemonInstall install;
    std::unique_ptr<QProcess> daemon = install.start();
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QString token = OrvoWebToken::read(install.dataDir(), kDaemonRole);
    const QString ours = QStringLiteral("orvo_token_%1").arg(install.port());
    struct Case
    {
        const char *name;
        QString cookie;
        int status;
    };
    const Case cases[] = {
        {"ours alone", ours + QLatin1Char('=') + token, 200},
        {"after a JSON value", QStringLiteral("a={\"x\":1}; ") + ours + QLatin1Char('=') + token, 200},
        {"after a value with a space and a comma", QStringLiteral("a=b c,d; ") + ours + QLatin1Char('=') + token, 200},
        {"before cookies without a value", ours + QLatin1Char('=') + token + QStringLiteral("; =; lonely"), 200},
        {"after a stale one of ours", ours + QStringLiteral("=0123; ") + ours + QLatin1Char('=') + token, 200},
        {"no spaces", QStringLiteral("a=1;") + ours + QLatin1Char('=') + token + QStringLiteral(";b=2"), 200},
        {"another port's", QStringLiteral("orvo_token_1=") + token, 403},
        {"a wrong token", ours + QStringLiteral("=") + QString(token).replace(0, 1, QLatin1Char('x')), 403},
        {"our name inside another value", QStringLiteral("a=") + ours + QLatin1Char('=') + token, 403},
        {"our name with a prefix", QStringLiteral("x") + ours + QLatin1Char('=') + token, 403},
        {"none", QString(), 403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray cookie = c.cookie.isEmpty() ? QByteArray() : "Cookie: " + c.cookie.toLatin1() + "\r\n";
        EXPECT_EQ(ask(install.port(), request(install, "GET /", cookie)).status, c.status) << c.cookie.toStdString();
    }
    EXPECT_EQ(terminate(*daemon), 0);
}

// A log export that wrote no zip file, here into a folder where not even the superuser may make
// files, answers an error with the reason: on the page and in the tray program's notice.
TEST(DaemonService, ALogExportThatWroteNothingFailsWithItsReason)
{
    const DaemonInstall install;
    std::unique_ptr<QProcess> daemon = install.start();
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QByteArray body = "dest=%2Fproc%2Forvo-export.zip";
    const Answer answer =
        ask(install.port(),
            request(install, "POST /export_log",
                    tokenHeader(install) + "Content-Length: " + QByteArray::number(body.size()) + "\r\n", body));
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(answer.text.contains("/proc/orvo-export.zip could not be written")) << answer.text.toStdString();

    OrvoEnv::instance()->setUserFolder(install.dataDir());
    OrvoRecordingNotice notice;
    OrvoDaemonProxy tray(install.port());
    QString error;
    EXPECT_FALSE(tray.exportLog(QStringLiteral("/proc/orvo-export.zip"), error));
    EXPECT_TRUE(error.contains(QStringLiteral("could not be written"))) << error.toStdString();
    ASSERT_EQ(notice.shown.size(), 1);
    EXPECT_TRUE(notice.shown.first().startsWith(
        QStringLiteral("Export log: The log was not exported to /proc/orvo-export.zip: the zip file /proc/")))
        << notice.shown.first().toStdString();
    EXPECT_TRUE(notice.shown.first().contains(QStringLiteral("could not be written")));
    EXPECT_EQ(terminate(*daemon), 0);
}

// A start with other runtime and temporary folders on the same data folder (a login beside
// ssh, su or cron) finds the running daemon and is handed to it: the token in the data folder
// stays the one the running daemon answers to. A temporary folder too long for a local
// socket's path does not matter either.
TEST(DaemonService, StartsWithOtherRuntimeAndTemporaryFoldersFindTheRunningDaemonAndLeaveItsToken)
{
    DaemonInstall install;
    install.environment().remove(QStringLiteral("ORVO_INSTANCE_KEY"));
    QTemporaryDir temporary;
    QTemporaryDir firstRuntime;
    QTemporaryDir otherRuntime;
    const QString longFolder = temporary.filePath(QString(120, QLatin1Char('t')));
    const QString otherFolder = temporary.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(longFolder));
    ASSERT_TRUE(QDir().mkpath(otherFolder));
    install.environment().insert(QStringLiteral("TMPDIR"), longFolder);
    install.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), firstRuntime.path());
    std::unique_ptr<QProcess> daemon = install.start();
    ASSERT_TRUE(serving(install, *daemon)) << install.log().toStdString();
    const QString token = OrvoWebToken::read(install.dataDir(), kDaemonRole);

    struct Start
    {
        const char *name;
        QString temporary;
        // Empty for a start without a session's runtime folder.
        QString runtime;
    };
    const Start starts[] = {
        {"another runtime folder", otherFolder, otherRuntime.path()},
        {"no runtime folder", longFolder, {}},
    };
    for (const Start &start : starts) {
        SCOPED_TRACE(start.name);
        install.environment().insert(QStringLiteral("TMPDIR"), start.temporary);
        if (start.runtime.isEmpty())
            install.environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            install.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), start.runtime);
        std::unique_ptr<QProcess> second = install.startReading();
        EXPECT_EQ(waitForExit(*second), 0);
        EXPECT_EQ(second->readAllStandardOutput(),
                  "orvo-daemon: an instance is already running; this start was handed to it\n");
        EXPECT_EQ(OrvoWebToken::read(install.dataDir(), kDaemonRole), token);
        EXPECT_EQ(askPage(install).status, 200);
    }
    EXPECT_EQ(terminate(*daemon), 0);
}

// A start that finds the data folder's instance lock held by a process that takes no hand-over
// (here the test's, which holds the lock and listens nowhere) did not start and did not hand
// over: it says so and ends with an error.
TEST(DaemonService, AStartWhoseHandOverNobodyTakesEndsWithAnError)
{
    DaemonInstall install;
    const OrvoSingleInstance daemonsInstance(install.environment().value(QStringLiteral("ORVO_INSTANCE_KEY")),
                                             install.dataDir());
    QLockFile held(daemonsInstance.lockPath());
    ASSERT_TRUE(held.tryLock(0));
    std::unique_ptr<QProcess> second = install.startReading();
    EXPECT_EQ(waitForExit(*second), 1);
    const QByteArray said = second->readAllStandardError();
    EXPECT_TRUE(said.contains("orvo-daemon: an instance is already running, but it did not answer\n"))
        << said.toStdString();
    EXPECT_TRUE(OrvoWebToken::read(install.dataDir(), kDaemonRole).isEmpty());
}

// A start that finds its port held (here by a program that is not ours) leaves the token file
// of the data folder as it found it: the program that holds the port may be the one it is for.
TEST(DaemonService, AStartRefusedItsPortLeavesTheTokenFileAsItWas)
{
    const DaemonInstall install;
    const QString tokenFile = QDir(install.dataDir()).filePath(OrvoWebToken::fileName(kDaemonRole));
    const QByteArray running = QByteArray("0123456789abcdef").repeated(4) + '\n';
    ASSERT_TRUE(OrvoTest::writeFile(tokenFile, running));
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, install.port()));
    std::unique_ptr<QProcess> daemon = install.startReading();
    EXPECT_EQ(waitForExit(*daemon), 1);
    EXPECT_EQ(OrvoTest::readFile(tokenFile), running);
}

} // namespace
