/*
 * Gives a record access to the chain of multi-language strings stored inside its own bytes,
 * starting at the offset held in link word 32. loadNames follows has-next bits from that offset
 * and keeps one OrvoPSFMultiLangString_1_5 view per string in m_names. addName relies on m_names
 * to know where the chain ends, so it needs loadNames (or earlier addName calls) first. A new
 * string is rendered into a scratch buffer, copied after the last string and linked by setting
 * has-next on its predecessor. name and nameImage find a string by the first three bytes of its
 * code, and return text or an image depending on isBitFont.
 */
#include "psf/OrvoPSFNamedObject.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"

namespace {

constexpr qsizetype kNamesOffsetWord = 32;
// Lookups compare only the first three bytes of the four-byte stored code.
constexpr qsizetype kCodeLength = 3;
// Room for the largest string a 16-bit payload length can describe.
constexpr qsizetype kScratchSize = OrvoPSFMultiLangString_1_5::kHeaderSize + 0xFFFF;

} // namespace

OrvoPSFNamedObject::OrvoPSFNamedObject(std::span<uchar> bytes)
    : OrvoPSFObject(bytes)
{}

OrvoPSFNamedObject::~OrvoPSFNamedObject() = default;

qint64 OrvoPSFNamedObject::namesOffset() const
{
    return link(kNamesOffsetWord);
}

void OrvoPSFNamedObject::setNamesOffset(qint64 offset)
{
    setLink(kNamesOffsetWord, offset);
}

void OrvoPSFNamedObject::loadNames()
{
    const qint64 first = namesOffset();
    // A missing link (-1) gives an empty chain.
    m_names = first >= 0 ? loadStrings(first) : Strings();
}

OrvoPSFNamedObject::Strings OrvoPSFNamedObject::loadStrings(qsizetype first) const
{
    Strings chain;
    qsizetype offset = first;
    for (;;) {
        if (!contains(offset, OrvoPSFMultiLangString_1_5::kHeaderSize)) {
            ORVO_TRACE_WARNING(lcOrvoPsf)
                << "string at offset" << offset << "lies outside the" << available() << "bytes of the record";
            break;
        }
        // The view covers the rest of the record from this offset. false keeps the bytes that are
        // already there.
        auto string = std::make_unique<OrvoPSFMultiLangString_1_5>(spanFrom(offset), false);
        // A stray has-next bit on the last string leads into erased flash.
        if (string->isErased()) {
            ORVO_TRACE_WARNING(lcOrvoPsf)
                << "string at offset" << offset << "is erased flash; the chain ends before it";
            break;
        }
        if (!string->isComplete()) {
            ORVO_TRACE_WARNING(lcOrvoPsf) << "string at offset" << offset << "of" << string->size()
                                          << "bytes runs past the" << available() << "bytes of the record";
            break;
        }
        // has-next is read before the view is moved into the chain.
        const bool more = string->hasNext();
        // The next string starts right after this one's header and payload.
        offset += string->size();
        chain.push_back(std::move(string));
        if (!more)
            return chain;
    }
    // The chain was cut short: its last string stops saying that another follows, or the bytes
    // after it (a record written there later) would join the chain once written back.
    if (!chain.empty())
        chain.back()->setHasNext(false);
    return chain;
}

OrvoPSFMultiLangString_1_5 *OrvoPSFNamedObject::addName(const QString &text, const QString &code)
{
    const bool first = m_names.empty();
    // The first name goes right after the record itself. Later names go after the chain: with
    // names at 40 and strings of 20 and 30 bytes, the next one starts at 90.
    const qsizetype position = first ? size() : namesOffset() + stringsSize(m_names);
    OrvoPSFMultiLangString_1_5 *added = appendString(m_names, position, text, code, false, true);
    // The names offset is set only once the first string has really been written.
    if (added && first)
        setNamesOffset(position);
    return added;
}

