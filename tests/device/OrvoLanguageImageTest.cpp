/*
 * Tests the language image builder, which places a base image from a folder, pads it with zeros,
 * adds a 229-byte header and then the requested language files found in the folder, and which
 * lists the language codes held in an image area. languageFile makes files whose code sits in
 * bytes 4 to 6, and the fixture writes them into an output folder that lives for one test. File
 * names and codes are matched without regard to case; files that are too short, hold another code,
 * or come after the twentieth are left out and reported.
 */
#include "FixtureBytes.h"
#include "OrvoTestSupport.h"

#include "device/OrvoLanguageImage.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace FixtureBytes;

namespace {

// A language file: its first word, its code, then its body.
QByteArray languageFile(quint32 word, const QByteArray &code, qsizetype size)
{
    QByteArray file;
    appendU32Le(file, word);
    file += code;
    // Filled with 'L' up to size; size must be at least the 4-byte word plus the code.
    file.append(size - file.size(), 'L');
    return file;
}

class OrvoLanguageImageTest : public ::testing::Test
{
protected:
    void put(const QString &name, const QByteArray &bytes)
    {
        ASSERT_TRUE(OrvoTest::writeFile(m_dir.filePath(name), bytes));
    }

    OrvoTest::OutputDir m_dir;
};

} // namespace

TEST_F(OrvoLanguageImageTest, HeaderListsTheFoundFilesInTheAskedOrderAfterThePaddedBase)
{
    const QByteArray eng = languageFile(0x11223344, "eng", 100);
    const QByteArray deu = languageFile(0x55667788, "deu", 60);
    put(QStringLiteral("Lang_ENG_v2.bin"), eng);
    put(QStringLiteral("Lang_deu_v2.bin"), deu);
    put(QStringLiteral("release.ini"), "[Update]\n");
    struct Case
    {
        const char *name;
        qsizetype baseSize;
        qsizetype padding;
    };
    // The base is padded with zeros to where the header starts: 1000 bytes gain 8 zeros to reach
    // 1008, while 1008 bytes need none.
    for (const Case &c : {Case{"1000 bytes", 1000, 8}, Case{"1008 bytes", 1008, 0}}) {
        SCOPED_TRACE(c.name);
        put(QStringLiteral("KOSMIR.BIN"), QByteArray(c.baseSize, 'B'));
        OrvoLanguageImage::Built built;
        // "xxx" has no file, so it goes to leftOut. The files are named ENG and deu, and the base
        // KOSMIR.BIN is asked for as Kosmir.bin, so both lookups ignore case.
        ASSERT_TRUE(OrvoLanguageImage::build(m_dir.path(), {"eng", "xxx", "deu"}, built, QStringLiteral("Kosmir.bin")));
        EXPECT_EQ(built.languages, 2);
        EXPECT_EQ(built.leftOut, QStringList{"xxx"});
        const QByteArray &image = built.image;
        const qsizetype h = c.baseSize + c.padding;
        // Padded base, then the 229-byte header, then the files in the order asked for.
        ASSERT_EQ(image.size(), h + 229 + eng.size() + deu.size());
        EXPECT_EQ(image.mid(c.baseSize, c.padding), QByteArray(c.padding, '\0'));
        EXPECT_EQ(getU32Le(image, h), 0x77A0B2C3u);
        // The word at header offset 4 is copied from the file placed last, here deu.
        EXPECT_EQ(getU32Le(image, h + 4), 0x55667788u) << "the first word of the file placed last";
        EXPECT_EQ(quint8(image[h + 8]), 2);
        // Three bytes per code from offset 9, in the order placed, followed by zeros in the unused
        // slots.
        EXPECT_EQ(image.mid(h + 9, 9), QByteArray("engdeu") + QByteArray(3, '\0'));
        // File offsets are counted from the header start in 4-byte slots from 69: the first file
        // starts right after the header at 229, the second at 229 plus the first's size, and an
        // unused slot holds 0.
        EXPECT_EQ(getU32Le(image, h + 69), 229u);
        EXPECT_EQ(getU32Le(image, h + 73), quint32(229 + eng.size()));
        EXPECT_EQ(getU32Le(image, h + 77), 0u);
        // File sizes sit in 4-byte slots from 149.
        EXPECT_EQ(getU32Le(image, h + 149), quint32(eng.size()));
        EXPECT_EQ(getU32Le(image, h + 153), quint32(deu.size()));
        EXPECT_EQ(image.mid(h + 229), eng + deu);
    }
}

