/*
 * Base of the device clients: each client is a QThread that runs one claimed action at a time. A
 * starter method claims the action with a compare-and-swap on the current action, stores its
 * arguments in members and starts the thread. The worker moves the state from in service to out of
 * service, runs the task inside an OrvoExceptionHandler guard, puts the state back and records
 * success in the error flag; execute dispatches on the current action to the overridable methods.
 * When the thread ends, thread_done clears the action and emits its done signal or hands its
 * result list to the process-wide receiver. The outcome (error flag, first reason, notes) is
 * shared between worker and callers under a mutex. Many device queries here answer false or
 * nothing until a device class overrides them.
 */
#include "device/OrvoClient.h"

#include "device/OrvoAsyncResultInterface.h"
#include "device/OrvoCapabilityInterface.h"
#include "device/OrvoClientActionListener.h"
#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceLogging.h"
#include "device/OrvoDeviceService.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoDrive.h"
#include "device/OrvoSCSIDeviceService.h"
#include "device/OrvoShareItemLists.h"
#include "env/OrvoEnv.h"
#include "env/OrvoExceptionHandler.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoNewFile.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoVersion.h"
#include "profile/OrvoProfileData.h"
#include "psf/OrvoPSFBitFontCreator.h"
#include "psf/OrvoPSFMultiLangString_1_5.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextStream>
#include <QXmlStreamWriter>

namespace {

// Process-wide hooks shared by every client, set through the static setters and read from GUI and
// worker threads alike; each may be null.
std::atomic<OrvoAsyncResultInterface *> g_asyncResultReceiver{nullptr};
std::atomic<OrvoClientActionListener *> g_actionListener{nullptr};
std::atomic<OrvoCapabilityInterface *> g_capabilitySource{nullptr};
std::atomic<OrvoDeviceScriptInterface *> g_deviceScripts{nullptr};
std::atomic<OrvoDeviceRowRegistration *> g_deviceRows{nullptr};

// What getComponentVersion answers for every component. It holds no '^', so buildItemListXml makes
// no item from it.
const QString kNotSupported = QStringLiteral("not support");

// The result list of an asynchronous action that ends without producing one (refused to run,
// or crashed): the shape of its failed result, so the scripting side never reads a stale list.
QVariantList failedResult(int action)
{
    // Preset when an async action is claimed, so it is what gets delivered if execute never sets a
    // result: MakeUploadZip gives [""], ReadProfile and WriteProfile give [false], any other
    // action an empty list.
    switch (action) {
    case OrvoClient::Action_MakeUploadZip:
        return {QString()};
    case OrvoClient::Action_ReadProfile:
    case OrvoClient::Action_WriteProfile:
        return {false};
    default:
        return {};
    }
}

// A rendered string record is never larger than this work buffer.
constexpr qsizetype kBitfontBufferSize = 1048576;
constexpr qsizetype kLanguageCodeLength = 3;
const QString kCycleRoadComponent = QStringLiteral("CYCLEROAD");

// The language of a string record: the first three bytes of its code, up to a NUL.
QString recordLanguage(const OrvoPSFMultiLangString_1_5 &record)
{
    // A code "en\0..." gives "en"; "deu..." gives "deu"; only the first three bytes are looked at.
    const QByteArray code = record.code().left(kLanguageCodeLength);
    const qsizetype end = code.indexOf('\0');
    return QString::fromLatin1(end < 0 ? code : code.left(end));
}

// All of bytes must be written before the save file is committed; a short write fails, and the
// warning names the caller's location.
bool commitFile(const QString &path, const QByteArray &bytes,
                std::source_location caller = std::source_location::current())
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && commitSaveFile(file))
        return true;
    ORVO_TRACE_WARNING_AT(lcOrvoDevice, caller) << "can not write" << path << ":" << file.errorString();
    return false;
}

// One "lang" element a line.
QByteArray languageListXml(const QStringList &languages)
{
    // Gives the XML declaration, a line break, <Language>, a line break, then each <lang>x</lang>
    // followed by a line break, and finally </Language> with nothing after it.
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.writeStartDocument();
    writer.writeCharacters(QStringLiteral("\n"));
    writer.writeStartElement(QStringLiteral("Language"));
    writer.writeCharacters(QStringLiteral("\n"));
    for (const QString &language : languages) {
        writer.writeTextElement(QStringLiteral("lang"), language);
        writer.writeCharacters(QStringLiteral("\n"));
    }
    // Not writeEndDocument(): it adds a line break after the root.
    writer.writeEndElement();
    return bytes;
}

void appendTextElement(QDomDocument &doc, QDomNode &parent, const QString &name, const QString &text)
{
    QDomElement element = doc.createElement(name);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

// Appends the root element of the XML file at path under parent; a file that is missing or
// does not parse contributes nothing.
void appendFileRoot(QDomDocument &doc, QDomElement &parent, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument part;
    if (!part.setContent(&file)) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "left out" << path << ": not well-formed";
        return;
    }
    // importNode makes a deep copy that belongs to doc; a node of the parsed part cannot be
    // appended to doc directly.
    parent.appendChild(doc.importNode(part.documentElement(), true));
}

QByteArray documentBytes(const QDomDocument &doc)
{
    QByteArray bytes;
    QTextStream stream(&bytes);
    stream.setEncoding(QStringConverter::Utf8);
    // Indented by four spaces; the stream's encoding is set to UTF-8 explicitly.
    doc.save(stream, 4);
    stream.flush();
    return bytes;
}

// How many of how many items an action got through: "deleted 37 of 300".
QString doneOf(const QString &verb, qsizetype done, qsizetype total)
{
    return QStringLiteral("%1 %2 of %3").arg(verb).arg(done).arg(total);
}

// The receiver may not be set yet, or may already be gone at shutdown; the result is then lost and
// only the action number is logged.
void deliverAsyncResult(int action, const QVariantList &result)
{
    if (OrvoAsyncResultInterface *receiver = g_asyncResultReceiver.load()) {
        receiver->emitAsyncResult(result);
        return;
    }
    ORVO_TRACE_WARNING(lcOrvoDevice) << "no receiver for the result of action" << action << "- dropped";
}

} // namespace

OrvoClient::OrvoClient()
{
    // finished is emitted on the ending worker thread, while the client object lives on the thread
    // that created it. The connection is therefore queued, and thread_done runs on the owner's
    // thread.
    connect(this, &QThread::finished, this, &OrvoClient::thread_done);
}

OrvoClient::~OrvoClient()
{
    stopWorker();
}

// A class-scope operator new hides every global form for this class, so the plain and placement
// forms both forward to the global ones.
void *OrvoClient::operator new(std::size_t size)
{
    return ::operator new(size);
}

void *OrvoClient::operator new(std::size_t size, void *place) noexcept
{
    return ::operator new(size, place);
}

void OrvoClient::operator delete(void *storage) noexcept
{
    ::operator delete(storage);
}

