/*
 * Each thread keeps a stack of stagings, linked through m_outer, with the innermost in t_current,
 * and stage() hands every path to that one. note() gets the root from the drive at the first write
 * and records each path below it once, keeping a file's former bytes in a temporary folder.
 * finish(true) drops the record; finish(false), or destruction without finish(), runs takeBack(),
 * which replays it in reverse through restore(). Stagings on one thread must end in the reverse of
 * the order they began in.
 */
#include "device/OrvoDriveStaging.h"

#include "device/OrvoDeviceLogging.h"
#include "device/OrvoDrive.h"
#include "device/OrvoDriveFiles.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// The innermost staging of this thread; each one remembers the one it covered in m_outer.
thread_local OrvoDriveStaging *t_current = nullptr;

// Files are copied in pieces: a file of the drive need not fit in memory.
constexpr qint64 kCopyPiece = 64 * 1024;

// The bytes of source as the file at target, in one commit; on failure error says why.
bool copyBytes(const QString &source, const QString &target, QString &error)
{
    QFile in(source);
    // QSaveFile replaces target only at commit, so a copy that fails halfway leaves target as it
    // was.
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        error = in.isOpen() ? out.errorString() : in.errorString();
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray piece = in.read(kCopyPiece);
        // An empty piece before the end means the read failed.
        if (piece.isEmpty() || out.write(piece) != piece.size()) {
            error = in.error() != QFileDevice::NoError ? in.errorString() : out.errorString();
            return false;
        }
    }
    if (commitSaveFile(out))
        return true;
    error = out.errorString();
    return false;
}

} // namespace

OrvoDriveStaging::OrvoDriveStaging(const OrvoDrive &drive, std::source_location caller)
    : m_outer(t_current)
    , m_drive(drive)
    , m_caller(caller)
{
    t_current = this;
}

OrvoDriveStaging::~OrvoDriveStaging()
{
    if (!m_finished)
        takeBack();
    t_current = m_outer;
}

bool OrvoDriveStaging::finish(bool done)
{
    if (!done)
        takeBack();
    m_finished = true;
    m_entries.clear();
    m_copies.reset();
    return done;
}

bool OrvoDriveStaging::leftStaged() const
{
    return m_left;
}

bool OrvoDriveStaging::stage(const QString &path, std::source_location caller)
{
    return t_current == nullptr || t_current->note(path, caller);
}

bool OrvoDriveStaging::note(const QString &path, const std::source_location &caller)
{
    // Asked at the first write, when the action has found its drive holding the device.
    if (m_root.isEmpty() && !m_drive.ownRoot(m_root, caller))
        return true;
    if (!path.startsWith(m_root + QLatin1Char('/')))
        return true;
    Entry entry;
    // relative keeps its leading slash: root /mnt/d and path /mnt/d/a.bin give /a.bin, which
    // restore() appends to the root again.
    entry.relative = path.mid(m_root.size());
    const bool known = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                   [&entry](const Entry &staged) { return staged.relative == entry.relative; });
    // Only the first note of a path counts, so a second write cannot replace the bytes kept from
    // before the update touched it.
    if (known)
        return true;
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        entry.former = Former::Left;
    else if (info.exists() && !keepFormerBytes(path, entry, caller))
        return false;
    m_entries.append(entry);
    return true;
}

bool OrvoDriveStaging::keepFormerBytes(const QString &path, Entry &entry, const std::source_location &caller)
{
    if (!m_copies)
        m_copies = std::make_unique<QTemporaryDir>(OrvoEnv::instance()->tmpDir() + QStringLiteral("/staged-XXXXXX"));
    entry.former = Former::File;
    // Named by the index the entry is about to get: the third entry kept goes to the file named 2.
    entry.copy = m_copies->filePath(QString::number(m_entries.size()));
    // Set first so that a temporary folder that could not be made still leaves its reason.
    QString error = m_copies->errorString();
    if (m_copies->isValid() && copyBytes(path, entry.copy, error))
        return true;
    ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "not written, as its bytes could not be kept:" << path << error;
    return false;
}

void OrvoDriveStaging::takeBack()
{
    if (m_entries.isEmpty())
        return;
    // The root is the drive's as long as the drive holds its handle; once it let go (an
    // eject), the same text may name another folder.
    QString root;
    if (!m_drive.ownRoot(root, m_caller) || root != m_root) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, m_caller)
            << "what the update staged stays: its drive is no longer reached through" << m_root;
        m_left = true;
        return;
    }
    // Last first, the reverse of the order of writing; a path that fails is logged and the others
    // still go back.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (restore(root, *it))
            continue;
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, m_caller) << "not taken back:" << root + it->relative;
        m_left = true;
    }
    ORVO_TRACE_DEBUG_AT(lcOrvoDevice, m_caller) << "taken back:" << m_entries.size() << "staged paths";
    m_entries.clear();
}

bool OrvoDriveStaging::restore(const QString &root, const Entry &entry) const
{
    const QString path = root + entry.relative;
    switch (entry.former) {
    case Former::Nothing: {
        const QFileInfo info(path);
        // A folder the update made goes with all it holds; a link or a file goes by itself.
        return info.isDir() && !info.isSymLink() ? OrvoDriveFiles::removeDir(path) : OrvoDriveFiles::removeFile(path);
    }
    case Former::File: {
        QString error;
        if (copyBytes(entry.copy, path, error))
            return true;
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, m_caller) << "the former bytes of" << path << "not written:" << error;
        return false;
    }
    // A folder written into, or a link, stays as it is and counts as taken back.
    case Former::Left:
        break;
    }
    return true;
}
