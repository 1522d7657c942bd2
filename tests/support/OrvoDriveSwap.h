#pragma once

#include "OrvoTestSupport.h"

#include "device/OrvoDrive.h"
#include "env/OrvoUtility.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

#include <cerrno>
#include <functional>
#include <utility>

namespace OrvoTest {

// What takes the drive's place at the mount point.
enum class DriveChange { EmptyFolder, AnotherDevice };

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
        OrvoDrive::setCheckHook([this] { counted(At::Check, ++m_checks); });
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
        OrvoDrive::setCheckHook({});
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

// Takes a drive from under the action that runs on it, at the moment the test chooses: the
// drive's folder goes to away, and the mount point is left an empty folder, as a pulled drive
// leaves it, or gets another device, which writeAnother writes into that folder. What the mount
// point holds then is kept, so that a test can see the action left it as it was.
class DriveReplacement
{
public:
    using WriteAnother = std::function<bool(const QString &mountPath)>;

    DriveReplacement(QString mountPath, QString away)
        : m_mountPath(std::move(mountPath))
        , m_away(std::move(away))
    {}
    ~DriveReplacement() { OrvoDrive::setCheckHook({}); }
    DriveReplacement(const DriveReplacement &) = delete;
    DriveReplacement &operator=(const DriveReplacement &) = delete;

    // Whether the drive went and what was to take its place did.
    bool replace(DriveChange change, const WriteAnother &writeAnother)
    {
        m_replaced = QDir().rename(m_mountPath, m_away) && QDir().mkdir(m_mountPath);
        if (change == DriveChange::AnotherDevice)
            m_replaced = m_replaced && writeAnother(m_mountPath);
        m_after = filesUnder(m_mountPath);
        return m_replaced;
    }

    // Replaces the drive right after the action's n-th check that its drive still holds the
    // device, counted from now, before the operation that check guards.
    void replaceAfterCheck(int n, DriveChange change, WriteAnother writeAnother)
    {
        m_checks = 0;
        OrvoDrive::setCheckHook([this, n, change, writeAnother = std::move(writeAnother)] {
            if (++m_checks == n)
                replace(change, writeAnother);
        });
    }

    // The drive at its mount point again, what took its place gone.
    bool putBack() const { return QDir(m_mountPath).removeRecursively() && QDir().rename(m_away, m_mountPath); }

    bool replaced() const { return m_replaced; }
    // The files the mount point held once the drive was replaced, by path.
    const QMap<QString, QByteArray> &after() const { return m_after; }

private:
    QString m_mountPath;
    QString m_away;
    int m_checks = 0;
    bool m_replaced = false;
    QMap<QString, QByteArray> m_after;
};

} // namespace OrvoTest
