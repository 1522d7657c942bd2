#include "app/OrvoClientWrapper.h"

#include "app/OrvoAppLogging.h"
#include "app/OrvoControllerHooks.h"
#include "app/OrvoPython.h"
#include "app/PythonCppBridge.h"
#include "device/OrvoClient.h"
#include "device/OrvoDeviceVersionUtil.h"
#include "devices/psf15/OrvoPSFDevice.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <functional>
#include <optional>

namespace py = pybind11;

namespace {

// The last real client new_OrvoClient handed out; null again once that client is deleted.
QPointer<OrvoClient> g_current;
// How many clients new_OrvoClient handed out as new: the plug of the current one.
int g_plug = 0;

const QString kKavel60 = QStringLiteral("Kavel60");
// Where a Kavel60 keeps its cycling application on its own drive.
const QString kCyclingFolder = QStringLiteral("/morvia/applications/cycling");
const QString kUnknownVersion = QStringLiteral("0.0.0.0");
const QString kVersionKey = QStringLiteral("version");
const QString kTunerKey = QStringLiteral("dat");

bool isCurrent(const OrvoClient *o)
{
    return o != nullptr && o == g_current.data();
}

// The line names the wrapper's slot that was called, as its text does.
void logSkipped(const std::source_location &caller)
{
    ORVO_TRACE_DEBUG_AT(lcOrvoApp, caller) << (OrvoTraceName::of(caller.function_name()) + " skipped").constData();
}

// Whether a call may act on the client: the current one, while it is valid. Any other call is
// refused with the error flag of the client given (a handle whose client is gone gives none), so
// the page that reads the flag next does not show it as done.
bool actsOn(OrvoClient *o, std::source_location caller = std::source_location::current())
{
    if (isCurrent(o) && o->isValid())
        return true;
    logSkipped(caller);
    if (o != nullptr)
        o->setErrorReason(QStringLiteral("The device is no longer connected; nothing was done."));
    return false;
}

// The text a client's getter fills, when the client is current and the getter succeeds.
QString textOf(OrvoClient *o, bool (OrvoClient::*getter)(QString &))
{
    QString text;
    if (!isCurrent(o) || !(o->*getter)(text))
        return QString();
    return text;
}

// Keeps device actions from starting while the GUI thread reads or changes the device: the
// client's worker must not run and its service state must move from idle to out of service.
bool claimClient(OrvoClient *o, const char *refusal, std::source_location caller = std::source_location::current())
{
    if (!o->isRunning() && o->setStateWithMatch(OrvoClient::STATE_IN_SERVICE, OrvoClient::STATE_OUT_OF_SERVICE))
        return true;
    ORVO_TRACE_WARNING_AT(lcOrvoApp, caller) << refusal << o->getState();
    return false;
}

// A client that runs an action takes no other: the call that asked answers false, so the page
// does not show as done what the device never got.
bool isBusy(OrvoClient &o, std::source_location caller = std::source_location::current())
{
    if (o.getState() == OrvoClient::STATE_IN_SERVICE && !o.isRunning())
        return false;
    ORVO_TRACE_WARNING_AT(lcOrvoApp, caller) << "the device is busy with another action" << o.getState();
    return true;
}

void releaseClient(OrvoClient *o, std::source_location caller = std::source_location::current())
{
    if (!o->setStateWithMatch(OrvoClient::STATE_OUT_OF_SERVICE, OrvoClient::STATE_IN_SERVICE))
        ORVO_TRACE_WARNING_AT(lcOrvoApp, caller) << "unexpect device stat";
}

bool startAsync(OrvoClient *o, const py::object &callback, const std::function<bool(OrvoClient &)> &start,
                std::source_location caller = std::source_location::current())
{
    if (!actsOn(o, caller))
        return false;
    PythonCppBridge *bridge = pythonBridge();
    if (bridge == nullptr || !bridge->setAsyncCallback(callback))
        return false;
    return start(*o);
}

bool startUpdate(OrvoClient &client, const QString &component, const QString &filename, const QString &extra)
{
    if (component == OrvoUpdateComponent::kApplication)
        return client.updateAP(filename);
    // The families write their launcher while the call waits: it runs as a call of the worker.
    if (component == OrvoUpdateComponent::kLauncher)
        return client.startCall([&client, filename](QVariantList &) { return client.updateLaunchsec(filename); });
    if (component == OrvoUpdateComponent::kMapEngine || component == OrvoUpdateComponent::kMapData) {
        QString model;
        client.getName(model);
        return OrvoDeviceVersionUtil::isDriveModel(model) && client.updateComponent(filename, model, component, extra);
    }
    if (component == OrvoUpdateComponent::kTotal)
        return client.updateTotal(filename, extra);
    if (component == OrvoUpdateComponent::kBootLoader)
        return client.updateBootLoader(filename);
    return false;
}

bool sameDrive(const QString &a, const QString &b)
{
    return !b.isEmpty() && QDir::cleanPath(a) == QDir::cleanPath(b);
}

bool hasVersionFile(const QString &base)
{
    return QFileInfo::exists(base + QStringLiteral("/data/version.ini"));
}

bool hasDataFolder(const QString &base)
{
    return QFileInfo::exists(base + QStringLiteral("/data"));
}

// The flash device of the current client, when it is one of the family that writes language
// files and takes share packages at once; null, with the call refused, for any other client.
OrvoPSFDevice *flashImageDevice(OrvoClient *o, std::source_location caller = std::source_location::current())
{
    if (!actsOn(o, caller))
        return nullptr;
    auto *device = dynamic_cast<OrvoPSFDevice *>(o);
    if (device == nullptr) {
        ORVO_TRACE_WARNING_AT(lcOrvoApp, caller) << "the device is no flash-image device";
        o->setError(true);
    }
    return device;
}

bool answerDeletion(OrvoClient &o, bool deleted)
{
    if (!deleted)
        o.setError(true);
    return deleted;
}

// The ids of the rides the device lists now under the identities asked for, each ride once;
// none when the device could not list its rides or an identity names no ride it holds.
std::optional<QVector<int>> listedRides(OrvoClient &o, const QStringList &identities,
                                        std::source_location caller = std::source_location::current())
{
    QVector<OrvoClientData> rides;
    if (!o.listRidesToDelete(rides, caller))
        return std::nullopt;
    QHash<QString, int> idOf;
    idOf.reserve(rides.size());
    for (const OrvoClientData &ride : std::as_const(rides))
        idOf.insert(ride.identity(), ride.id);
    const QSet<QString> asked(identities.cbegin(), identities.cend());
    QVector<int> ids;
    ids.reserve(asked.size());
    QStringList missing;
    for (const QString &identity : asked) {
        const auto found = idOf.constFind(identity);
        if (found == idOf.cend())
            missing << identity;
        else
            ids << found.value();
    }
    if (!missing.isEmpty() || ids.isEmpty()) {
        missing.sort();
        ORVO_TRACE_WARNING_AT(lcOrvoApp, caller) << "nothing was deleted: the device holds no ride"
                                                 << missing.join(QStringLiteral(", ")).toUtf8().constData();
        o.setErrorReason(QStringLiteral("A ride you chose is no longer on the device; no ride was deleted."));
        return std::nullopt;
    }
    std::sort(ids.begin(), ids.end());
    ORVO_TRACE_DEBUG_AT(lcOrvoApp, caller) << "User choose to delete" << ids;
    return ids;
}

// Starts call as an action of the client's worker, whose result list the callback receives; a
// client that runs an action refuses it, as the synchronous calls are refused.
bool startCall(OrvoClient *o, const py::object &callback, const OrvoClient::WorkerCall &call,
               std::source_location caller = std::source_location::current())
{
    return startAsync(
        o, callback, [&call, caller](OrvoClient &client) { return !isBusy(client, caller) && client.startCall(call); },
        caller);
}

// The PNG bytes of a ride's name image; empty for a name kept as text.
QByteArray pngOf(const QImage &image)
{
    QByteArray png;
    if (image.isNull())
        return png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return QByteArray();
    return png;
}

qint64 secondsOf(const QDateTime &time)
{
    return time.isValid() ? time.toSecsSinceEpoch() : -1;
}

QVariantMap rideEntry(const OrvoClientData &ride)
{
    return {{QStringLiteral("identity"), ride.identity()},
            {QStringLiteral("name"), ride.name},
            {QStringLiteral("picture"), pngOf(ride.nameImage)},
            {QStringLiteral("start"), secondsOf(ride.startTime)},
            {QStringLiteral("end"), secondsOf(ride.endTime)},
            {QStringLiteral("distance"), ride.totalLength > 0 ? ride.totalLength : -1}};
}

// Worker side: the rides the device lists, as the page shows them; false, which fails the
// action, when the device could not read its list.
bool listRideEntries(OrvoClient &o, QVariantList &result)
{
    QVector<OrvoClientData> rides;
    if (!o.listRides(rides)) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "the rides could not be listed";
        return false;
    }
    result.reserve(rides.size());
    for (const OrvoClientData &ride : std::as_const(rides))
        result.append(rideEntry(ride));
    return true;
}

} // namespace

