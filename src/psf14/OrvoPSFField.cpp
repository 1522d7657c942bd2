/*
 * Gives PSF 1.4 records a settable record length, an empty default serialization and static
 * parsing helpers that cap stored record counts by the bytes after an offset and by a capacity,
 * and clip views and rendered name images to their bounds.
 */
#include "psf14/OrvoPSFField.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"
#include "psf/OrvoPSFMultiLangString_1_5.h"

#include <algorithm>

OrvoPSFField::OrvoPSFField(QObject *parent)
    : QObject(parent)
{}

OrvoPSFField::~OrvoPSFField() = default;

QByteArray OrvoPSFField::serialize() const
{
    return {};
}

int OrvoPSFField::size() const
{
    return m_size;
}

void OrvoPSFField::setSize(int size)
{
    m_size = size;
}

bool OrvoPSFField::convertToBitfont(const QString &text, int &width, int &height, QByteArray &buffer,
                                    qsizetype capacity)
{
    const QByteArray image = OrvoPSFMultiLangString_1_5::convertToBitfont(text, width, height, 0);
    // A negative capacity counts as zero, which leaves buffer empty; the result is true whatever
    // the image.
    buffer = image.left(std::max<qsizetype>(capacity, 0));
    return true;
}

OrvoByteReader OrvoPSFField::readerOf(QByteArrayView bytes)
{
    return OrvoByteReader(QByteArray::fromRawData(bytes.data(), bytes.size()));
}

qsizetype OrvoPSFField::recordsThatFit(qsizetype areaSize, quint32 offset, qsizetype recordSize)
{
    // Example: area 100, offset 20 and record size 16 give 80 / 16 = 5 records.
    if (recordSize <= 0 || qsizetype(offset) >= areaSize)
        return 0;
    return (areaSize - qsizetype(offset)) / recordSize;
}

qsizetype OrvoPSFField::recordsToLoad(qsizetype stored, qsizetype bytes, quint32 offset, qsizetype recordSize,
                                      qsizetype capacity, const char *records, std::source_location caller)
{
    const qsizetype inImage = recordsThatFit(bytes, offset, recordSize);
    // The result is the least of stored, inImage and capacity. With inImage 5, capacity 3 and
    // stored 8 this branch is skipped, and the next one returns 3.
    if (stored > inImage && inImage <= capacity) {
        ORVO_TRACE_WARNING_AT(lcOrvoPsf, caller)
            << stored << records << "from offset" << offset << ", only" << inImage << "lie inside the image";
        return inImage;
    }
    if (stored > capacity) {
        ORVO_TRACE_WARNING_AT(lcOrvoPsf, caller)
            << stored << records << "from offset" << offset << ", only" << capacity << "fit their area";
        return capacity;
    }
    return stored;
}

QByteArrayView OrvoPSFField::bytesFrom(QByteArrayView area, quint32 offset)
{
    if (qsizetype(offset) >= area.size())
        return {};
    return area.sliced(qsizetype(offset));
}
