/*
 * Converts packed 1-bit glyph and image rows to QImage and back. fromRows copies rows of whole
 * bytes into a mono image, with bit 0 as white and bit 1 as black. fromCompressedGlyph reads a
 * two-byte header, expands its LZ stream and pads the result to a full glyph before calling
 * fromRows. packRows goes the other way: it sets a bit for each dark pixel, most significant bit
 * first, in rows padded to 32 bits.
 */
#include "psf/OrvoPSFBitmap.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoLzDecompress.h"
#include "psf/OrvoPSFLogging.h"

#include <algorithm>
#include <cstring>

namespace {

// Header byte 0 has the compressed flag in its high bit and the stream length in its low seven
// bits. Byte 1 is the width.
constexpr uchar kCompressedFlag = 0x80;
constexpr uchar kStreamLengthMask = 0x7F;
constexpr qsizetype kGlyphHeaderSize = 2;
// A pixel whose qGray is below 128 becomes ink, so it is set to 1.
constexpr int kGrayInkBelow = 128;

qsizetype rowBytes(int width)
{
    // Rows are whole bytes: width 10 needs 2.
    return (qsizetype(width) + 7) / 8;
}

} // namespace

QImage OrvoPSFBitmap::fromRows(QByteArrayView bytes, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    const qsizetype stride = rowBytes(width);
    // Dividing instead of multiplying keeps a large height from overflowing the size check.
    if (bytes.size() / stride < height) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "image of" << width << "x" << height << "needs" << stride * height
                                      << "bytes, found" << bytes.size();
        return {};
    }
    // Format_Mono stores the leftmost pixel in the high bit, the same order packRows writes. Only
    // stride bytes of each scan line are filled.
    QImage image(width, height, QImage::Format_Mono);
    if (image.isNull())
        return {};
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), bytes.data() + qsizetype(y) * stride, size_t(stride));
    return image;
}

bool OrvoPSFBitmap::isCompressedGlyph(QByteArrayView payload)
{
    return !payload.isEmpty() && (uchar(payload[0]) & kCompressedFlag);
}

QImage OrvoPSFBitmap::fromCompressedGlyph(QByteArrayView payload)
{
    if (payload.size() < kGlyphHeaderSize)
        return {};
    // Read as signed, so a byte of 0x80 or more gives a negative width and is rejected.
    const int width = qint8(payload[1]);
    if (width <= 0)
        return {};
    const qsizetype streamLength = uchar(payload[0]) & kStreamLengthMask;
    if (streamLength > payload.size() - kGlyphHeaderSize) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "glyph stream of" << streamLength << "bytes, payload holds"
                                      << payload.size() - kGlyphHeaderSize;
        return {};
    }
    const qsizetype imageBytes = rowBytes(width) * kGlyphHeight;
    QByteArray rows;
    // Capacity is the larger of the full image and twice the payload, so the output may run past
    // the image, and fromRows reads only the rows it needs.
    if (!lzDecompress(payload.sliced(kGlyphHeaderSize, streamLength), rows, std::max(imageBytes, 2 * payload.size())))
        return {};
    // A stream that ends early leaves the remaining rows blank.
    if (rows.size() < imageBytes)
        rows.append(imageBytes - rows.size(), '\0');
    return fromRows(rows, width, kGlyphHeight);
}

QByteArray OrvoPSFBitmap::packRows(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const qsizetype stride = paddedRowBytes(rgb.width());
    QByteArray bytes(stride * rgb.height(), '\0');
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        uchar *row = reinterpret_cast<uchar *>(bytes.data()) + qsizetype(y) * stride;
        for (int x = 0; x < rgb.width(); ++x) {
            // Pixel x goes into byte x / 8, leftmost pixel in the high bit.
            if (qGray(line[x]) < kGrayInkBelow)
                row[x / 8] |= uchar(0x80u >> (x % 8));
        }
    }
    return bytes;
}

qsizetype OrvoPSFBitmap::paddedRowBytes(int width)
{
    // Rows round up to 32 bits, so width 10 gives 4 bytes and width 33 gives 8. A negative width
    // counts as 0.
    return (qsizetype(std::max(width, 0)) + 31) / 32 * 4;
}