OrvoClient *OrvoClientWrapper::new_OrvoClient()
{
    if (OrvoClient *client = OrvoControllerHooks::currentClient()) {
        if (client != g_current.data())
            ++g_plug;
        g_current = client;
        return client;
    }
    return placeholderClient();
}

QString OrvoClientWrapper::getDrive(OrvoClient *o)
{
    return textOf(o, &OrvoClient::getDrive);
}

int OrvoClientWrapper::getServiceType(OrvoClient *o)
{
    return isCurrent(o) ? o->deviceServiceType() : -1;
}

bool OrvoClientWrapper::asyncReadDeviceProfile(OrvoClient *o, const QString &filename, const py::object &callback)
{
    return startAsync(o, callback, [&filename](OrvoClient &client) { return client.readProfile(filename); });
}

bool OrvoClientWrapper::asyncWriteDeviceProfile(OrvoClient *o, const QString &filename, const py::object &callback)
{
    return startAsync(o, callback, [&filename](OrvoClient &client) { return client.writeProfile(filename); });
}

int OrvoClientWrapper::updateDevice(OrvoClient *o, const QString &component, const QString &filename,
                                    const QString &extra)
{
    if (!actsOn(o))
        return kUpdateRefused;
    if (o->getState() != OrvoClient::STATE_IN_SERVICE || o->isRunning())
        return kUpdateBusy;
    if (!o->updateComponents().contains(component)) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "the model takes no update of" << component << "; nothing was started";
        return 1;
    }
    return startUpdate(*o, component, filename, extra) ? 0 : 1;
}

