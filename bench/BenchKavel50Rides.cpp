/*
 * Writes a Kavel50 drive of synthetic rides for the benches. It writes one identity, then every
 * ride as a copy of the sample ride with the same generated GPS and training logs, so the rides
 * differ only in key and times. The logs are built once per drive, so their cost does not grow
 * with the ride count.
 */
#include "BenchKavel50Rides.h"

#include "BinaryLogFixture.h"
#include "Kavel50Drive.h"

#include <QList>

namespace BenchKavel50Rides {

namespace {

// Ride i's key and start time are kFirstStart + i * kRideSpacing, so ride 2 starts 7200 s after
// ride 0.
constexpr qint64 kFirstStart = 1357000000;
constexpr qint64 kRideSpacing = 3600;

QByteArray gpsLog(int points)
{
    BinaryLogFixture::Header header;
    header.deviceVersion = "ZK2.0.1";
    QByteArray log = BinaryLogFixture::header(header);
    // Each field steps or cycles with i: elevation runs 100 to 149, magvar -3 to 3 and speed 400
    // to 499, and time is i.
    for (int i = 0; i < points; ++i) {
        log += BinaryLogFixture::gpsRecord({.lon = 121500000 + i * 7,
                                            .lat = 25030000 + i * 11,
                                            .ele = qint16(100 + i % 50),
                                            .magvar = qint16(i % 7 - 3),
                                            .speed = quint16(400 + i % 100),
                                            .time = i});
    }
    return log;
}

QByteArray trainLog(int points)
{
    QByteArray log = BinaryLogFixture::header({});
    // Heart rate cycles 110 to 149, cadence 70 to 89, speed 400 to 499 and power 150 to 209, while
    // temperature and brm stay fixed.
    for (int i = 0; i < points; ++i) {
        log += BinaryLogFixture::trainRecord({.time = i,
                                              .hrm = quint8(110 + i % 40),
                                              .cad = quint8(70 + i % 20),
                                              .spd = quint16(400 + i % 100),
                                              .tmp = 21,
                                              .pwr = quint16(150 + i % 60),
                                              .brm = 12345},
                                             false);
    }
    return log;
}

} // namespace

bool writeDrive(const QString &root, int rides, int points)
{
    const Kavel50Drive drive(root);
    if (!drive.writeIdentity({}))
        return false;
    DeviceDbTree::Ride ride = DeviceDbTree::sampleRide();
    ride.gpsLog = gpsLog(points);
    ride.trainLog = trainLog(points);
    QList<DeviceDbTree::Ride> all;
    all.reserve(rides);
    for (int i = 0; i < rides; ++i) {
        ride.key = kFirstStart + i * kRideSpacing;
        ride.startTime = ride.key;
        // The end time is the start plus points, so a ride of 1000 points ends 1000 s after its
        // start.
        ride.endTime = ride.key + points;
        all.append(ride);
    }
    // All the rides go in one writeRides call, and their side files go into the drive's trace log
    // folder.
    return drive.database().writeRides(all, drive.traceLogDir());
}

} // namespace BenchKavel50Rides
