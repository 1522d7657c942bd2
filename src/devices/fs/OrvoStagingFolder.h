#pragma once

#include <QString>

// A folder of copies made for one action, emptied and made when the action starts and removed
// when it ends, whatever its result: copies of a device's rides and logs can be large, and are
// no business of the data folder once the action is over.
class OrvoStagingFolder
{
public:
    explicit OrvoStagingFolder(QString path);
    ~OrvoStagingFolder();
    OrvoStagingFolder(const OrvoStagingFolder &) = delete;
    OrvoStagingFolder &operator=(const OrvoStagingFolder &) = delete;

    const QString &path() const;
    bool made() const;

private:
    QString m_path;
    bool m_made;
};
