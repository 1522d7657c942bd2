#include "AppTestSupport.h"
#include "OrvoLoopbackConnection.h"
#include "OrvoTestGate.h"

#include "app/OrvoWebToken.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace AppTest;
using OrvoTest::kPatienceMs;
using OrvoTest::LoopbackConnection;

namespace {

// A server of the page as the program starts it, on a port of its own, that writes to the
// program's log, with a clock that moves only when the test moves it, few connections, and
// deadlines far beyond the test's patience: what ends a connection is what the test checks.
const char *const kStartServer = R"(
from orvoweb import access, routes, server
import main

class TestClock:
    now = 1000.0

    def __call__(self):
        return self.now

clock = TestClock()
test_server = server.BoundedServer(("127.0.0.1", 0), routes.application, access.refusal, log=None,
                                   error_log=main.server.error_log, request_seconds=600, idle_seconds=600,
                                   answer_seconds=600, clock=clock)
test_server.connections.limit = 8
test_server.start()
)";

class WebServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        startPython();
        runPython(QLatin1String(kStartServer));
        m_port = quint16(evalPython(QStringLiteral("test_server.server_port")).toUInt());
        m_limit = evalPython(QStringLiteral("test_server.connections.limit")).toInt();
    }
    void TearDown() override { runPython(QStringLiteral("test_server.stop()")); }

    QByteArray request(const QByteArray &headers = {}) const
    {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n" + headers +
               "Connection: close\r\n\r\n";
    }
    static QByteArray tokenHeader() { return "Authorization: Token " + OrvoWebToken::current().toLatin1() + "\r\n"; }
    static void advanceClock(const QString &seconds) { runPython(QStringLiteral("clock.now += ") + seconds); }
    int openConnections() const { return evalPython(QStringLiteral("len(test_server.connections)")).toInt(); }

    quint16 m_port = 0;
    int m_limit = 0;
};

// Clients without the token that ask and ask: each refusal is counted, and only the first, each
// count that is a power of ten, and the first after the summary's interval reach the log, with
// the count. What they make the server write grows with time, not with their requests.
TEST_F(WebServerTest, RefusalsAreLoggedNowAndThenWithTheirCount)
{
    // Fewer than the server's connections: none makes way for another.
    constexpr int kStrangers = 4;
    constexpr int kRequestsEach = 250;
    // The first refusal, the 10th, the 100th and the 1000th.
    constexpr int kLoggedLines = 4;
    constexpr int kBoundBytes = 2048;
    const LogWatch log;
    std::atomic<int> refused{0};
    std::atomic<int> done{0};
    std::vector<std::thread> strangers;
    for (int s = 0; s < kStrangers; ++s) {
        strangers.emplace_back([&] {
            for (int i = 0; i < kRequestsEach; ++i) {
                LoopbackConnection stranger(m_port, kPatienceMs);
                stranger.send(request());
                refused += stranger.received().startsWith("HTTP/1.1 403 ") ? 1 : 0;
            }
            ++done;
        });
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return done == kStrangers; }, kPatienceMs));
    for (std::thread &stranger : strangers)
        stranger.join();
    EXPECT_EQ(refused, kStrangers * kRequestsEach);
    const QString written = log.text();
    EXPECT_EQ(written.count(QStringLiteral("refused: open the address with its token")), kLoggedLines)
        << written.toStdString();
    EXPECT_LT(written.toUtf8().size(), kBoundBytes) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("(1000 refusals so far, 899 of them since the last line not logged)")))
        << written.toStdString();

    // Once the interval went by without a line, the next refusal is logged with what was only
    // counted meanwhile.
    advanceClock(QStringLiteral("server.REFUSAL_LOG_SECONDS - 1"));
    for (int i = 0; i < 2; ++i) {
        LoopbackConnection stranger(m_port, kPatienceMs);
        stranger.send(request());
        EXPECT_TRUE(QTest::qWaitFor([&] { return stranger.endedWithoutWaiting(); }, kPatienceMs));
    }
    EXPECT_EQ(log.text().count(QStringLiteral("refused: ")), kLoggedLines);
    advanceClock(QStringLiteral("1"));
    LoopbackConnection stranger(m_port, kPatienceMs);
    stranger.send(request());
    EXPECT_TRUE(QTest::qWaitFor([&] { return stranger.endedWithoutWaiting(); }, kPatienceMs));
    EXPECT_TRUE(log.text().contains(QStringLiteral("(1003 refusals so far, 2 of them since the last line not logged)")))
        << log.text().toStdString();
}

