/*
 * Assembles the two byte images of a GAL firmware update from the files of one unpacked package
 * folder. findParts scans the folder once, sorted by name, and picks the first matching image,
 * header and font. buildImage concatenates those parts, pads and fills them up to the release
 * size, and mirrors four bytes at the end. buildLanguageBinary reserves a zeroed index, appends
 * every font file, and patches the index entries through OrvoByteWriter. Both builders only read
 * the folder and write into the caller's buffer; a build that fails may leave that buffer partly
 * filled.
 */
#include "devices/gal/GalFirmwareImage.h"

#include "devices/gal/OrvoGalLogging.h"
#include "env/OrvoByteReader.h"
#include "env/OrvoByteWriter.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kHeaderName = QStringLiteral("header.bin");
const QString kFontSuffix = QStringLiteral(".bft");
const QString kEnglishTag = QStringLiteral("_eng_");
const QString kProfileName = QStringLiteral("Profile.bin");
// The bytes of the image that the device also expects at the end of the image area.
constexpr qsizetype kMirrorOffset = 148;
constexpr qsizetype kMirrorLength = 4;
// A font's first bytes identify it; bytes 4..6 are its language code.
constexpr qsizetype kFontIdLength = 4;
constexpr qsizetype kFontCodeOffset = 4;
constexpr qsizetype kFontCodeLength = 3;
constexpr qsizetype kMinFontLength = kFontCodeOffset + kFontCodeLength;
// The three index tables sit back to back: 20 codes of 3 bytes run from 9 to 69, 20 offsets of 4
// bytes from 69 to 149, and 20 sizes from 149 to 229, which is the index size.
constexpr qsizetype kCodesOffset = 9;
constexpr qsizetype kOffsetsOffset = 69;
constexpr qsizetype kSizesOffset = 149;

bool containsText(const QString &name, const QString &text)
{
    // An empty text never matches. findParts given an empty imageName, as languageFont passes,
    // therefore never picks an image.
    return !text.isEmpty() && name.contains(text, Qt::CaseInsensitive);
}

QString languageTag(const QStringList &languages)
{
    // Only the first language counts: {"deu", "fra"} gives "_deu_".
    return languages.isEmpty() ? kEnglishTag : QLatin1Char('_') + languages.first() + QLatin1Char('_');
}

bool readWhole(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    // readAll hands back whatever it got even after a failure, so the file's error state decides
    // success.
    return file.error() == QFileDevice::NoError;
}

} // namespace

GalFirmwareImage::GalFirmwareImage(const QString &folder)
    : m_folder(folder)
{}

QString GalFirmwareImage::packageFolder()
{
    return OrvoEnv::instance()->tmpDir() + QStringLiteral("/langpack");
}

GalFirmwareImage::Parts GalFirmwareImage::findParts(const QString &imageName, const QStringList &languages) const
{
    const QString tag = languageTag(languages);
    Parts parts;
    // Sorted by name, so among several matching files the alphabetically first one wins each role.
    const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        const QString name = file.fileName();
        const bool header = isHeader(name);
        const bool isFont = name.endsWith(kFontSuffix, Qt::CaseInsensitive);
        // One file can fill several roles in a single pass; for example, a font whose name carries
        // the English tag becomes both font and englishFont.
        if (parts.image.isEmpty() && !header && !isFont && containsText(name, imageName))
            parts.image = file.absoluteFilePath();
        if (parts.header.isEmpty() && header)
            parts.header = file.absoluteFilePath();
        if (parts.font.isEmpty() && containsText(name, tag))
            parts.font = file.absoluteFilePath();
        if (parts.englishFont.isEmpty() && containsText(name, kEnglishTag))
            parts.englishFont = file.absoluteFilePath();
        // The early stop can skip the English font, but that only matters when no language font
        // matched, and in that case the loop never stops early.
        if (!parts.image.isEmpty() && !parts.header.isEmpty() && !parts.font.isEmpty())
            break;
    }
    if (parts.font.isEmpty())
        parts.font = parts.englishFont;
    return parts;
}

QString GalFirmwareImage::languageFont(const QStringList &languages) const
{
    return findParts(QString(), languages).font;
}

QStringList GalFirmwareImage::fontFiles() const
{
    return QDir(m_folder).entryList({QLatin1Char('*') + kFontSuffix}, QDir::Files, QDir::Name);
}

bool GalFirmwareImage::isHeader(const QString &fileName)
{
    return containsText(fileName, kHeaderName);
}

