#pragma once

#include "app/OrvoPybind.h"
#include "device/OrvoClientData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <vector>

class OrvoClient;

// The web application's view of a device client: the methods of the Python class OrvoClient of
// the module orvo, each taking the client Python holds as its first argument (null when that
// client is gone). They act only on the current client, the last real client that
// new_OrvoClient handed out; for any other client (in practice the placeholder that stands for
// "no device") they answer a fixed default without touching a device. The calls that start or
// run a device action also refuse a current client that is not valid, and every refusal of
// theirs sets the error flag of the client given; the deletions are such calls. getError,
// getResultUnknown and ejectDevice act on the client they are given. No method fails otherwise than by its default
// answer. GUI thread only.
class OrvoClientWrapper
{
public:
    using ClientDataList = std::vector<std::unique_ptr<OrvoClientData>>;

    // updateDevice's answers besides a started (0) or not started (1) update.
    static constexpr int kUpdateRefused = -1;
    static constexpr int kUpdateBusy = 11;

    // The controller's current client, which becomes the current client; the placeholder client
    // when no device is attached (the current client then stays as it was).
    OrvoClient *new_OrvoClient();

    QString getDrive(OrvoClient *o);
    // 0 file-system drive, 1 SCSI pass-through; -1 by default.
    int getServiceType(OrvoClient *o);
    // The asynchronous methods bind the callback that receives every asynchronous result (only
    // the first callback ever passed is bound), then start the client's action; false when the
    // callback can't be bound or the client is busy. Call with the interpreter lock held.
    bool asyncReadDeviceProfile(OrvoClient *o, const QString &filename, const pybind11::object &callback);
    bool asyncWriteDeviceProfile(OrvoClient *o, const QString &filename, const pybind11::object &callback);
    // Starts the update of one component on the client's worker: 0 started, 1 not started (as
    // for a component the model does not take), kUpdateBusy while the client is busy,
    // kUpdateRefused for a client that isn't current or isn't valid. An update that ends while
    // the device stays plugged also hands the callback an empty result list, when one is bound.
    int updateDevice(OrvoClient *o, const QString &component, const QString &filename, const QString &extra);
    // The components the current client's model takes (OrvoClient::updateComponents); none for
    // any other client.
    QStringList getUpdateComponents(OrvoClient *o);
    bool ejectDevice(OrvoClient *o);
    // Language files and share packages taken at once are the flash-image devices' own: any
    // other client is refused.
    bool makelanfile(OrvoClient *o, const QStringList &lanlist);
    bool newSetShareData(OrvoClient *o, const QString &filename);
    bool asyncPrepareUploadData(OrvoClient *o, const pybind11::object &callback);
    bool asyncImportDownloadZip(OrvoClient *o, const QString &zipfile, const pybind11::object &callback);
    bool asyncFinalize(OrvoClient *o, const pybind11::object &callback);
    bool asyncExportTrack(OrvoClient *o, const QString &dest, const pybind11::object &callback);
    // Imports the share package synchronously.
    bool setShareData(OrvoClient *o, const QString &zipfile);
    QString getUUID(OrvoClient *o);
    // The lowest map-engine version over the device's drives.
    QString getMapEngine(OrvoClient *o);
    // The lowest map-data version and the lowest GPS-tuner version over the device's drives,
    // joined by "^".
    QString getMapData(OrvoClient *o);
    QStringList getVersions(OrvoClient *o);
    QString getTotal(OrvoClient *o);
    QString getLaunchsec(OrvoClient *o);
    QString getAP(OrvoClient *o);
    QString getBootloader(OrvoClient *o);
    QString getOS(OrvoClient *o);
    bool isExist(OrvoClient *o);
    // Whether the client is still there, current or not: the client of a device that went away
    // runs its action to its end and delivers the result. False once the client is deleted.
    bool isLive(OrvoClient *o);
    QString getName(OrvoClient *o);
    // The service state, out of service (2) while a started action has not ended; 2 by default.
    int getState(OrvoClient *o);
    // The running action's progress from 0 to 1; -1 while none runs, and by default.
    float getProgress(OrvoClient *o);
    // The client's error flag; reading it clears the flag, its reason, the notes, the error code
    // and whether the result is unknown.
    bool getError(OrvoClient *o);
    // Whether the last action's result is known only at the device's next plug (a save whose
    // device went silent after its last block); read it before getError or getOutcome.
    bool getResultUnknown(OrvoClient *o);
    // The last action's outcome as [failed, reason, notes]: the error flag, why the action failed
    // (empty when the code that failed gave no reason) and what it did otherwise than asked, all
    // in the user's words. Reading clears them as getError does.
    QVariantList getOutcome(OrvoClient *o);
    // What the user must know of the device beyond an action's result; empty by default.
    QString getNotice(OrvoClient *o);
    // The rides on the device, read while the client is claimed; empty when it is busy. The
    // listing leaves the error flag as it was; unreadable, when given, tells whether the device
    // could not read its list of rides.
    ClientDataList getTracks(OrvoClient *o, bool *unreadable = nullptr);
    QByteArray toPsfBitfont(OrvoClient *o, const QString &str, const QString &langcode, bool hasNext, bool isDesc);
    // Always two values: the language code and the PNG bytes.
    QVariantList toPngString(OrvoClient *o, const QByteArray &bitfontBytes);
    QString getCapability(OrvoClient *o);
    // The fields of the client's profile that take one of a closed set, as its latest profile
    // read found them (OrvoClient::profileFields): [name, [[value, label], ...]] each, by name;
    // empty by default.
    QVariantList getProfileChoices(OrvoClient *o);
    // Why the changed values (names[i] takes values[i]) cannot be written to the client's
    // profile, naming every value its field does not take and what the field takes; empty when
    // each fits. By default, and for lists of different lengths, the reason nothing is written.
    QString getProfileRefusal(OrvoClient *o, const QStringList &names, const QStringList &values);
    // "all" deletes everything, "history" every ride the device lists now; false for any other
    // text and while the client is busy. A deletion that fails raises the error flag.
    bool deleteData(OrvoClient *o, const QString &what);
    // Deletes the rides of the identities (OrvoClientData::identity), each ride once. When one
    // of them names no ride the device lists now, nothing is deleted and the answer is false
    // with the error flag raised and a log line naming them; false too while the client is busy.
    bool deleteHistory(OrvoClient *o, const QStringList &ids);
    // Starts the deletion of every ride the device lists now on the client's worker, which
    // reports its progress; its result list is empty and its error flag tells how it ended.
    bool asyncDeleteEveryRide(OrvoClient *o, const pybind11::object &callback);
    // The forms of deleteHistory, newSetShareData, makelanfile and ejectDevice that run as an
    // action of the client's worker, with its progress, so that the page goes on answering for
    // as long as the device takes. Each binds the callback as the other asynchronous methods
    // do, hands it an empty result list, and tells by the error flag how it ended; each is
    // refused where its synchronous form is.
    bool asyncDeleteHistory(OrvoClient *o, const QStringList &ids, const pybind11::object &callback);
    bool asyncNewSetShareData(OrvoClient *o, const QString &filename, const pybind11::object &callback);
    bool asyncMakelanfile(OrvoClient *o, const QStringList &lanlist, const pybind11::object &callback);
    bool asyncEjectDevice(OrvoClient *o, const pybind11::object &callback);
    // Packs the program's logs with the device's flash dump into the new file dest
    // (OrvoControllerHooks::exportLog) as an action of the client's worker, so that the device is
    // read there and not while the page waits; the result list holds dest once it is written.
    bool asyncExportLog(OrvoClient *o, const QString &dest, const pybind11::object &callback);
    // Lists the rides on the client's worker. The result list holds one map per ride: its
    // "identity", "name", "picture" (the name's bit-font image as PNG bytes, empty where the
    // name is text), "start" and "end" (seconds since the epoch, -1 where unknown) and
    // "distance" (metres, -1 where unknown); the error flag tells that the device could not
    // read its list of rides.
    bool asyncListRides(OrvoClient *o, const pybind11::object &callback);
    // A number that names the plug of the current client: each client the controller hands out
    // gets a new one, so that a device plugged again is told from the same device left plugged.
    // 0 for any other client.
    int getPlug(OrvoClient *o);
};
