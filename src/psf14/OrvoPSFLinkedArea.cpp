/*
 * Holds the bytes of an area that records point into by offset, with a count of bytes not yet
 * claimed that caps every record view. enter steps along a chain of links and refuses repeated
 * links and links that leave too few bytes.
 */
#include "psf14/OrvoPSFLinkedArea.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"

#include <algorithm>

OrvoPSFLinkedArea::OrvoPSFLinkedArea(const QByteArray &bytes)
    : m_bytes(bytes)
    , m_unclaimed(bytes.size())
{}

const QByteArray &OrvoPSFLinkedArea::bytes() const
{
    return m_bytes;
}

qsizetype OrvoPSFLinkedArea::unclaimed() const
{
    return m_unclaimed;
}

QByteArrayView OrvoPSFLinkedArea::recordAt(quint32 link, qsizetype minSize) const
{
    if (qsizetype(link) >= m_bytes.size())
        return {};
    // The view is capped by the unclaimed count as well as by the area's end: area 100, unclaimed
    // 30 and link 50 give 30 bytes.
    const qsizetype length = std::min(m_bytes.size() - qsizetype(link), m_unclaimed);
    if (length < minSize || length <= 0)
        return {};
    return QByteArrayView(m_bytes).sliced(qsizetype(link), length);
}

void OrvoPSFLinkedArea::claim(qsizetype n)
{
    // Clamping keeps the count from going negative, and a negative n changes nothing.
    m_unclaimed -= std::clamp<qsizetype>(n, 0, m_unclaimed);
}

bool OrvoPSFLinkedArea::enter(QSet<quint32> &visited, quint32 link, qsizetype headerSize) const
{
    if (visited.contains(link)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "chain loops back to offset" << link << "after" << visited.size() << "records";
        return false;
    }
    if (recordAt(link, headerSize).isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "link to offset" << link << "leaves no" << headerSize << "bytes in an area of"
                                      << m_bytes.size() << "bytes," << m_unclaimed << "of them not yet used";
        return false;
    }
    visited.insert(link);
    return true;
}
