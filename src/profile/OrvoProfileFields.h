#pragma once

#include "profile/OrvoProfileField.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

// The fields of a device's profile that take only some values, by name: those of the profile
// map every family shares, which the device formats store as numbers, a date or one of a few
// values, and those a family sets for what only it stores (its unit, the languages it lists).
// A field the table does not name takes any text.
class OrvoProfileFields
{
public:
    // The fields every family's profile shares.
    OrvoProfileFields();

    // Sets the field, in place of one of the same name.
    void set(const OrvoProfileField &field);
    // The field of the name; a text field for a name the table does not name.
    OrvoProfileField field(const QString &name) const;
    // The fields that take one of a closed set, by name.
    QVector<OrvoProfileField> choices() const;
    // Why the (name, value) pairs cannot be written, naming every value its field does not take
    // and what that field takes; empty when each fits. Only the values a user changed come
    // here: what the device gave itself is not the user's to correct.
    QString refusal(const QList<QPair<QString, QString>> &values) const;

private:
    QMap<QString, OrvoProfileField> m_fields;
};
