#pragma once

#include "device/OrvoClientData.h"
#include "device/OrvoClientShareData.h"
#include "device/OrvoClientShareDataList.h"
#include "device/OrvoComponentRequest.h"
#include "device/OrvoDataId.h"
#include "device/OrvoImageMetaInfo.h"
#include "env/OrvoExceptionTask.h"
#include "profile/OrvoProfileFields.h"
#include "psf/OrvoPSFBitFontCreatorSupport.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>
#include <QVector>

#include <atomic>
#include <functional>
#include <new>
#include <source_location>

class OrvoAsyncResultInterface;
class OrvoCapabilityInterface;
class OrvoClientActionListener;
class OrvoDeviceRowRegistration;
class OrvoDeviceScriptInterface;
class OrvoDeviceService;
class OrvoDrive;
class OrvoEnv;
class QDomDocument;
class QDomElement;
class QDomNode;

// The base of every device class. A client runs at most one numbered action at a time on its
// own worker thread (the client is that QThread): a starter, called on the GUI thread, stores
// its arguments and starts the thread; run() claims the service state and runs the action's
// worker operation under the crash guard (the client is the guarded task); when the thread has
// ended, thread_done() on the GUI thread emits the action's done signal or hands the action's
// result list to the scripting side, and then tells the action listener.
//
// The virtual operations below are the one interface through which the device manager, the
// controller and the scripting wrappers drive a device. Each has a default that declines in its
// own way (false, an empty result, "not support" or nothing); device classes override what
// their device supports. Operations whose names start with an underscore run on the worker
// thread, as do prepareUploadData, setShareData, prepareUploadProfile and saveProfile when an
// action calls them; everything else is called on the GUI thread.
class OrvoClient : public QThread, public OrvoExceptionTask
{
    Q_OBJECT

public:
    enum Action : int {
        Action_None = -1,
        Action_UpdateTotal = 0,
        Action_UpdateAP = 2,
        Action_UpdateBootLoader = 3,
        Action_ImportMap = 4,
        Action_DeleteMap = 5,
        Action_Finalize = 6,
        Action_ReadData = 7,
        Action_GetShareDataList = 8,
        Action_GetShareData = 9,
        Action_UpdateComponent = 10,
        Action_Batch = 16,
        Action_ExportTrack = 17,
        Action_MakeUploadZip = 18,
        Action_ImportDownloadZip = 19,
        Action_ReadProfile = 20,
        Action_WriteProfile = 21,
        Action_RestoreFactory = 22,
        // Set by a device class itself to keep the client busy while its device restarts; no
        // thread runs for it and its end is never announced.
        Action_AwaitReplug = 23,
        Action_UpdateMapData = 24,
        Action_UpdateAlp = 25,
        Action_DeleteEveryRide = 26,
        // An operation the scripting side hands to the worker (startCall).
        Action_Call = 27,
    };

    // The service state. Device classes may use further values (4 while a formatting restart is
    // pending); with any value other than these four no action starts.
    enum State : int {
        STATE_IN_SERVICE = 0,
        // A firmware update goes on across a restart of the device.
        STATE_TOTAL_UPDATE = 1,
        // An action runs.
        STATE_OUT_OF_SERVICE = 2,
        // A factory restore goes on across a restart of the device.
        STATE_FACTORY_RESTORE = 3,
    };

    // How long deleting a client waits for its running action to end at its next step once it
    // asked it to stop (requestStop), and then once more for the last resort (stopWorker). The
    // longest step is one ride's conversion, one batch of a deletion or one file's copy to a slow
    // drive. The daemon's service unit gives its stop more than both waits (TimeoutStopSec).
    static constexpr int kDefaultStopTimeoutMs = 40000;

