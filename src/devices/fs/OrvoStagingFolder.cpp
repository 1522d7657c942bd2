/*
 * Owns one folder path. The constructor removes whatever is at that path and creates it again, and
 * records whether both steps succeeded. The destructor removes the folder again.
 */
#include "devices/fs/OrvoStagingFolder.h"

#include "env/OrvoUtility.h"

#include <QDir>

#include <utility>

OrvoStagingFolder::OrvoStagingFolder(QString path)
    : m_path(std::move(path))
    , m_made(OrvoUtility::removeFolder(m_path) && QDir().mkpath(m_path))
{}

OrvoStagingFolder::~OrvoStagingFolder()
{
    OrvoUtility::removeFolder(m_path);
}

const QString &OrvoStagingFolder::path() const
{
    return m_path;
}

bool OrvoStagingFolder::made() const
{
    return m_made;
}