// A destroying delete: a delete expression on a client runs this before anything is destroyed, and
// it decides whether the object may go at all.
void OrvoClient::operator delete(OrvoClient *client, std::destroying_delete_t)
{
    // A worker cannot wait for its own end: the thread the client lives on deletes it once the
    // worker has ended.
    if (QThread::currentThread() == client) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "a client was deleted on its own worker, in action"
                                          << client->currentAction() << "; it is deleted once the worker ended";
        client->deleteLater();
        return;
    }
    // The storage starts where the most derived class does; ask before the object goes.
    void *storage = dynamic_cast<void *>(client);
    // When the worker neither ends nor can be cancelled, the client is neither destroyed nor
    // freed.
    if (!client->stopWorker()) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "the client's worker still runs; the client is not freed";
        return;
    }
    // The destructor is virtual, so the derived classes' destructors run too; their storage is
    // then freed from the start address taken above.
    client->~OrvoClient();
    ::operator delete(storage);
}

void OrvoClient::setAsyncResultReceiver(OrvoAsyncResultInterface *receiver)
{
    g_asyncResultReceiver.store(receiver);
}

void OrvoClient::setActionListener(OrvoClientActionListener *listener)
{
    g_actionListener.store(listener);
}

void OrvoClient::setCapabilitySource(OrvoCapabilityInterface *source)
{
    g_capabilitySource.store(source);
}

void OrvoClient::setDeviceScripts(OrvoDeviceScriptInterface *scripts)
{
    g_deviceScripts.store(scripts);
}

OrvoDeviceScriptInterface *OrvoClient::deviceScripts()
{
    return g_deviceScripts.load();
}

void OrvoClient::setDeviceRows(OrvoDeviceRowRegistration *rows)
{
    g_deviceRows.store(rows);
}

OrvoDeviceRowRegistration *OrvoClient::deviceRows()
{
    return g_deviceRows.load();
}

bool OrvoClient::stopWorker()
{
    // A client whose worker is not running, or has ended, stops at once.
    if (!isRunning())
        return true;
    const int action = currentAction();
    // Waiting on its own thread could never end, so a worker asking for its own stop is refused.
    if (QThread::currentThread() == this) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "the worker of action" << action << "cannot wait for its own end";
        return false;
    }
    // claimAction refuses every action while this flag is set, and stoppedAt lets the running
    // action end at its next step.
    requestStop();
    ORVO_TRACE_WARNING(lcOrvoDevice) << "action" << action << "is asked to end at its next step; the stop waits up to"
                                     << m_stopTimeoutMs << "ms";
    // The worst case is twice m_stopTimeoutMs: one wait after the request and one after the
    // cancel.
    if (wait(QDeadlineTimer(m_stopTimeoutMs))) {
        logStoppedOutcome(action);
        return true;
    }
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << "action" << action << "did not end within" << m_stopTimeoutMs
                                      << "ms of the stop: its thread is cancelled as a last resort";
    // Takes effect only because runClaimedAction enables termination for the worker.
    terminate();
    // Cancellation only takes effect at the worker's next cancellation point, which may never
    // come: a thread that still runs is left to itself rather than waited for without end.
    if (wait(QDeadlineTimer(m_stopTimeoutMs)))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << "the cancelled worker of action" << action << "still runs after"
                                      << m_stopTimeoutMs << "ms more";
    return false;
}

void OrvoClient::logStoppedOutcome(int action)
{
    QMutexLocker lock(&m_outcomeMutex);
    // m_error is atomic, but the reason and notes need the outcome mutex. A stop at which action 7
    // ended with reason "R" and one note "deleted 3 of 5 rides" logs "ended at the stop: R deleted
    // 3 of 5 rides".
    if (!m_error.load()) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "action" << action << "ended at the stop: done";
        return;
    }
    const QStringList said = QStringList{m_errorReason} + m_actionNotes;
    ORVO_TRACE_WARNING(lcOrvoDevice) << "action" << action
                                     << "ended at the stop:" << qUtf8Printable(said.join(QStringLiteral(" ")));
}

void OrvoClient::requestStop()
{
    m_stopRequested.store(true);
}

bool OrvoClient::stopRequested() const
{
    return m_stopRequested.load();
}

bool OrvoClient::stoppedAt(std::source_location caller)
{
    // The current thread is a client only on a worker; on the GUI thread this is null and no stop
    // is reported.
    auto *client = qobject_cast<OrvoClient *>(QThread::currentThread());
    if (client == nullptr || !client->stopRequested())
        return false;
    ORVO_TRACE_WARNING_AT(lcOrvoDevice, caller)
        << "the program is stopping: action" << client->currentAction() << "ends before this step";
    // The reason is set only if the action has none yet, since setErrorReason keeps the first
    // reason.
    client->setErrorReason(
        QStringLiteral("The program was stopped while the action ran; it ended before its next step."));
    return true;
}

bool OrvoClient::initial()
{
    return true;
}

bool OrvoClient::isBusy()
{
    return currentAction() != Action_None;
}

int OrvoClient::getState()
{
    // The state is read under the mutex that setStateWithMatch, awaitRestart and endOverdueRestart
    // take.
    QMutexLocker lock(&m_stateMutex);
    return m_state;
}

int OrvoClient::deviceServiceType()
{
    const OrvoDeviceService *service = deviceService();
    // -1 when the client has no device service, which is what the base deviceService answers.
    return service != nullptr ? service->serviceType() : -1;
}

int OrvoClient::productType()
{
    return 1;
}

bool OrvoClient::getDrive(QString &)
{
    return false;
}

bool OrvoClient::getSharePath(QString &)
{
    return false;
}

bool OrvoClient::getUUID(QString &)
{
    return false;
}

bool OrvoClient::getInternalStorage(qint64 &, qint64 &)
{
    return false;
}

bool OrvoClient::getOS(QString &version)
{
    return getTotal(version);
}

// The base answers true with an empty version; checkMinVersions then never finds the boot loader
// older.
bool OrvoClient::getBootloader(QString &)
{
    return true;
}

bool OrvoClient::getTotal(QString &)
{
    return false;
}

bool OrvoClient::getLaunchsec(QString &)
{
    return false;
}

bool OrvoClient::getAP(QString &)
{
    return false;
}

int OrvoClient::getAlpDate()
{
    return 0;
}

QString OrvoClient::getMinOrvoVer()
{
    QString model;
    getName(model);
    if (model.isEmpty())
        return QString();
    // A per-model setting; a client whose model name is empty or unknown has no minimum.
    return OrvoEnv::instance()->getGroupValue(model, QStringLiteral("MinOrvoVer"), QString());
}

bool OrvoClient::isValid()
{
    return true;
}

bool OrvoClient::classFlag()
{
    return false;
}

bool OrvoClient::usePsfLanguageFilter()
{
    // On unless the model's setting is exactly "0"; also on when the model is unknown.
    return getDeviceSetting(QStringLiteral("psflanguagefilter"), QStringLiteral("1")) != QLatin1String("0");
}

void OrvoClient::getPOIs(QVector<OrvoClientData> &)
{}

void OrvoClient::getRoutes(QVector<OrvoClientData> &)
{}

void OrvoClient::getTracks(QVector<OrvoClientData> &)
{}

