#pragma once

#include "device/OrvoDriveBinding.h"
#include "env/OrvoUtility.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <utility>

namespace OrvoTest {

// Replaces a drive at one exact call of an action: right after the action's n-th check that its
// drive is still mounted, before the operation that check guards, or right after the n-th file
// a copy put on the drive, before the next. The drive's folder goes to away and the replacement
// folder takes its place at the mount point, as another device mounted at the same place does;
// with no replacement an empty folder does, as the mount point a pulled drive leaves. Checks
// and copied files are counted from construction.
class DriveSwap
{
public:
    enum class At { Check, CopiedFile };

    DriveSwap(QString mountPath, QString away, QString replacement, At at, int n)
        : m_mountPath(std::move(mountPath))
        , m_away(std::move(away))
        , m_replacement(std::move(replacement))
        , m_at(at)
        , m_n(n)
    {
        OrvoDriveBinding::setCheckHook([this] { counted(At::Check, ++m_checks); });
        OrvoUtility::setCopyStep(
            [this](const QString &source, const QString &destination, const OrvoUtility::CopyProgress &) {
                QFile::remove(destination);
                if (!QFile::copy(source, destination))
                    return EIO;
                counted(At::CopiedFile, ++m_copies);
                return 0;
            });
    }
    ~DriveSwap()
    {
        OrvoDriveBinding::setCheckHook({});
        OrvoUtility::setCopyStep({});
    }
    DriveSwap(const DriveSwap &) = delete;
    DriveSwap &operator=(const DriveSwap &) = delete;

    bool swapped() const { return m_swapped; }
    // The checks or copied files counted so far.
    int count(At at) const { return at == At::Check ? m_checks : m_copies; }

private:
    void counted(At at, int n)
    {
        if (at != m_at || n != m_n)
            return;
        m_swapped = QDir().rename(m_mountPath, m_away) &&
                    (m_replacement.isEmpty() ? QDir().mkdir(m_mountPath) : QDir().rename(m_replacement, m_mountPath));
    }

    QString m_mountPath;
    QString m_away;
    QString m_replacement;
    At m_at;
    int m_n;
    int m_checks = 0;
    int m_copies = 0;
    bool m_swapped = false;
};

} // namespace OrvoTest
