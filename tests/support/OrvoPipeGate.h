#pragma once

#include <QFile>
#include <QString>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvoTest {

// A named pipe in the place of a file the daemon reads: a reader of it waits there until the test
// lets it go. The test sees a reader wait by its own end, which opens without blocking only while
// a reader has the pipe open.
class PipeGate
{
public:
    explicit PipeGate(const QString &path)
        : m_path(QFile::encodeName(path))
    {}
    ~PipeGate() { release(); }
    PipeGate(const PipeGate &) = delete;
    PipeGate &operator=(const PipeGate &) = delete;

    bool make() const { return ::mkfifo(m_path.constData(), 0600) == 0; }

    // Whether a reader has come; the test's end is then held open, and the reader waits for
    // what it never writes.
    bool holdReader()
    {
        if (m_held < 0)
            m_held = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
        return m_held >= 0;
    }

    // Lets the held reader go, and one that has come since: each reads the end of the pipe.
    void release()
    {
        if (m_held >= 0)
            ::close(m_held);
        m_held = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
        if (m_held >= 0)
            ::close(m_held);
        m_held = -1;
    }

    // Puts a file of the bytes in the pipe's place, then lets the held reader go: a reader that
    // opens the path again afterwards reads the file instead of waiting at the pipe.
    bool replaceAndRelease(const QByteArray &bytes)
    {
        const QString path = QFile::decodeName(m_path);
        const QString next = path + QStringLiteral(".next");
        QFile file(next);
        const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        file.close();
        const bool replaced = written && ::rename(QFile::encodeName(next).constData(), m_path.constData()) == 0;
        release();
        return replaced;
    }

private:
    QByteArray m_path;
    int m_held = -1;
};

} // namespace OrvoTest