void OrvoClient::getWorkouts(QVector<OrvoClientData> &)
{}

bool OrvoClient::deletePOIs(const QVector<int> &)
{
    return false;
}

bool OrvoClient::deleteRoutes(const QVector<int> &)
{
    return false;
}

bool OrvoClient::deleteTracks(const QVector<int> &)
{
    return false;
}

bool OrvoClient::deleteWorkouts(const QVector<int> &)
{
    return false;
}

bool OrvoClient::deleteAll()
{
    return false;
}

bool OrvoClient::saveProfile(const QMap<QString, QString> &)
{
    return false;
}

OrvoProfileFields OrvoClient::profileFields() const
{
    // Copied under the mutex, because the worker replaces the fields during a ReadProfile action.
    const QMutexLocker lock(&m_profileFieldsMutex);
    return m_profileFields;
}

OrvoProfileFields OrvoClient::readProfileFields()
{
    return OrvoProfileFields();
}

bool OrvoClient::updateTotal(const QString &file, const QString &changedLang)
{
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "update total: file=" << file << ", changedLang=" << changedLang;
    // Each starter claims first and stores its arguments only after that, so a refused call never
    // overwrites the arguments of an action that is running.
    if (!claimAction(Action_UpdateTotal))
        return false;
    m_fileArgument = file;
    m_changedLangArgument = changedLang;
    startWorker();
    return true;
}

void OrvoClient::removeUpdatePackage()
{}

bool OrvoClient::updateBootLoader(const QString &file)
{
    if (!claimAction(Action_UpdateBootLoader))
        return false;
    m_fileArgument = file;
    startWorker();
    return true;
}

bool OrvoClient::updateAP(const QString &file)
{
    if (!claimAction(Action_UpdateAP))
        return false;
    m_fileArgument = file;
    startWorker();
    return true;
}

bool OrvoClient::updateLaunchsec(const QString &)
{
    return false;
}

bool OrvoClient::finalize()
{
    if (!claimAction(Action_Finalize))
        return false;
    // Cleared here rather than through claimAsyncAction, so the result delivered with finalizeDone
    // is an empty list.
    m_resultList.clear();
    startWorker();
    return true;
}

bool OrvoClient::getShareData(const OrvoClientShareData &request)
{
    if (!claimAction(Action_GetShareData))
        return false;
    m_shareDataRequest = request;
    startWorker();
    return true;
}

bool OrvoClient::getShareDataList(const OrvoClientShareDataList &request)
{
    if (!claimAction(Action_GetShareDataList))
        return false;
    m_shareDataListRequest = request;
    startWorker();
    return true;
}

bool OrvoClient::batch(const OrvoClientShareData &request)
{
    if (!claimAction(Action_Batch))
        return false;
    m_shareDataRequest = request;
    startWorker();
    return true;
}

int OrvoClient::storeState()
{
    return 1;
}

bool OrvoClient::updateAlp(const QString &file, int n)
{
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "updateAlp: file=" << file;
    if (!claimAction(Action_UpdateAlp))
        return false;
    m_fileArgument = file;
    m_intArgument = n;
    startWorker();
    return true;
}

bool OrvoClient::readData()
{
    if (!claimAction(Action_ReadData))
        return false;
    startWorker();
    return true;
}

bool OrvoClient::importMap(int n)
{
    if (!claimAction(Action_ImportMap))
        return false;
    m_mapArgument = n;
    startWorker();
    return true;
}

bool OrvoClient::deleteMap(int n)
{
    if (!claimAction(Action_DeleteMap))
        return false;
    m_mapArgument = n;
    startWorker();
    return true;
}

void OrvoClient::formatDevice()
{}

bool OrvoClient::eject()
{
    return false;
}

bool OrvoClient::ejectDrive()
{
    // Three outcomes: Ejected succeeds, NotHeld means the drive is no longer this device's, and
    // anything else is taken as the system refusing to let go.
    const OrvoDrive drive(deviceService());
    const OrvoDrive::Eject ejected = drive.eject();
    if (ejected == OrvoDrive::Eject::Ejected)
        return true;
    if (ejected == OrvoDrive::Eject::NotHeld) {
        setErrorReason(QStringLiteral("The device's drive is no longer mounted, or another device took its place; "
                                      "nothing was ejected."));
        return false;
    }
    setErrorReason(QStringLiteral("The computer did not let the device go: a program may still be using its files. "
                                  "Close it and eject the device again."));
    return false;
}

void OrvoClient::setProgress(float value)
{
    QMutexLocker lock(&m_progressMutex);
    // The value lies between 0 and 1 while an action runs, and is -1 once stopProgress has marked
    // it ended.
    m_progress = value;
}

float OrvoClient::progress()
{
    QMutexLocker lock(&m_progressMutex);
    return m_progress;
}

void OrvoClient::startProgress()
{
    setProgress(0.0f);
}

void OrvoClient::stopProgress()
{
    setProgress(-1.0f);
}

bool OrvoClient::prepareUploadProfile(const QString &)
{
    return false;
}

bool OrvoClient::restoreFactory(const QString &arg)
{
    // A restore replaces the firmware anyway, so a pending demand for a device update is void.
    OrvoEnv::instance()->setForceDeviceUpdate(false);
    // The force flag is cleared before the claim, so this happens even when the client is busy and
    // the restore is refused.
    if (!claimAction(Action_RestoreFactory))
        return false;
    m_restoreArgument = arg;
    startWorker();
    return true;
}

int OrvoClient::classLevel()
{
    return 1;
}

bool OrvoClient::updateMapData(const QString &arg)
{
    if (!claimAction(Action_UpdateMapData))
        return false;
    m_mapDataArgument = arg;
    startWorker();
    return true;
}

void OrvoClient::exportLog(const QString &)
{}

bool OrvoClient::setShareData(const QString &)
{
    return false;
}

bool OrvoClient::dontCheckUploaded()
{
    // Off unless the model's setting is something other than "0".
    return getDeviceSetting(QStringLiteral("dontcheckuploaded"), QStringLiteral("0")) != QLatin1String("0");
}

bool OrvoClient::unpackLanguagePackage(const QString &, QStringList &)
{
    return false;
}

bool OrvoClient::getLanguageOnDevice(QStringList &)
{
    return false;
}

bool OrvoClient::setDefLanguage(const QString &, int)
{
    return false;
}

bool OrvoClient::LanguageListXml(const QString &path)
{
    // Removed first, so a failed write leaves no file behind. A device whose languages cannot be
    // read still gives a <Language> root with no lang elements.
    QFile::remove(path);
    QStringList languages;
    getLanguageOnDevice(languages);
    return commitFile(path, languageListXml(languages));
}

bool OrvoClient::syncTime()
{
    return false;
}

int OrvoClient::classFlag2()
{
    return 0;
}

QString OrvoClient::getComponentVersion(const QString &)
{
    return kNotSupported;
}

bool OrvoClient::updateComponent(const QString &file, const QString &model, const QString &component,
                                 const QString &extra)
{
    if (!claimAction(Action_UpdateComponent))
        return false;
    m_componentRequest = OrvoComponentRequest{model, extra, component, file};
    startWorker();
    return true;
}

