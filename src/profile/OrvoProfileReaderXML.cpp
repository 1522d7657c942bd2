#include "profile/OrvoProfileReaderXML.h"

#include "env/OrvoFunctionTrace.h"
#include "env/OrvoStagedFile.h"
#include "profile/OrvoProfileLogging.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString kRootElement = QStringLiteral("settings");
const QString kPropertyElement = QStringLiteral("property");
const QString kNameAttribute = QStringLiteral("name");
const QString kValueAttribute = QStringLiteral("value");
// A profile of every known key is a few kilobytes; a file far larger is none a device wrote.
constexpr qint64 kMaxFileSize = 1024 * 1024;

// The length of the UTF-8 sequence at the byte offset, 0 where the bytes there are none.
qsizetype utf8SequenceLength(const QByteArray &bytes, qsizetype at)
{
    const uchar lead = uchar(bytes.at(at));
    const qsizetype length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
    if (length == 0 || length > bytes.size() - at)
        return 0;
    for (qsizetype next = at + 1; next < at + length; ++next) {
        if ((uchar(bytes.at(next)) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// The bytes as UTF-8, each byte that is no part of a UTF-8 sequence as its Latin-1 letter.
QString utf8OrLatin1(const QByteArray &bytes)
{
    QString text;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            text += QChar(uchar(bytes.at(at)));
            ++at;
            continue;
        }
        text += QString::fromUtf8(bytes.constData() + at, length);
        at += length;
    }
    return text;
}

bool isProperty(const QXmlStreamReader &xml)
{
    return xml.isStartElement() && xml.name() == kPropertyElement;
}

void writeProperties(QXmlStreamWriter &xml, const OrvoProfileMap &map)
{
    xml.writeStartDocument();
    xml.writeStartElement(kRootElement);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        xml.writeEmptyElement(kPropertyElement);
        xml.writeAttribute(kNameAttribute, it.key());
        xml.writeAttribute(kValueAttribute, it.value());
    }
    xml.writeEndElement();
    xml.writeEndDocument();
}

// The properties of the document; false when it is not well-formed.
bool readProperties(QXmlStreamReader &xml, OrvoProfileMap &properties)
{
    while (!xml.atEnd()) {
        xml.readNext();
        if (isProperty(xml)) {
            const QXmlStreamAttributes attributes = xml.attributes();
            properties.insert(attributes.value(kNameAttribute).toString(),
                              attributes.value(kValueAttribute).toString());
        }
    }
    return !xml.hasError();
}

} // namespace

OrvoProfileReaderXML::OrvoProfileReaderXML(QObject *parent)
    : OrvoProfileReader(parent)
{}

bool OrvoProfileReaderXML::read(const QByteArray &raw, OrvoProfileMap &map)
{
    QFile file(QString::fromUtf8(raw));
    if (!file.open(QIODevice::ReadOnly)) {
        ORVO_TRACE_WARNING(lcOrvoProfile) << "cannot open" << file.fileName() << file.errorString();
        return false;
    }
    if (file.size() > kMaxFileSize) {
        ORVO_TRACE_WARNING(lcOrvoProfile)
            << "refused" << file.fileName() << ": size" << file.size() << "above" << kMaxFileSize;
        return false;
    }
    const QByteArray bytes = file.read(kMaxFileSize);
    OrvoProfileMap properties;
    QXmlStreamReader xml(bytes);
    if (!readProperties(xml, properties)) {
        // A device may write a name in Latin-1 into a file it declares UTF-8: given as text, the
        // reader takes it as decoded whatever the file declares, and the rest of it reads.
        QXmlStreamReader text(utf8OrLatin1(bytes));
        properties.clear();
        if (!readProperties(text, properties)) {
            ORVO_TRACE_WARNING(lcOrvoProfile) << file.fileName() << "line" << text.lineNumber() << "column"
                                              << text.columnNumber() << text.errorString();
            return false;
        }
    }
    map.insert(properties);
    return true;
}

bool OrvoProfileReaderXML::write(QByteArray &raw, const OrvoProfileMap &map)
{
    const QString path = QString::fromUtf8(raw);
    QString error;
    const bool written = OrvoStagedFile::save(
        path,
        [&map](QIODevice &device) {
            QXmlStreamWriter xml(&device);
            writeProperties(xml, map);
            return !xml.hasError();
        },
        error);
    if (!written)
        ORVO_TRACE_WARNING(lcOrvoProfile) << "cannot write" << path << error;
    return written;
}
