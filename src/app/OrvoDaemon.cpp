#include "app/OrvoDaemon.h"

#include "app/OrvoAppLogging.h"
#include "app/OrvoControllerHooks.h"
#include "app/OrvoDaemonProxy.h"
#include "app/OrvoDeviceTypeTable.h"
#include "app/OrvoPython.h"
#include "app/PythonCppBridge.h"
#include "device/OrvoClient.h"
#include "device/OrvoDeviceFactory.h"
#include "device/OrvoDeviceManager.h"
#include "device/OrvoDeviceService.h"
#include "device/OrvoInnerDeviceFactory.h"
#include "device/OrvoModelSetupInterface.h"
#include "devices/fs/OrvoKavel60.h"
#include "devices/gal/OrvoFitDevice.h"
#include "devices/gal/OrvoGalDevice.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"
#include "util/ZKTraceLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

namespace {

std::unique_ptr<OrvoDaemon> g_instance;

const QString kUserRole = QStringLiteral("user");
// The log export takes these two logs whatever the log settings name, each with the previous
// part its last rotation kept, so that a session's lines from before a rotation are there too.
const QString kLog = QStringLiteral("orvo.log");
const QString kLogCopy = QStringLiteral("orvolog.txt");
const QString kOldLog = QStringLiteral("orvo.old");
const QString kOldLogCopy = QStringLiteral("orvoold.txt");
const QString kUserLog = QStringLiteral("orvouser.log");
const QString kUserLogCopy = QStringLiteral("orvouserlog.txt");
const QString kUserOldLog = QStringLiteral("orvouser.old");
const QString kUserOldLogCopy = QStringLiteral("orvouserold.txt");
// The folder of an export's copies, in the data folder, one of its own for each export.
const QString kLogStaging = QStringLiteral("logexport-XXXXXX");
// Models that announce themselves to the web application without the drive's ride data.
const QString kNoDriveAnnouncePrefix = QStringLiteral("Kavel50");
constexpr int kLogCopyAttempts = 1;
constexpr qsizetype kLogExportSteps = 4;

QString pathIn(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// Copies the log of the data folder into the export's own folder under the name the package
// gives it.
void copyLog(const QString &staging, const QString &log, const QString &copy, QStringList &files)
{
    const QString source = pathIn(OrvoEnv::instance()->userFolder(), log);
    if (!QFile::exists(source))
        return;
    if (OrvoUtility::copyFile(source, pathIn(staging, copy), true, kLogCopyAttempts, 0, {}, false, 0, nullptr))
        files.append(copy);
    else
        ORVO_TRACE_WARNING(lcOrvoApp) << "can not copy" << source;
}

// The device's flash goes into the package only from the client's own action, or from a client
// that runs none, claimed meanwhile: commands sent beside a running action would come between
// its own.
void dumpFlash(OrvoClient &client, const QString &folder, QStringList &files)
{
    if (QThread::currentThread() == &client) {
        client.dumpFlashForLog(folder, &files);
        return;
    }
    if (client.isBusy() || client.isRunning() ||
        !client.setStateWithMatch(OrvoClient::STATE_IN_SERVICE, OrvoClient::STATE_OUT_OF_SERVICE)) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "the device runs an action; its flash is left out";
        return;
    }
    client.dumpFlashForLog(folder, &files);
    client.setStateWithMatch(OrvoClient::STATE_OUT_OF_SERVICE, OrvoClient::STATE_IN_SERVICE);
}

// An export killed while it copied left its folder of copies: a start removes those folders, by
// the exact names the exports make, and nothing else of the data folder.
void removeLeftLogStagings()
{
    static const QRegularExpression kStagingName(
        QStringLiteral("^%1[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(kLogStaging.chopped(6))));
    const QDir data(OrvoEnv::instance()->userFolder());
    const QFileInfoList entries =
        data.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!kStagingName.match(entry.fileName()).hasMatch())
            continue;
        if (QDir(entry.filePath()).removeRecursively())
            ORVO_TRACE_WARNING(lcOrvoApp) << "removed the copies a cut log export left in" << entry.filePath();
        else
            ORVO_TRACE_WARNING(lcOrvoApp)
                << "the copies a cut log export left in" << entry.filePath() << "could not be removed";
    }
}

bool passesToLibrary(const QString &text, qsizetype limit)
{
    return !text.isEmpty() && text.size() < limit;
}

void checkCurrentClientVersions()
{
    if (!g_instance)
        return;
    if (OrvoClient *client = g_instance->currentClient())
        client->checkMinVersions(OrvoEnv::instance());
}

} // namespace