QStringList OrvoClient::updateComponents()
{
    return {};
}

void OrvoClient::clearDataIds()
{
    m_dataIds.clear();
}

bool OrvoClient::addDataId(OrvoDataId id)
{
    // Duplicates are kept, and _batch then handles the same id twice.
    m_dataIds.append(id);
    return true;
}

bool OrvoClient::exportTrack(const QString &folder)
{
    // claimAsyncAction presets the result list; execute reads the first entry of m_arguments.
    // makeUploadZip sets none, and its action does not read any.
    if (!claimAsyncAction(Action_ExportTrack, "Busy when Action_ExportTrack"))
        return false;
    m_arguments = {folder};
    startWorker();
    return true;
}

bool OrvoClient::makeUploadZip()
{
    if (!claimAsyncAction(Action_MakeUploadZip, "Busy when Action_MakeUploadZip"))
        return false;
    startWorker();
    return true;
}

bool OrvoClient::importDownloadZip(const QString &zipFile)
{
    if (!claimAsyncAction(Action_ImportDownloadZip, "Busy when Action_ImportDownloadZip"))
        return false;
    m_arguments = {zipFile};
    startWorker();
    return true;
}

bool OrvoClient::readProfile(const QString &file)
{
    if (!claimAsyncAction(Action_ReadProfile, "Busy when Action_ReadProfile"))
        return false;
    m_arguments = {file};
    startWorker();
    return true;
}

bool OrvoClient::writeProfile(const QString &file)
{
    if (!claimAsyncAction(Action_WriteProfile, "Busy when Action_WriteProfile"))
        return false;
    m_arguments = {file};
    startWorker();
    return true;
}

void OrvoClient::checkMinVersions(OrvoEnv *env)
{
    QString model;
    QString bootLoader;
    // Nothing is checked for a client that cannot name its model or its boot loader.
    if (!getName(model) || !getBootloader(bootLoader))
        return;
    QString total;
    QString ap;
    getTotal(total);
    getAP(ap);

    const QString minImage = env->getGroupValue(model, QStringLiteral("MinImgVer"), QString());
    const QString minBootLoader = env->getGroupValue(model, QStringLiteral("MinIapVer"), QString());
    const QString minAp = env->getGroupValue(model, QStringLiteral("MinApVer"), QString());
    // The flags are only ever raised here, never cleared. With a MinImgVer of "2.0" and an image
    // version "1.9", oldImage is true and a device update is forced.
    const bool oldImage = !minImage.isEmpty() && OrvoVersion::isLower(total, minImage);
    const bool oldBootLoader =
        !minBootLoader.isEmpty() && !bootLoader.isEmpty() && OrvoVersion::isLower(bootLoader, minBootLoader);
    const bool oldAp = !minAp.isEmpty() && !ap.isEmpty() && OrvoVersion::isLower(ap, minAp);
    if (oldImage || oldBootLoader || oldAp)
        env->setForceDeviceUpdate(true);

    const QString program = env->version();
    const QString minProgram = getMinOrvoVer();
    if (!program.isEmpty() && !minProgram.isEmpty() && OrvoVersion::isLower(program, minProgram))
        env->setForceOrvoUpdate(true);
}

QString OrvoClient::getCapability()
{
    QString model;
    getName(model);
    QString capability;
    OrvoCapabilityInterface *source = g_capabilitySource.load();
    // The model name goes to the library as Latin-1 bytes; a success clears the flag, so the next
    // failure is logged again.
    if (source && source->projSwCapability(model.toLatin1(), capability)) {
        m_capabilityFailureLogged = false;
        return capability;
    }
    // The page asks on every render: a device the library has no answer for is logged once,
    // and again only after an answer came in between.
    if (!m_capabilityFailureLogged.exchange(true))
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "call ProjSwCapability failed";
    return QString();
}

void OrvoClient::saveExtFlashToFile(const QString &)
{}

void OrvoClient::dumpFlashForLog(const QString &folder, QStringList *files)
{
    QString model;
    getName(model);
    // A model "X1" gives "X1flash.dat".
    const QString name = model + QStringLiteral("flash.dat");
    const QString path = QDir(folder).filePath(name);
    // A dump left from an earlier export must not be taken for this device's.
    QFile::remove(path);
    saveExtFlashToFile(path);
    // The name is added only when a file exists after the save; the base saveExtFlashToFile writes
    // nothing.
    if (files != nullptr && QFile::exists(path))
        files->append(name);
}

OrvoImageMetaInfo OrvoClient::getImageMetaInfo(const QString &)
{
    return OrvoImageMetaInfo();
}

bool OrvoClient::_updateAlp(const QString &, int)
{
    return true;
}

bool OrvoClient::_updateTotal(const QString &, const QString &)
{
    return true;
}

bool OrvoClient::_updateBootLoader(const QString &)
{
    return true;
}

bool OrvoClient::_updateAP(const QString &)
{
    return true;
}

bool OrvoClient::_importMap(int)
{
    return true;
}

bool OrvoClient::_deleteMap(int)
{
    return true;
}

bool OrvoClient::_finalize()
{
    return true;
}

bool OrvoClient::_readData()
{
    return true;
}

bool OrvoClient::_getShareDataList()
{
    const QString path = m_shareDataListRequest.path;
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "share data list to" << path;
    // Progress runs 0.05, 0.1, 0.4, 0.5, 0.7 and 0.9 across the four lists; the base getters leave
    // every list empty.
    setProgress(0.05f);
    QVector<OrvoClientData> pois;
    getPOIs(pois);
    setProgress(0.1f);
    QVector<OrvoClientData> routes;
    getRoutes(routes);
    setProgress(0.4f);
    QVector<OrvoClientData> tracks;
    getTracks(tracks);
    setProgress(0.5f);
    QVector<OrvoClientData> workouts;
    getWorkouts(workouts);
    setProgress(0.7f);
    OrvoShareItemLists lists;
    lists.addPOIs(pois);
    lists.addPlanTrips(routes);
    lists.addTracks(tracks);
    lists.addWorkouts(workouts);
    setProgress(0.9f);
    // A list that cannot be written must not leave an older one to be read in its place.
    QFile::remove(path);
    return lists.writePersonalDataXml(path);
}

bool OrvoClient::_getShareData()
{
    // A share-data action honours the dontcheckuploaded setting; MakeUploadZip passes true
    // instead.
    return prepareUploadData(m_shareDataRequest.path, dontCheckUploaded());
}

bool OrvoClient::_updateComponent(const OrvoComponentRequest &)
{
    return true;
}