TEST_F(OrvoLanguageImageTest, RefusesWithoutFolderOrBaseAndSkipsShortFilesAndTheTwentyFirst)
{
    OrvoLanguageImage::Built built;
    const QString quilma = QStringLiteral("QUILMA.bin");
    // A folder that does not exist fails.
    EXPECT_FALSE(OrvoLanguageImage::build(m_dir.filePath(QStringLiteral("none")), {"eng"}, built, quilma));
    put(QStringLiteral("x_eng_.bin"), languageFile(1, "eng", 10));
    // A failed build leaves no image behind.
    EXPECT_FALSE(OrvoLanguageImage::build(m_dir.path(), {"eng"}, built, quilma)) << "no base image";
    EXPECT_TRUE(built.image.isEmpty());

    put(QStringLiteral("quilma.bin"), QByteArray(16, 'B'));
    // Three bytes cannot hold the word and a code, so this file is skipped and its code reported.
    put(QStringLiteral("x_fra_.bin"), QByteArray("abc"));
    QStringList codes{"fra"};
    for (int i = 0; i < 21; ++i) {
        // Codes "qaz" to "quz", 21 in all; the last one is beyond the limit of 20 and is left out.
        const QByteArray code = QByteArray("q") + char('a' + i) + 'z';
        put(QStringLiteral("x_%1_.bin").arg(QString::fromLatin1(code)), languageFile(quint32(i), code, 8));
        codes << QString::fromLatin1(code);
    }
    ASSERT_TRUE(OrvoLanguageImage::build(m_dir.path(), codes, built, quilma));
    EXPECT_EQ(built.languages, 20) << "the short file is left out, and the 21st";
    EXPECT_EQ(built.leftOut, QStringList({"fra", "quz"}));
    // A 16-byte base needs no padding here, so the first code starts at 16 + 9.
    EXPECT_EQ(built.image.mid(16 + 9, 3), QByteArray("qaz"));
    EXPECT_EQ(built.image.size(), 16 + 229 + 20 * 8);

    // Only quilma.bin is present as a base, so asking for another name fails; once Kosmir.bin is
    // written, the case-different name finds it.
    EXPECT_FALSE(OrvoLanguageImage::build(m_dir.path(), {"qaz"}, built, QStringLiteral("KOSMIR.bin")))
        << "only the named base image serves";
    put(QStringLiteral("Kosmir.bin"), QByteArray(32, 'K'));
    ASSERT_TRUE(OrvoLanguageImage::build(m_dir.path(), {"qaz"}, built, QStringLiteral("KOSMIR.bin")));
    EXPECT_EQ(built.image.left(32), QByteArray(32, 'K'));
}

// The device lists the code a file holds in its bytes 4 to 6: a file named for one language
// that holds another is no file of the language asked.
TEST_F(OrvoLanguageImageTest, AFileHoldingAnotherCodeThanItsNameServesNoLanguage)
{
    put(QStringLiteral("base.bin"), QByteArray(16, 'B'));
    put(QStringLiteral("Lang_eng_v2.bin"), languageFile(1, "fra", 20));
    put(QStringLiteral("Lang_deu_v2.bin"), languageFile(2, "DEU", 20));
    OrvoLanguageImage::Built built;
    ASSERT_TRUE(OrvoLanguageImage::build(m_dir.path(), {"eng", "deu"}, built, QStringLiteral("base.bin")));
    // The file named eng holds "fra" and is refused; the file named deu holds "DEU" and is
    // accepted, since the code is compared without regard to case.
    EXPECT_EQ(built.languages, 1) << "the held code is compared in any case";
    EXPECT_EQ(built.leftOut, QStringList{"eng"});
    // The code is copied into the header as the file holds it, in upper case.
    EXPECT_EQ(built.image.mid(16 + 9, 6), QByteArray("DEU") + QByteArray(3, '\0'));
    EXPECT_EQ(built.image.size(), 16 + 229 + 20);
}

TEST(OrvoLanguageImage, ListsTheKnownCodesOfTheLastDirectory)
{
    // Builds a bare 229-byte header with the magic word at 0 and the codes from 9.
    const auto directory = [](const QByteArray &codes) {
        QByteArray header(229, '\0');
        putU32Le(header, 0, 0x77A0B2C3);
        putBytes(header, 9, codes);
        return header;
    };
    struct Case
    {
        const char *name;
        QByteArray area;
        bool listed;
        QStringList codes;
    };
    // Two headers; only the last counts, so "fra" is not listed. Its middle slot is not a known
    // code and is skipped, leaving eng and ger.
    QByteArray two =
        QByteArray(64, '\xFF') + directory("fra") + QByteArray(3, '\xFF') + directory(QByteArray("engzz\0ger", 9));
    // Trailing bytes, so the last header is not at the end of the area.
    two.append(300, '\xFF');
    // Without the magic, the area's start is read as a header, so its codes are taken from offset
    // 9, not offset 0. A header found near the end but cut short fails.
    const std::vector<Case> cases = {
        {"two directories", two, true, {"eng", "ger"}},
        {"no magic: the start is read", QByteArray("engxyz") + QByteArray(400, '\0'), true, {}},
        {"no magic: codes at 9", QByteArray(9, '\0') + "ger" + QByteArray(300, '\0'), true, {"ger"}},
        {"a directory cut short", QByteArray(8, '\0') + directory("eng").left(200), false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList codes;
        EXPECT_EQ(OrvoLanguageImage::listLanguages(c.area, codes), c.listed);
        EXPECT_EQ(codes, c.codes);
    }
}
