/*
 * Parses one workout log: two leading words, a link to the next log, a ride offset and a count of
 * interval logs, followed by fixed-size interval logs. Each interval log that fits is created with
 * this log as its QObject parent. loadedSize reports the header plus the bytes of the interval
 * logs actually loaded.
 */
#include "psf14/OrvoPSFWorkoutLog.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"
#include "psf14/OrvoPSFIntervalLog.h"

#include <algorithm>

namespace {

constexpr quint16 kAbsentCount = 0xFFFF;

} // namespace

OrvoPSFWorkoutLog::OrvoPSFWorkoutLog(QByteArrayView bytes, QObject *parent)
    : OrvoPSFField(parent)
{
    OrvoByteReader reader = readerOf(bytes);
    m_value0 = reader.readU32Le();
    m_value4 = reader.readU32Le();
    m_nextWorkoutLog = reader.readU32Le();
    m_rideOffset = reader.readU32Le();
    const quint16 count = reader.readU16Le();
    // 0xFFFF marks an absent count and is read as zero.
    m_intervalLogCount = count == kAbsentCount ? 0 : count;
    // A buffer shorter than the header loads no interval logs, but the count read from it is kept.
    if (bytes.size() >= kHeaderSize)
        loadIntervalLogs(bytes);
}

OrvoPSFWorkoutLog::~OrvoPSFWorkoutLog() = default;

void OrvoPSFWorkoutLog::loadIntervalLogs(QByteArrayView bytes)
{
    const qsizetype fitting = (bytes.size() - kHeaderSize) / OrvoPSFIntervalLog::kSize;
    // The count is cut to the number of whole interval logs after the header, so loadedSize and
    // the count agree.
    if (m_intervalLogCount > fitting) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << m_intervalLogCount << "interval logs, only" << fitting << "fit the log's"
                                      << bytes.size() << "bytes";
        m_intervalLogCount = quint16(fitting);
    }
    for (qsizetype i = 0; i < m_intervalLogCount; ++i) {
        const QByteArrayView logBytes =
            bytes.sliced(kHeaderSize + i * OrvoPSFIntervalLog::kSize, OrvoPSFIntervalLog::kSize);
        m_intervalLogs.append(new OrvoPSFIntervalLog(logBytes, this));
    }
}

qsizetype OrvoPSFWorkoutLog::loadedSize() const
{
    return kHeaderSize + m_intervalLogs.size() * OrvoPSFIntervalLog::kSize;
}
