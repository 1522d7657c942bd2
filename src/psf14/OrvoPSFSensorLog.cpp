/*
 * Parses one sensor-log record: a header holding a start time, a link to the next log, an
 * interval, a flags byte and a signed point count, followed by fixed-size points. The low six bits
 * of the flags byte give the channel count, which sets each point's size, and the top bit is kept
 * as a separate flag. The constructor reads the header and then copies every point that fits into
 * a list of plain samples. points() turns those samples into point objects on its first call; the
 * log owns those objects and deletes them in its destructor.
 */
#include "psf14/OrvoPSFSensorLog.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"
#include "psf14/OrvoPSFSensorLogPoint.h"

#include <algorithm>

namespace {

constexpr quint8 kChannelMask = 0x3F;
constexpr quint8 kFlag7 = 0x80;
constexpr qint16 kAbsentCount = -1;

qsizetype claimedPointSize(quint8 channels)
{
    // If pointSize reports zero or less for a channel count, 1 is used instead, so the division in
    // loadPoints and the product in loadedSize always have a positive divisor.
    return std::max<qsizetype>(OrvoPSFSensorLogPoint::pointSize(channels), 1);
}

} // namespace

OrvoPSFSensorLog::OrvoPSFSensorLog(QByteArrayView bytes, QObject *parent)
    : OrvoPSFField(parent)
{
    OrvoByteReader reader = readerOf(bytes);
    m_startTime = reader.readU32Le();
    m_nextSensorLog = reader.readU32Le();
    m_interval = reader.readU8();
    const quint8 flags = reader.readU8();
    m_channels = flags & kChannelMask;
    m_flag7 = flags & kFlag7;
    m_pointCount = reader.readI16Le();
    loadPoints(bytes);
}

OrvoPSFSensorLog::~OrvoPSFSensorLog()
{
    qDeleteAll(m_points);
}

void OrvoPSFSensorLog::loadPoints(QByteArrayView bytes)
{
    // A count of zero or below, including the -1 absent marker, loads nothing. So does a buffer
    // shorter than the header.
    if (m_pointCount == kAbsentCount || m_pointCount <= 0 || bytes.size() < kHeaderSize)
        return;
    const qsizetype pointSize = OrvoPSFSensorLogPoint::pointSize(m_channels);
    // For example, 40 bytes after the header with 8-byte points gives fitting = 5, and a stored
    // count of 9 is cut to 5. The count itself is lowered too, so it matches the samples kept.
    const qsizetype fitting = (bytes.size() - kHeaderSize) / claimedPointSize(m_channels);
    if (m_pointCount > fitting) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << m_pointCount << "points of" << pointSize << "bytes, only" << fitting
                                      << "fit the log's" << bytes.size() << "bytes";
        m_pointCount = qint16(fitting);
    }
    m_samples.reserve(m_pointCount);
    for (qsizetype i = 0; i < m_pointCount; ++i) {
        const QByteArrayView pointBytes = bytes.sliced(kHeaderSize + i * pointSize, pointSize);
        m_samples.append(OrvoPSFSensorLogPoint::sampleOf(pointBytes, m_channels));
    }
}

const QVector<OrvoPSFSensorLogPoint *> &OrvoPSFSensorLog::points() const
{
    // The point objects are built once, from the samples, on the first call that finds samples but
    // no objects. Later calls return the same pointers. With no samples the vector stays empty.
    if (m_points.isEmpty() && !m_samples.isEmpty()) {
        m_points.reserve(m_samples.size());
        for (const OrvoPSFSensorLogPoint::Sample &sample : m_samples)
            m_points.append(new OrvoPSFSensorLogPoint(sample));
    }
    return m_points;
}

qsizetype OrvoPSFSensorLog::loadedSize() const
{
    // Counts only the samples actually loaded, so a count that was cut by loadPoints is reflected
    // here.
    return kHeaderSize + m_samples.size() * claimedPointSize(m_channels);
}
