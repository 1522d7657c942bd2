#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QtGlobal>

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OrvoTest {

// One client connection to a server on this machine's loopback address; every send and
// receive waits at most timeoutMs.
class LoopbackConnection
{
public:
    // receiveBuffer, when not 0, is the bytes the client takes in before it reads: a small one
    // makes the server's answers wait for the client soon.
    LoopbackConnection(quint16 port, int timeoutMs, int receiveBuffer = 0)
        : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , m_timeoutMs(timeoutMs)
    {
        const timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
        if (receiveBuffer > 0)
            ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected =
            m_socket >= 0 && ::connect(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~LoopbackConnection()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    LoopbackConnection(const LoopbackConnection &) = delete;
    LoopbackConnection &operator=(const LoopbackConnection &) = delete;

    bool send(const QByteArray &bytes)
    {
        return m_connected && ::send(m_socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Sends what the connection takes at once; false once the server closed the connection.
    bool sendWithoutWaiting(const QByteArray &bytes)
    {
        if (m_connected && ::send(m_socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN && errno != EWOULDBLOCK)
            m_connected = false;
        return m_connected;
    }
    void endSending() { ::shutdown(m_socket, SHUT_WR); }
    // What the server sent until it closed the connection or the time ran out.
    QByteArray received()
    {
        for (QDeadlineTimer deadline(m_timeoutMs); !deadline.hasExpired() && receive(0);) {
        }
        return m_received;
    }
    // Takes in what the server sent so far without waiting for more: for a server that runs on
    // the caller's own thread. True once the server closed the connection.
    bool endedWithoutWaiting()
    {
        while (receive(MSG_DONTWAIT)) {
        }
        return m_closedByServer;
    }
    // What the server sent so far, as endedWithoutWaiting took it in.
    QByteArray arrived() const { return m_received; }
    // True once the server's end of the connection was met, not a time-out.
    bool closedByServer() const { return m_closedByServer; }

private:
    // Takes in one part of what the server sent; false at the connection's end or when nothing
    // came (in time, or at once with MSG_DONTWAIT).
    bool receive(int flags)
    {
        char buffer[4096];
        const ssize_t count = ::recv(m_socket, buffer, sizeof(buffer), flags);
        if (count <= 0) {
            m_closedByServer = m_closedByServer || count == 0 || errno == ECONNRESET;
            return false;
        }
        m_received.append(buffer, count);
        return true;
    }

    int m_socket;
    int m_timeoutMs;
    bool m_connected = false;
    bool m_closedByServer = false;
    QByteArray m_received;
};

} // namespace OrvoTest