    OrvoClient();
    ~OrvoClient() override;
    // Deleting a client, of any class and through any pointer (its owner's, or Qt's
    // deleteLater), stops its worker before any of its destructors runs: no action ever runs on
    // a client whose destruction has begun, where the virtual operations of its class and its
    // members would already be gone.
    void operator delete(OrvoClient *client, std::destroying_delete_t);
    // The allocation that pairs with the destroying delete: the storage every client is made
    // in is the one that delete gives back, as the compiler sees the pair too.
    static void *operator new(std::size_t size);
    // Construction in storage of another's (Qt's meta-types), which the owner of that storage
    // destroys and frees itself; the class's own operator new would hide it.
    static void *operator new(std::size_t size, void *place) noexcept;
    // Frees the storage of a client whose constructor threw: no client was made, so no worker
    // runs. The delete of a made client takes the destroying delete, which comes first.
    static void operator delete(void *storage) noexcept;

    // Where result lists and action notices go; null removes the receiver. Process-wide, set on
    // the GUI thread by the layers above (the scripting host and the device manager).
    static void setAsyncResultReceiver(OrvoAsyncResultInterface *receiver);
    static void setActionListener(OrvoClientActionListener *listener);
    // The device library that answers capability queries; null (no library) fails them.
    static void setCapabilitySource(OrvoCapabilityInterface *source);
    // The scripting functions that device classes call; null (no scripting host) when none is
    // installed, and device classes then fail what needs it.
    static void setDeviceScripts(OrvoDeviceScriptInterface *scripts);
    // Where device classes register the rows of their updaters; null when none is installed.
    static void setDeviceRows(OrvoDeviceRowRegistration *rows);
    static OrvoDeviceRowRegistration *deviceRows();
    static OrvoDeviceScriptInterface *deviceScripts();