QString OrvoPSFNamedObject::name(const QString &code) const
{
    // Bit-font records hold images, so they have no name text.
    if (isBitFont())
        return {};
    const OrvoPSFMultiLangString_1_5 *string = findName(code, Qt::CaseInsensitive);
    if (!string)
        return {};
    const QByteArray payload = string->payload();
    // The text ends at the first NUL byte, or at the end of the payload if there is none.
    const qsizetype end = payload.indexOf('\0');
    return QString::fromLatin1(end < 0 ? payload : payload.left(end));
}

QImage OrvoPSFNamedObject::nameImage(const QString &code) const
{
    if (!isBitFont())
        return {};
    // Image lookup matches codes case-sensitively, unlike the text lookup in name.
    const OrvoPSFMultiLangString_1_5 *string = findName(code, Qt::CaseSensitive);
    return string ? string->toImage() : QImage();
}

const OrvoPSFNamedObject::Strings &OrvoPSFNamedObject::names() const
{
    return m_names;
}

qsizetype OrvoPSFNamedObject::stringsSize(const Strings &strings)
{
    qsizetype total = 0;
    for (const auto &string : strings)
        total += string->size();
    return total;
}

qsizetype OrvoPSFNamedObject::stringBound(const QString &text, bool asBitFont, bool isDesc)
{
    // For text, the bound counts UTF-16 code units. For bit fonts it is the fixed image capacity
    // for the kind of string.
    qsizetype payload = text.size();
    if (asBitFont)
        payload = isDesc ? OrvoPSFMultiLangString_1_5::kDescriptionBytes : OrvoPSFMultiLangString_1_5::kNameBytes;
    return OrvoPSFMultiLangString_1_5::kHeaderSize + payload;
}

OrvoPSFMultiLangString_1_5 *OrvoPSFNamedObject::appendString(Strings &chain, qsizetype position, const QString &text,
                                                             const QString &code, bool isDesc, bool reset)
{
    if (!contains(position, OrvoPSFMultiLangString_1_5::kHeaderSize)) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "no room for a string at offset" << position << "of a record of" << available()
                                      << "bytes";
        return nullptr;
    }
    // The scratch holds the largest string possible, so rendering never runs out of room. The
    // record's own bytes stay unchanged unless the finished string fits at position.
    QByteArray scratch(kScratchSize, '\0');
    // Without reset, the existing header is copied in so that setString starts from its current
    // flag bits.
    if (!reset)
        scratch.replace(0, OrvoPSFMultiLangString_1_5::kHeaderSize,
                        bytesAt(position, OrvoPSFMultiLangString_1_5::kHeaderSize));
    OrvoPSFMultiLangString_1_5 rendered(spanOf(scratch), reset);
    // This record's isBitFont decides whether the string is rendered as an image or stored as
    // text.
    if (!rendered.setString(text, code, isBitFont(), isDesc))
        return nullptr;
    if (!contains(position, rendered.size())) {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "string of" << rendered.size() << "bytes does not fit at offset" << position
                                      << "of a record of" << available() << "bytes";
        return nullptr;
    }
    writeBytes(position, QByteArrayView(scratch).first(rendered.size()));
    // The previous string is linked only after the new one has been written.
    if (!chain.empty())
        chain.back()->setHasNext(true);
    chain.push_back(std::make_unique<OrvoPSFMultiLangString_1_5>(spanFrom(position), false));
    return chain.back().get();
}

const OrvoPSFMultiLangString_1_5 *OrvoPSFNamedObject::findName(const QString &code,
                                                               Qt::CaseSensitivity sensitivity) const
{
    if (m_names.empty())
        return nullptr;
    // An empty code selects the first string in the chain.
    if (code.isEmpty())
        return m_names.front().get();
    // The wanted code is padded like the stored one: "de" is compared as 'd','e',0 against the
    // first three stored bytes.
    QByteArray wanted = code.toLatin1().left(kCodeLength);
    wanted.append(kCodeLength - wanted.size(), '\0');
    for (const auto &string : m_names) {
        if (string->code().left(kCodeLength).compare(wanted, sensitivity) == 0)
            return string.get();
    }
    return nullptr;
}
