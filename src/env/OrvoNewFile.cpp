#include "env/OrvoNewFile.h"

#include "env/OrvoEnvLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kChunkSize = 64 * 1024;
// Between a name's stem and the counter of a copy: names that end in a number stay apart from it.
const QLatin1Char kCounterMark('-');

QString countedName(const QString &stem, int counter, const QString &suffix)
{
    return stem + QString::number(counter) + suffix;
}

// Whether the file at path holds exactly the bytes of the file at source.
bool holdsSameBytes(const QString &source, const QString &path)
{
    QFile one(source);
    QFile other(path);
    if (!QFileInfo(path).isFile() || one.size() != other.size() || !one.open(QIODevice::ReadOnly) ||
        !other.open(QIODevice::ReadOnly))
        return false;
    while (!one.atEnd()) {
        const QByteArray chunk = one.read(kChunkSize);
        if (chunk.isEmpty() || other.read(kChunkSize) != chunk)
            return false;
    }
    return other.atEnd();
}

// Writes the bytes of source into the new temporary file copy, made in the target folder.
bool copyBytes(const QString &source, QTemporaryFile &copy)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly) || !copy.open()) {
        qCWarning(lcOrvoEnv) << "can not copy" << source << "into" << copy.fileTemplate() << in.errorString()
                             << copy.errorString();
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunkSize);
        if (chunk.isEmpty() || copy.write(chunk) != chunk.size()) {
            qCWarning(lcOrvoEnv) << "can not copy" << source << "into" << copy.fileName() << in.errorString()
                                 << copy.errorString();
            return false;
        }
    }
    return copy.flush();
}

} // namespace

QString OrvoNewFile::freeName(const QString &folder, const QString &stem, const QString &suffix, int first, int last)
{
    const QDir dir(folder);
    for (int counter = first; counter <= last; ++counter) {
        const QString name = countedName(stem, counter, suffix);
        if (!QFileInfo(dir.filePath(name)).exists() && !QFileInfo(dir.filePath(name)).isSymLink())
            return name;
    }
    return {};
}

QString OrvoNewFile::copyInto(const QString &source, const QString &folder)
{
    const QFileInfo file(source);
    const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    const QString stem = file.fileName().chopped(suffix.size());
    const QDir dir(folder);
    // Made with O_EXCL under a name nobody knows beforehand: no link there is followed.
    QTemporaryFile copy(dir.filePath(QStringLiteral(".%1.XXXXXX.part").arg(file.fileName())));
    if (!copyBytes(source, copy))
        return {};
    for (int counter = 0; counter <= kLastCounter; ++counter) {
        const QString target =
            dir.filePath(counter == 0 ? file.fileName() : countedName(stem + kCounterMark, counter, suffix));
        if (holdsSameBytes(source, target))
            return target;
        const int error = renameWithoutReplacing(AT_FDCWD, copy.fileName(), target);
        if (error == 0) {
            copy.setAutoRemove(false);
            return target;
        }
        if (error != EEXIST) {
            qCWarning(lcOrvoEnv) << "can not write" << target << ::strerror(error);
            return {};
        }
    }
    qCWarning(lcOrvoEnv) << "no free name left for" << file.fileName() << "in" << folder << "up to the counter"
                         << kLastCounter;
    return {};
}

int OrvoNewFile::renameWithoutReplacing(int folder, const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(folder, source.constData(), folder, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // A file system that cannot rename without replacing gets a second link in one step instead.
    if (errno == EINVAL && ::linkat(folder, source.constData(), folder, target.constData(), 0) == 0) {
        ::unlinkat(folder, source.constData(), 0);
        return 0;
    }
    return errno;
}