    // The virtual operations, in the order the device classes know them.
    virtual bool initial();
    virtual bool isBusy();
    virtual int getState();
    // The held device service's type (0 file-system drive, 1 SCSI pass-through), -1 without one.
    virtual int deviceServiceType();
    virtual int productType();
    virtual bool getDrive(QString &drive);
    virtual bool getSharePath(QString &path);
    virtual bool getUUID(QString &uuid);
    virtual bool getInternalStorage(qint64 &total, qint64 &free);
    virtual bool getOS(QString &version);
    virtual bool getBootloader(QString &version);
    virtual bool getTotal(QString &version);
    virtual bool getLaunchsec(QString &version);
    virtual bool getAP(QString &version);
    virtual int getAlpDate();
    virtual QString getMinOrvoVer();
    virtual bool isValid();
    virtual bool getName(QString &model) = 0;
    virtual bool classFlag();
    virtual bool usePsfLanguageFilter();
    // Produces the upload package and sets path to it.
    virtual bool prepareUploadData(QString &path, bool dontCheckUploaded) = 0;
    virtual void getPOIs(QVector<OrvoClientData> &items);
    virtual void getRoutes(QVector<OrvoClientData> &items);
    virtual void getTracks(QVector<OrvoClientData> &items);
    virtual void getWorkouts(QVector<OrvoClientData> &items);
    virtual bool deletePOIs(const QVector<int> &ids);
    virtual bool deleteRoutes(const QVector<int> &ids);
    virtual bool deleteTracks(const QVector<int> &ids);
    virtual bool deleteWorkouts(const QVector<int> &ids);
    virtual bool deleteAll();
    virtual bool saveProfile(const QMap<QString, QString> &values);
    virtual bool updateTotal(const QString &file, const QString &changedLang);
    virtual void removeUpdatePackage();
    virtual bool updateBootLoader(const QString &file);
    virtual bool updateAP(const QString &file);
    virtual bool updateLaunchsec(const QString &file);
    virtual bool finalize();
    virtual bool getShareData(const OrvoClientShareData &request);
    virtual bool getShareDataList(const OrvoClientShareDataList &request);
    virtual bool batch(const OrvoClientShareData &request);
    virtual int storeState();
    virtual bool updateAlp(const QString &file, int n);
    virtual bool readData();
    virtual bool importMap(int n);
    virtual bool deleteMap(int n);
    virtual void formatDevice();
    virtual bool eject();
    virtual void setProgress(float value);
    virtual float progress();
    virtual void startProgress();
    virtual void stopProgress();
    virtual bool prepareUploadProfile(const QString &file);
    // The fields of the device's profile and the values each takes, the sets the device listed at
    // its latest profile read among them; before any read, those every family's profile shares.
    // Any thread.
    OrvoProfileFields profileFields() const;
    virtual bool restoreFactory(const QString &arg);
    virtual int classLevel();
    virtual bool updateMapData(const QString &arg);
    virtual void exportLog(const QString &folder);
    virtual bool setShareData(const QString &zipFile);
    virtual bool dontCheckUploaded();
    virtual bool unpackLanguagePackage(const QString &package, QStringList &list);
    virtual bool getLanguageOnDevice(QStringList &languages);
    virtual bool setDefLanguage(const QString &language, int n);
    virtual bool LanguageListXml(const QString &path);
    virtual bool syncTime();
    virtual int classFlag2();
    virtual QString getComponentVersion(const QString &component);
    virtual bool updateComponent(const QString &file, const QString &model, const QString &component,
                                 const QString &extra);
    // The components of this model that an update takes (OrvoUpdateComponent): each family
    // names what its model takes, so that nothing else is offered or started. None here.
    virtual QStringList updateComponents();
    virtual void clearDataIds();
    virtual bool addDataId(OrvoDataId id);
    // Exports the device's rides into folder; the paths of the files written there, in order.
    virtual QStringList _exportTrack(const QString &folder) = 0;
    virtual bool exportTrack(const QString &folder);
    virtual bool makeUploadZip();
    virtual bool importDownloadZip(const QString &zipFile);
    virtual bool readProfile(const QString &file);
    // file names the profile XML document to write to the device.
    virtual bool writeProfile(const QString &file);
    virtual void checkMinVersions(OrvoEnv *env);
    virtual QString getCapability();
    virtual void saveExtFlashToFile(const QString &path);
    virtual void dumpFlashForLog(const QString &folder, QStringList *files);
    virtual OrvoImageMetaInfo getImageMetaInfo(const QString &file);
    virtual bool _updateAlp(const QString &file, int n);
    virtual bool _updateTotal(const QString &file, const QString &changedLang);
    virtual bool _updateBootLoader(const QString &file);
    virtual bool _updateAP(const QString &file);
    virtual bool _importMap(int n);
    virtual bool _deleteMap(int n);
    virtual bool _finalize();
    virtual bool _readData();
    virtual bool _getShareDataList();
    virtual bool _getShareData();
    virtual bool _updateComponent(const OrvoComponentRequest &request);
    virtual bool _batch();
    virtual bool _restoreFactory(const QString &arg);
    virtual bool _updateMapData(const QString &arg);
    virtual OrvoDeviceService *deviceService();
    // The match string of the device-type row the device service matched: the name of the
    // model's image files. Empty without a service.
    QString matchString();

    // The rides the device lists now, into rides: false when the device could not read its list.
    // A listing is no action of the user's: the error flag, its reason and the notes stay as
    // they were.
    bool listRides(QVector<OrvoClientData> &rides);
    // listRides for a deletion of the rides listed: a list that could not be read raises the
    // error flag with the reason that no ride was deleted, and the log line names the caller.
    bool listRidesToDelete(QVector<OrvoClientData> &rides,
                           std::source_location caller = std::source_location::current());
    // Deletes every ride the device lists now, each by its id, from one listing: false when the
    // listing could not be read (the error flag is raised then) or a ride stayed.
    bool deleteListedRides();
    // Starts deleteListedRides as an action of the worker, whose result list is empty.
    bool deleteEveryRide();

    // An operation of the device that would hold up the thread asking for it for as long as the
    // device takes (a deletion, an import, a language write, a listing): it fills the action's
    // result list and answers whether it succeeded.
    using WorkerCall = std::function<bool(QVariantList &result)>;
    // Starts call as an action of the worker, with its progress and its error flag as every
    // action has them; false while the client is busy.
    bool startCall(const WorkerCall &call);

