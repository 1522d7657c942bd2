/*
 * Reads and writes one multi-language string record inside a borrowed byte span. The record is a
 * fixed header (flag bits, a zero byte, a 16-bit little-endian payload length, a four-byte
 * language code, and image width and height) followed by the payload. The payload is either
 * Latin-1 text or a 1-bit image that convertToBitfont renders from text with a non-antialiased
 * pixel font. Text is drawn either in a fixed box, shortened until it fits, or in a 128-pixel-wide
 * column whose height grows to fit. setString writes the flags, the zero byte and the code before
 * the payload, and an installed OrvoPSFBitFontCreator can take over the rendering.
 */
#include "psf/OrvoPSFMultiLangString_1_5.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFBitFontCreator.h"
#include "psf/OrvoPSFBitmap.h"
#include "psf/OrvoPSFLogging.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

// Header layout: byte 0 holds the flags (bit 1 is has-next), byte 1 is written as zero, bytes 2-3
// hold the payload length, 4-7 the code, 8-9 the image width and 10-11 the image height.
constexpr qsizetype kFlagsOffset = 0;
constexpr qsizetype kZeroByteOffset = 1;
constexpr qsizetype kLengthOffset = 2;
constexpr qsizetype kCodeOffset = 4;
constexpr qsizetype kCodeSize = 4;
constexpr qsizetype kWidthOffset = 8;
constexpr qsizetype kHeightOffset = 10;
constexpr int kHasNextBit = 1;
// This is the largest length the 16-bit field can hold. Together with 0xFF in bytes 0 and 1, it is
// also the pattern of unwritten (erased) flash that isErased looks for.
constexpr quint16 kMaxPayload = 0xFFFF;
constexpr quint8 kErasedByte = 0xFF;

// The family the device pictures were drawn with. It is not on Linux systems: Debian's
// DejaVu Sans stands in, and WenQuanYi Micro Hei for the scripts DejaVu lacks (CJK).
const char *const kBitFontFamily = "Microsoft Sans Serif";
constexpr int kBitFontPixelSize = 12;

// Free-height layout: the column is 128 pixels wide, grows in 16-pixel steps, is measured on a
// 2048-row canvas and stops growing once it passes 2000 rows.
constexpr int kLineWidth = 128;
constexpr int kLineHeight = 16;
constexpr int kMeasureHeight = 2048;
constexpr int kFreeHeightLimit = 2000;
// Fixed-box shortening never cuts the text below six characters, so an overlong text may still
// overflow its box.
constexpr qsizetype kMinShortenedLength = 6;
// Fixed boxes are measured as a single left-aligned line, while drawing (and free-height
// measuring) wraps at word boundaries from the top-left.
constexpr int kFixedFlags = Qt::AlignLeft | Qt::AlignVCenter;
constexpr int kDrawFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

void installFontSubstitutes()
{
    // call_once registers the substitutes only once per process, even when several threads ask for
    // the font at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        QFont::insertSubstitutions(QLatin1String(kBitFontFamily),
                                   {QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    });
}

bool canPaintText()
{
    // QPainter text needs a QGuiApplication. Under a plain QCoreApplication, or with no
    // application at all (the cast of a null instance gives null), nothing is rendered.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return true;
    ORVO_TRACE_WARNING(lcOrvoPsf) << "no GUI application: fonts are not available, nothing drawn";
    return false;
}

qsizetype characterCount(const QString &text)
{
    // Counts user-visible characters, so that a surrogate pair counts once: "a" followed by one
    // emoji has size 3 but contains one low surrogate, giving 2.
    return text.size() - std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
}

// Drops the last character, both halves of a surrogate pair.
void chopCharacter(QString &text)
{
    // A lone trailing surrogate, or a single-character string, loses just one code unit.
    const bool pair = text.size() >= 2 && text.back().isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate();
    text.chop(pair ? 2 : 1);
}

QRect fixedPaintSize(QPainter &painter, QString &text, int width, int height)
{
    const QRect rect(0, 0, width, height);
    // Removes one character at a time until the single-line bounding rect fits the box. Whatever
    // happens to the text, the result is always the full width×height box.
    while (!rect.contains(painter.boundingRect(rect, kFixedFlags, text)) && characterCount(text) > kMinShortenedLength)
        chopCharacter(text);
    return rect;
}

