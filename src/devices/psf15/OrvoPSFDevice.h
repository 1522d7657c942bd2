#pragma once

#include "device/OrvoClient.h"
#include "device/OrvoDeviceImpl.h"
#include "devices/psf15/OrvoPSFFlashCache.h"
#include "env/OrvoExceptionTask.h"
#include "training/ZKTrncrsWorkout.h"
#include "util/ZKGpxItemList.h"
#include "util/ZKGpxLap.h"
#include "util/ZKGpxLogSegment.h"
#include "util/ZKGpxMetadata.h"
#include "util/ZKGpxTrackList.h"
#include "util/ZKGpxWorkoutLog.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <optional>
#include <source_location>

class OrvoPSFFlashImage;
class OrvoPSFInterval_1_5;
class OrvoPSFLap_1_5;
class OrvoPSFRoute_1_5;
class OrvoPSFSegmentPlan;
class OrvoPSFUserInfoLog_1_5;
class OrvoPSFWorkout_1_5;
class ZKGpx2;
class ZKTrncrs;
struct ZKGpxRoute;
struct ZKGpxRoutePoint;
struct ZKGpxTrack;
struct ZKTrncrsInterval;

// The Kavel40: its data lives in a 2 MiB external flash reached by vendor commands
// (OrvoPSFFlashIO), of which the client keeps a copy (OrvoPSFFlashCache) that the flash-image
// model patches and a save writes back. The client lists, exports and imports the records of
// the copy, and writes the language area (READ area 13 / WRITE area 12, 0xF8800 bytes in blocks
// of 2048) itself.
class OrvoPSFDevice : public OrvoDeviceImpl<OrvoClient>
{
    Q_OBJECT

public:
    static constexpr quint8 kLanguageReadArea = 13;
    static constexpr quint8 kLanguageWriteArea = 12;
    static constexpr int kLanguageBlockSize = 2048;
    static constexpr qsizetype kLanguageAreaSize = 0xF8800;
    static constexpr int kLanguageWriteAttempts = 51;
    // A dump file past this size is started afresh by the next finalize.
    static constexpr qint64 kDumpLimit = 0x1000000;
    // Route selectors of getPSFRoute.
    static constexpr int kPlannedRoutes = 0;
    static constexpr int kRecordedTracks = 1;
    // Free file names tried per export before giving up.
    static constexpr int kGpxNameAttempts = 100;
    static constexpr int kWrkNameAttempts = 1000;

    // Lists the recorded tracks on a thread of its own, which the worker waits for.
    class GetTrackTask : public QThread, public OrvoExceptionTask
    {
    public:
        GetTrackTask(OrvoPSFDevice &device, QVector<OrvoClientData> &items);
        bool execute() override;
        void handleException() override;

    protected:
        void run() override;

    private:
        OrvoPSFDevice &m_device;
        QVector<OrvoClientData> &m_items;
    };

    OrvoPSFDevice();
    ~OrvoPSFDevice() override;

    // The client.
    bool initial() override;
    bool getUUID(QString &uuid) override;
    bool getInternalStorage(qint64 &total, qint64 &free) override;
    bool getTotal(QString &version) override;
    bool getLaunchsec(QString &version) override;
    bool getAP(QString &version) override;
    bool isValid() override;
    bool getName(QString &model) override;
    bool classFlag() override;
    // Exports the tracks (all of them when all is set, else those not uploaded yet), a dump
    // of the flash and the log into a zip: path, or the temporary folder's upload file when
    // path is empty (then set to it). ".gpx" files are named ".krm" in a zip the caller named.
    bool prepareUploadData(QString &path, bool all) override;
    void getRoutes(QVector<OrvoClientData> &items) override;
    void getTracks(QVector<OrvoClientData> &items) override;
    void getWorkouts(QVector<OrvoClientData> &items) override;
    bool deleteRoutes(const QVector<int> &ids) override;
    bool deleteTracks(const QVector<int> &ids) override;
    bool deleteWorkouts(const QVector<int> &ids) override;
    bool deleteAll() override;
    bool saveProfile(const QMap<QString, QString> &values) override;
    bool prepareUploadProfile(const QString &file) override;
    void formatDevice() override;
    bool unpackLanguagePackage(const QString &package, QStringList &list) override;
    bool getLanguageOnDevice(QStringList &languages) override;
    // One language; the list form below takes several.
    bool setDefLanguage(const QString &language, int n) override;
    bool setDefLanguage(const QStringList &codes, int flag);
    // Builds the language image for the codes from the package this client's last firmware
    // update unpacked and wrote to the device, and saves it to a file the user names when the
    // setting "savelangeageimage" is on; else to the temporary folder's "lanfile.txt" and to
    // the device, answering true once the device holds it. Without such a package (none, a
    // failed update's or one of another client) nothing is built: false, with the reason.
    bool writeLanguageFile(const QStringList &codes, int flag);
    QStringList _exportTrack(const QString &folder) override;
    // Imports the routes (".gpx", ".krm") and workouts (".wrk") of a share package into the
    // image; workout names in languages the device lacks are dropped when the language filter
    // is on. False for a package that holds none.
    bool setShareData(const QString &zipFile) override;
    // The same, keeping the workouts' names in every language, and writing the image to the
    // device before it answers.
    bool newSetShareData(const QString &zipFile);
    void saveExtFlashToFile(const QString &path) override;
    // The firmware (Total) only.
    QStringList updateComponents() override;
    bool _updateTotal(const QString &file, const QString &changedLang) override;
    bool _finalize() override;
    bool _readData() override;
    bool _restoreFactory(const QString &folder) override;

