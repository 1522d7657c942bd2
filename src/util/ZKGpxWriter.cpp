/*
 * Writes a GPX file by opening the root itself and then asking the source for its metadata, route,
 * tracks, waypoints and extensions, in that order. Output goes through a buffer into a QSaveFile,
 * so the target is replaced only when the XML writer, the flush and the commit all succeed.
 * Otherwise the partial output is dropped. xmlText is the filter for text a source takes from the
 * device before writing it.
 */
#include "util/ZKGpxWriter.h"

#include "env/OrvoSaveFile.h"
#include "env/ZKLogger.h"
#include "util/ZKGpxDialect.h"
#include "util/ZKTarvexNamespace.h"
#include "util/ZKXmlOutputBuffer.h"

#include <QSaveFile>
#include <QXmlStreamWriter>

namespace {

constexpr int kIndent = 2;

QString gpxNamespace()
{
    return QLatin1String(kZKTarvexNamespaceHost) + QLatin1String(kZKGpxNamespacePath);
}

} // namespace

ZKGpxWriter::ZKGpxWriter(const QString &versionText, ZKGpxExportable &source)
    : m_versionText(versionText)
    , m_source(source)
{}

bool ZKGpxWriter::write(const QString &path)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file beside the target, leaving the existing file alone
    // until the commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        ZK_LOG_ERROR(QStringLiteral("can't write %s: %s"), path, file.errorString());
        return false;
    }
    ZKXmlOutputBuffer buffer(file);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(kIndent);
    writeRoot(writer);
    m_source.writeMetadata(writer);
    m_source.writeRoute(writer);
    m_source.writeTracks(writer);
    m_source.writeWaypoints(writer);
    m_source.writeExtensions(writer);
    // Closes every element still open, the gpx root from writeRoot included.
    writer.writeEndDocument();
    // The buffer must be flushed before its result counts, since buffered bytes would otherwise
    // never reach the file.
    if (writer.hasError() || !buffer.flush()) {
        ZK_LOG_ERROR(QStringLiteral("can't write %s: %s"), path, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!commitSaveFile(file)) {
        ZK_LOG_ERROR(QStringLiteral("can't write %s: %s"), path, file.errorString());
        return false;
    }
    return true;
}

QString ZKGpxWriter::xmlText(const QString &text)
{
    QString allowed;
    allowed.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid high-low pair is copied whole and both halves are skipped. A lone half of either
        // kind falls to the surrogate test below and is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            allowed += c;
            allowed += text.at(++i);
            continue;
        }
        const bool control =
            c < QChar(0x20) && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r');
        if (!control && !c.isSurrogate() && c != QChar(0xFFFE) && c != QChar(0xFFFF))
            allowed += c;
    }
    return allowed;
}

void ZKGpxWriter::writeRoot(QXmlStreamWriter &writer) const
{
    const QString ns = gpxNamespace();
    writer.writeStartDocument();
    // The gpx element is left open for the source's sections and closed by writeEndDocument.
    writer.writeStartElement(QStringLiteral("gpx"));
    writer.writeAttribute(QStringLiteral("xmlns"), ns);
    writer.writeAttribute(QStringLiteral("creator"), QLatin1String(kZKGpxCreator));
    writer.writeAttribute(QStringLiteral("version"), QLatin1String(kZKGpxVersion));
    writer.writeAttribute(QStringLiteral("xmlns:xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    // The schema location pairs the namespace with the schema file's address, separated by one
    // space.
    writer.writeAttribute(QStringLiteral("xsi:schemaLocation"),
                          ns + QLatin1Char(' ') + ns + QLatin1String(kZKGpxSchemaFile));
}
