#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <ostream>
#include <string>

// Readable failure messages for Qt's text types.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << "bytes(" << bytes.size() << ") " << bytes.left(64).toHex(' ').toStdString();
}

// Helpers every suite may use: where the test sources are, where output may be kept for a
// person to look at, and small file helpers that do not go through production code.
namespace OrvoTest {

// The tests/ folder of the source tree, from ORVO_TEST_SOURCE_DIR; empty when it is not set.
QString sourceDir();

// A file under tests/data; without the source folder the test fails and the path is empty.
QString dataPath(const QString &relative);

// A folder that tests may write into; kept after the run when ORVO_KEEP_TEST_OUTPUT=1.
class OutputDir
{
public:
    OutputDir();
    QString path() const;
    QString filePath(const QString &name) const;

private:
    QTemporaryDir m_dir;
};

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

// Every file under the folder, hidden ones too, by its path below the folder (with a leading
// "/"), to its bytes: a picture of a device's tree to compare before and after an action.
QMap<QString, QByteArray> filesUnder(const QString &folder);

// Golden files: what a test made, compared byte for byte with a file under tests/data that a
// person reviewed. Under ORVO_UPDATE_GOLDEN=1 the test writes what it made there instead, and
// the change is seen in review. On a mismatch the test fails naming the first line that differs,
// and leaves what it made beside the golden file as "<file>.actual".
void expectGolden(const QString &relative, const QByteArray &actual);
// The same for a folder of golden files, named below it: a file missing or left over fails the
// test too, and an update replaces the whole folder.
void expectGoldenFolder(const QString &relative, const QMap<QString, QByteArray> &actual);

// The text as a test name: every character but a letter or a digit becomes '_'.
std::string testName(std::string text);

} // namespace OrvoTest