bool OrvoClient::_batch()
{
    // Copied now and written back at the end, so batchDone reports the request as given even if a
    // step changes m_shareDataRequest. m_shareDataListRequest is overwritten and stays so.
    const OrvoClientShareData request = m_shareDataRequest;
    const QString tmp = OrvoEnv::instance()->tmpDir();
    const QString profilePath = QDir(tmp).filePath(QStringLiteral("profile.xml"));
    const QString languagesPath = QDir(tmp).filePath(QStringLiteral("langs.xml"));
    const QString dataListPath = QDir(tmp).filePath(QStringLiteral("datalist.xml"));
    // Removed first, so appendFileRoot never takes a file left from an earlier batch for this
    // one's.
    for (const QString &path : {profilePath, languagesPath, dataListPath})
        QFile::remove(path);

    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("Overview"));
    doc.appendChild(root);
    // Children of <Overview> follow the order of m_dataIds; an empty list gives an empty
    // <Overview>.
    for (const OrvoDataId id : std::as_const(m_dataIds)) {
        switch (id) {
        case DataIdShareDataList:
            m_shareDataListRequest = OrvoClientShareDataList{dataListPath, QString(), QString()};
            _getShareDataList();
            appendFileRoot(doc, root, dataListPath);
            break;
        case DataIdDeviceOverview:
            appendDeviceOverview(doc, root);
            break;
        case DataIdComponents: {
            QDomElement components = doc.createElement(QStringLiteral("Components"));
            root.appendChild(components);
            // Each component's version list becomes items under <Components>; a component that is
            // not supported adds none.
            buildItemListXml(doc, components, kCycleRoadComponent, getComponentVersion(kCycleRoadComponent));
            buildItemListXml(doc, components, OrvoUpdateComponent::kMapEngine,
                             getComponentVersion(OrvoUpdateComponent::kMapEngine));
            break;
        }
        case DataIdProfile:
            prepareUploadProfile(profilePath);
            appendFileRoot(doc, root, profilePath);
            break;
        case DataIdLanguages:
            LanguageListXml(languagesPath);
            appendFileRoot(doc, root, languagesPath);
            break;
        }
    }
    // The joined document goes to the caller's path as UTF-8; the temporary parts stay in the
    // temporary folder.
    const bool written = commitFile(request.path, documentBytes(doc));
    m_shareDataRequest = request;
    return written;
}

bool OrvoClient::_restoreFactory(const QString &)
{
    return false;
}

bool OrvoClient::_updateMapData(const QString &)
{
    return false;
}

OrvoDeviceService *OrvoClient::deviceService()
{
    return nullptr;
}

QString OrvoClient::matchString()
{
    OrvoDeviceService *service = deviceService();
    // Empty when there is no device service or it has no device info.
    const OrvoDeviceInfo *info = service ? service->deviceInfo() : nullptr;
    return info ? info->matchString : QString();
}

bool OrvoClient::listRides(QVector<OrvoClientData> &rides)
{
    // The device classes raise the error flag for a list they could not read.
    const Outcome earlier = takeOutcome();
    // takeOutcome set the flag aside, so only the listing's own error is seen. If an earlier step
    // failed with reason R and the listing fails too, the answer is false and the outcome is still
    // R alone.
    getTracks(rides);
    const bool read = !error();
    restoreOutcome(earlier);
    return read;
}

bool OrvoClient::listRidesToDelete(QVector<OrvoClientData> &rides, std::source_location caller)
{
    if (listRides(rides))
        return true;
    ORVO_TRACE_WARNING_AT(lcOrvoDevice, caller) << "the device's rides could not be listed; nothing was deleted";
    // A listing that the program's stop ended has that reason.
    stoppedAt(caller);
    setErrorReason(QStringLiteral("The device's list of rides could not be read; no ride was deleted."));
    return false;
}

bool OrvoClient::deleteListedRides()
{
    QVector<OrvoClientData> rides;
    if (!listRidesToDelete(rides))
        return false;
    QVector<int> ids;
    ids.reserve(rides.size());
    for (const OrvoClientData &ride : std::as_const(rides))
        ids.append(ride.id);
    // Every listed ride is asked for. An empty list still goes to deleteTracks, which the base
    // answers with false.
    return deleteTracks(ids);
}

bool OrvoClient::deleteEveryRide()
{
    if (!claimAsyncAction(Action_DeleteEveryRide, "Busy when Action_DeleteEveryRide"))
        return false;
    startWorker();
    return true;
}

bool OrvoClient::startCall(const WorkerCall &call)
{
    if (!claimAsyncAction(Action_Call, "Busy when Action_Call"))
        return false;
    // Kept until emitDone clears it, once the result has been delivered.
    m_call = call;
    startWorker();
    return true;
}

bool OrvoClient::setStateWithMatch(int expected, int value)
{
    // A compare-and-set on the state: it changes only from the expected value, under the state
    // mutex.
    QMutexLocker lock(&m_stateMutex);
    if (m_state != expected)
        return false;
    m_state = value;
    return true;
}

void OrvoClient::awaitRestart(int state, const QString &reason)
{
    QMutexLocker lock(&m_stateMutex);
    m_state = state;
    // The time comes from OrvoDeviceWaits, whose current clock can be swapped through its install.
    m_restartSince = OrvoDeviceWaits::current().currentUtc();
    m_restartReason = reason;
}

bool OrvoClient::endOverdueRestart()
{
    // Never ends a wait while a worker runs.
    if (isRunning())
        return false;
    QString reason;
    {
        QMutexLocker lock(&m_stateMutex);
        // Only an update or a restore waiting for its device, with a recorded start, can be
        // overdue; the wait ends once more than kRestartBoundSeconds have passed.
        const bool waits = m_state == STATE_TOTAL_UPDATE || m_state == STATE_FACTORY_RESTORE;
        if (!waits || !m_restartSince.isValid() ||
            m_restartSince.secsTo(OrvoDeviceWaits::current().currentUtc()) <= kRestartBoundSeconds)
            return false;
        m_state = STATE_IN_SERVICE;
        m_restartSince = QDateTime();
        reason = m_restartReason;
    }
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << "the device did not come back within" << kRestartBoundSeconds
                                      << "seconds of its restart; the wait ends";
    // Set after the state mutex is released, since setErrorReason takes the outcome mutex. No done
    // signal is emitted here.
    setErrorReason(reason);
    return true;
}

QString OrvoClient::getDeviceSetting(const QString &key, const QString &defaultValue)
{
    QString model;
    // Without a model name, every device setting has its default.
    if (!getName(model))
        return defaultValue;
    return OrvoEnv::instance()->getGroupValue(model, key, defaultValue);
}

void OrvoClient::getVersions(QStringList &list)
{
    QString os;
    // The base getOS answers what getTotal does; empty versions are left out of the list.
    getOS(os);
    if (!os.isEmpty())
        list.append(os);
    QString ap;
    getAP(ap);
    if (!ap.isEmpty())
        list.append(ap);
}

QByteArray OrvoClient::toPsfBitfont(const QString &str, const QString &langcode, bool hasNext, bool isDesc,
                                    bool onMainThread)
{
    OrvoPSFBitFontCreator *previous = currentBitFontCreator();
    // On a worker the client's own creator renders the text; on the main thread none is set. The
    // previous creator is put back afterwards.
    setCurrentBitFontCreator(onMainThread ? nullptr : &m_bitFontCreator);
    // A 1 MiB zeroed work buffer, cut to the record's real size once it is written.
    QByteArray buffer(kBitfontBufferSize, '\0');
    OrvoPSFMultiLangString_1_5 record(OrvoPSFObject::spanOf(buffer), true);
    record.setString(str, langcode, true, isDesc);
    record.setHasNext(hasNext);
    buffer.truncate(record.size());
    setCurrentBitFontCreator(previous);
    return buffer;
}