QRect freePaintSize(QPainter &painter, const QString &text)
{
    QRect rect(0, 0, kLineWidth, kLineHeight);
    for (;;) {
        // boundingRect wraps the text to the rectangle's width and reports the space the text
        // actually needs, which may be wider or taller.
        const QRect bounds = painter.boundingRect(rect, kDrawFlags, text);
        if (rect.contains(bounds)) {
            // The text fits, so the height shrinks to what it uses. For example, two wrapped lines
            // of 14 pixels each leave a height of 28.
            rect.setHeight(bounds.height());
            return rect;
        }
        if (bounds.width() > rect.width()) {
            ORVO_TRACE_CRITICAL(lcOrvoPsf)
                << QStringLiteral("calcPaintSize: word is too long toPaint width=%1, canPaint width=%2")
                       .arg(bounds.width())
                       .arg(rect.width());
            // A single word wider than 128 pixels cannot wrap, so its height is scaled by the
            // width ratio. Bounds 256 wide and 16 high give 16*256/128 = 32 rows. qint64 keeps the
            // product from overflowing, and the result is clamped to int.
            const qint64 height = qint64(bounds.height()) * bounds.width() / rect.width();
            rect.setHeight(int(std::min<qint64>(height, std::numeric_limits<int>::max())));
            return rect;
        }
        // Grows to the needed height plus one more line. Bounds 48 high in a 16-row rect give 64,
        // and the next pass usually fits.
        const int grown = bounds.height() + kLineHeight;
        if (grown <= rect.height()) // no progress: the text will not fit any taller rectangle
            return rect;
        rect.setHeight(grown);
        // Past the limit the rect is returned as it is, taller than 2000 rows, and the text may
        // still not fit.
        if (rect.height() > kFreeHeightLimit)
            return rect;
    }
}

} // namespace

OrvoPSFMultiLangString_1_5::OrvoPSFMultiLangString_1_5(std::span<uchar> bytes, bool reset)
    : OrvoPSFObject(bytes)
{
    // reset zeroes only the header, so the payload bytes keep whatever the span held.
    if (reset)
        fill(0, kHeaderSize, 0);
}

qsizetype OrvoPSFMultiLangString_1_5::size() const
{
    // The size depends on the stored length field. An erased record reads as header plus 65535
    // bytes.
    return kHeaderSize + payloadLength();
}

bool OrvoPSFMultiLangString_1_5::isComplete() const
{
    // The header must lie in the span before its length field can be trusted. The whole record
    // must lie there as well.
    return contains(0, kHeaderSize) && contains(0, size());
}

bool OrvoPSFMultiLangString_1_5::isErased() const
{
    // Reads an erased record as the all-0xFF state of unwritten flash, not as a string.
    return u8(kFlagsOffset) == kErasedByte && u8(kZeroByteOffset) == kErasedByte && payloadLength() == kMaxPayload;
}

bool OrvoPSFMultiLangString_1_5::setString(const QString &text, const QString &code, bool asBitFont, bool isDesc)
{
    // Clears flag bits 0 and 1, has-next included, so a caller must set has-next again after
    // rewriting a string in a chain. The header is changed even when the payload later fails.
    setBits(kFlagsOffset, 0, 2, 0);
    setU8(kZeroByteOffset, 0);
    setCode(code);
    if (!asBitFont)
        return setPayload(text.toLatin1());
    if (OrvoPSFBitFontCreator *creator = currentBitFontCreator())
        return creator->createBitfontFor(this, text, isDesc);
    return createBitfont(text, isDesc);
}

bool OrvoPSFMultiLangString_1_5::hasNext() const
{
    return bits(kFlagsOffset, kHasNextBit, 1) != 0;
}

void OrvoPSFMultiLangString_1_5::setHasNext(bool flag)
{
    setBits(kFlagsOffset, kHasNextBit, 1, flag ? 1 : 0);
}

void OrvoPSFMultiLangString_1_5::setCode(const QString &code)
{
    // The code is cut to four Latin-1 bytes and padded with NULs: "en" becomes 'e','n',0,0.
    QByteArray bytes = code.toLatin1().left(kCodeSize);
    bytes.append(kCodeSize - bytes.size(), '\0');
    writeBytes(kCodeOffset, bytes);
}

QByteArray OrvoPSFMultiLangString_1_5::code() const
{
    return bytesAt(kCodeOffset, kCodeSize);
}

bool OrvoPSFMultiLangString_1_5::setPayload(QByteArrayView bytes)
{
    // Both limits are checked before anything is written, so a payload that is too long leaves
    // payload and length untouched.
    if (bytes.size() > kMaxPayload || !contains(kHeaderSize, bytes.size())) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "payload of" << bytes.size() << "bytes does not fit the"
                                      << available() - kHeaderSize << "bytes left for it";
        return false;
    }
    // The length is written only after the payload bytes are in place.
    return writeBytes(kHeaderSize, bytes) && setU16(kLengthOffset, quint16(bytes.size()));
}

quint16 OrvoPSFMultiLangString_1_5::payloadLength() const
{
    return u16(kLengthOffset);
}

QByteArray OrvoPSFMultiLangString_1_5::payload() const
{
    const qsizetype stored = payloadLength();
    // Returns only the bytes that really follow the header. If the span holds 10 payload bytes but
    // the length says 30, 10 bytes come back with a warning.
    const qsizetype present = std::clamp<qsizetype>(available() - kHeaderSize, 0, stored);
    if (present < stored) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "payload of" << stored << "bytes runs past the record's memory; only"
                                      << present << "bytes read";
    }
    return present > 0 ? bytesAt(kHeaderSize, present) : QByteArray();
}

int OrvoPSFMultiLangString_1_5::imageWidth() const
{
    return u16(kWidthOffset);
}

int OrvoPSFMultiLangString_1_5::imageHeight() const
{
    return u16(kHeightOffset);
}

QString OrvoPSFMultiLangString_1_5::text() const
{
    return QString::fromLatin1(payload());
}

