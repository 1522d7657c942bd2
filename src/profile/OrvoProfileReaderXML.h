#pragma once

#include "profile/OrvoProfileReader.h"

// The profile as an XML file: one empty "property" element with the attributes "name" and
// "value" per key, under a "settings" root. The raw bytes hold the file's path as UTF-8.
// Reading takes "property" elements at any depth and under a root of any name; a file that
// can't be opened, is larger than a device writes or is not well-formed XML leaves the map
// unchanged and answers false. The text is UTF-8 whatever the file declares, and a byte that is
// no part of UTF-8 is read as its Latin-1 letter: a device may write a name in Latin-1 into a
// file it declares UTF-8, and the rest of the file reads all the same.
class OrvoProfileReaderXML : public OrvoProfileReader
{
    Q_OBJECT

public:
    explicit OrvoProfileReaderXML(QObject *parent = nullptr);

    bool read(const QByteArray &raw, OrvoProfileMap &map) override;
    bool write(QByteArray &raw, const OrvoProfileMap &map) override;
};