QString OrvoClient::bitfontToText(const QByteArray &record, QString &langcode)
{
    // spanOf is given a copy, so the caller's array is left as is.
    QByteArray bytes = record;
    const OrvoPSFMultiLangString_1_5 string(OrvoPSFObject::spanOf(bytes), false);
    // langcode is filled before the text is read, as recordLanguage gives it.
    langcode = recordLanguage(string);
    return string.text();
}

QByteArray OrvoClient::bitfontToPng(const QByteArray &record, QString &langcode)
{
    QByteArray bytes = record;
    const OrvoPSFMultiLangString_1_5 string(OrvoPSFObject::spanOf(bytes), false);
    langcode = recordLanguage(string);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The PNG bytes are written into png through the buffer; a failed encode leaves them empty.
    string.toImage().save(&buffer, "PNG");
    return png;
}

bool OrvoClient::writeInternalFlash(const QString &folder, const QString &name, int region, int blockSize)
{
    // A name "boot" reads "boot.bin" for the internal flash, and "bootExData.bin" for the external
    // flash below.
    return writeFlashImage(QDir(folder).filePath(name + QStringLiteral(".bin")), name, region, blockSize,
                           "fail to write internal flash for");
}

bool OrvoClient::writeExternalFlash(const QString &folder, const QString &name, int region, int blockSize)
{
    return writeFlashImage(QDir(folder).filePath(name + QStringLiteral("ExData.bin")), name, region, blockSize,
                           "fail to write external flash for");
}

bool OrvoClient::writeFlashImage(const QString &path, const QString &name, int region, int blockSize,
                                 const char *failure, std::source_location caller)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "can not open file:" << path;
        setErrorReason(QStringLiteral("The update's image %1 could not be read; nothing was written.").arg(name));
        return false;
    }
    const QByteArray image = file.readAll();
    file.close();
    // Only a SCSI device service can take flash blocks; any other service, or none, fails the
    // write.
    auto *service = dynamic_cast<OrvoSCSIDeviceService *>(deviceService());
    // The whole image is read into memory first; region is narrowed to 8 bits.
    if (!service || !service->writeFlashBlocks(image.constData(), quint8(region), image.size(), blockSize, 0)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << failure << name;
        setErrorReason(QStringLiteral("The device did not take the update into its memory."));
        return false;
    }
    return true;
}

void OrvoClient::buildItemListXml(QDomDocument &doc, QDomNode &parent, const QString &name, const QString &list)
{
    // "C:^1.2|D:^2.0" gives two items. An entry without '^', or with two of them, is skipped;
    // "D:^" gives an item with an empty version.
    const QStringList entries = list.split(QLatin1Char('|'));
    for (const QString &entry : entries) {
        const QStringList pieces = entry.split(QLatin1Char('^'));
        if (pieces.size() != 2)
            continue;
        QDomElement item = doc.createElement(QStringLiteral("item"));
        appendTextElement(doc, item, QStringLiteral("name"), name);
        appendTextElement(doc, item, QStringLiteral("drive"), pieces.at(0));
        appendTextElement(doc, item, QStringLiteral("version"), pieces.at(1));
        parent.appendChild(item);
    }
}

void OrvoClient::appendDeviceOverview(QDomDocument &doc, QDomElement &root)
{
    QString model;
    QString launch;
    QString total;
    QString ap;
    QString uuid;
    qint64 capacity = 0;
    qint64 free = 0;
    getName(model);
    getLaunchsec(launch);
    getTotal(total);
    getAP(ap);
    // A device that cannot tell its storage reports none.
    if (!getInternalStorage(capacity, free)) {
        // Reset, since a failed query may have left partial values.
        capacity = 0;
        free = 0;
    }
    getUUID(uuid);

    QDomElement device = doc.createElement(QStringLiteral("Device"));
    root.appendChild(device);
    appendTextElement(doc, device, QStringLiteral("model"), model);
    appendTextElement(doc, device, QStringLiteral("uuid"), uuid);
    appendTextElement(doc, device, QStringLiteral("version_launch"), launch);
    appendTextElement(doc, device, QStringLiteral("version_image"), total);
    appendTextElement(doc, device, QStringLiteral("version_ap"), ap);
    appendTextElement(doc, device, QStringLiteral("capacity_total"), QString::number(capacity));
    // Used is capacity minus free: 8000 and 3000 give 5000; a device that cannot tell its storage
    // reports 0 and 0.
    appendTextElement(doc, device, QStringLiteral("capacity_used"), QString::number(capacity - free));
    appendTextElement(doc, device, QStringLiteral("state"), QStringLiteral("READY"));
}

bool OrvoClient::error() const
{
    return m_error.load();
}

void OrvoClient::setError(bool error)
{
    // Clearing also drops the reason but keeps the notes; raising keeps the reason as it is.
    QMutexLocker lock(&m_outcomeMutex);
    m_error.store(error);
    if (!error)
        m_errorReason.clear();
}

QString OrvoClient::notUnpackedReason(const QString &package)
{
    return QStringLiteral("The package %1 could not be unpacked: it is damaged or no zip file.").arg(package);
}

QString OrvoClient::unpluggedBefore(const QString &what)
{
    return QStringLiteral("The device was unplugged, or another took its place, before %1.").arg(what);
}

QString OrvoClient::deletedNote(qsizetype deleted, qsizetype total, const QString &items)
{
    // (3, 5, "rides") gives "deleted 3 of 5 rides; 2 still on the device"; when all 5 are deleted,
    // the tail is left out.
    const QString note = doneOf(QStringLiteral("deleted"), deleted, total) + QLatin1Char(' ') + items;
    if (deleted == total)
        return note;
    return note + QStringLiteral("; %1 still on the device").arg(total - deleted);
}

QString OrvoClient::importedNote(const QStringList &imported, const QStringList &refused, const QString &uncounted)
{
    const QString verb = QStringLiteral("imported");
    QStringList left = refused;
    if (!uncounted.isEmpty())
        left << uncounted;
    // Imported [a, b] and refused [c] give "imported 2 of 3: a, b; not imported: c". With
    // uncounted "rest" the total is unknown, giving "imported 2: a, b; not imported: c, rest".
    return QStringLiteral("%1: %2; not imported: %3")
        .arg(uncounted.isEmpty() ? doneOf(verb, imported.size(), imported.size() + refused.size())
                                 : verb + QLatin1Char(' ') + QString::number(imported.size()),
             imported.isEmpty() ? QStringLiteral("none") : imported.join(QStringLiteral(", ")),
             left.join(QStringLiteral(", ")));
}

