/*
 * Each slot reads or writes one field of the single record held in m_data, so every accessor needs
 * the non-null pointer the constructor takes; the pixmap pair converts between QPixmap and the
 * QImage the record stores.
 */
#include "app/OrvoClientDataWrapper.h"

OrvoClientDataWrapper::OrvoClientDataWrapper(OrvoClientData *data)
    : m_data(data)
{}

OrvoClientDataWrapper::~OrvoClientDataWrapper() = default;

const OrvoClientData *OrvoClientDataWrapper::data() const
{
    // The record stays owned here, so the returned pointer is valid only while the wrapper lives.
    return m_data.get();
}

int OrvoClientDataWrapper::getID() const
{
    return m_data->id;
}

void OrvoClientDataWrapper::setID(int val)
{
    m_data->id = val;
}

QString OrvoClientDataWrapper::getName() const
{
    return m_data->name;
}

void OrvoClientDataWrapper::setName(const QString &val)
{
    m_data->name = val;
}

QPixmap OrvoClientDataWrapper::getPixmap() const
{
    // Each call builds a fresh pixmap from the stored image, so changing it leaves the record
    // untouched until setPixmap.
    return QPixmap::fromImage(m_data->nameImage);
}

void OrvoClientDataWrapper::setPixmap(const QPixmap &val)
{
    m_data->nameImage = val.toImage();
}

QString OrvoClientDataWrapper::getDescription() const
{
    return m_data->description;
}

void OrvoClientDataWrapper::setDescription(const QString &val)
{
    m_data->description = val;
}

QString OrvoClientDataWrapper::getType() const
{
    return m_data->type;
}

void OrvoClientDataWrapper::setType(const QString &val)
{
    m_data->type = val;
}

QString OrvoClientDataWrapper::getIdentity() const
{
    return m_data->identity();
}