    // Asks the running action to end at its next step, where the device keeps what it holds
    // whole: every check of the action's drive (OrvoDrive) fails from then on, as it does for a
    // drive pulled, with the reason that the program was stopped. The program's stop asks so
    // before it waits for the worker; the request stays, and the client starts no action after
    // it. Any thread.
    void requestStop();
    bool stopRequested() const;
    // Worker side, at a step of the running action: true, with the error flag raised with the
    // reason the user reads and a log line naming the caller, when the calling thread's client
    // was asked to stop. False on any other thread.
    static bool stoppedAt(std::source_location caller = std::source_location::current());
    // Asks the running action to stop and waits for it (up to the stop timeout), then logs how
    // far it went. An action that did not end in time has its thread cancelled as a last resort,
    // said so in the log and waited for once more as long; false when the worker still runs then,
    // or when it is the calling thread, which cannot wait for itself. Deleting a client calls it
    // before any destructor runs; the base destructor calls it once more for a client that is
    // not deleted (one of a test's stack), whose derived parts are gone by then.
    bool stopWorker();

    // Under the state mutex: when the state equals expected it becomes value and the answer is
    // true; otherwise nothing changes.
    bool setStateWithMatch(int expected, int value);

    // How long a client waits, on the clock of the device waits, for its device to come back from
    // the restart that an update or a factory restore began.
    static constexpr int kRestartBoundSeconds = 180;
    // Worker side: the action goes on across a restart of the device, in state
    // (STATE_TOTAL_UPDATE or STATE_FACTORY_RESTORE) from now; should the device not come back
    // within kRestartBoundSeconds, the wait ends with reason (endOverdueRestart).
    void awaitRestart(int state, const QString &reason);
    // Ends a wait for the device's restart that outlasted its bound: the client is in service
    // again, with the error flag and the wait's reason. False when it waits for no restart, or
    // not that long yet, or its worker runs (the device came back). GUI thread.
    bool endOverdueRestart();

    // The value of key in the settings group named after the model (getName); the default when
    // the client has no name or the key is missing.
    QString getDeviceSetting(const QString &key, const QString &defaultValue);
    // The OS version and the AP version, each only when it is not empty.
    void getVersions(QStringList &list);

    // A string record of str in the language langcode rendered as a bit-font image (a one-line
    // name, or a description of free height), with its has-next bit; drawn on the calling
    // thread through the client's renderer, or directly when onMainThread is true.
    QByteArray toPsfBitfont(const QString &str, const QString &langcode, bool hasNext, bool isDesc, bool onMainThread);
    // The text and the image (as PNG bytes) of a string record; langcode receives its language.
    static QString bitfontToText(const QByteArray &record, QString &langcode);
    static QByteArray bitfontToPng(const QByteArray &record, QString &langcode);

    // Worker side: writes the image file folder/name.bin (internal flash) or
    // folder/nameExData.bin (external flash) to the flash region through the SCSI device
    // service, in blocks of blockSize bytes from block 0. Failures set the error flag.
    bool writeInternalFlash(const QString &folder, const QString &name, int region, int blockSize);
    bool writeExternalFlash(const QString &folder, const QString &name, int region, int blockSize);

    // Appends an "item" (name, drive, version) under parent for each "drive^version" entry of
    // the "|"-separated list; entries of another shape are skipped.
    static void buildItemListXml(QDomDocument &doc, QDomNode &parent, const QString &name, const QString &list);