QString GalFirmwareImage::fontLanguage(const QString &path)
{
    QFile font(path);
    if (!font.open(QIODevice::ReadOnly))
        return QString();
    // Only the first 7 bytes are read, and reading starts at offset 4.
    OrvoByteReader reader(font.read(kMinFontLength), kFontCodeOffset);
    const QString code = QString::fromLatin1(reader.readBytes(kFontCodeLength));
    // all_of is true for an empty code, so the reader's ok() check is what rejects a file too
    // short to hold three bytes there.
    const bool letters = std::all_of(code.cbegin(), code.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    });
    return reader.ok() && letters ? code : QString();
}

bool GalFirmwareImage::appendFile(const QString &path, QByteArray &out, const char *message) const
{
    QByteArray bytes;
    // An empty file fails and is logged just like an unreadable one.
    if (!readWhole(path, bytes) || bytes.isEmpty()) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << message << path;
        return false;
    }
    out.append(bytes);
    return true;
}

bool GalFirmwareImage::buildImage(const QStringList &languages, const OrvoImageMetaInfo &meta, bool withProfile,
                                  QByteArray &out) const
{
    if (!QFileInfo(m_folder).isDir()) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "do not exist langpack folder";
        return false;
    }
    const Parts parts = findParts(meta.imageName, languages);
    for (const QString &path : {parts.image, parts.header, parts.font}) {
        if (path.isEmpty()) {
            ORVO_TRACE_CRITICAL(lcOrvoGal) << qPrintable(QStringLiteral("\"%1\" does NOT exist").arg(path));
            return false;
        }
    }
    out.clear();
    if (!appendFile(parts.image, out, "read bin file failed"))
        return false;
    // Example: a 5000-byte image leaves a remainder of 904, so 1144 zero bytes bring it to 6144 =
    // 3 × 2048. An exact multiple gets no padding.
    const qsizetype rest = out.size() % kImageAlignment;
    if (rest != 0)
        out.append(kImageAlignment - rest, '\0');
    if (!appendFile(parts.header, out, "read header.bin file failed") ||
        !appendFile(parts.font, out, "read language font failed"))
        return false;
    const qsizetype size = meta.imageSize;
    // The parts may fill the release size exactly; no filler is then added.
    if (size < out.size()) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << qPrintable(QStringLiteral(" img_temp size > %1").arg(size));
        return false;
    }
    out.append(size - out.size(), kFiller);
    // The image is at least one 2048-byte block, so the mirrored bytes exist.
    out.replace(size - kMirrorLength, kMirrorLength, out.mid(kMirrorOffset, kMirrorLength));
    if (withProfile)
        return appendFile(m_folder + QLatin1Char('/') + kProfileName, out, "read Profile.bin failed");
    return true;
}

bool GalFirmwareImage::buildLanguageBinary(QByteArray &out) const
{
    if (!QFileInfo(m_folder).isDir()) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "do not exist langpack folder";
        return false;
    }
    // The index is reserved first, so the first font lands at offset 229.
    out = QByteArray(kLanguageHeaderSize, '\0');
    QByteArray firstId;
    int count = 0;
    const QStringList names = fontFiles();
    for (const QString &name : names) {
        const QString path = m_folder + QLatin1Char('/') + name;
        QByteArray font;
        if (!readWhole(path, font)) {
            ORVO_TRACE_CRITICAL(lcOrvoGal) << "can not open file " << path;
            return false;
        }
        // A file too short to hold a language code is skipped without a log and takes no index
        // slot.
        if (font.size() < kMinFontLength)
            continue;
        // The index has room for this many; a device given fewer fonts than its package holds
        // would lose languages without a word.
        if (count == kMaxFonts) {
            ORVO_TRACE_CRITICAL(lcOrvoGal) << "more than" << kMaxFonts << "language fonts in" << m_folder;
            return false;
        }
        if (count == 0)
            firstId = font.left(kFontIdLength);
        OrvoByteWriter code = OrvoByteWriter::patch(out, kCodesOffset + kFontCodeLength * count);
        code.writeBytes(font.mid(kFontCodeOffset, kFontCodeLength));
        // The offset is the buffer size just before the append, that is where this font starts;
        // fonts of 1000 and 1200 bytes get offsets 229 and 1229.
        OrvoByteWriter::patch(out, kOffsetsOffset + 4 * count).writeU32Le(quint32(out.size()));
        OrvoByteWriter::patch(out, kSizesOffset + 4 * count).writeU32Le(quint32(font.size()));
        out.append(font);
        ++count;
    }
    if (count == 0) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "no language font in" << m_folder;
        return false;
    }
    // The fixed fields are written last because the count and the first font's id are known only
    // after the loop.
    OrvoByteWriter header = OrvoByteWriter::patch(out, 0);
    header.writeU32Le(kLanguageMagic);
    header.writeBytes(firstId);
    header.writeU8(quint8(count));
    return header.ok();
}