QStringList OrvoClientWrapper::getUpdateComponents(OrvoClient *o)
{
    return isCurrent(o) ? o->updateComponents() : QStringList();
}

bool OrvoClientWrapper::ejectDevice(OrvoClient *o)
{
    return o != nullptr && o->eject();
}

bool OrvoClientWrapper::makelanfile(OrvoClient *o, const QStringList &lanlist)
{
    OrvoPSFDevice *device = flashImageDevice(o);
    if (device == nullptr || isBusy(*o))
        return false;
    return device->writeLanguageFile(lanlist, 0);
}

bool OrvoClientWrapper::newSetShareData(OrvoClient *o, const QString &filename)
{
    OrvoPSFDevice *device = flashImageDevice(o);
    if (device == nullptr || isBusy(*o))
        return false;
    return device->newSetShareData(filename);
}

bool OrvoClientWrapper::asyncPrepareUploadData(OrvoClient *o, const py::object &callback)
{
    return startAsync(o, callback, [](OrvoClient &client) { return client.makeUploadZip(); });
}

bool OrvoClientWrapper::asyncImportDownloadZip(OrvoClient *o, const QString &zipfile, const py::object &callback)
{
    return startAsync(o, callback, [&zipfile](OrvoClient &client) { return client.importDownloadZip(zipfile); });
}