    // The result of the last action: set when the action failed, crashed or could not start.
    bool error() const;
    void setError(bool error);
    // A number device classes leave to say why an action failed.
    int errorCode() const;
    void setErrorCode(int code);
    // Set with the error flag when the action's result cannot be known before the device is
    // plugged in again: a save whose device dropped off once it had sent every block, so that
    // the device may hold the new image whole, which the next plug then keeps.
    bool resultUnknown() const;
    void setResultUnknown(bool unknown);
    // Raises the error flag with why the action failed, in words the device's user reads. The
    // first reason stays until it is read: the code nearest the cause gives it first. A lowered
    // flag drops it.
    void setErrorReason(const QString &reason);
    // The reason of an action whose package would not unpack.
    static QString notUnpackedReason(const QString &package);
    // The reason of an action whose device went while it ran: unplugged, or another device took
    // its place, before what the text names ("the deletion ended").
    static QString unpluggedBefore(const QString &what);
    // What an action that changes items one at a time did before it stopped, in its user's
    // words, for the page to show beside the reason: no item that reached the device reads as
    // left out, nor one left out as reached. A deletion of total items (named by items, as
    // "rides") that removed deleted of them: "deleted 37 of 300 rides; 263 still on the device".
    static QString deletedNote(qsizetype deleted, qsizetype total, const QString &items);
    // An import of the files imported and refused, by name: "imported 3 of 10: a, b, c; not
    // imported: d, e, f, g, h, i, j". uncounted names what was left out besides, in a number no
    // one counted; the total is then unknown and goes unsaid: "imported 3: a, b, c; not imported:
    // d, the workouts the device cannot take".
    static QString importedNote(const QStringList &imported, const QStringList &refused,
                                const QString &uncounted = QString());
    // An update that copied copied of total parts of its firmware to the device without the order
    // that starts it: the device keeps the firmware it has, and the parts copied stay on it when
    // left, else they were taken back.
    static QString copiedNote(qsizetype copied, qsizetype total, bool left);
    // Worker side, for an update whose parts, or the order that starts it, did not all reach the
    // device: raises the error flag with why (the drive the action holds went, or a write
    // failed) and notes how many of its total parts it copied (copiedNote), unless it had none
    // to copy but the order.
    void noteUpdateNotStarted(const OrvoDrive &actionDrive, qsizetype copied, qsizetype total, bool left);
    // What an action that still succeeds did otherwise than asked, in its user's words (a name it
    // stored changed, say).
    void addActionNote(const QString &note);
    // The error flag, its reason and the notes as the last action left them.
    struct Outcome
    {
        bool failed = false;
        QString reason;
        QStringList notes;
    };
    // Reads the error flag, its reason and the notes, and clears them.
    Outcome takeOutcome();
    // Puts back what takeOutcome read, when what ran in between was no action of the user's.
    void restoreOutcome(const Outcome &outcome);
    // What the user must know of this device beyond an action's result (a recovery copy of its
    // content kept on the computer, say); empty when there is nothing to tell. Set while the
    // device opens, read by the page.
    QString notice() const;
    void setNotice(const QString &text);
    // The device's language, a three-letter code; empty unless the device class names one.
    QString deviceLanguage() const;
    // The running action, Action_None when idle.
    int currentAction() const;
    void setCurrentAction(int action);

    // Routines that publish progress from inside a loop get both addresses and hold the mutex
    // around each write; the client's own progress operations take the same mutex, so they must
    // not be called while it is held.
    QMutex *progressMutex();
    float *progressValue();

    // How long deleting the client waits for a running action; kDefaultStopTimeoutMs unless set.
    void setStopTimeout(int milliseconds);
    // Worker side: done of total steps of the running action are done. Called on another thread
    // (an action that answers at once, whose progress no one shows), it changes nothing.
    void stepProgress(qsizetype done, qsizetype total);

    // The crash guard's side of the client: execute runs the current action's worker operation.
    bool execute() override;
    void handleException() override;

signals:
    void updateTotalDone();
    void updateBootLoaderDone();
    void updateAPDone();
    void importMapDone();
    void deleteMapDone();
    void finalizeDone();
    void readDataDone();
    void getShareDataListDone(OrvoClientShareDataList list);
    void getShareDataDone(OrvoClientShareData data);
    void updateComponentDone();
    void batchDone(OrvoClientShareData data);

public slots:
    void thread_done();

protected:
    void run() override;

