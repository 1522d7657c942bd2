#pragma once

#include "profile/OrvoProfileField.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// The fields of a device's profile that take only some values, by name: those of the profile
// map every family shares, which the device formats store as numbers, a date or one of a few
// values, and those a family sets for what only it stores (its unit, the languages it lists).
// A store that keeps any field as text (a profile file) takes any text for a field the table
// does not name; a store of fixed places takes nothing for it.
class OrvoProfileFields
{
public:
    // The fields every family's profile shares, of a store that keeps any other field as text.
    OrvoProfileFields();
    // The fields of a store with a place for each of the names and for no other: each as the
    // shared table has it, a text where it has none.
    static OrvoProfileFields only(const QStringList &names);

    // Sets the field, in place of one of the same name.
    void set(const OrvoProfileField &field);
    // The field of the name; for a name the table does not name, a text field, or one that
    // takes nothing where the store has no place for it.
    OrvoProfileField field(const QString &name) const;
    // The fields that take one of a closed set, by name.
    QVector<OrvoProfileField> choices() const;
    // Why the (name, value) pairs cannot be written, naming every value its field does not take
    // and what that field takes; empty when each fits. Only the values a user changed come
    // here: what the device gave itself is not the user's to correct.
    QString refusal(const QList<QPair<QString, QString>> &values) const;

private:
    QMap<QString, OrvoProfileField> m_fields;
    bool m_onlyNamed = false;
};
