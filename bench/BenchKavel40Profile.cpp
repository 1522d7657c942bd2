/*
 * Builds the bench's Kavel40 inputs. The image is a PSF 1.5 image of three planned routes that
 * share the sample ride's segment, one ride with its workouts, and one profile entry. The other
 * inputs are the single weight value the write changes and a user folder whose dump file already
 * holds kEarlierDumpBytes.
 */
#include "BenchKavel40Profile.h"

#include "Kavel40SampleRide.h"
#include "ProfileFixtures.h"
#include "PsfImage15Builder.h"

#include "devices/psf15/OrvoPSFDevice.h"
#include "env/OrvoEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace BenchKavel40Profile {

QByteArray image()
{
    PsfImage15Builder builder;
    const PsfImage15Builder::Segment segment = Kavel40SampleRide::segment();
    // Every planned route reuses the same segment, so the three routes differ only in their names.
    for (const char *name : {"Home", "Lake", "Hills"}) {
        PsfImage15Builder::Route planned;
        planned.names = {{"eng", name}};
        planned.segments = {segment};
        builder.addRoute(planned);
    }
    const int ride = Kavel40SampleRide::addRide(builder, segment, {{"eng", "Morning"}});
    Kavel40SampleRide::addWorkouts(builder, ride);
    builder.setProfileEntries({ProfileFixtures::listEntry(9, 7, QByteArray::fromHex("00 00 8D 42"))});
    return builder.build().bytes;
}

QMap<QString, QString> changedValues()
{
    return {{QStringLiteral("User Weight.Metric"), QStringLiteral("83")}};
}

QString prepareUserFolder(const QString &work)
{
    QTemporaryDir folder(QDir(work).filePath(QStringLiteral("kavel40-user-XXXXXX")));
    if (!folder.isValid())
        return QString();
    // The folder is kept after the QTemporaryDir goes out of scope, and the caller removes it
    // itself.
    folder.setAutoRemove(false);
    OrvoEnv::instance()->setUserFolder(folder.path());
    // The dump path is taken after setUserFolder, so the file lands in the new folder.
    QFile dump(OrvoPSFDevice::dumpPath());
    const bool written =
        dump.open(QIODevice::WriteOnly) && dump.write(QByteArray(kEarlierDumpBytes, 'd')) == kEarlierDumpBytes;
    return written ? folder.path() : QString();
}

} // namespace BenchKavel40Profile