OrvoDaemon::OrvoDaemon(OrvoDeviceClock::Seconds seconds, OrvoDeviceClock::Tick tick)
    : m_manager(std::make_unique<OrvoDeviceManager>(std::move(seconds), std::move(tick)))
{}

OrvoDaemon::~OrvoDaemon()
{
    m_manager->removeListener(this);
}

OrvoDaemon *OrvoDaemon::instance()
{
    if (!g_instance) {
        if (OrvoEnv::instance()->role() == kUserRole)
            g_instance = std::make_unique<OrvoDaemonProxy>();
        else
            g_instance = std::make_unique<OrvoDaemon>();
        if (OrvoEnv::instance()->role() != kUserRole)
            removeLeftLogStagings();
        g_instance->installCommands();
    }
    return g_instance.get();
}

void OrvoDaemon::release()
{
    removeCommands();
    g_instance.reset();
}

void OrvoDaemon::stopActions()
{
    if (g_instance)
        g_instance->m_manager->stopActions();
}

void OrvoDaemon::installCommands()
{
    OrvoControllerHooks::setExportLogHook([](const QString &dest, QString &error) {
        if (g_instance)
            return g_instance->exportLog(dest, error);
        error = QStringLiteral("no device controller runs");
        return false;
    });
    OrvoControllerHooks::setDisconnectDeviceHook([] {
        if (g_instance)
            g_instance->releaseCurrentDevice();
    });
    OrvoControllerHooks::setCurrentClientHook(
        []() -> OrvoClient * { return g_instance ? g_instance->currentClient() : nullptr; });
    // Installers on a client's worker thread change minimum versions too; the check runs where
    // the client lives.
    OrvoEnv::setVersionCheckHook([] {
        if (OrvoEnv::instance()->isMainThread())
            checkCurrentClientVersions();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), &checkCurrentClientVersions, Qt::QueuedConnection);
    });
}

void OrvoDaemon::removeCommands()
{
    OrvoControllerHooks::setExportLogHook({});
    OrvoControllerHooks::setDisconnectDeviceHook({});
    OrvoControllerHooks::setCurrentClientHook({});
    OrvoEnv::setVersionCheckHook({});
}

void OrvoDaemon::onDeviceConnected(OrvoClient *client)
{
    OrvoEnv *env = OrvoEnv::instance();
    client->checkMinVersions(env);
    QString model;
    client->getName(model);
    ORVO_TRACE_DEBUG(lcOrvoApp) << "device connected:" << model;
    ZKTraceLog::setModelName(model);
    setUpModel(*client, model);

    PythonCppBridge *bridge = pythonBridge();
    if (bridge == nullptr) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "no web application to tell of" << model;
        return;
    }
    QString drive;
    if (client->deviceServiceType() == OrvoDeviceService::FileSystemService &&
        !model.startsWith(kNoDriveAnnouncePrefix) && client->getDrive(drive))
        bridge->updateDevice(drive);
    bridge->notifyUpdate(model);
}

void OrvoDaemon::setUpModel(OrvoClient &client, const QString &model)
{
    if (m_modelSetup == nullptr)
        return;
    if (passesToLibrary(model, kMaxModelNameLength))
        m_modelSetup->setModelName(model.toLatin1());
    QString image;
    client.getTotal(image);
    if (passesToLibrary(image, kMaxCodeLength))
        m_modelSetup->setModelImg(image.toLatin1());
    QString bootLoader;
    client.getBootloader(bootLoader);
    if (passesToLibrary(bootLoader, kMaxCodeLength))
        m_modelSetup->setModelIap(bootLoader.toLatin1());
}

void OrvoDaemon::onDeviceDisconnected(OrvoClient *client)
{
    OrvoEnv *env = OrvoEnv::instance();
    env->setForceOrvoUpdate(false);
    // A device that formats itself comes back, still needing its update.
    if (client == nullptr || client->getState() != kFormattingState)
        env->setForceDeviceUpdate(false);
}

