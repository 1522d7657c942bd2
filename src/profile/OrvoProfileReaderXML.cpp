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

} // namespace

OrvoProfileReaderXML::OrvoProfileReaderXML(QObject *parent)
    : OrvoProfileReader(parent)
{}

bool OrvoProfileReaderXML::read(const QByteArray &raw, OrvoProfileMap &map)
{
    QFile file(QString::fromUtf8(raw));
    if (!file.open(QIODevice::ReadOnly)) {
        ORVO_TRACE_WARNING(lcOrvoProfile, "OrvoProfileReaderXML::read")
            << "cannot open" << file.fileName() << file.errorString();
        return false;
    }
    OrvoProfileMap properties;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (isProperty(xml)) {
            const QXmlStreamAttributes attributes = xml.attributes();
            properties.insert(attributes.value(kNameAttribute).toString(),
                              attributes.value(kValueAttribute).toString());
        }
    }
    if (xml.hasError()) {
        ORVO_TRACE_WARNING(lcOrvoProfile, "OrvoProfileReaderXML::read")
            << file.fileName() << "line" << xml.lineNumber() << "column" << xml.columnNumber() << xml.errorString();
        return false;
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
        ORVO_TRACE_WARNING(lcOrvoProfile, "OrvoProfileReaderXML::write") << "cannot write" << path << error;
    return written;
}
