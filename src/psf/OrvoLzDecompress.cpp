/*
 * Expands an escape-coded LZ stream into at most a given number of bytes. The first source byte
 * names the escape. Any other byte is a literal, the escape followed by 0 is a literal escape, and
 * the escape followed by two numbers copies length bytes from distance back in the output.
 * lzDecompress clears destination first and fills it only when the whole stream decodes.
 */
#include "psf/OrvoLzDecompress.h"

#include "env/OrvoFunctionTrace.h"
#include "psf/OrvoPSFLogging.h"

#include <optional>

namespace {

// A number has at most four 7-bit groups; a longer one is malformed.
constexpr int kMaxNumberBytes = 4;
// Numbers are 7-bit groups, most significant first, and a set high bit means another group
// follows: 0x81 0x05 is (1 << 7) | 5 = 133.
constexpr uchar kMoreBit = 0x80;
constexpr uchar kGroupMask = 0x7F;

class Decoder
{
public:
    Decoder(QByteArrayView source, qsizetype capacity)
        : m_source(source)
        , m_capacity(capacity)
    {}

    bool run(QByteArray &out)
    {
        // Safe to index because lzDecompress returns before this for an empty source.
        const uchar escape = uchar(m_source[0]);
        m_in = 1;
        while (m_in < m_source.size()) {
            const uchar b = uchar(m_source[m_in++]);
            if (b != escape) {
                if (!append(out, b))
                    return false;
            } else if (m_in < m_source.size() && m_source[m_in] == 0) {
                ++m_in;
                if (!append(out, escape))
                    return false;
            } else if (!copyBack(out)) {
                return false;
            }
        }
        return true;
    }

private:
    bool append(QByteArray &out, uchar b)
    {
        if (out.size() >= m_capacity)
            return fail("literal beyond the output capacity", out.size());
        out.append(char(b));
        return true;
    }

    bool copyBack(QByteArray &out)
    {
        const std::optional<qsizetype> length = readNumber();
        const std::optional<qsizetype> distance = length ? readNumber() : std::nullopt;
        if (!length || !distance)
            return fail("copy without a complete length and distance", m_source.size());
        // Distance 0 or one past the output size would read a byte not yet produced.
        if (*distance == 0 || *distance > out.size())
            return fail("copy distance outside the output", *distance);
        // Written as a subtraction so a huge length can't overflow the sum.
        if (*length > m_capacity - out.size())
            return fail("copy length beyond the output capacity", *length);
        // Copying one byte at a time lets a copy overlap its own output: after "A", distance 1 and
        // length 4 give "AAAAA".
        for (qsizetype i = 0; i < *length; ++i)
            out.append(out.at(out.size() - *distance));
        return true;
    }

    std::optional<qsizetype> readNumber()
    {
        qsizetype value = 0;
        // Four groups give at most 28 bits. A fifth continuing group, or a source that ends
        // mid-number, yields no value.
        for (int i = 0; i < kMaxNumberBytes && m_in < m_source.size(); ++i) {
            const uchar b = uchar(m_source[m_in++]);
            value = (value << 7) | (b & kGroupMask);
            if (!(b & kMoreBit))
                return value;
        }
        return std::nullopt;
    }

    bool fail(const char *what, qsizetype value) const
    {
        ORVO_TRACE_WARNING(lcOrvoPsf) << "glyph stream rejected at source offset" << m_in << ":" << what << "(" << value
                                      << "), capacity" << m_capacity;
        return false;
    }

    QByteArrayView m_source;
    qsizetype m_capacity = 0;
    qsizetype m_in = 0;
};

} // namespace

bool lzDecompress(QByteArrayView source, QByteArray &destination, qsizetype capacity)
{
    destination.clear();
    if (source.isEmpty())
        return true;
    QByteArray out;
    if (!Decoder(source, capacity).run(out))
        return false;
    // Assigned only here, so a failed decode leaves destination empty.
    destination = out;
    return true;
}
