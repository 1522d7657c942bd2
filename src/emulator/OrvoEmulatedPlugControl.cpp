/*
 * Keeps the platform's plugged entries in step with a folder. At start, if the choice file
 * kPluggedFileName exists, only the entry named on its first line is plugged; otherwise every
 * drive and device of the folder is. Later changes to the folder or that file run refresh, which,
 * when the choice differs, unplugs everything and plugs only the newly chosen entry. m_plugged
 * records what this object plugged, a drive path or a device, so unplugAll can undo it in reverse
 * order. plugEntry and unplugAll first sleep kHandlingMs on m_waits.
 */
#include "emulator/OrvoEmulatedPlugControl.h"

#include "device/OrvoDeviceWaits.h"
#include "emulator/OrvoEmulatedFolder.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "emulator/OrvoEmulatorLogging.h"
#include "env/OrvoFunctionTrace.h"

#include <QDir>
#include <QFile>

namespace {

// Only the first line counts; a longer file is no name of ours either.
constexpr qint64 kMaxLineLength = 256;

} // namespace

OrvoEmulatedPlugControl::OrvoEmulatedPlugControl(OrvoEmulatedPlatform &platform, const QString &folder,
                                                 OrvoDeviceWaits &waits, QObject *parent)
    : QObject(parent)
    , m_platform(platform)
    , m_folder(QDir(folder).absolutePath())
    , m_waits(waits)
{
    // Folder changes and edits of the watched choice file both lead to refresh.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &OrvoEmulatedPlugControl::refresh);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &OrvoEmulatedPlugControl::refresh);
}

OrvoEmulatedPlugControl::~OrvoEmulatedPlugControl() = default;

bool OrvoEmulatedPlugControl::start()
{
    if (!QDir(m_folder).exists()) {
        ORVO_TRACE_WARNING(lcOrvoEmulator) << "no folder" << m_folder;
        return false;
    }
    m_choice = readChoice();
    if (m_choice.present)
        plugEntry(m_choice.entry);
    else
        plugAll();
    // The watches begin after the first plugging, so that plugging triggers no refresh.
    m_watcher.addPath(m_folder);
    watchChoiceFile();
    return true;
}

QStringList OrvoEmulatedPlugControl::pluggedEntries() const
{
    QStringList names;
    names.reserve(m_plugged.size());
    for (const Plugged &plugged : m_plugged)
        names.append(plugged.name);
    return names;
}

// Changes that leave the choice equal do nothing. A deleted choice file unplugs everything and
// plugs nothing; plugAll runs only at start.
void OrvoEmulatedPlugControl::refresh()
{
    // A file replaced by a rename is a new file: its watch went with the old one.
    watchChoiceFile();
    const Choice choice = readChoice();
    if (choice == m_choice)
        return;
    m_choice = choice;
    ORVO_TRACE_DEBUG(lcOrvoEmulator) << "plugged entry" << (choice.present ? choice.entry : QStringLiteral("(none)"));
    unplugAll();
    if (choice.present)
        plugEntry(choice.entry);
}

OrvoEmulatedPlugControl::Choice OrvoEmulatedPlugControl::readChoice() const
{
    QFile file(QDir(m_folder).filePath(QLatin1String(kPluggedFileName)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An empty file still counts as present with an empty entry, which plugEntry ignores, so
    // nothing is plugged.
    return {true, QString::fromUtf8(file.readLine(kMaxLineLength)).trimmed()};
}

void OrvoEmulatedPlugControl::watchChoiceFile()
{
    const QString path = QDir(m_folder).filePath(QLatin1String(kPluggedFileName));
    // Adds the file only when it exists and is not watched yet.
    if (QFile::exists(path) && !m_watcher.files().contains(path))
        m_watcher.addPath(path);
}

void OrvoEmulatedPlugControl::plugAll()
{
    const OrvoEmulatedFolder folder(m_folder);
    for (const QString &name : folder.driveNames())
        m_plugged.append({name, folder.plugDrive(m_platform, name), nullptr});
    for (const QString &name : folder.flashDeviceNames()) {
        if (auto device = folder.plugFlashDevice(m_platform, name))
            m_plugged.append({name, QString(), device});
    }
}

void OrvoEmulatedPlugControl::plugEntry(const QString &name)
{
    if (name.isEmpty())
        return;
    const OrvoEmulatedFolder folder(m_folder);
    // Only an entry of the folder itself: the name is no path to anywhere else.
    const bool drive = folder.driveNames().contains(name);
    if (!drive && !folder.flashDeviceNames().contains(name)) {
        ORVO_TRACE_WARNING(lcOrvoEmulator)
            << "nothing plugged:" << name << "is no drive folder or device description of" << m_folder;
        return;
    }
    m_waits.sleep(kHandlingMs);
    if (drive) {
        m_plugged.append({name, folder.plugDrive(m_platform, name), nullptr});
    } else if (auto device = folder.plugFlashDevice(m_platform, name)) {
        m_plugged.append({name, QString(), device});
    }
}

void OrvoEmulatedPlugControl::unplugAll()
{
    if (m_plugged.isEmpty())
        return;
    // The sleep is skipped when nothing is plugged.
    m_waits.sleep(kHandlingMs);
    while (!m_plugged.isEmpty()) {
        // takeLast unplugs in the reverse order of plugging.
        const Plugged plugged = m_plugged.takeLast();
        // A drive that was ejected has left the platform already.
        if (plugged.device)
            m_platform.unplugScsiDevice(plugged.device);
        else
            m_platform.unplugDrive(plugged.drive);
    }
}
