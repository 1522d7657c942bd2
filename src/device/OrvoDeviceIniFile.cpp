/*
 * Holds a small INI file as raw bytes and answers lookups by scanning it line by line, so that
 * addMissingKey can insert a single line and write everything else back unchanged, comments, order
 * and line breaks included. Until load succeeds the text is empty and no lookup finds anything.
 * find returns a key's value range together with the position where a new key of that group would
 * go. valueAt trims the value and drops one pair of enclosing quotes. Setting keys of the form
 * "group/key" are split at the first slash, and a bare key falls back from the top level to the
 * General group.
 */
#include "device/OrvoDeviceIniFile.h"

#include "device/OrvoDeviceLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"

#include <QFile>
#include <QSaveFile>

namespace {

// Where settings keep the keys that belong to no group.
const QString kGeneralGroup = QStringLiteral("General");

// Byte offsets of a single line within the text.
struct Line
{
    qsizetype start = 0;
    // End of the line's text, before any "\r\n" or "\n".
    qsizetype textEnd = 0;
    // Start of the next line (the text's size for the last one).
    qsizetype next = 0;
};

// Example: in "a=1\r\nb", the line at 0 finds the newline at 4, so next is 5 and textEnd is 3 once
// the CR is dropped; the line at 5 has no newline, so next and textEnd are both 6.
Line lineAt(const QByteArray &text, qsizetype start)
{
    const qsizetype newline = text.indexOf('\n', start);
    Line line;
    line.start = start;
    line.next = newline < 0 ? text.size() : newline + 1;
    line.textEnd = newline < 0 ? text.size() : newline;
    if (line.textEnd > start && text.at(line.textEnd - 1) == '\r')
        --line.textEnd;
    return line;
}

bool sameName(const QByteArray &name, const QString &wanted)
{
    // Names are trimmed and compared without case, so " Name " matches "name".
    return QString::fromUtf8(name.trimmed()).compare(wanted, Qt::CaseInsensitive) == 0;
}

bool isComment(const QByteArray &trimmed)
{
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

} // namespace

OrvoDeviceIniFile::OrvoDeviceIniFile(const QString &path)
    : m_path(path)
{}

bool OrvoDeviceIniFile::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "cannot read" << m_path << file.errorString();
        return false;
    }
    // An oversized file is refused before any of it is read.
    if (file.size() > kMaxFileSize) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "refused" << m_path << ": size" << file.size() << "above" << kMaxFileSize;
        return false;
    }
    // Reading one byte past the limit shows when the file grew after the size check.
    m_text = file.read(kMaxFileSize + 1);
    if (m_text.size() > kMaxFileSize) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "refused" << m_path << ": grew while read";
        // The text is cleared so that a refused read leaves no truncated contents behind for
        // lookups.
        m_text.clear();
        return false;
    }
    return true;
}

bool OrvoDeviceIniFile::contains(const QString &group, const QString &key) const
{
    // A negative valueStart means the key was not found.
    return find(group, key).valueStart >= 0;
}

QString OrvoDeviceIniFile::value(const QString &group, const QString &key) const
{
    return valueAt(find(group, key));
}

bool OrvoDeviceIniFile::containsSetting(const QString &settingKey) const
{
    return findSetting(settingKey).valueStart >= 0;
}

QString OrvoDeviceIniFile::settingValue(const QString &settingKey) const
{
    return valueAt(findSetting(settingKey));
}

OrvoDeviceIniFile::Lookup OrvoDeviceIniFile::findSetting(const QString &settingKey) const
{
    // The split is at the first slash: "a/b/c" gives group "a" and key "b/c".
    const qsizetype slash = settingKey.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        return find(settingKey.left(slash), settingKey.mid(slash + 1));
    const Lookup topLevel = find(QString(), settingKey);
    // Example: "mode" is looked up first above any header, then under [General].
    return topLevel.valueStart >= 0 ? topLevel : find(kGeneralGroup, settingKey);
}

QString OrvoDeviceIniFile::valueAt(const Lookup &found) const
{
    if (found.valueStart < 0)
        return QString();
    QByteArray raw = m_text.mid(found.valueStart, found.valueEnd - found.valueStart).trimmed();
    // Only one pair of enclosing quotes is dropped; a lone '"' is shorter than 2 and is kept.
    if (raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"'))
        raw = raw.mid(1, raw.size() - 2);
    return QString::fromUtf8(raw);
}

bool OrvoDeviceIniFile::addMissingKey(const QString &group, const QString &key, const QString &value)
{
    const Lookup found = find(group, key);
    // A key that already exists keeps its value, and the call still reports success.
    if (found.valueStart >= 0)
        return true;
    const QByteArray lb = lineBreak();
    const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();
    // True when the last line has no line break, so any appended text needs one first.
    const bool endsOpen = !m_text.isEmpty() && !m_text.endsWith('\n');
    QByteArray text = m_text;
    // The group was never seen, so a header and the entry go at the end. Example: "[A]\r\nx=1"
    // plus group B key y and value 2 gives "[A]\r\nx=1\r\n[B]\r\ny=2\r\n".
    if (found.insertAt < 0)
        text.append((endsOpen ? lb : QByteArray()) + '[' + group.toUtf8() + ']' + lb + entry + lb);
    else if (found.insertAt == text.size() && endsOpen)
        text.append(lb + entry);
    else
        text.insert(found.insertAt, entry + lb);
    // The file is written before m_text changes, so a failed save leaves memory matching what is
    // on disk.
    if (!save(text))
        return false;
    m_text = text;
    return true;
}

OrvoDeviceIniFile::Lookup OrvoDeviceIniFile::find(const QString &group, const QString &key) const
{
    Lookup found;
    // An empty group names the keys above the first group header.
    bool inGroup = group.isEmpty();
    for (qsizetype start = 0; start < m_text.size();) {
        const Line line = lineAt(m_text, start);
        start = line.next;
        const QByteArray trimmed = m_text.mid(line.start, line.textEnd - line.start).trimmed();
        if (trimmed.startsWith('[')) {
            const qsizetype close = trimmed.indexOf(']');
            // A second section of the same name continues the first one.
            inGroup = close > 0 && sameName(trimmed.mid(1, close - 1), group);
            // The first header of the group marks the insert point for a group that has no keys.
            if (inGroup && found.insertAt < 0)
                found.insertAt = line.next;
            continue;
        }
        if (!inGroup || trimmed.isEmpty() || isComment(trimmed))
            continue;
        // Every non-comment line in the group moves the insert point, even one without '=', so new
        // keys land after the group's last line.
        found.insertAt = line.next;
        const qsizetype equals = m_text.indexOf('=', line.start);
        // The '=' search can run past this line; a match at or beyond textEnd belongs to a later
        // line and is rejected.
        if (equals < 0 || equals >= line.textEnd)
            continue;
        if (sameName(m_text.mid(line.start, equals - line.start), key)) {
            // The value runs from just after the first '=' to the line end, with any CR excluded.
            found.valueStart = equals + 1;
            found.valueEnd = line.textEnd;
            return found;
        }
    }
    return found;
}

QByteArray OrvoDeviceIniFile::lineBreak() const
{
    // Files written on the device's side use CR LF; keep whatever the file uses.
    return m_text.contains("\r\n") || m_text.isEmpty() ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

bool OrvoDeviceIniFile::save(const QByteArray &text)
{
    QSaveFile file(m_path);
    // QSaveFile replaces the file only when committed, so an open failure or a short write returns
    // before commitSaveFile and leaves the old file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !commitSaveFile(file)) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "cannot write" << m_path << file.errorString();
        return false;
    }
    return true;
}