bool OrvoDaemon::registerDevices(bool withTable)
{
    if (withTable) {
        QStringList unsupported;
        for (const OrvoDeviceTypeTable::Row &row : OrvoDeviceTypeTable::rows()) {
            const QString model = QStringLiteral("%1 (%2)").arg(row.info.modelName, QLatin1String(row.className));
            if (!row.info.factory && !unsupported.contains(model))
                unsupported << model;
            m_manager->registerDevice(row.info, false);
        }
        if (!unsupported.isEmpty())
            ORVO_TRACE_WARNING(lcOrvoApp) << "models not supported yet, their devices are not served:"
                                          << qUtf8Printable(unsupported.join(QStringLiteral(", ")));
    }
    // GAL devices of models the table does not name, the Kavel60 and the Fit devices are
    // registered from their own device file.
    OrvoDeviceRegistry::FileDeviceFactories factories = m_manager->registry().fileDeviceFactories();
    factories.galDevice = OrvoDeviceFactory::create<OrvoGalDevice>;
    factories.kavel60 = OrvoDeviceFactory::create<OrvoKavel60>;
    factories.fitDevice = OrvoDeviceFactory::create<OrvoFitDevice>;
    m_manager->registry().setFileDeviceFactories(factories);
    // A Kavel60 tells its identity through the GAL client inside it.
    OrvoInnerDeviceFactory::setGalDeviceMaker([] { return std::make_unique<OrvoGalDevice>(); });
    m_manager->addListener(this);
    if (!m_manager->start())
        ORVO_TRACE_WARNING(lcOrvoApp) << "device detection did not start";
    OrvoClient *client = m_manager->currentClient();
    if (client == nullptr)
        return false;
    client->checkMinVersions(OrvoEnv::instance());
    return true;
}

OrvoClient *OrvoDaemon::currentClient()
{
    return m_manager->currentClient();
}

bool OrvoDaemon::exportLog(const QString &dest, QString &error)
{
    ORVO_TRACE_DEBUG(lcOrvoApp) << "export log to" << dest;
    // Whoever names a file here must not get it removed: the export writes new files only.
    const QFileInfo existing(dest);
    if (existing.exists() || existing.isSymLink()) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "not replacing the existing file" << dest;
        error = QStringLiteral("%1 exists; the export replaces no file").arg(dest);
        return false;
    }
    // Each export packs copies of its own: two at once (the page's and the tray program's) must
    // not take or remove each other's files.
    const QTemporaryDir staging(pathIn(OrvoEnv::instance()->userFolder(), kLogStaging));
    if (!staging.isValid()) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "no folder for the copies:" << staging.errorString();
        error = QStringLiteral("the logs could not be copied: %1").arg(staging.errorString());
        return false;
    }
    const QString folder = staging.path();
    OrvoClient *client = exportingClient();
    // Run as the device's action, the export shows its steps: each log, the flash, the zip.
    const auto step = [client](qsizetype done) {
        if (client != nullptr)
            client->stepProgress(done, kLogExportSteps);
    };
    // Run as the device's action, the program's stop ends it between its steps, before its zip.
    const auto stopped = [client, &dest, &error] {
        if (!OrvoClient::stoppedAt())
            return false;
        client->addActionNote(QStringLiteral("no log package was written to %1").arg(dest));
        error = QStringLiteral("the program was stopped before the logs were packed");
        return true;
    };
    QStringList files;
    copyLog(folder, kLog, kLogCopy, files);
    copyLog(folder, kOldLog, kOldLogCopy, files);
    step(1);
    if (stopped())
        return false;
    copyLog(folder, kUserLog, kUserLogCopy, files);
    copyLog(folder, kUserOldLog, kUserOldLogCopy, files);
    step(2);
    if (stopped())
        return false;
    if (client != nullptr)
        dumpFlash(*client, folder, files);
    step(3);
    if (stopped())
        return false;
    // dest's folder may be one others write to: the zip goes there as a new file only.
    QString why;
    const bool written = OrvoZipUtil().compressToNewFile(dest, folder, files, why);
    if (!written) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "can not write" << dest << why;
        error = QStringLiteral("the zip file %1 could not be written: %2").arg(dest, why);
    }
    return written;
}

OrvoClient *OrvoDaemon::exportingClient()
{
    if (auto *worker = qobject_cast<OrvoClient *>(QThread::currentThread()))
        return worker;
    return OrvoEnv::instance()->isMainThread() ? currentClient() : nullptr;
}

OrvoDeviceManager *OrvoDaemon::deviceManager() const
{
    return m_manager.get();
}

void OrvoDaemon::setModelSetup(OrvoModelSetupInterface *setup)
{
    m_modelSetup = setup;
}

void OrvoDaemon::releaseCurrentDevice()
{
    if (currentClient() != nullptr)
        m_manager->releaseCurrentDevice();
}