QImage OrvoPSFMultiLangString_1_5::toImage() const
{
    const QByteArray bytes = payload();
    // A rendered image whose first pixel is ink also starts with bit 7 set: its stored size,
    // which matches its rows exactly, tells it from a compressed glyph.
    const int width = imageWidth();
    const int height = imageHeight();
    // The two raw-row sizes an image of this size could have. Width 20 and height 3 give 3 bytes
    // per row, so 9 bytes, while the padded form uses paddedRowBytes(20) per row.
    const qsizetype wholeByteRows = (qsizetype(width) + 7) / 8 * height;
    const qsizetype paddedRows = OrvoPSFBitmap::paddedRowBytes(width) * height;
    const bool storedRows = height > 0 && width > 0 && (bytes.size() == wholeByteRows || bytes.size() == paddedRows);
    // Compressed glyph data is tried only when the payload length matches neither raw-row size.
    if (!storedRows && OrvoPSFBitmap::isCompressedGlyph(bytes))
        return OrvoPSFBitmap::fromCompressedGlyph(bytes);
    return OrvoPSFBitmap::fromRows(bytes, width, height);
}

bool OrvoPSFMultiLangString_1_5::createBitfont(const QString &text, bool isDesc)
{
    // Names are drawn into a fixed name-sized box, while descriptions get a free height. Each kind
    // has its own byte capacity.
    int width = isDesc ? 0 : kNameWidth;
    int height = isDesc ? 0 : kNameHeight;
    // convertToBitfont overwrites width and height with the size of the image it actually
    // produced.
    const QByteArray image = convertToBitfont(text, width, height, isDesc ? kDescriptionBytes : kNameBytes);
    if (isDesc) {
        ORVO_TRACE_DEBUG(lcOrvoPsf) << QStringLiteral("w=%1,h=%2, size=%3").arg(width).arg(height).arg(image.size());
    }
    // The payload is checked first, so that an image that does not fit changes nothing.
    if (!setPayload(image))
        return false;
    // Width and height are written only after the payload has been stored.
    return setU16(kWidthOffset, quint16(width)) && setU16(kHeightOffset, quint16(height));
}

QFont OrvoPSFMultiLangString_1_5::bitFont()
{
    installFontSubstitutes();
    QFont font{QString::fromLatin1(kBitFontFamily)};
    font.setItalic(false);
    // No antialiasing keeps every pixel pure black or white before packRows turns the pixels into
    // bits.
    font.setStyleStrategy(QFont::NoAntialias);
    font.setPixelSize(kBitFontPixelSize);
    return font;
}

QByteArray OrvoPSFMultiLangString_1_5::convertToBitfont(const QString &text, int &width, int &height,
                                                        qsizetype capacity)
{
    // Width and height both zero select the free-height layout. An empty free-height text gives an
    // empty image and a 0×0 size.
    const bool freeHeight = width == 0 && height == 0;
    if (!canPaintText() || (freeHeight && text.isEmpty())) {
        width = 0;
        height = 0;
        return {};
    }
    const QFont font = bitFont();
    ORVO_TRACE_DEBUG(lcOrvoPsf) << "bit font" << QFontInfo(font).family();

    // The measuring canvas only hosts the painter whose font metrics boundingRect uses. The image
    // actually drawn is made later at the measured size.
    QImage measure(freeHeight ? kLineWidth : width, freeHeight ? kMeasureHeight : height, QImage::Format_RGB32);
    measure.fill(Qt::white);
    QPainter measurePainter(&measure);
    measurePainter.setPen(Qt::black);
    measurePainter.setFont(font);
    // A copy is needed because fixed-box measuring shortens the text in place. The shortened text
    // is the one drawn.
    QString shown = text;
    QRect rect = calcPaintSize(measurePainter, shown, width, height);
    measurePainter.end();

    const qsizetype rowBytes = OrvoPSFBitmap::paddedRowBytes(rect.width());
    // Rows beyond the buffer are cut off. A capacity of 512 bytes with 16 bytes per row allows at
    // most 32 rows. The rowBytes check guards the division.
    if (capacity > 0 && rowBytes > 0 && rect.height() > capacity / rowBytes) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "image of" << rect.height() << "rows clipped to the" << capacity / rowBytes
                                      << "rows of its buffer";
        rect.setHeight(int(capacity / rowBytes));
    }

    QImage canvas(rect.size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    // A zero-sized rect gives a null image, which is packed without drawing.
    if (!canvas.isNull()) {
        QPainter painter(&canvas);
        painter.setPen(Qt::black);
        painter.setFont(font);
        painter.drawText(rect, kDrawFlags, shown);
    }
    width = canvas.width();
    height = canvas.height();
    return OrvoPSFBitmap::packRows(canvas);
}

QRect OrvoPSFMultiLangString_1_5::calcPaintSize(QPainter &painter, QString &text, int width, int height)
{
    // Either dimension being non-zero selects the fixed box, even when the other one is zero.
    if (width != 0 || height != 0)
        return fixedPaintSize(painter, text, width, height);
    return freePaintSize(painter, text);
}
