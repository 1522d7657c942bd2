/*
 * Implements the slots that Python calls on its OrvoEnv objects. Each slot ignores the OrvoEnv
 * pointer it is given and forwards to the process-wide environment through env(), to static
 * OrvoEnv members, OrvoWebToken, the controller hooks, or Qt's desktop services, dialogs and
 * process launcher. Only a few slots keep state or do more than forward: the debug console is
 * created once and kept, the log export packs on a short-lived thread of its own, and the flash
 * recovery reports are flattened into a flat list of strings, three per report.
 */
#include "app/OrvoEnvWrapper.h"

#include "app/OrvoAppLogging.h"
#include "app/OrvoControllerHooks.h"
#include "app/OrvoPython.h"
#include "app/OrvoPythonConsole.h"
#include "app/OrvoWebToken.h"
#include "app/PythonCppBridge.h"
#include "device/OrvoFlashRecovery.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoMessageHandler.h"
#include "env/OrvoSettingsKeys.h"
#include "profile/OrvoLanguageMap.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QUrl>

#include <thread>

namespace {

// Created once, on the first right access code, and kept for the life of the process.
OrvoPythonConsole *g_console = nullptr;

// A Qt name filter, with entries separated by ";;". With no selected filter passed, the dialog
// starts on the first entry.
const QString kGpxFileFilter = QStringLiteral("Text files (*.krm);; Text files (*.gpx);; All files (*.*)");

// Every slot goes through this singleton, so the OrvoEnv pointer that Python passes is never read.
OrvoEnv *env()
{
    return OrvoEnv::instance();
}

// The name the page knows a recovery's outcome by.
QString reportName(OrvoFlashRecovery::Outcome outcome)
{
    using Outcome = OrvoFlashRecovery::Outcome;
    switch (outcome) {
    case Outcome::NotChecked:
        return QStringLiteral("not opened");
    case Outcome::WrittenBack:
        return QStringLiteral("written back");
    case Outcome::NewImageHeld:
        return QStringLiteral("save held");
    case Outcome::FormerImageHeld:
        return QStringLiteral("save not held");
    case Outcome::KeptAside:
    case Outcome::NothingPending:
        break;
    }
    return QStringLiteral("set aside");
}

} // namespace

// Returns the singleton, so each OrvoEnv() made in Python refers to the same environment.
OrvoEnv *OrvoEnvWrapper::new_OrvoEnv()
{
    return env();
}

QString OrvoEnvWrapper::getResourceDir(OrvoEnv *)
{
    return env()->resourceDir();
}

void OrvoEnvWrapper::updateOrvo(OrvoEnv *, const QString &filename)
{
    ORVO_TRACE_DEBUG(lcOrvoApp) << "update Orvo with" << filename;
    // The installer replaces the program while it shuts down; without one the program stays.
    if (!QProcess::startDetached(filename, {QStringLiteral("/SILENT")})) {
        ORVO_TRACE_CRITICAL(lcOrvoApp) << "installer not started" << filename;
        return;
    }
    // Runs only once the installer has started, so a failed launch leaves the program running.
    QCoreApplication::exit(0);
}

void OrvoEnvWrapper::setDebugLevel(OrvoEnv *, const QString &level)
{
    env()->setValue(QLatin1String(OrvoSettingsKeys::kDebug.name), level);
    // Called after the new level is stored, so whatever it clears is rebuilt from the new value.
    resetDebugLevelCache();
}

void OrvoEnvWrapper::enableDebug(OrvoEnv *, const QString &user, const QString &, int port)
{
    // The user and port are checked only while no console exists. After that, any call shows and
    // raises the same console whatever it is given.
    if (!g_console) {
        if (user != QLatin1String(kConsoleUser) || port != kConsolePort)
            return;
        g_console = new OrvoPythonConsole();
    }
    g_console->show();
    g_console->raise();
}

QString OrvoEnvWrapper::getVersion(OrvoEnv *)
{
    return OrvoEnv::version();
}

QString OrvoEnvWrapper::getUserDataBaseFolder(OrvoEnv *)
{
    return env()->userFolder();
}

int OrvoEnvWrapper::getUserUmask(OrvoEnv *)
{
    return int(OrvoEnv::userUmask());
}

