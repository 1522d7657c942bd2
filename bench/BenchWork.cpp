/*
 * Holds the measured work that the child process runs, one function per mode. Each builds or opens
 * its input first, times only the work between a QElapsedTimer start and its read, then checks the
 * outcome and answers -1 when the outcome falls short. The Kavel40 writes run on emulated devices
 * with virtual waits installed. The Kavel50 and GAL paths go through a filesystem device service
 * over a drive folder, with the program's user folder set beside it. The GPX paths pair the
 * program's reader and writer with bare Qt streams over the same data.
 */
#include "BenchWork.h"

#include "BenchGpxPoints.h"
#include "BenchKavel40Profile.h"
#include "BenchKavel50Rides.h"
#include "Kavel40Emulator.h"
#include "Kavel50Drive.h"
#include "PsfImage14Builder.h"
#include "PsfImage15Builder.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoFlashRecoveryCopy.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/fs/OrvoKavel50CR.h"
#include "devices/gal/OrvoGalDevice.h"
#include "devices/psf15/OrvoPSFFlashImage.h"
#include "env/OrvoEnv.h"
#include "psf14/OrvoPSF.h"
#include "psf14/OrvoPSFExportDevice.h"
#include "psf15/OrvoPSFRoute_1_5.h"
#include "psf15/OrvoPSFTrackSeg_1_5.h"
#include "search/ZKTrackDP.h"
#include "util/ZKGpx2.h"
#include "util/ZKGpxReader.h"
#include "util/ZKGpxWriter.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <unistd.h>

