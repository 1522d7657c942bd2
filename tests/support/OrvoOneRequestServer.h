#pragma once

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OrvoTest {

// A server on a loopback port of its own that answers one request with the status and text and
// hands back the request; before answering it runs the part of the program it stands in for,
// given the request's body. It serves from a thread of its own, as that program is a process of
// its own: the client may wait for its answer.
class OneRequestServer
{
public:
    using BeforeAnswer = std::function<void(const QByteArray &body)>;

    explicit OneRequestServer(const QByteArray &status, BeforeAnswer beforeAnswer = {}, const QByteArray &text = "ok\n")
        : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_listener, 1), 0);
        EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, status, beforeAnswer, text] { serve(status, beforeAnswer, text); });
    }
    ~OneRequestServer()
    {
        // A client that never came ends the wait for one.
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    OneRequestServer(const OneRequestServer &) = delete;
    OneRequestServer &operator=(const OneRequestServer &) = delete;

    quint16 port() const { return m_port; }
    // The request, once the answer went out.
    bool waitForRequest()
    {
        if (m_thread.joinable())
            m_thread.join();
        return complete();
    }
    QByteArray requestLine() const { return m_received.left(m_received.indexOf("\r\n")); }
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : m_received.left(m_received.indexOf("\r\n\r\n")).split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
    QByteArray body() const { return m_received.mid(m_received.indexOf("\r\n\r\n") + 4); }

private:
    bool complete() const
    {
        return m_received.contains("\r\n\r\n") && body().size() >= header("Content-Length").toLongLong();
    }

    void serve(const QByteArray &status, const BeforeAnswer &beforeAnswer, const QByteArray &text)
    {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        char buffer[4096];
        while (!complete()) {
            const ssize_t count = ::recv(connection, buffer, sizeof(buffer), 0);
            if (count <= 0)
                break;
            m_received.append(buffer, count);
        }
        if (beforeAnswer)
            beforeAnswer(body());
        const QByteArray answer = "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(text.size()) +
                                  "\r\nConnection: close\r\n\r\n" + text;
        EXPECT_EQ(::send(connection, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL), answer.size());
        ::close(connection);
    }

    int m_listener;
    quint16 m_port = 0;
    QByteArray m_received;
    std::thread m_thread;
};

} // namespace OrvoTest