// Clients without the token hold every connection the server may open that the user's slow form
// leaves, each as a flood leaves it, for longer than a browser takes to ask; or the server
// answers and closes each at once. The user's browser connects, waits while as many new ones come
// as there are older ones to make way for them, then sends its request; the form then sends its
// body. Both are answered, whatever the others sent. The clock does not move while they wait.
TEST_F(WebServerTest, TheUsersConnectionsOutlastOlderOnesThatHoldAPlace)
{
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n";
    const QByteArray question = "POST /identity?challenge=" + QByteArray(32, 'a') + " HTTP/1.1\r\n" + host;
    struct Flood
    {
        const char *name;
        QByteArray sent;
    };
    const Flood floods[] = {
        {"nothing sent", ""},
        {"part of a request line", "GET / HT"},
        {"request line only", "GET / HTTP/1.1\r\n"},
        {"headers never ended", "GET / HTTP/1.1\r\n" + host + "X-Slow: 1\r\n"},
        // Any local program may ask who the program is, without the token.
        {"who the program is, with a body never sent", question + "Content-Length: 1000\r\n\r\n"},
        {"who the program is, with a chunked body never sent", question + "Transfer-Encoding: chunked\r\n\r\n"},
    };
    const QByteArray body = "seen=1";
    const QByteArray formHead =
        "POST /state HTTP/1.1\r\n" + host + tokenHeader() +
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    for (const Flood &flood : floods) {
        SCOPED_TRACE(flood.name);
        LoopbackConnection form(m_port, kPatienceMs);
        ASSERT_TRUE(form.send(formHead));
        ASSERT_TRUE(QTest::qWaitFor([&] { return openConnections() == 1; }, kPatienceMs));
        std::vector<std::unique_ptr<LoopbackConnection>> older;
        std::vector<std::unique_ptr<LoopbackConnection>> newer;
        const auto ended = [&] {
            int count = 0;
            for (const auto *connections : {&older, &newer}) {
                for (const std::unique_ptr<LoopbackConnection> &connection : *connections)
                    count += connection->endedWithoutWaiting() ? 1 : 0;
            }
            return count;
        };
        for (int i = 0; i < m_limit - 1; ++i) {
            older.push_back(std::make_unique<LoopbackConnection>(m_port, kPatienceMs));
            older.back()->send(flood.sent);
        }
        // Each one holds a place or was answered and closed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return openConnections() + ended() == m_limit; }, kPatienceMs));
        advanceClock(QStringLiteral("server.BROWSER_SECONDS"));

        LoopbackConnection user(m_port, kPatienceMs);
        for (int i = 0; i < m_limit - 2; ++i) {
            newer.push_back(std::make_unique<LoopbackConnection>(m_port, kPatienceMs));
            newer.back()->send(flood.sent);
        }
        // Each connection after the limit closed one to make way for it, unless the server
        // closed them all already.
        const auto userEnded = [&] {
            return (user.endedWithoutWaiting() ? 1 : 0) + (form.endedWithoutWaiting() ? 1 : 0);
        };
        const int sent = 2 + int(older.size() + newer.size());
        ASSERT_TRUE(QTest::qWaitFor([&] { return openConnections() + ended() + userEnded() == sent; }, kPatienceMs));
        EXPECT_FALSE(user.endedWithoutWaiting()) << "the user's connection made way for a flood";
        EXPECT_FALSE(form.endedWithoutWaiting()) << "the user's form made way for a flood";

        ASSERT_TRUE(user.send(request(tokenHeader())));
        EXPECT_TRUE(QTest::qWaitFor([&] { return user.endedWithoutWaiting(); }, kPatienceMs));
        EXPECT_TRUE(user.arrived().startsWith("HTTP/1.1 200 ")) << user.arrived().left(200).toStdString();
        ASSERT_TRUE(form.send(body));
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.endedWithoutWaiting(); }, kPatienceMs));
        EXPECT_TRUE(form.arrived().startsWith("HTTP/1.1 200 ")) << form.arrived().left(200).toStdString();

        older.clear();
        newer.clear();
        ASSERT_TRUE(QTest::qWaitFor([&] { return openConnections() == 0; }, kPatienceMs));
    }
}

} // namespace
