// orvo-bench: times the PSF 1.4 and Kavel50 ride exports and the GPX reader and writer against
// gpsbabel on the same data, and against bare QXmlStreamReader/QXmlStreamWriter passes as the
// floor, the import of the longest route a PSF 1.5 segment holds into an emulated Kavel40, and
// the deletion of every ride of Kavel50 drives against the removal of their ride files alone, at four
// sizes, and the activity listing of GAL devices at three, through the device's own path, a Kavel40 profile write
// against its flash commands replayed alone with its recovery copy, and the daemon's page of a Kavel50 of a thousand
// rides against a static file of its size from the daemon, and that file against the page's HTTP server run alone,
// asked by one client and by fifty at once. Not a test: it prints figures and fails only when it cannot run.
#include "BenchFullImage14.h"
#include "BenchGalActivities.h"
#include "BenchKavel50Rides.h"
#include "BenchPage.h"
#include "BenchProcess.h"
#include "BenchRideLogs.h"
#include "BenchWork.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

namespace {

// Runs per path unless --runs gives another number. Each run is one process per side.
constexpr int kDefaultRuns = 5;
// Two drive sizes, so that the time a ride takes shows whether the export stays linear.
constexpr std::array<int, 2> kKavel50RideCounts = {100, 1000};
// Four drive sizes, so that the time a ride takes shows whether deleting every ride stays linear;
// the growth from the last but one to the last is printed beside that of its files' removal alone.
constexpr std::array<int, 4> kKavel50DeleteCounts = {250, 1000, 4000, 16000};
// Three device sizes, so that the time an activity takes shows whether the listing stays linear.
constexpr std::array<int, 3> kGalActivityCounts = {250, 2000, 8000};

// One stream over stdout serves the whole process. The child's single line and the bench's report
// both go through it.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Handles the child side of the protocol. The arguments are a mode, a path and the mode's extras.
// On success the child prints one line: the work's nanoseconds and the parse's (0 for every mode
// but export), which Series::add then reads. A mode given the wrong count of arguments falls
// through with ns at -1, just like an unknown mode.
int runChild(const QStringList &arguments)
{
    // Fewer arguments than a mode and a path answer 2, which tells them apart from 1 for a failed
    // or unknown mode.
    if (arguments.size() < 2)
        return 2;
    const QString &mode = arguments.at(0);
    const QString &path = arguments.at(1);
    qint64 ns = -1;
    qint64 parseNs = 0;
    // For example, "child delete50 <drive> 250" calls deleteKavel50Rides with 250 rides. import15
    // takes a path only to pass the size check and does not use it.
    if (mode == QLatin1String("export") && arguments.size() == 3)
        ns = BenchWork::exportRides(path, arguments.at(2), parseNs);
    else if (mode == QLatin1String("export50") && arguments.size() == 3)
        ns = BenchWork::exportKavel50Rides(path, arguments.at(2));
    else if (mode == QLatin1String("read"))
        ns = BenchWork::readGpx(path);
    else if (mode == QLatin1String("scan"))
        ns = BenchWork::scanGpx(path);
    else if (mode == QLatin1String("write"))
        ns = BenchWork::writeGpx(path);
    else if (mode == QLatin1String("stream"))
        ns = BenchWork::streamGpx(path);
    else if (mode == QLatin1String("convert") && arguments.size() == 4)
        ns = BenchWork::convertRide(path, arguments.at(2), arguments.at(3));
    else if (mode == QLatin1String("import15"))
        ns = BenchWork::importRoute15();
    else if (mode == QLatin1String("profile15"))
        ns = BenchWork::writeProfile15(path);
    else if (mode == QLatin1String("replay15"))
        ns = BenchWork::replayProfile15(path);
    else if (mode == QLatin1String("delete50") && arguments.size() == 3)
        ns = BenchWork::deleteKavel50Rides(path, arguments.at(2).toInt());
    else if (mode == QLatin1String("unlink50") && arguments.size() == 3)
        ns = BenchWork::removeKavel50RideFiles(path, arguments.at(2).toInt());
    else if (mode == QLatin1String("galList") && arguments.size() == 3)
        ns = BenchWork::listGalActivities(path, arguments.at(2).toInt());
    else if (mode == QLatin1String("page") && arguments.size() == 5)
        ns = BenchPage::askAtOnce(path.toUShort(), arguments.at(2).toLatin1(), arguments.at(3).toLatin1(),
                                  arguments.at(4).toInt());
    // Any failure, including a mode the chain did not match, exits with 1 and prints nothing.
    if (ns < 0)
        return 1;
    // Qt::endl flushes, so the line is out before the process exits.
    out() << ns << ' ' << parseNs << Qt::endl;
    return 0;
}

// Takes its list by value, so sorting leaves the caller's series in run order, which ratios relies
// on.
double median(QList<double> values)
{
    // An empty series gives 0, so a side that never ran prints 0.
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    // An odd count takes the middle value, so {3, 1, 2} gives 2. An even count averages the two
    // middle values, so {4, 1, 3, 2} gives 2.5.
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// The figures of one side of a path over all runs.
struct Series
{
    // Each list holds one entry per run in run order, so entry i of two series comes from the same
    // round.
    QList<double> workMs;
    QList<double> parseMs;
    QList<double> wallMs;
    // This is the largest peak over all runs, not a median.
    double peakMiB = 0;

    // A failed run is not recorded, and through runRound it stops the bench.
    bool add(const BenchProcess &run)
    {
        if (!run.ok)
            return false;
        // The child line "2500000 400000" becomes 2.5 ms of work and 0.4 ms of parse, and missing
        // numbers read as 0. For the peer, only wallMs and peakMiB are printed.
        const QStringList numbers = run.output.split(QLatin1Char(' '));
        workMs.append(numbers.value(0).toDouble() / 1e6);
        parseMs.append(numbers.value(1).toDouble() / 1e6);
        wallMs.append(run.wallMs);
        peakMiB = std::max(peakMiB, run.peakMiB);
        return true;
    }
};

// One path: ours, the floor (a bare Qt pass, when there is one) and the peer (when gpsbabel is
// there), each run once per round, in alternating order.
struct Path
{
    QString name;
    // An empty function means the side is absent. runRound skips it, and printTable leaves its
    // columns blank or dashed.
    std::function<BenchProcess()> ours;
    std::function<BenchProcess()> floor;
    std::function<BenchProcess()> peer;
    Series oursSeries;
    Series floorSeries;
    Series peerSeries;

    // Even rounds run ours, floor and peer; odd rounds run them in reverse. This way no side
    // always runs first or last.
    bool runRound(int round)
    {
        // Each pointer pair keeps a side's function with its own series, so reversing the list
        // keeps the pairing.
        QList<std::pair<std::function<BenchProcess()> *, Series *>> sides = {
            {&ours, &oursSeries}, {&floor, &floorSeries}, {&peer, &peerSeries}};
        if (round % 2)
            std::reverse(sides.begin(), sides.end());
        for (const auto &[run, series] : sides) {
            // The first side that fails stops the round and the bench.
            if (*run && !series->add((*run)()))
                return false;
        }
        return true;
    }
};

// Builds the ratio of each run, pairing by index up to the shorter list, and a zero denominator
// gives 0. For example, work {10, 12} over floor {5, 4} gives {2, 3}, whose median is 2.5, not 11
// / 4.5, the ratio of the medians.
QList<double> ratios(const QList<double> &numerators, const QList<double> &denominators)
{
    QList<double> r;
    for (qsizetype i = 0; i < std::min(numerators.size(), denominators.size()); ++i)
        r.append(denominators.at(i) > 0 ? numerators.at(i) / denominators.at(i) : 0);
    return r;
}

// rightJustified pads without cutting, so width 0 means no padding, which the prose lines use.
QString cell(double value, int width, int decimals = 1)
{
    return QString::number(value, 'f', decimals).rightJustified(width);
}

void printTable(const QList<Path> &paths)
{
    // The column widths match the cells printed below, and -26 left-aligns the path name.
    out() << QStringLiteral("%1%2%3%4%5%6%7%8%9\n")
                 .arg(QStringLiteral("path"), -26)
                 .arg(QStringLiteral("ours ms"), 10)
                 .arg(QStringLiteral("(wall)"), 9)
                 .arg(QStringLiteral("floor ms"), 10)
                 .arg(QStringLiteral("ours/floor"), 11)
                 .arg(QStringLiteral("peer ms"), 10)
                 .arg(QStringLiteral("peer/ours"), 10)
                 .arg(QStringLiteral("ours MiB"), 10)
                 .arg(QStringLiteral("peer MiB"), 10);
    for (const Path &p : paths) {
        const Series &o = p.oursSeries;
        out() << p.name.leftJustified(26) << cell(median(o.workMs), 10) << cell(median(o.wallMs), 9);
        // The floor columns compare the in-process work of both sides. When there is no floor, 21
        // spaces fill the 10- and 11-wide cells.
        if (p.floor)
            out() << cell(median(p.floorSeries.workMs), 10)
                  << cell(median(ratios(o.workMs, p.floorSeries.workMs)), 11, 2);
        else
            out() << QString(21, QLatin1Char(' '));
        // The peer is a whole separate process, so it is compared by wall time as peer over ours.
        // A ratio above 1 means ours was faster.
        if (p.peer)
            out() << cell(median(p.peerSeries.wallMs), 10)
                  << cell(median(ratios(p.peerSeries.wallMs, o.wallMs)), 10, 2);
        else
            out() << QStringLiteral("%1%2").arg(QStringLiteral("-"), 10).arg(QStringLiteral("-"), 10);
        // Memory is the peak resident size per side, the largest over the runs.
        out() << cell(o.peakMiB, 10) << (p.peer ? cell(p.peerSeries.peakMiB, 10) : QStringLiteral("%1").arg("-", 10))
              << '\n';
    }
}

// The exported files in name order, and one checksum over their bytes in that order.
QByteArray exportChecksum(const QDir &folder, QStringList &files, qint64 &bytes)
{
    // Name order makes the checksum independent of the order in which the folder lists its files.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    files = folder.entryList(QDir::Files, QDir::Name);
    bytes = 0;
    for (const QString &name : files) {
        QFile file(folder.filePath(name));
        // An unreadable file answers an empty checksum.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray content = file.readAll();
        bytes += content.size();
        hash.addData(content);
    }
    return hash.result().toHex();
}

// gpsbabel reading every exported file as GPX and writing them as one GPX file.
std::function<BenchProcess()> peerRewrite(const QString &gpsbabel, const QDir &exported, const QStringList &files,
                                          const QString &output)
{
    // Without gpsbabel there is no peer: the empty function makes the Path skip that side.
    if (gpsbabel.isEmpty())
        return {};
    // One gpsbabel run takes every exported file as a -f input and writes them all into one output
    // file.
    QStringList rewrite{QStringLiteral("-i"), QStringLiteral("gpx")};
    for (const QString &name : files)
        rewrite << QStringLiteral("-f") << exported.filePath(name);
    rewrite << QStringLiteral("-o") << QStringLiteral("gpx") << QStringLiteral("-F") << output;
    // The lambda captures by value, so the function keeps its own argument list after this
    // returns.
    return [=] { return BenchProcess::run(gpsbabel, rewrite); };
}

// One export row of a Kavel50 drive of the given rides: the drive is written once, exported
// once to check what comes out, then exported into a fresh folder in every run.
struct Kavel50Export
{
    int rides = 0;
    // The drive folder, written once and read by every export run.
    QString drive;
    // The files the check export wrote, which the peer rewrites.
    QStringList files;
    // Their total bytes, for the report.
    qint64 bytes = 0;
};

// e.rides must be set before the call. The check export's folder, export50-N, is left in place
// because the peer rewrite later reads its files.
bool prepareKavel50Export(const QDir &work, const std::function<BenchProcess(const QStringList &)> &child,
                          Kavel50Export &e)
{
    e.drive = work.filePath(QStringLiteral("kavel50-%1").arg(e.rides));
    QDir(e.drive).removeRecursively();
    if (!BenchKavel50Rides::writeDrive(e.drive, e.rides))
        return false;
    QDir checked(work.filePath(QStringLiteral("export50-%1").arg(e.rides)));
    checked.removeRecursively();
    if (!child({QStringLiteral("export50"), e.drive, checked.path()}).ok)
        return false;
    // Only the file list and byte count are kept, and the checksum itself is not compared.
    exportChecksum(checked, e.files, e.bytes);
    // The check passes only with one exported file per ride.
    return e.files.size() == e.rides;
}

// How the deletion of every ride and the removal of its files alone grow from the smaller
// drive to the larger one: as the rides do when both stay linear.
void printDeletionGrowth(const Path &smaller, const Path &larger)
{
    // Takes the last two sizes, 4000 and 16000, so the rides grow 4.0 times and linear growth
    // would print about 4.00 times for both.
    const int from = kKavel50DeleteCounts.at(kKavel50DeleteCounts.size() - 2);
    const int to = kKavel50DeleteCounts.back();
    out() << "Kavel50 deletion of every ride from " << from << " to " << to << " rides ("
          << cell(double(to) / from, 0, 1) << " times the rides): " << cell(median(smaller.oursSeries.workMs), 0)
          << " ms to " << cell(median(larger.oursSeries.workMs), 0) << " ms, "
          << cell(median(larger.oursSeries.workMs) / median(smaller.oursSeries.workMs), 0, 2)
          << " times; its ride files removed alone: " << cell(median(smaller.floorSeries.workMs), 0) << " ms to "
          << cell(median(larger.floorSeries.workMs), 0) << " ms, "
          << cell(median(larger.floorSeries.workMs) / median(smaller.floorSeries.workMs), 0, 2) << " times\n";
}

// Success needs the whole buffer written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Prepares every input once and builds the list of paths. It then runs each path's sides in
// alternating rounds as child processes of this same program, and finally prints the table and the
// per-ride figures. Returns 2 when any input or run fails.
int runBench(const QStringList &arguments)
{
    int runs = kDefaultRuns;
    QString workPath;
    // Options come in pairs from index 1, such as --runs 10 --work <folder>. An unknown key is
    // skipped along with its value, and runs is at least 1.
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--runs"))
            runs = std::max(1, arguments.at(i + 1).toInt());
        else if (arguments.at(i) == QLatin1String("--work"))
            workPath = arguments.at(i + 1);
    }
    // The temporary folder is made even when --work is given, and then goes unused. It and its
    // contents go when runBench returns, while a --work folder stays in place.
    QTemporaryDir temporary;
    const QDir work(workPath.isEmpty() ? temporary.path() : workPath);
    if (!work.exists() && !QDir().mkpath(work.path()))
        return 2;
    const QString self = QCoreApplication::applicationFilePath();
    const QString image = work.filePath(QStringLiteral("full-image.psf"));
    const QString points = work.filePath(QStringLiteral("points.gpx"));
    const auto layout = PsfImage14Builder::layout(PsfImage14Builder::Model::Kavel35);
    // This is the PSF 1.4 image that every export run parses.
    if (!writeFile(image, PsfImage14Builder::psfImage(layout, BenchFullImage14::content())))
        return 2;
    // Every measured side runs as this executable with child first, so each process's peak memory
    // belongs to that side alone.
    const auto child = [&self](const QStringList &childArguments) {
        return BenchProcess::run(self, QStringList{QStringLiteral("child")} + childArguments);
    };
    // The program's GPX writer writes the points file in a child, and the read, scan and peer
    // paths then use it as input.
    if (!child({QStringLiteral("write"), points}).ok)
        return 2;
    const QString gpsLog = work.filePath(QStringLiteral("ride-GPS.dat"));
    const QString trainLog = work.filePath(QStringLiteral("ride-TRN.dat"));
    if (!BenchRideLogs::write(gpsLog, trainLog))
        return 2;

    // One check export supplies the report's file count, byte count and checksum, and the peer's
    // input.
    QDir checked(work.filePath(QStringLiteral("export")));
    checked.removeRecursively();
    work.mkpath(checked.path());
    if (!child({QStringLiteral("export"), image, checked.path()}).ok)
        return 2;
    QStringList exported;
    qint64 exportedBytes = 0;
    // The checksum is computed once from the check export. The timed runs' folders are removed
    // without being checked.
    const QByteArray checksum = exportChecksum(checked, exported, exportedBytes);

    // This is empty when gpsbabel is not on the path, and then every peer function stays empty.
    const QString gpsbabel = QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
    const std::function<BenchProcess()> exportPeer =
        peerRewrite(gpsbabel, checked, exported, work.filePath(QStringLiteral("peer-export.gpx")));
    std::function<BenchProcess()> readPeer;
    std::function<BenchProcess()> writePeer;
    if (!gpsbabel.isEmpty()) {
        const QStringList in{QStringLiteral("-i"), QStringLiteral("gpx"), QStringLiteral("-f"), points,
                             QStringLiteral("-o"), QStringLiteral("gpx")};
        // Reading alone: gpsbabel writes to /dev/null.
        readPeer = [=] { return BenchProcess::run(gpsbabel, in + QStringList{"-F", "/dev/null"}); };
        writePeer = [=] {
            // Writing: the same read, written into a real file.
            return BenchProcess::run(gpsbabel, in + QStringList{"-F", work.filePath(QStringLiteral("peer.gpx"))});
        };
    }
    // Each Kavel50 drive is written and checked once, before any timing.
    QList<Kavel50Export> kavel50;
    for (int rides : kKavel50RideCounts) {
        Kavel50Export e;
        e.rides = rides;
        if (!prepareKavel50Export(work, child, e)) {
            out() << "the Kavel50 drive of " << rides << " rides did not export" << Qt::endl;
            return 2;
        }
        kavel50.append(e);
    }
    int exportRound = 0;
    // Each run exports into a fresh folder and removes it afterwards, so no run finds earlier
    // files and the disk does not fill. The counter is shared with the Kavel50 exports, so no two
    // runs use the same folder name.
    const auto exportOurs = [&] {
        QDir folder(work.filePath(QStringLiteral("export-%1").arg(exportRound++)));
        folder.removeRecursively();
        work.mkpath(folder.path());
        const BenchProcess run = child({QStringLiteral("export"), image, folder.path()});
        folder.removeRecursively();
        return run;
    };
    const QString written = work.filePath(QStringLiteral("written.gpx"));
    const QString converted = work.filePath(QStringLiteral("ride.gpx"));
    // Each entry is a name, ours, floor and peer, then the three empty series. The first entry
    // must stay the 30-ride export, because the parse report reads it.
    QList<Path> paths = {
        {QStringLiteral("export 30 rides"), exportOurs, {}, exportPeer, {}, {}, {}},
        {QStringLiteral("read 100000 points"),
         [&] {
             return child({QStringLiteral("read"), points});
         },
         [&] {
             return child({QStringLiteral("scan"), points});
         },
         readPeer,
         {},
         {},
         {}},
        {QStringLiteral("write 100000 points"),
         [&] {
             return child({QStringLiteral("write"), written});
         },
         [&] {
             return child({QStringLiteral("stream"), written});
         },
         writePeer,
         {},
         {},
         {}},
        {QStringLiteral("convert %1-point ride").arg(BenchRideLogs::kPoints),
         [&] {
             return child({QStringLiteral("convert"), gpsLog, trainLog, converted});
         },
         {},
         {},
         {},
         {},
         {}},
        {QStringLiteral("import 65533-point route"),
         [&] {
             return child({QStringLiteral("import15"), work.path()});
         },
         {},
         {},
         {},
         {},
         {}},
        // The floor: the write's flash commands replayed, and the recovery copy its save keeps.
        {QStringLiteral("Kavel40 profile write"),
         [&] {
             return child({QStringLiteral("profile15"), work.path()});
         },
         [&] {
             return child({QStringLiteral("replay15"), work.path()});
         },
         {},
         {},
         {},
         {}},
    };
    // Where each Kavel50 export and deletion stands among the paths, for its figure a ride.
    QList<qsizetype> exportPaths;
    QList<qsizetype> deletionPaths;
    // Each index is taken before the append, so it is the new path's position.
    for (const Kavel50Export &e : std::as_const(kavel50)) {
        exportPaths.append(paths.size());
        // The drive path is copied into the lambda. work, child and exportRound are captured by
        // reference, and all of them outlive every run.
        const auto exportKavel50 = [&, drive = e.drive] {
            QDir folder(work.filePath(QStringLiteral("export50-run-%1").arg(exportRound++)));
            folder.removeRecursively();
            const BenchProcess run = child({QStringLiteral("export50"), drive, folder.path()});
            folder.removeRecursively();
            return run;
        };
        // The peer rewrites the files of this drive's check export.
        paths.append({QStringLiteral("export %1 Kavel50 rides").arg(e.rides),
                      exportKavel50,
                      {},
                      peerRewrite(gpsbabel, QDir(work.filePath(QStringLiteral("export50-%1").arg(e.rides))), e.files,
                                  work.filePath(QStringLiteral("peer-export50.gpx"))),
                      {},
                      {},
                      {}});
    }
    // Both sides rewrite the drive at this path before timing, so each run starts from a full
    // drive whichever side ran before.
    for (int rides : kKavel50DeleteCounts) {
        const QString drive = work.filePath(QStringLiteral("delete50-%1").arg(rides));
        deletionPaths.append(paths.size());
        // The floor: the same drive's ride files removed alone.
        paths.append({QStringLiteral("delete %1 Kavel50 rides").arg(rides),
                      [=] {
                          return child({QStringLiteral("delete50"), drive, QString::number(rides)});
                      },
                      [=] {
                          return child({QStringLiteral("unlink50"), drive, QString::number(rides)});
                      },
                      {},
                      {},
                      {},
                      {}});
    }
    // GAL devices are written once here, not per run.
    for (int activities : kGalActivityCounts) {
        const QString device = work.filePath(QStringLiteral("gal-%1").arg(activities));
        QDir(device).removeRecursively();
        if (!BenchGalActivities::writeDevice(device, activities)) {
            out() << "the GAL device of " << activities << " activities was not written" << Qt::endl;
            return 2;
        }
        paths.append({QStringLiteral("list %1 GAL activities").arg(activities),
                      [=] {
                          return child({QStringLiteral("galList"), device, QString::number(activities)});
                      },
                      {},
                      {},
                      {},
                      {},
                      {}});
    }
    BenchPage::Server daemon;
    BenchPage::Server staticPage;
    // The static page is sized by the daemon's page, so it starts only after the daemon has
    // succeeded.
    if (!BenchPage::startDaemon(work.path(), daemon) || !BenchPage::startStaticPage(daemon.pageBytes, staticPage)) {
        out() << "the page of " << BenchPage::kRides << " rides was not served" << Qt::endl;
        return 2;
    }
    // Runs for one client and then kClientsAtOnce clients, each giving two rows.
    for (int clients : {1, BenchPage::kClientsAtOnce}) {
        // Captures child and clients by value. The servers are taken by reference and keep running
        // until runBench ends.
        const auto ask = [child, clients](const BenchPage::Server &server, const char *address) {
            return child({QStringLiteral("page"), QString::number(server.port), QString::fromLatin1(server.token),
                          QString::fromLatin1(address), QString::number(clients)});
        };
        // The daemon's page against a static file of the same size from the same daemon.
        paths.append({QStringLiteral("page of %1 rides, %2 at once").arg(BenchPage::kRides).arg(clients),
                      [ask, &daemon] { return ask(daemon, BenchPage::kPageAddress); },
                      [ask, &daemon] { return ask(daemon, BenchPage::kStaticAddress); },
                      {},
                      {},
                      {},
                      {}});
        // That static file against a page of its size from the page's HTTP server run alone.
        paths.append({QStringLiteral("static page, %1 at once").arg(clients),
                      [ask, &daemon] { return ask(daemon, BenchPage::kStaticAddress); },
                      [ask, &staticPage] { return ask(staticPage, BenchPage::kPageAddress); },
                      {},
                      {},
                      {},
                      {}});
    }
    // Every path runs once per round before any path runs again, so slow drift over the bench
    // spreads across the paths.
    for (int round = 0; round < runs; ++round) {
        for (Path &path : paths) {
            // One failed run ends the bench with 2.
            if (!path.runRound(round)) {
                out() << "a run of " << path.name << " failed" << Qt::endl;
                return 2;
            }
        }
    }

    // The sizes are read from disk after all runs, so the converted size is that of the last
    // convert run's output.
    out() << "full image: " << BenchFullImage14::kRides << " rides, exported as " << exported.size() << " files of "
          << exportedBytes << " bytes; points file: " << QFile(points).size()
          << " bytes; ride logs: " << QFile(gpsLog).size() + QFile(trainLog).size() << " bytes, converted to "
          << QFile(converted).size() << " bytes of GPX\n";
    out() << "medians of " << runs << " alternating runs; ours and floor: the work in the process, (wall) and peer: "
          << "the whole process; ratios: medians of the per-run ratios; MiB: peak resident memory\n";
    if (gpsbabel.isEmpty())
        out() << "gpsbabel not found: no peer figures\n";
    else
        out() << "peer: " << gpsbabel << " reading each input as gpx and writing gpx (the export: all "
              << exported.size() << " ride files in one run)\n";
    printTable(paths);
    // The first path is the 30-ride PSF 1.4 export, the only one that reports a parse share.
    const Series &e = paths.first().oursSeries;
    out() << "parse of the image: " << cell(median(e.parseMs), 0) << " ms of the export's " << cell(median(e.workMs), 0)
          << " ms (" << cell(100 * median(ratios(e.parseMs, e.workMs)), 0) << " %)\n";
    // Per-ride figures divide each median by its drive's ride count, and exportPaths holds the
    // positions in kavel50's order.
    for (qsizetype i = 0; i < kavel50.size(); ++i) {
        const Series &k = paths.at(exportPaths.at(i)).oursSeries;
        out() << "Kavel50 drive of " << kavel50.at(i).rides << " rides of " << BenchKavel50Rides::kPointsPerRide
              << " points: " << kavel50.at(i).bytes << " bytes exported, "
              << cell(median(k.workMs) / kavel50.at(i).rides, 0, 2) << " ms a ride\n";
    }
    for (qsizetype i = 0; i < deletionPaths.size(); ++i) {
        // deletionPaths follow kKavel50DeleteCounts in order, so index i gives the ride count.
        const int rides = kKavel50DeleteCounts.at(size_t(i));
        const Path &p = paths.at(deletionPaths.at(i));
        out() << "Kavel50 deletion of every ride of " << rides << ": "
              << cell(median(p.oursSeries.workMs) / rides, 0, 2)
              << " ms a ride; its ride files removed alone: " << cell(median(p.floorSeries.workMs) / rides, 0, 2)
              << " ms a ride; deletion/files " << cell(median(ratios(p.oursSeries.workMs, p.floorSeries.workMs)), 0, 2)
              << "\n";
    }
    // These are the last-but-one and last deletion rows, of 4000 and 16000 rides.
    printDeletionGrowth(paths.at(deletionPaths.at(deletionPaths.size() - 2)), paths.at(deletionPaths.last()));
    out() << "page: the daemon's home page of a Kavel50 of " << BenchPage::kRides << " rides, " << daemon.pageBytes
          << " bytes; floor: a static file of as many bytes from the same daemon; static page: that file, with for "
          << "floor a page of as many bytes from the page's HTTP server run alone, outside the program's loop; "
          << "each the mean of " << BenchPage::kRounds << " rounds in a run\n";
    out() << "sha256 of the exported files in name order: " << checksum << Qt::endl;
    // Each server is asked to terminate and is then waited for, up to waitForFinished's default of
    // 30 s.
    for (BenchPage::Server *server : {&daemon, &staticPage}) {
        server->process.terminate();
        server->process.waitForFinished();
    }
    return 0;
}

} // namespace

// One binary serves both roles: the bench, and the child that runs a single measured side.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // arguments.mid(2) drops the program path and "child", leaving the mode first.
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("child"))
        return runChild(arguments.mid(2));
    return runBench(arguments);
}