namespace BenchWork {

namespace {

// This is the device description the PSF 1.4 export passes into its files, with the same fixed
// values in every run.
OrvoPSFExportDevice exportDevice()
{
    OrvoPSFExportDevice device;
    device.modelName = QStringLiteral("Kavel35");
    device.firmwareVersion = QStringLiteral("3.1.4");
    device.classFlag2 = 2;
    return device;
}

// These are the route's points going in, and the point records that importRoute15 expects the
// stored segment to hold.
constexpr int kImportedPoints = 32767;
constexpr size_t kStoredPointRecords = 65532;

ZKGpx2 climbingRoute()
{
    ZKGpx2 document;
    document.metadata.emplace();
    document.metadata->name = QStringLiteral("Climb");
    document.route.emplace();
    document.trackList.emplace();
    ZKGpxTrack track;
    track.points.reserve(kImportedPoints);
    // Latitude steps by 1e-5 through 1000 values, longitude steps once every 1000 points, and
    // elevation alternates 500 and 520. For example, point 1234 is 48.002340, 11.000010 at 500 m.
    for (int i = 0; i < kImportedPoints; ++i) {
        ZKGpxTrackPoint point;
        point.lat = QString::number(48.0 + (i % 1000) * 1e-5, 'f', 6);
        point.lon = QString::number(11.0 + (i / 1000) * 1e-5, 'f', 6);
        point.ele = QString::number(i % 2 ? 520 : 500);
        track.points.append(point);
    }
    document.trackList->append(track);
    return document;
}

// The profile write of writeProfile15 on a device of the bench image: answers the nanoseconds
// of the write and leaves the device's commands in its log; -1 when the device does not hold
// the changed weight.
qint64 profileWrite15(const std::shared_ptr<OrvoEmulatedFlashDevice> &device)
{
    OrvoVirtualDeviceWaits waits;
    // The waits are installed before the clients are made and removed before returning, since
    // waits lives on this frame.
    OrvoDeviceWaits::install(&waits);
    auto client = Kavel40::makeClient(device);
    qint64 ns = -1;
    if (client->initial()) {
        // The log is cleared after the initial read, so it holds only the write's commands, which
        // replayProfile15 replays.
        device->clearCommandLog();
        QElapsedTimer timer;
        timer.start();
        if (client->saveProfile(BenchKavel40Profile::changedValues()) && client->_finalize())
            ns = timer.nsecsElapsed();
    }
    // A second client reads the profile back from the device's flash to confirm the write.
    auto fresh = Kavel40::makeClient(device);
    QMap<QString, QString> values;
    const bool held =
        fresh->initial() && fresh->flashImage()->readProfile(values) &&
        values.value(BenchKavel40Profile::changedValues().firstKey()) == BenchKavel40Profile::changedValues().first();
    OrvoDeviceWaits::install(nullptr);
    // A timed write whose weight did not stick still answers -1.
    return held ? ns : -1;
}

// A Kavel50 drive of the rides for a deletion: short rides, since the deletion's cost is per
// ride and per file, not per point. The files reach the disk before the clock starts, so their
// flush is not counted.
bool writeDeletionDrive(const QString &driveRoot, int rides)
{
    constexpr int kPoints = 10;
    // Clearing first means each call writes a full drive, whichever side ran on it before.
    QDir(driveRoot).removeRecursively();
    if (!BenchKavel50Rides::writeDrive(driveRoot, rides, kPoints))
        return false;
    ::sync();
    return true;
}

} // namespace

qint64 writeProfile15(const QString &work)
{
    const QString folder = BenchKavel40Profile::prepareUserFolder(work);
    if (folder.isEmpty())
        return -1;
    // The device is made from the bench image, and the user folder is removed afterwards whatever
    // the outcome.
    const qint64 ns = profileWrite15(Kavel40::makeDevice(BenchKavel40Profile::image()));
    QDir(folder).removeRecursively();
    return ns;
}

qint64 replayProfile15(const QString &work)
{
    const QString folder = BenchKavel40Profile::prepareUserFolder(work);
    const QByteArray image = BenchKavel40Profile::image();
    auto recorded = Kavel40::makeDevice(image);
    // The first write, on recorded, both checks the path and fills the command log that is
    // replayed.
    if (folder.isEmpty() || profileWrite15(recorded) < 0)
        return -1;
    const QVector<OrvoEmulatedFlashDevice::LoggedCommand> log = recorded->commandLog();
    const OrvoFlashRecoveryCopy copy(QStringLiteral("kavel40"), QString::fromLatin1(recorded->identity().deviceId));
    // The copy the save keeps holds the identity, the original image and the flash as the write
    // left it.
    const OrvoFlashRecoveryCopy::Copy kept{QString::fromLatin1(recorded->identity().deviceId),
                                           QString::fromLatin1(recorded->identity().version),
                                           image,
                                           recorded->memory(Kavel40::kFlash),
                                           {}};
    // A second device made from the same image receives the commands.
    auto device = Kavel40::makeDevice(image);
    QByteArray dataIn;
    bool answered = true;
    QElapsedTimer timer;
    timer.start();
    for (const OrvoEmulatedFlashDevice::LoggedCommand &command : log) {
        // The read buffer is only sized for the command, and its bytes are discarded.
        dataIn.resize(command.dataInLength);
        ScsiTransport::Request request;
        request.cdb = std::span(reinterpret_cast<const quint8 *>(command.cdb.constData()), size_t(command.cdb.size()));
        request.direction = command.direction;
        request.dataIn = std::span(reinterpret_cast<quint8 *>(dataIn.data()), size_t(dataIn.size()));
        request.dataOut =
            std::span(reinterpret_cast<const quint8 *>(command.dataOut.constData()), size_t(command.dataOut.size()));
        // The status is compared first, so execute still runs for every command after one
        // mismatches.
        answered = device->execute(request).status == command.status && answered;
    }
    // The recovery copy's save is inside the timer, but its removal is not.
    const bool saved = copy.save(kept);
    const qint64 ns = timer.nsecsElapsed();
    copy.remove();
    QDir(folder).removeRecursively();
    // The figure counts only if every status matched, the save succeeded and the replayed flash
    // equals the recorded flash.
    return answered && saved && device->memory(Kavel40::kFlash) == recorded->memory(Kavel40::kFlash) ? ns : -1;
}

qint64 importRoute15()
{
    // An empty PSF 1.5 image, so the import adds the only route.
    auto device = Kavel40::makeDevice(PsfImage15Builder().build().bytes);
    auto client = Kavel40::makeClient(device);
    ZKGpx2 document = climbingRoute();
    if (!client->initial())
        return -1;
    QElapsedTimer timer;
    timer.start();
    // Only addRoute is timed; reading the routes back afterwards is not.
    if (!client->addRoute(document))
        return -1;
    const qint64 ns = timer.nsecsElapsed();
    std::vector<OrvoPSFRoute_1_5 *> routes;
    if (!client->flashImage()->routes(false, routes) || routes.size() != 1)
        return -1;
    const auto *segments = client->flashImage()->trackSegmentsOfRoute(*routes.front());
    // The import must yield one route of one segment holding exactly kStoredPointRecords points.
    const bool whole = segments && segments->size() == 1 && segments->front()->points().size() == kStoredPointRecords;
    return whole ? ns : -1;
}

qint64 exportRides(const QString &imagePath, const QString &folder, qint64 &parseNs)
{
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray image = file.readAll();
    // A zeroed buffer of one header record, passed to the parse.
    QByteArray record(PsfImage14Builder::kHeaderRecordSize, '\0');
    const auto layout = PsfImage14Builder::layout(PsfImage14Builder::Model::Kavel35);
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<OrvoPSF> psf = OrvoPSF::parse(image, &record, layout, QString::fromLatin1(OrvoPSF::kVersion));
    // This is read at the end of the parse. The total read later includes the parse, so parseNs
    // over the total is the parse's share.
    parseNs = timer.nsecsElapsed();
    if (!psf)
        return -1;
    // An export that wrote no files fails.
    const QStringList files = psf->trackToXML(folder, exportDevice());
    const qint64 total = timer.nsecsElapsed();
    return files.isEmpty() ? -1 : total;
}

qint64 exportKavel50Rides(const QString &driveRoot, const QString &folder)
{
    // The user folder is the drive's path plus -user, so it sits next to the drive.
    OrvoEnv::instance()->setUserFolder(driveRoot + QStringLiteral("-user"));
    const OrvoDeviceInfo row{QStringLiteral("0901"), QStringLiteral("Kavel50"), QStringLiteral("Tarvex"), {}};
    OrvoKavel50CR client;
    client.setDeviceService(
        std::make_unique<OrvoFSDeviceService>(driveRoot, row, driveRoot + QStringLiteral("/device.ini")));
    // The client's initial() stays outside the timer.
    if (!client.initial())
        return -1;
    QElapsedTimer timer;
    timer.start();
    const QStringList files = client._exportTrack(folder);
    const qint64 total = timer.nsecsElapsed();
    return files.isEmpty() ? -1 : total;
}

qint64 deleteKavel50Rides(const QString &driveRoot, int rides)
{
    if (!writeDeletionDrive(driveRoot, rides))
        return -1;
    OrvoEnv::instance()->setUserFolder(driveRoot + QStringLiteral("-user"));
    const OrvoDeviceInfo row{QStringLiteral("0901"), QStringLiteral("Kavel50"), QStringLiteral("Tarvex"), {}};
    OrvoKavel50CR client;
    client.setDeviceService(
        std::make_unique<OrvoFSDeviceService>(driveRoot, row, driveRoot + QStringLiteral("/device.ini")));
    if (!client.initial())
        return -1;
    QElapsedTimer timer;
    timer.start();
    // Deletes from one listing. Afterwards getTracks must list no ride.
    const bool deleted = client.deleteListedRides();
    const qint64 total = timer.nsecsElapsed();
    QVector<OrvoClientData> left;
    client.getTracks(left);
    return deleted && left.isEmpty() ? total : -1;
}

qint64 removeKavel50RideFiles(const QString &driveRoot, int rides)
{
    if (!writeDeletionDrive(driveRoot, rides))
        return -1;
    const QDir folder(Kavel50Drive(driveRoot).traceLogDir());
    // Files are listed before the timer, so only their removal is timed.
    const QStringList files = folder.entryList(QDir::Files);
    QElapsedTimer timer;
    timer.start();
    for (const QString &name : files)
        QFile::remove(folder.filePath(name));
    const qint64 total = timer.nsecsElapsed();
    // Empty here means no file and no subfolder is left.
    return folder.isEmpty() ? total : -1;
}

qint64 listGalActivities(const QString &root, int expected)
{
    const OrvoDeviceInfo row{QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("Tarvex"), {}};
    OrvoGalDevice device;
    device.setDeviceService(std::make_unique<OrvoFSDeviceService>(root, row, root + QStringLiteral("/device.ini")));
    QString drive;
    // Finding the drive is not timed, but setting the library home is.
    if (!device.getDrive(drive))
        return -1;
    QElapsedTimer timer;
    timer.start();
    device.setLibraryHome(drive);
    const std::optional<QStringList> names = device.listActivityFiles();
    const qint64 total = timer.nsecsElapsed();
    // Fails when there is no listing or when the count differs from expected.
    return names && names->size() == expected ? total : -1;
}

qint64 readGpx(const QString &path)
{
    QElapsedTimer timer;
    // The timer starts before the document exists, so its set-up and the file's opening are both
    // timed.
    timer.start();
    ZKGpx2 document;
    ZKGpxReader reader(document);
    // A file with no track fails.
    if (!reader.readFile(path) || !document.trackList || document.trackList->tracks.isEmpty())
        return -1;
    return timer.nsecsElapsed();
}

qint64 scanGpx(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    QXmlStreamReader reader(&file);
    qint64 elements = 0;
    // Start elements are counted only to give the scan a result to check.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            ++elements;
    }
    return reader.hasError() || elements == 0 ? -1 : timer.nsecsElapsed();
}