    // Hands the objects that actions work on to the target thread: to the worker just before an
    // action starts, back to the client's own thread when it ends, so that each is owned by the
    // one thread that may use it. Qt refuses a parent that lives on another thread, and a
    // record so refused is never freed. The base holds no such objects.
    virtual void moveWorkData(QThread *target);
    // Worker side, right after a profile read: the fields the device's profile stores, with the
    // values the device lists for them now. Those every family's profile shares, unless the
    // family stores more.
    virtual OrvoProfileFields readProfileFields();

    const OrvoClientShareDataList &shareDataListRequest() const;
    // For device classes that run _getShareDataList on the calling thread instead of as action 8.
    void setShareDataListRequest(const OrvoClientShareDataList &request);
    const OrvoClientShareData &shareDataRequest() const;
    const OrvoComponentRequest &componentRequest() const;
    // Device classes name their language in their constructor, before any action runs.
    void setDeviceLanguage(const QString &code);
    // Copies each of the export's files staged on this computer into the folder its user chose,
    // as a new file there (OrvoNewFile): a file of the folder is never replaced. The paths in the
    // folder, those written and those found there the same; a file that could not go raises the
    // error flag with the reason.
    QStringList copyExportedFiles(const QStringList &staged, const QString &folder);
    // The eject of the device classes whose device is a drive: the system lets the drive go,
    // through the drive the calling thread's action holds (OrvoDrive), so that only that drive
    // goes. False, with the reason in the user's words, when the device has no drive mounted,
    // another device took its place, or the system keeps it.
    bool ejectDrive();

private:
    bool claimAction(Action action);
    // The log line of what the action the stop waited for came to: its reason and notes.
    void logStoppedOutcome(int action);
    // The asynchronous starters warn when the client is busy, so that a lost request shows; the
    // line names the starter.
    bool claimAsyncAction(Action action, const char *busyMessage,
                          std::source_location starter = std::source_location::current());
    void startWorker();
    void runClaimedAction();
    bool writeProfileFromFile(const QString &file);
    bool exportEveryRide(const QString &folder);
    void emitDone(int action);
    bool writeFlashImage(const QString &path, const QString &name, int region, int blockSize, const char *failure,
                         std::source_location caller = std::source_location::current());
    void appendDeviceOverview(QDomDocument &doc, QDomElement &root);

    // Guards the reason and the notes, and their change together with the error flag.
    mutable QMutex m_outcomeMutex;
    std::atomic_bool m_error{false};
    QString m_errorReason;
    QStringList m_actionNotes;
    std::atomic_int m_errorCode{0};
    std::atomic_bool m_resultUnknown{false};
    std::atomic_bool m_capabilityFailureLogged{false};
    QString m_deviceLanguage;
    mutable QMutex m_profileFieldsMutex;
    OrvoProfileFields m_profileFields;
    mutable QMutex m_noticeMutex;
    QString m_notice;
    QString m_fileArgument;
    QString m_changedLangArgument;
    int m_intArgument = 0;
    int m_mapArgument = 0;
    int m_state = STATE_IN_SERVICE;
    // Under the state mutex: when the device's awaited restart began, and why its wait ends
    // should the device not come back.
    QDateTime m_restartSince;
    QString m_restartReason;
    std::atomic_int m_currentAction{Action_None};
    QMutex m_progressMutex;
    float m_progress = -1.0f;
    QMutex m_stateMutex;
    OrvoClientShareDataList m_shareDataListRequest;
    OrvoClientShareData m_shareDataRequest;
    OrvoComponentRequest m_componentRequest;
    QList<OrvoDataId> m_dataIds;
    QVariantList m_resultList;
    QVariantList m_arguments;
    WorkerCall m_call;
    QString m_restoreArgument;
    QString m_mapDataArgument;
    int m_stopTimeoutMs = kDefaultStopTimeoutMs;
    std::atomic_bool m_stopRequested{false};
    OrvoPSFBitFontCreatorSupport m_bitFontCreator;
};