bool OrvoClientWrapper::asyncFinalize(OrvoClient *o, const py::object &callback)
{
    return startAsync(o, callback, [](OrvoClient &client) { return client.finalize(); });
}

bool OrvoClientWrapper::asyncExportTrack(OrvoClient *o, const QString &dest, const py::object &callback)
{
    return startAsync(o, callback, [&dest](OrvoClient &client) { return client.exportTrack(dest); });
}

bool OrvoClientWrapper::setShareData(OrvoClient *o, const QString &zipfile)
{
    if (!actsOn(o))
        return false;
    // The import edits what the worker's actions work on: it waits for no action, it is refused.
    if (!claimClient(o, "can't setShareData"))
        return false;
    const bool imported = o->setShareData(zipfile);
    releaseClient(o);
    return imported;
}

QString OrvoClientWrapper::getUUID(OrvoClient *o)
{
    return textOf(o, &OrvoClient::getUUID);
}

QString OrvoClientWrapper::getMapEngine(OrvoClient *o)
{
    QString model;
    if (!isCurrent(o) || !o->getName(model) || !OrvoDeviceVersionUtil::isDriveModel(model))
        return QString();
    QString own;
    o->getDrive(own);
    QStringList versions;
    for (const QString &drive : OrvoDeviceVersionUtil::GetDriveDisks(model, own)) {
        QString base = drive;
        if (sameDrive(drive, own)) {
            // Only a Kavel60 carries a map engine on its own drive.
            if (model != kKavel60)
                continue;
            base = drive + kCyclingFolder;
        } else if (!hasDataFolder(base)) {
            continue;
        }
        versions << (hasVersionFile(base) ? OrvoDeviceVersionUtil::GetGPSENGINEVersion(kVersionKey, base)
                                          : kUnknownVersion);
    }
    ORVO_TRACE_DEBUG(lcOrvoApp) << "mapdll version list is:" << versions;
    return OrvoDeviceVersionUtil::lowestVersion(versions);
}

QString OrvoClientWrapper::getMapData(OrvoClient *o)
{
    QString model;
    if (!isCurrent(o) || !o->getName(model) || model != kKavel60)
        return QString();
    QString own;
    o->getDrive(own);
    QStringList maps;
    QStringList tuners;
    for (const QString &drive : OrvoDeviceVersionUtil::GetDriveDisks(model, own)) {
        const bool isOwn = sameDrive(drive, own);
        const QString base = isOwn ? drive + kCyclingFolder : drive;
        if (isOwn && !hasVersionFile(base)) {
            maps << kUnknownVersion;
        } else if (!isOwn && !hasDataFolder(base)) {
            continue;
        } else if (hasVersionFile(base)) {
            maps << OrvoDeviceVersionUtil::GetGPSENGINEVersion(kVersionKey, base);
            // The tuner data lives on the map cards only.
            if (!isOwn)
                tuners << OrvoDeviceVersionUtil::GetGPSENGINEVersion(kTunerKey, base);
        } else {
            maps << kUnknownVersion;
            tuners << kUnknownVersion;
        }
    }
    ORVO_TRACE_DEBUG(lcOrvoApp) << "mapdll version list is:" << maps;
    ORVO_TRACE_DEBUG(lcOrvoApp) << "gpstuner version list is:" << tuners;
    return OrvoDeviceVersionUtil::lowestVersion(maps) + QLatin1Char('^') + OrvoDeviceVersionUtil::lowestVersion(tuners);
}

QStringList OrvoClientWrapper::getVersions(OrvoClient *o)
{
    QStringList versions;
    if (isCurrent(o))
        o->getVersions(versions);
    return versions;
}

QString OrvoClientWrapper::getTotal(OrvoClient *o)
{
    return textOf(o, &OrvoClient::getTotal);
}

QString OrvoClientWrapper::getLaunchsec(OrvoClient *o)
{
    return textOf(o, &OrvoClient::getLaunchsec);
}