QString OrvoEnvWrapper::getHomeTempDir(OrvoEnv *)
{
    return env()->tmpDir();
}

QString OrvoEnvWrapper::getUpdateUrl(OrvoEnv *)
{
    return env()->updateUrl();
}

void OrvoEnvWrapper::setUserDataBaseFolder(OrvoEnv *, const QString &folder)
{
    env()->setUserFolder(folder);
}

QString OrvoEnvWrapper::getHomelink(OrvoEnv *)
{
    return env()->homeLink();
}

void OrvoEnvWrapper::appendLog(OrvoEnv *, const QString &line)
{
    env()->writeLog(1, line);
}

QString OrvoEnvWrapper::getValue(OrvoEnv *, const QString &key, const QString &strdefault)
{
    return env()->getValue(key, strdefault);
}

QString OrvoEnvWrapper::getRole(OrvoEnv *)
{
    return env()->role();
}

QString OrvoEnvWrapper::getWebToken(OrvoEnv *)
{
    return OrvoWebToken::current();
}

void OrvoEnvWrapper::quit(OrvoEnv *)
{
    QCoreApplication::quit();
}

void OrvoEnvWrapper::openFolder(OrvoEnv *, const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString OrvoEnvWrapper::selectExportFolder(OrvoEnv *, const QString &default_folder, const QString &title)
{
    // Returns an empty string when the user cancels, which callers must treat as no choice.
    return QFileDialog::getExistingDirectory(nullptr, title, default_folder,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString OrvoEnvWrapper::selectGpxFile(OrvoEnv *, const QString &default_file, const QString &title)
{
    // Also empty on cancel; the filter only narrows what the dialog lists.
    return QFileDialog::getOpenFileName(nullptr, title, default_file, kGpxFileFilter);
}

void OrvoEnvWrapper::showDeviceManager(OrvoEnv *)
{
    // pythonBridge() is null before initPython and after finalizePython, and the call then does
    // nothing.
    if (PythonCppBridge *bridge = pythonBridge())
        bridge->showHomePage();
}

bool OrvoEnvWrapper::isForceDeviceUpdate(OrvoEnv *)
{
    return env()->isForceDeviceUpdate();
}

bool OrvoEnvWrapper::isForceOrvoUpdate(OrvoEnv *)
{
    return env()->isForceOrvoUpdate();
}

void OrvoEnvWrapper::disconnectDevice(OrvoEnv *)
{
    OrvoControllerHooks::disconnectDevice();
}

void OrvoEnvWrapper::updateDeviceInfo(OrvoEnv *, const QString &model, const QString &releaseIniPath)
{
    env()->updateDeviceInfo(model, releaseIniPath);
}

QString OrvoEnvWrapper::exportOrvoLog(OrvoEnv *, const QString &dest)
{
    // The page calls this from a thread of its pool, which lives until the exit; Qt's data of a
    // thread that used it goes only as that thread ends. So the packing gets a thread of its own,
    // ended before the answer.
    QString error;
    bool written = false;
    std::thread packing([&dest, &error, &written] { written = OrvoControllerHooks::exportLog(dest, error); });
    // The join comes before the return, so the captured references to error and written stay valid
    // while the thread uses them. error is read only when the export reports failure.
    packing.join();
    return written ? QString() : error;
}

QStringList OrvoEnvWrapper::takeFlashReports(OrvoEnv *)
{
    QStringList entries;
    // Each report adds exactly three entries in a fixed order: outcome name, device, text. For
    // example, two reports give six entries, and the page reads them in steps of three.
    for (const OrvoFlashRecovery::Report &report : OrvoFlashRecovery::takeReports()) {
        const QString what = reportName(report.outcome);
        // The model is used alone when there is no id. Model "A" with id "7" gives "A 7", and with
        // an empty id gives "A".
        const QString device =
            report.deviceId.isEmpty() ? report.model : report.model + QLatin1Char(' ') + report.deviceId;
        entries << what << device << report.text;
    }
    return entries;
}

QString OrvoEnvWrapper::languageCode(OrvoEnv *, const QString &name)
{
    const OrvoLanguageMap languages;
    // The lookup goes from a language name back to its key, so the name must match the map's
    // values exactly.
    return languages.map().key(name);
}