QString OrvoClient::copiedNote(qsizetype copied, qsizetype total, bool left)
{
    QString where;
    // (2, 5, true) adds ", where they stay"; when nothing was copied, no place is named.
    if (copied > 0)
        where = left ? QStringLiteral(", where they stay") : QStringLiteral(" and took them back");
    return doneOf(QStringLiteral("copied"), copied, total) + QStringLiteral(" parts of the firmware to the device") +
           where +
           QStringLiteral("; the order that starts the update did not reach it, so it keeps the firmware it has");
}

void OrvoClient::noteUpdateNotStarted(const OrvoDrive &actionDrive, qsizetype copied, qsizetype total, bool left)
{
    QString root;
    // A drive still held means the writes failed; a drive that is no longer held means the device
    // went before the update started.
    setErrorReason(actionDrive.heldRoot(root)
                       ? QStringLiteral("Not every part of the update could be written to the device.")
                       : unpluggedBefore(QStringLiteral("the update was started")));
    if (total > 0)
        addActionNote(copiedNote(copied, total, left));
}

void OrvoClient::setErrorReason(const QString &reason)
{
    QMutexLocker lock(&m_outcomeMutex);
    m_error.store(true);
    // Only the first reason is kept; later failures of the same action add nothing to it.
    if (m_errorReason.isEmpty())
        m_errorReason = reason;
}

void OrvoClient::addActionNote(const QString &note)
{
    QMutexLocker lock(&m_outcomeMutex);
    // A note already recorded is not added twice.
    if (!m_actionNotes.contains(note))
        m_actionNotes.append(note);
}

OrvoClient::Outcome OrvoClient::takeOutcome()
{
    QMutexLocker lock(&m_outcomeMutex);
    // The outcome is handed to the caller and cleared here, under one lock; restoreOutcome puts it
    // back.
    Outcome outcome{m_error.exchange(false), m_errorReason, m_actionNotes};
    m_errorReason.clear();
    m_actionNotes.clear();
    return outcome;
}

void OrvoClient::restoreOutcome(const Outcome &outcome)
{
    QMutexLocker lock(&m_outcomeMutex);
    m_error.store(outcome.failed);
    // A restored outcome that did not fail carries no reason.
    m_errorReason = outcome.failed ? outcome.reason : QString();
    m_actionNotes = outcome.notes;
}

int OrvoClient::errorCode() const
{
    return m_errorCode.load();
}

void OrvoClient::setErrorCode(int code)
{
    m_errorCode.store(code);
}

bool OrvoClient::resultUnknown() const
{
    return m_resultUnknown.load();
}

void OrvoClient::setResultUnknown(bool unknown)
{
    m_resultUnknown.store(unknown);
}

QString OrvoClient::notice() const
{
    QMutexLocker lock(&m_noticeMutex);
    return m_notice;
}

void OrvoClient::setNotice(const QString &text)
{
    QMutexLocker lock(&m_noticeMutex);
    m_notice = text;
}

QString OrvoClient::deviceLanguage() const
{
    return m_deviceLanguage;
}

void OrvoClient::setDeviceLanguage(const QString &code)
{
    m_deviceLanguage = code;
}

int OrvoClient::currentAction() const
{
    return m_currentAction.load();
}

void OrvoClient::setCurrentAction(int action)
{
    m_currentAction.store(action);
}

QMutex *OrvoClient::progressMutex()
{
    return &m_progressMutex;
}

float *OrvoClient::progressValue()
{
    return &m_progress;
}

void OrvoClient::setStopTimeout(int milliseconds)
{
    m_stopTimeoutMs = milliseconds;
}

void OrvoClient::stepProgress(qsizetype done, qsizetype total)
{
    // Counts only on the worker thread, and total > 0 keeps it from dividing by zero: 3 of 12 sets
    // 0.25.
    if (QThread::currentThread() == this && total > 0)
        setProgress(float(double(done) / double(total)));
}

const OrvoClientShareDataList &OrvoClient::shareDataListRequest() const
{
    return m_shareDataListRequest;
}

void OrvoClient::setShareDataListRequest(const OrvoClientShareDataList &request)
{
    m_shareDataListRequest = request;
}

const OrvoClientShareData &OrvoClient::shareDataRequest() const
{
    return m_shareDataRequest;
}

const OrvoComponentRequest &OrvoClient::componentRequest() const
{
    return m_componentRequest;
}

bool OrvoClient::claimAction(Action action)
{
    if (stopRequested()) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "the program is stopping: action" << action << "is not started";
        return false;
    }
    int idle = Action_None;
    // Succeeds only from Action_None, so a second starter fails while an action is claimed, until
    // thread_done puts Action_None back.
    return m_currentAction.compare_exchange_strong(idle, action);
}

bool OrvoClient::claimAsyncAction(Action action, const char *busyMessage, std::source_location starter)
{
    if (claimAction(action)) {
        m_resultList = failedResult(action);
        return true;
    }
    ORVO_TRACE_WARNING_AT(lcOrvoDevice, starter) << busyMessage << currentAction();
    return false;
}

void OrvoClient::startWorker()
{
    // The base moveWorkData does nothing; run calls it again with the owner's thread once the
    // action ends.
    moveWorkData(this);
    start(QThread::InheritPriority);
}

void OrvoClient::moveWorkData(QThread *)
{}

void OrvoClient::run()
{
    runClaimedAction();
    moveWorkData(thread());
}

void OrvoClient::runClaimedAction()
{
    const int state = getState();
    const bool resuming = state == STATE_TOTAL_UPDATE || state == STATE_FACTORY_RESTORE;
    // A resuming update or restore skips the in-service check. Any other action fails unless the
    // device is in service.
    if (!resuming && !setStateWithMatch(STATE_IN_SERVICE, STATE_OUT_OF_SERVICE)) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "OrvoClient::run() : device is busy in action=" << currentAction();
        setErrorReason(QStringLiteral("The device was busy with another action; nothing was done."));
        return;
    }
    // Lets stopWorker's terminate cancel this worker.
    QThread::setTerminationEnabled(true);
    startProgress();
    OrvoExceptionHandler guard;
    const bool succeeded = guard.runTask(this);
    // The state goes back to in service only if it is still out of service; an action that left an
    // update or restore state keeps it, and thread_done then holds its end.
    if (!setStateWithMatch(STATE_OUT_OF_SERVICE, STATE_IN_SERVICE))
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "reset in service failed, action=" << currentAction();
    // A success clears the reason, even one set during the action; a failure keeps the reason
    // already set.
    setError(!succeeded);
}