QString OrvoClientWrapper::getAP(OrvoClient *o)
{
    return textOf(o, &OrvoClient::getAP);
}

QString OrvoClientWrapper::getBootloader(OrvoClient *o)
{
    return textOf(o, &OrvoClient::getBootloader);
}

QString OrvoClientWrapper::getOS(OrvoClient *o)
{
    return textOf(o, &OrvoClient::getOS);
}

bool OrvoClientWrapper::isExist(OrvoClient *o)
{
    return isCurrent(o);
}

bool OrvoClientWrapper::isLive(OrvoClient *o)
{
    return o != nullptr;
}

QString OrvoClientWrapper::getName(OrvoClient *o)
{
    return textOf(o, &OrvoClient::getName);
}

// A started action keeps the client out of service from its start until its end is announced,
// also before its worker takes the state and after it gives the state back: a page that waits
// for the client to be in service again sees the action's end only with its result.
int OrvoClientWrapper::getState(OrvoClient *o)
{
    if (!isCurrent(o))
        return int(OrvoClient::STATE_OUT_OF_SERVICE);
    const int state = o->getState();
    return state == OrvoClient::STATE_IN_SERVICE && o->isBusy() ? int(OrvoClient::STATE_OUT_OF_SERVICE) : state;
}

float OrvoClientWrapper::getProgress(OrvoClient *o)
{
    return isCurrent(o) ? o->progress() : -1.0f;
}

bool OrvoClientWrapper::getError(OrvoClient *o)
{
    if (o == nullptr)
        return false;
    o->setErrorCode(0);
    o->setResultUnknown(false);
    return o->takeOutcome().failed;
}

QVariantList OrvoClientWrapper::getOutcome(OrvoClient *o)
{
    if (o == nullptr)
        return {false, QString(), QStringList()};
    o->setErrorCode(0);
    o->setResultUnknown(false);
    const OrvoClient::Outcome outcome = o->takeOutcome();
    return {outcome.failed, outcome.reason, outcome.notes};
}

bool OrvoClientWrapper::getResultUnknown(OrvoClient *o)
{
    return o != nullptr && o->resultUnknown();
}

QString OrvoClientWrapper::getNotice(OrvoClient *o)
{
    return isCurrent(o) ? o->notice() : QString();
}

OrvoClientWrapper::ClientDataList OrvoClientWrapper::getTracks(OrvoClient *o, bool *unreadable)
{
    ClientDataList list;
    if (!isCurrent(o)) {
        ORVO_TRACE_WARNING(lcOrvoApp) << "can't getTrack" << (o != nullptr ? o->getState() : -1);
        return list;
    }
    if (!claimClient(o, "can't getTrack"))
        return list;
    ORVO_TRACE_DEBUG(lcOrvoApp) << "getTracks()";
    QVector<OrvoClientData> items;
    const bool read = o->listRides(items);
    if (unreadable != nullptr)
        *unreadable = !read;
    releaseClient(o);
    for (const OrvoClientData &item : items)
        list.push_back(std::make_unique<OrvoClientData>(item));
    return list;
}

QByteArray OrvoClientWrapper::toPsfBitfont(OrvoClient *o, const QString &str, const QString &langcode, bool hasNext,
                                           bool isDesc)
{
    if (!isCurrent(o))
        return QByteArray();
    return o->toPsfBitfont(str, langcode, hasNext, isDesc, OrvoEnv::instance()->isMainThread());
}

QVariantList OrvoClientWrapper::toPngString(OrvoClient *o, const QByteArray &bitfontBytes)
{
    QString langcode;
    QByteArray png;
    if (isCurrent(o))
        png = OrvoClient::bitfontToPng(bitfontBytes, langcode);
    return {langcode, png};
}

QString OrvoClientWrapper::getCapability(OrvoClient *o)
{
    return isCurrent(o) ? o->getCapability() : QString();
}

