#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The language image of the flash devices: the device's base image, zero bytes up to a
// multiple of 16, a 229-byte directory and the language files. Directory, little-endian, from
// its first byte:
//   0    u32      magic 0x77A0B2C3
//   4    4 bytes  bytes 0-3 of the language file placed last (0 without files)
//   8    u8       number of language files
//   9    20 x 3   bytes 4-6 of each file (its language code); unused slots 0
//   69   20 x u32 offset of each file from the directory's first byte (the first at 229)
//   149  20 x u32 size of each file
// The files come from the unpacked language package: a file serves the code whose "_" + code +
// "_" its name holds (any case) when its bytes 4 to 6 hold that code too, as the device lists
// what the file holds; the base image is the file named after the model's match string
// with ".bin" (any case), so that only the package of the device's own model serves.
class OrvoLanguageImage
{
public:
    static constexpr quint32 kMagic = 0x77A0B2C3;
    static constexpr qsizetype kHeaderSize = 229;
    static constexpr int kMaxLanguages = 20;

    struct Built
    {
        QByteArray image;
        // The base image the image starts with; empty when the folder holds none.
        QString basePath;
        int languages = 0;
        // The asked codes that took no slot: without a readable file of at least seven bytes
        // that holds the code in its bytes 4 to 6, or beyond the directory's slots.
        QStringList leftOut;
        // Why buildForDevice built no image, in the words of the device's user.
        QString failure;
    };

    OrvoLanguageImage() = delete;

    // The temporary folder's "langpack", where packages are unpacked.
    static QString folder();
    // Replaces the folder's content by the package's and appends the English names of the
    // languages it holds to names. False when the package does not unpack.
    static bool unpackPackage(const QString &package, QStringList &names);
    // Builds the image for the codes, in their order; codes without a file take no slot and
    // of more files than the directory has slots the first ones count. baseName is the base
    // image's file name (any case). False without the folder or without the base image (then
    // built.image stays empty).
    static bool build(const QString &folder, const QStringList &codes, Built &built, const QString &baseName);
    // The image a device of the match string's model is written: built from the package
    // unpacked in folder with that model's base image, holding every code asked. An image that
    // lacked one would drop that language from the device. False, with a log line naming what is
    // missing, for no code, for a package of another model or none, or for a code without its
    // file; then built.image stays empty.
    static bool buildForDevice(const QStringList &codes, const QString &matchString, const QString &folder,
                               Built &built);
    // The codes of the directory of a language area that the language map knows: the
    // directory is the last magic word at a multiple of 4, or offset 0 without one. False when
    // the area is too short to hold it there.
    static bool listLanguages(const QByteArray &area, QStringList &codes);
};
