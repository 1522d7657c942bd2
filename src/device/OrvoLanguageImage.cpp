/*
 * Builds the image written to a device's language area, and reads back which languages such an
 * area lists. build() appends to a base image, zero-padded to 16 bytes, a fixed-size directory
 * that starts with kMagic, then the chosen language files back to back; the directory records each
 * file's offset from its own start, its size and its three-letter code. buildForDevice wraps build
 * for one model's base image and turns any left-out code into a refusal with a message for the
 * user. listLanguages scans an area for the directory magic and keeps the codes OrvoLanguageMap
 * names.
 */
#include "device/OrvoLanguageImage.h"

#include "device/OrvoDeviceLogging.h"
#include "env/OrvoByteReader.h"
#include "env/OrvoByteWriter.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoUtility.h"
#include "profile/OrvoLanguageMap.h"

#include <QDir>
#include <QFile>

namespace {

// Directory layout: magic at 0, a first word at 4, the count byte at 8, three-byte codes from 9,
// 32-bit offsets from 69 and sizes from 149; (69 − 9) / 3 = 20 codes and (149 − 69) / 4 = 20
// offsets fit.
constexpr qsizetype kFirstWordOffset = 4;
constexpr qsizetype kCountOffset = 8;
constexpr qsizetype kCodesOffset = 9;
constexpr qsizetype kCodeSize = 3;
constexpr qsizetype kOffsetsOffset = 69;
constexpr qsizetype kSizesOffset = 149;
// A language file carries its first word and its code in its first seven bytes.
constexpr qsizetype kFileCodeOffset = 4;
constexpr qsizetype kFileMinimum = 7;
// The base image is zero-padded to a multiple of this before the directory is appended.
constexpr qsizetype kAlignment = 16;

QStringList folderEntries(const QString &folder)
{
    // Hidden and system files are listed too, in name order, which decides which file languageFile
    // picks when several match.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The last entry that serves the code; empty when none does.
QString languageFile(const QStringList &entries, const QString &code)
{
    // A file serves a code when its name holds it between underscores in any case, e.g. "_de_" for
    // code "de".
    const QString marker = QLatin1Char('_') + code + QLatin1Char('_');
    QString found;
    for (const QString &entry : entries) {
        // Later matches replace earlier ones, so with name order the last matching name wins.
        if (entry.contains(marker, Qt::CaseInsensitive))
            found = entry;
    }
    return found;
}

QString baseImage(const QStringList &entries, const QString &baseName)
{
    for (const QString &entry : entries) {
        if (entry.compare(baseName, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return QString();
}

bool readWhole(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    // A read that fails after the open counts as a failure, not as a short file.
    return file.error() == QFileDevice::NoError;
}

} // namespace

QString OrvoLanguageImage::folder()
{
    return OrvoEnv::instance()->tmpDir() + QStringLiteral("/langpack");
}

bool OrvoLanguageImage::unpackPackage(const QString &package, QStringList &names)
{
    const OrvoLanguageMap languages;
    return OrvoUtility::getSupportLanguage(package, folder(), names, languages.map());
}

bool OrvoLanguageImage::build(const QString &folderPath, const QStringList &codes, Built &built,
                              const QString &baseName)
{
    // Cleared first, so that no result of an earlier build stays behind.
    built = Built();
    if (!QDir(folderPath).exists()) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "do not exist langpack folder";
        return false;
    }
    const QStringList entries = folderEntries(folderPath);
    // The directory starts zeroed, so unused slots keep zero offsets, sizes and codes.
    QByteArray header(kHeaderSize, '\0');
    OrvoByteWriter::patch(header, 0).writeU32Le(kMagic);
    QByteArray files;
    for (const QString &code : codes) {
        const QString name = languageFile(entries, code);
        if (name.isEmpty()) {
            built.leftOut.append(code);
            continue;
        }
        // Once the directory is full, each further code is left out with a warning, and the build
        // goes on.
        if (built.languages == kMaxLanguages) {
            ORVO_TRACE_WARNING(lcOrvoDevice)
                << "the directory holds" << kMaxLanguages << "languages; left out:" << code;
            built.leftOut.append(code);
            continue;
        }
        QByteArray file;
        const QString path = folderPath + QLatin1Char('/') + name;
        if (!readWhole(path, file) || file.size() < kFileMinimum) {
            ORVO_TRACE_WARNING(lcOrvoDevice)
                << "language file" << path << "unreadable or shorter than" << kFileMinimum << "bytes; left out";
            built.leftOut.append(code);
            continue;
        }
        // The device lists the code the file holds, whatever its name says.
        const QString held = QString::fromLatin1(file.mid(kFileCodeOffset, kCodeSize));
        // Compared without case, so a file holding "DE" serves the code "de".
        if (held.compare(code, Qt::CaseInsensitive) != 0) {
            ORVO_TRACE_WARNING(lcOrvoDevice) << "language file" << path << "holds the language" << qUtf8Printable(held)
                                             << "and not" << code << "; left out";
            built.leftOut.append(code);
            continue;
        }
        const int slot = built.languages++;
        // Offsets count from the directory's start: the first file sits at kHeaderSize, the next
        // at kHeaderSize plus the first file's size.
        OrvoByteWriter::patch(header, kOffsetsOffset + 4 * slot).writeU32Le(quint32(kHeaderSize + files.size()));
        OrvoByteWriter::patch(header, kSizesOffset + 4 * slot).writeU32Le(quint32(file.size()));
        // Each accepted file overwrites this word, so the directory carries the first four bytes
        // of the last file placed.
        OrvoByteWriter::patch(header, kFirstWordOffset).writeBytes(file.left(kFileCodeOffset));
        OrvoByteWriter::patch(header, kCodesOffset + kCodeSize * slot).writeBytes(file.mid(kFileCodeOffset, kCodeSize));
        files += file;
    }
    // Written after the loop: the number of files placed, not the number of codes asked.
    OrvoByteWriter::patch(header, kCountOffset).writeU8(quint8(built.languages));

    const QString base = baseImage(entries, baseName);
    QByteArray image;
    // Without a readable base image the build fails even when languages were placed; built keeps
    // its leftOut and count.
    if (base.isEmpty() || !readWhole(folderPath + QLatin1Char('/') + base, image)) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << " image is empty";
        return false;
    }
    built.basePath = folderPath + QLatin1Char('/') + base;
    // A 1000-byte base has remainder 8 and gets 8 zero bytes, so the directory starts at offset
    // 1008.
    const qsizetype remainder = image.size() % kAlignment;
    if (remainder != 0)
        image.append(kAlignment - remainder, '\0');
    built.image = image + header + files;
    return true;
}

bool OrvoLanguageImage::buildForDevice(const QStringList &codes, const QString &matchString, const QString &folder,
                                       Built &built)
{
    built = Built();
    if (codes.isEmpty()) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "no language asked; nothing is written";
        built.failure = QStringLiteral("You chose no language; nothing was written.");
        return false;
    }
    const QString baseName = matchString + QStringLiteral(".bin");
    // An empty match string fails before build runs, with the same message as a missing base
    // image.
    if (matchString.isEmpty() || !build(folder, codes, built, baseName)) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "no language package of this model is unpacked: its base image"
                                          << qUtf8Printable(baseName) << "is missing; nothing is written";
        built.failure = QStringLiteral("No language package of this device is unpacked: its file %1 is missing. "
                                       "Nothing was written.")
                            .arg(baseName);
        return false;
    }
    // A partial set is refused: built is cleared but for its failure text, so an image leaves this
    // call only when every asked code got a file.
    if (!built.leftOut.isEmpty()) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice)
            << "the language package has no file for" << qUtf8Printable(built.leftOut.join(QStringLiteral(", ")))
            << "- nothing is written";
        const QString missing = built.leftOut.join(QStringLiteral(", "));
        built = Built();
        built.failure = QStringLiteral("The language package has no file for %1; nothing was written.").arg(missing);
        return false;
    }
    return true;
}

bool OrvoLanguageImage::listLanguages(const QByteArray &area, QStringList &codes)
{
    qsizetype position = 0;
    OrvoByteReader reader(area);
    // Each 4-byte-aligned offset is tested and the last hit is kept; when none matches, position
    // stays 0.
    for (qsizetype at = 0; at + 4 <= area.size(); at += 4) {
        reader.seek(at);
        if (reader.readU32Le() == kMagic)
            position = at;
    }
    // The whole directory must fit after the position, so an area shorter than kHeaderSize is
    // refused.
    if (position > area.size() || kHeaderSize > area.size() - position) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "no language directory of" << kHeaderSize << "bytes fits at offset"
                                         << position << "of" << area.size();
        return false;
    }
    const OrvoLanguageMap languages;
    for (int slot = 0; slot < kMaxLanguages; ++slot) {
        reader.seek(position + kCodesOffset + kCodeSize * slot);
        const QString code = QString::fromLatin1(reader.readBytes(kCodeSize));
        // Only codes that OrvoLanguageMap names in lower case are kept, so zeroed slots drop out;
        // kept codes keep their stored case, and codes is appended to, not cleared.
        if (!languages.languageName(code.toLower()).isEmpty())
            codes.append(code);
    }
    return true;
}