bool OrvoClient::execute()
{
    switch (currentAction()) {
    case Action_UpdateTotal:
        return _updateTotal(m_fileArgument, m_changedLangArgument);
    case Action_UpdateAP:
        return _updateAP(m_fileArgument);
    case Action_UpdateBootLoader:
        return _updateBootLoader(m_fileArgument);
    case Action_ImportMap: {
        // The map number is reset after the call, so a later action never sees it.
        const bool done = _importMap(m_mapArgument);
        m_mapArgument = 0;
        return done;
    }
    case Action_DeleteMap: {
        const bool done = _deleteMap(m_mapArgument);
        m_mapArgument = 0;
        return done;
    }
    case Action_Finalize: {
        const bool done = _finalize();
        m_resultList.clear();
        return done;
    }
    case Action_ReadData:
        return _readData();
    case Action_GetShareDataList:
        return _getShareDataList();
    case Action_GetShareData:
        return _getShareData();
    case Action_UpdateComponent:
        return _updateComponent(m_componentRequest);
    case Action_Batch:
        return _batch();
    case Action_ExportTrack:
        // A missing argument reads as an empty path.
        return exportEveryRide(m_arguments.value(0).toString());
    case Action_MakeUploadZip: {
        QString path;
        const bool made = prepareUploadData(path, true);
        // The path prepareUploadData filled in on success, else an empty string, as failedResult
        // preset it.
        m_resultList = {made ? path : QString()};
        return made;
    }
    case Action_ImportDownloadZip: {
        const bool imported = setShareData(m_arguments.value(0).toString());
        m_resultList.clear();
        return imported;
    }
    case Action_ReadProfile: {
        const bool written = prepareUploadProfile(m_arguments.value(0).toString());
        if (written) {
            // Read on the worker, then stored under the mutex that profileFields takes.
            const OrvoProfileFields fields = readProfileFields();
            const QMutexLocker lock(&m_profileFieldsMutex);
            m_profileFields = fields;
        }
        m_resultList = {written};
        return written;
    }
    case Action_WriteProfile: {
        const bool saved = writeProfileFromFile(m_arguments.value(0).toString());
        m_resultList = {saved};
        return saved;
    }
    case Action_RestoreFactory:
        return _restoreFactory(m_restoreArgument);
    case Action_UpdateMapData:
        return _updateMapData(m_mapDataArgument);
    case Action_UpdateAlp:
        return _updateAlp(m_fileArgument, m_intArgument);
    case Action_DeleteEveryRide:
        return deleteListedRides();
    case Action_Call: {
        // A call made for the scripting side fails also where it answers true but raised the
        // error flag, as it does when the scripting side makes it itself.
        m_resultList.clear();
        // Cleared so only an error raised by this call counts.
        setError(false);
        // An empty call fails.
        const bool done = m_call && m_call(m_resultList);
        return done && !error();
    }
    default:
        return false;
    }
}

QStringList OrvoClient::copyExportedFiles(const QStringList &staged, const QString &folder)
{
    QStringList copied;
    for (const QString &file : staged) {
        // A failed copy sets the reason but the loop goes on; the answer lists only the files that
        // were copied.
        const QString path = OrvoNewFile::copyInto(file, folder);
        if (!path.isEmpty()) {
            copied.append(path);
            continue;
        }
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << file << "could not be written to" << folder;
        setErrorReason(QStringLiteral("Not every ride file could be written to %1.").arg(folder));
    }
    return copied;
}

// The device classes write one file per ride and skip a ride they cannot write, so fewer files
// than rides, or none from a device with rides, is a failed export: a full disk or a failed
// conversion must not read as done.
bool OrvoClient::exportEveryRide(const QString &folder)
{
    QVector<OrvoClientData> rides;
    const bool listed = listRides(rides);
    // A device class that could not export raises the error flag, even when it has no rides.
    setError(false);
    // The flag was cleared after the listing, so only the export's own error counts.
    const QStringList files = _exportTrack(folder);
    m_resultList.clear();
    for (const QString &file : files)
        m_resultList.append(file);
    if (error())
        return false;
    // Without the device's list, the files written cannot tell whether every ride is among them.
    if (!listed) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << files.size() << "rides written to" << folder << "of an unread list";
        setErrorReason(
            QStringLiteral("The device's list of rides could not be read: whether every ride was written to %1 "
                           "is not known.")
                .arg(folder));
        return false;
    }
    // A device listing 5 rides with 4 files written fails with "Only 4 of the 5 rides could be
    // written to ...".
    if (files.size() < rides.size()) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << files.size() << "of" << rides.size() << "rides written to" << folder;
        setErrorReason(QStringLiteral("Only %1 of the %2 rides could be written to %3.")
                           .arg(files.size())
                           .arg(rides.size())
                           .arg(folder));
        return false;
    }
    return true;
}

bool OrvoClient::writeProfileFromFile(const QString &file)
{
    // The XML profile's raw bytes are its path; UTF-8 keeps every character of it.
    OrvoProfileData profile(file.toUtf8(), OrvoProfileData::XmlFile);
    // Saving the empty map of an unreadable file would wipe the profile on the device.
    if (!profile.parse()) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "profile not read from" << file;
        setErrorReason(
            QStringLiteral("The changed profile could not be read back; nothing was written to the device."));
        return false;
    }
    // The parsed map goes to the device; the base saveProfile answers false.
    return saveProfile(profile.values());
}

void OrvoClient::handleException()
{
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << "wrong data exception";
    // The first reason wins, so a reason set earlier in the action is kept.
    setErrorReason(QStringLiteral("The device gave data the program could not read; the action stopped."));
}

void OrvoClient::thread_done()
{
    stopProgress();
    // Cleared before any signal, so a handler can claim the next action at once.
    const int action = m_currentAction.exchange(Action_None);
    const int state = getState();
    // The action goes on once the device is back; its end is announced then.
    if (state == STATE_TOTAL_UPDATE || state == STATE_FACTORY_RESTORE)
        return;
    // An action of this kind ends without any announcement.
    if (action == Action_AwaitReplug)
        return;
    emitDone(action);
    if (OrvoClientActionListener *listener = g_actionListener.load())
        listener->onClientActionDone(this, action);
}

void OrvoClient::emitDone(int action)
{
    switch (action) {
    case Action_UpdateTotal:
        emit updateTotalDone();
        break;
    case Action_UpdateAP:
        emit updateAPDone();
        break;
    case Action_UpdateBootLoader:
        emit updateBootLoaderDone();
        break;
    case Action_ImportMap:
        emit importMapDone();
        break;
    case Action_DeleteMap:
        emit deleteMapDone();
        break;
    case Action_Finalize:
        // Finalize both signals and delivers its result list, which it always clears, so the
        // result is empty.
        emit finalizeDone();
        deliverAsyncResult(action, m_resultList);
        break;
    case Action_ReadData:
        emit readDataDone();
        break;
    case Action_GetShareDataList:
        emit getShareDataListDone(m_shareDataListRequest);
        break;
    case Action_GetShareData:
        emit getShareDataDone(m_shareDataRequest);
        break;
    case Action_UpdateComponent:
        // Cleared before the signal, so a handler that starts another update fills a fresh
        // request.
        m_componentRequest.clear();
        emit updateComponentDone();
        break;
    case Action_Batch:
        emit batchDone(m_shareDataRequest);
        break;
    case Action_ExportTrack:
    case Action_MakeUploadZip:
    case Action_ImportDownloadZip:
    case Action_ReadProfile:
    case Action_WriteProfile:
    case Action_DeleteEveryRide:
        deliverAsyncResult(action, m_resultList);
        break;
    case Action_Call:
        m_call = nullptr;
        deliverAsyncResult(action, m_resultList);
        break;
    default:
        break;
    }
}