    // Writes the image back (OrvoPSFFlashCache::save). False when the device does not hold the
    // whole new image: the former image is written back when the device is still there (else at
    // its next plug), and the program's copy is read from the device again, so that changes that
    // did not reach it are gone.
    bool save();
    OrvoPSFFlashCache &flash();
    // The model of the image; null until initial() succeeded.
    OrvoPSFFlashImage *flashImage() const;
    // Where finalize keeps the flash dumps.
    static QString dumpPath();
    int userAge() const;
    QString userSex() const;

    // Listing: the routes of a selector as list items, from id 0.
    void getPSFRoute(int selector, QVector<OrvoClientData> &items);
    // One lap as GPX texts; cadenceSelector 1 scales the cadences by 60 / 64.
    static ZKGpxLap makeTrackDescription(const OrvoPSFLap_1_5 &lap, int cadenceSelector);
    // The route's laps, numbered from 1.
    static QList<ZKGpxLap> lapsToGpx(const OrvoPSFRoute_1_5 &track);
    // One track per segment; each segment's start and the last point go to routeOut. Empty
    // when the segments cannot be read.
    std::optional<ZKGpxTrackList> toGpxTrack(OrvoPSFRoute_1_5 &route, ZKGpxRoute &routeOut);
    // One log segment per sensor log; empty when the logs cannot be read.
    std::optional<ZKGpxItemList<ZKGpxLogSegment>> toGpxSsrLog(OrvoPSFRoute_1_5 &route);
    // Appends a segment of the track's points to the route; first and second are the route
    // points at its ends (null when missing). False when the track has fewer than two points,
    // a position is no number or the segment does not fit; a route then keeps no part of it.
    bool buildTrackSegment(OrvoPSFRoute_1_5 &route, const ZKGpxTrack &track, const ZKGpxRoutePoint *first,
                           const ZKGpxRoutePoint *second);
    bool hasWorkoutId(int id);
    // "\ENG name\DEU name" by language code; a text without a leading backslash is "UNK".
    static void parseMultiLangNames(const QString &text, QMap<QString, QString> &names);

    // Conversions.
    // One planned route from a document of the second dialect; false, image unchanged, when
    // it lacks a route or a track list or does not fit.
    bool addRoute(ZKGpx2 &document);
    // False when the file's route could not be stored; a file that is not of the second
    // dialect, or not for sharing, is skipped, and *skipped (when given) says so.
    bool importGpxFile(const QString &path, bool *skipped = nullptr);
    bool addWorkouts(const ZKTrncrs &course);
    bool addWorkoutsAllLanguages(const ZKTrncrs &course);
    // A file that holds no workout adds nothing, and *skipped (when given) says so.
    bool importWorkoutFile(const QString &path, bool *skipped = nullptr);
    bool importWorkoutFileAllLanguages(const QString &path, bool *skipped = nullptr);
    // Appends an interval to the workout; false, nothing appended, without target or duration
    // or without room.
    bool addInterval(const ZKTrncrsInterval &interval, OrvoPSFWorkout_1_5 &workout);
    ZKGpxMetadata toGpxMetadata(OrvoPSFRoute_1_5 &route);
    std::optional<ZKGpxWorkoutLog> toGpxWorkoutLog(OrvoPSFRoute_1_5 &route);
    std::optional<ZKTrncrsWorkout> toTrncrsWorkout(OrvoPSFRoute_1_5 &route);

