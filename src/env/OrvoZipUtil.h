#pragma once

#include "env/OrvoCompress.h"

#include <functional>

// OrvoCompress over minizip. Holds only its extraction limits; made for one task and deleted
// afterwards.
class OrvoZipUtil : public OrvoCompress
{
    Q_OBJECT

public:
    // Told the path of each entry an extraction wrote, right after it was written.
    using EntryHook = std::function<void(const QString &path)>;

    explicit OrvoZipUtil(QObject *parent = nullptr);
    ~OrvoZipUtil() override;

    bool compress(const QString &archive, const QStringList &files, QMutex *mutex, float *progress) override;
    bool compress(const QString &archive, const QStringList &files) override;
    bool decompress(const QString &archive, const QString &folder, QMutex *mutex, float *progress,
                    float scale) override;
    bool decompress(const QString &archive, const QString &folder) override;
    bool compressFolderEntry(const QString &archive, const QString &name) override;
    bool compress(const QString &archive, const QString &baseFolder, const QStringList &files) override;
    bool compress(const QString &archive, const QString &baseFolder, const QStringList &files, QMutex *mutex,
                  float *progress) override;
    // As decompress(archive, folder), but only the file entries whose path below the folder is
    // one of names; the whole directory is checked all the same.
    bool decompressEntries(const QString &archive, const QString &folder, const QStringList &names);
    // Appends the path below an extraction folder of every file entry, from the central
    // directory alone, so that a package can be judged before it is unpacked. False, with
    // nothing appended, for an archive that decompress would refuse before writing.
    bool entryNames(const QString &archive, QStringList &names);
    // Packs files (relative to baseFolder) into a new file at archive, whose folder others may
    // reach: false when anything is at that path at the end, which stays as it is; a link put
    // there is never followed. A folder in which someone else could take the new file's name
    // from it (another user's, or one others may write to without the sticky bit) takes no
    // archive: an answer of true would say nothing there. False with error saying why.
    bool compressToNewFile(const QString &archive, const QString &baseFolder, const QStringList &files, QString &error);

    // The most bytes one extraction writes, far above any real package; the free space of the
    // target folder bounds it further. An archive that unpacks to more is refused before any
    // of it is written.
    static constexpr qint64 kDefaultUnpackedLimit = qint64(1) << 30;
    void setUnpackedLimit(qint64 bytes);
    // The most entries one extraction takes, far above any real package; an archive with more
    // is refused before any of it is written.
    static constexpr qint64 kDefaultEntryLimit = 10000;
    void setEntryLimit(qint64 entries);

    // Tests act there as a drive pulled in the middle of an unpack does; an empty function
    // removes the hook.
    static void setEntryHook(EntryHook hook);

    struct Limits
    {
        qint64 bytes = kDefaultUnpackedLimit;
        qint64 entries = kDefaultEntryLimit;
    };

private:
    Limits m_limits;
};