qint64 writeGpx(const QString &path)
{
    ZKGpx2 document;
    document.trackList.emplace();
    document.trackList->append(ZKGpxTrack());
    // The points are built before the timer, so only the writer is timed.
    document.trackList->current()->points = BenchGpxPoints::points();
    QElapsedTimer timer;
    timer.start();
    ZKGpxWriter writer(QStringLiteral("2.0"), document);
    return writer.write(path) ? timer.nsecsElapsed() : -1;
}

qint64 streamGpx(const QString &path)
{
    const QList<ZKGpxTrackPoint> points = BenchGpxPoints::points();
    QElapsedTimer timer;
    timer.start();
    // QSaveFile writes to a temporary file and commit renames it into place, and both steps are
    // timed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return -1;
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("gpx"));
    writer.writeStartElement(QStringLiteral("trk"));
    writer.writeStartElement(QStringLiteral("trkseg"));
    // Each point becomes one trkpt under gpx, trk and trkseg, with lat and lon attributes and ele
    // and time children.
    for (const ZKGpxTrackPoint &point : points) {
        writer.writeStartElement(QStringLiteral("trkpt"));
        writer.writeAttribute(QStringLiteral("lat"), point.lat);
        writer.writeAttribute(QStringLiteral("lon"), point.lon);
        writer.writeTextElement(QStringLiteral("ele"), point.ele);
        writer.writeTextElement(QStringLiteral("time"), point.time);
        writer.writeEndElement();
    }
    // Closes every open element before the document ends.
    writer.writeEndDocument();
    if (writer.hasError() || !file.flush() || !file.commit())
        return -1;
    return timer.nsecsElapsed();
}

qint64 convertRide(const QString &gpsLog, const QString &trainLog, const QString &gpxPath)
{
    QElapsedTimer timer;
    timer.start();
    ZKTrackDP provider;
    QDate startDate;
    // readGpsLog fills startDate, which readTrainLog needs, so the order of the two reads is
    // fixed.
    if (!provider.readGpsLog(gpsLog, false, startDate) || !provider.readTrainLog(trainLog, startDate))
        return -1;
    // Reading, merging and writing are all timed.
    return ZKGpxWriter(QStringLiteral("2.2.0.3"), provider).write(gpxPath) ? timer.nsecsElapsed() : -1;
}

} // namespace BenchWork