    // Files: each writes into folder and answers the names written, relative to it.
    // Gives the course its metadata and writes it; empty when nothing was written.
    QString workoutToXml(ZKTrncrs &course, const QString &folder);
    QStringList trackToXml(bool onlyNew, const QString &folder);

protected:
    // The shared fields and the device language, one of the languages of its language image.
    OrvoProfileFields readProfileFields() override;

private:
    // The whole flash for a dump; false, with a log line, when it can not be read.
    bool readFlashForDump(QByteArray &flash);
    // Writes the dumps, each of the flash's size, after the whole dumps the file holds.
    static void appendDumps(const QString &path, const QList<QByteArray> &dumps);
    // Lets go of the image, its model and the language listing and opens the device again, so
    // that the next read comes from the device. A failure is logged under the caller's name.
    void reopen(std::source_location caller = std::source_location::current());
    // The language area, the erase and the image of a factory restore, in that order.
    bool restoreFactoryImages(const QString &folder);
    // Whether ids name every route of the kind; false, with the reason, when not or when the
    // flash could not be read.
    bool coversAll(const QVector<int> &ids, bool recorded);
    // Removes every route of the kind from the image when ids name them all; false, with the
    // reason, when nothing was removed.
    bool removeAllRoutes(const QVector<int> &ids, bool recorded);
    // From the language package unpacked in folder.
    bool buildLanguageImage(const QStringList &codes, const QString &folder, QByteArray &image, QString &basePath);
    // Writes the built image, filled up to the language area, to the device (or to the file the
    // setting names); false for an image larger than the area.
    bool placeLanguageImage(QByteArray image, const QString &basePath);
    // Keeps a copy of the language package that the update of package just unpacked and wrote
    // to the device: the one package the language choice builds from.
    void keepCheckedLanguages(const QString &package);
    bool saveLanguageImage(const QByteArray &image);
    bool writeLanguageImage(const QByteArray &image, const QString &basePath);
    bool bitFontNames();
    // The text as the device stores it: names are Latin-1 unless drawn as bit-fonts. A text
    // with other letters comes back changed, with a warning naming both.
    QString deviceText(const QString &text);
    // Saves the changed image for an action that answers at once; false, with the error flag
    // and a log line under the caller's name, when the device does not hold it.
    bool writeImage(std::source_location caller = std::source_location::current());
    bool writeSegment(OrvoPSFRoute_1_5 &route, const OrvoPSFSegmentPlan &plan, const ZKGpxTrack &track,
                      const ZKGpxRoutePoint *first, const ZKGpxRoutePoint *second);
    static void fillRoute(OrvoPSFRoute_1_5 &route, const ZKGpxMetadata &metadata);
    bool addCourse(const ZKTrncrs &course, bool filtered);
    bool importCourseFile(const QString &path, bool filtered, bool *skipped);
    // languages: the codes names are kept in; null keeps every language.
    bool addCourseWorkout(const ZKTrncrsWorkout &workout, const QStringList *languages);
    static void collectNames(const QMap<QString, QString> &names, const QMap<QString, QString> &shortNames,
                             const QStringList *languages, QStringList &texts, QStringList &codes);
    static void fillWorkout(OrvoPSFWorkout_1_5 &stored, const ZKTrncrsWorkout &workout);
    static qint64 gotoIndex(const OrvoPSFWorkout_1_5 &workout, const QString &gotoText);
    void fillUser(ZKGpxMetadataExt &user, const OrvoPSFUserInfoLog_1_5 &log) const;
    // Its lines name the caller: the share import of all languages or of the device's.
    bool importShareData(const QString &zipFile, bool allLanguages,
                         std::source_location caller = std::source_location::current());
    void writeTrackFiles(OrvoPSFRoute_1_5 &route, const QString &folder, QStringList &files);
    QString freeName(const QString &folder, const QString &base, const QString &extension, int attempts,
                     std::source_location caller = std::source_location::current());

    QString m_storeName;
    OrvoPSFFlashCache m_flash;
    QByteArray m_languageImage;
    // The language package the last firmware update of this client unpacked, checked against
    // the model and wrote to the device, and the folder of the copy kept of it; none while no
    // such update ended well since the last began.
    QString m_checkedPackage;
    std::unique_ptr<QTemporaryDir> m_checkedLanguages;
    std::unique_ptr<OrvoPSFFlashImage> m_model;
    int m_userAge = 30;
    QString m_userSex = QStringLiteral("1");
};