QVariantList OrvoClientWrapper::getProfileChoices(OrvoClient *o)
{
    QVariantList fields;
    if (!isCurrent(o))
        return fields;
    for (const OrvoProfileField &field : o->profileFields().choices()) {
        QVariantList choices;
        for (const OrvoProfileField::Choice &choice : field.choices())
            choices.append(QVariant(QVariantList{choice.value, choice.label}));
        fields.append(QVariant(QVariantList{field.name(), choices}));
    }
    return fields;
}

QString OrvoClientWrapper::getProfileRefusal(OrvoClient *o, const QStringList &names, const QStringList &values)
{
    if (!isCurrent(o) || names.size() != values.size())
        return QStringLiteral("The values could not be checked against the device's profile; nothing was written.");
    QList<QPair<QString, QString>> changed;
    for (qsizetype i = 0; i < names.size(); ++i)
        changed.append({names.at(i), values.at(i)});
    return o->profileFields().refusal(changed);
}

bool OrvoClientWrapper::deleteData(OrvoClient *o, const QString &what)
{
    const bool all = what == QLatin1String("all");
    if (!all && what != QLatin1String("history"))
        return false;
    if (!actsOn(o) || !claimClient(o, "can't deleteData"))
        return false;
    const bool deleted = all ? o->deleteAll() : o->deleteListedRides();
    releaseClient(o);
    return answerDeletion(*o, deleted);
}

bool OrvoClientWrapper::deleteHistory(OrvoClient *o, const QStringList &ids)
{
    if (!actsOn(o) || !claimClient(o, "can't deleteHistory"))
        return false;
    const std::optional<QVector<int>> chosen = listedRides(*o, ids);
    const bool deleted = chosen.has_value() && o->deleteTracks(*chosen);
    releaseClient(o);
    return answerDeletion(*o, deleted);
}

bool OrvoClientWrapper::asyncDeleteEveryRide(OrvoClient *o, const py::object &callback)
{
    if (!actsOn(o))
        return false;
    return startAsync(o, callback, [](OrvoClient &client) { return client.deleteEveryRide(); });
}

bool OrvoClientWrapper::asyncDeleteHistory(OrvoClient *o, const QStringList &ids, const py::object &callback)
{
    return startCall(o, callback, [o, ids](QVariantList &) {
        const std::optional<QVector<int>> chosen = listedRides(*o, ids);
        return chosen.has_value() && o->deleteTracks(*chosen);
    });
}

bool OrvoClientWrapper::asyncNewSetShareData(OrvoClient *o, const QString &filename, const py::object &callback)
{
    OrvoPSFDevice *device = flashImageDevice(o);
    return device != nullptr &&
           startCall(o, callback, [device, filename](QVariantList &) { return device->newSetShareData(filename); });
}

bool OrvoClientWrapper::asyncMakelanfile(OrvoClient *o, const QStringList &lanlist, const py::object &callback)
{
    OrvoPSFDevice *device = flashImageDevice(o);
    return device != nullptr &&
           startCall(o, callback, [device, lanlist](QVariantList &) { return device->writeLanguageFile(lanlist, 0); });
}

bool OrvoClientWrapper::asyncEjectDevice(OrvoClient *o, const py::object &callback)
{
    return startCall(o, callback, [o](QVariantList &) { return o->eject(); });
}

bool OrvoClientWrapper::asyncExportLog(OrvoClient *o, const QString &dest, const py::object &callback)
{
    return startCall(o, callback, [o, dest](QVariantList &result) {
        QString problem;
        if (!OrvoControllerHooks::exportLog(dest, problem)) {
            o->setErrorReason(QStringLiteral("The log package %1 could not be written: %2").arg(dest, problem));
            return false;
        }
        result << dest;
        return true;
    });
}

bool OrvoClientWrapper::asyncListRides(OrvoClient *o, const py::object &callback)
{
    return startCall(o, callback, [o](QVariantList &result) { return listRideEntries(*o, result); });
}

int OrvoClientWrapper::getPlug(OrvoClient *o)
{
    return isCurrent(o) ? g_plug : 0;
}
