/*
 * Builds the table of field rules by name: the constructor fills it with the shared fields, only()
 * copies a chosen subset into a table that answers an absent field for any other name, and
 * refusal() checks each user-changed value against field() and collects one sentence per refused
 * value. field() is the single lookup, so whether an unnamed key is free text or refused depends
 * only on m_onlyNamed.
 */
#include "profile/OrvoProfileFields.h"

#include "profile/OrvoProfileKeys.h"

#include <QStringList>

#include <limits>

namespace {

// Heart rates in beats a minute, powers in watts.
constexpr qint64 kTopHeartRate = 255;
constexpr qint64 kTopPower = 2000;
constexpr qint64 kTopByte = 255;
// This is 4294967295, which a qint64 holds without loss, so wholeNumber() takes it as its upper
// bound unchanged.
constexpr qint64 kTopU32 = std::numeric_limits<quint32>::max();
// The bikes' distances, wheel sizes and weights are 32-bit floats, none below 0.
constexpr double kTopFloat = std::numeric_limits<float>::max();
const char *const kBikeFloats[] = {
    "Vehicle1 Tmileage.Metric", "Vehicle1 TMileage.Imperial", "Vehicle2 TMileage.Metric", "Vehicle2 TMileage.Imperial",
    "Vehicle1 Wheel.Metric",    "Vehicle1 Wheel.Imperial",    "Vehicle2 Weight.Metric",   "Vehicle2 Weight.Imperial"};
// Ride times and the sun's times, unsigned 32-bit numbers.
const char *const kWholeU32[] = {"Vehicle1 Ride.Time", "Vehicle2 Ride.Time", "Sunset", "Sunrise"};

} // namespace

OrvoProfileFields::OrvoProfileFields()
{
    using namespace OrvoProfileKeys;
    using Field = OrvoProfileField;
    set(Field::birthday(kBirthday));
    set(Field::choice(kSex, {{kSexFemale, QStringLiteral("Female")}, {kSexMale, QStringLiteral("Male")}}));
    set(Field::choice(kUnit, {{kUnitMetric, QStringLiteral("Metric")}, {kUnitImperial, QStringLiteral("Imperial")}}));
    set(Field::wholeNumber(kLang, 0, kTopByte));
    set(Field::number(kHeightMetric, 50, 250));
    set(Field::number(kHeightImperial, 20, 100));
    set(Field::number(kWeightMetric, 20, 300));
    set(Field::number(kWeightImperial, 44, 660));
    set(Field::wholeNumber(kMlss, 0, kTopByte));
    set(Field::wholeNumber(kUserFirstUsePage, 0, kTopByte));
    set(Field::wholeNumber(QStringLiteral("First Use Page"), 0, kTopByte));
    set(Field::number(QStringLiteral("Time zone"), -12, 14));
    set(Field::choice(QStringLiteral("Day night saving"),
                      {{QStringLiteral("0"), QStringLiteral("Off")}, {QStringLiteral("1"), QStringLiteral("On")}}));
    set(Field::wholeNumber(QStringLiteral("Date format"), 0, kTopByte));
    set(Field::wholeNumber(QStringLiteral("Time format"), 0, kTopByte));
    for (const char *key : kBikeFloats)
        set(Field::number(QLatin1String(key), 0, kTopFloat));
    for (const char *key : kWholeU32)
        set(Field::wholeNumber(QLatin1String(key), 0, kTopU32));
    for (const char *family : kZoneFamilies) {
        // LTHR and MHR end in HR and are capped at 255 beats; MAP and FTP are capped at 2000
        // watts.
        const qint64 top = QLatin1String(family).endsWith(QLatin1String("HR")) ? kTopHeartRate : kTopPower;
        set(Field::wholeNumber(referenceKey(family), 0, top));
        // Zones 1 to 7 inclusive, so each family adds 15 fields: the reference plus a low and a
        // high for each zone.
        for (int zone = 1; zone <= kZoneCount; ++zone) {
            set(Field::wholeNumber(zoneKey(family, zone, ZoneBound::Low), 0, top));
            set(Field::wholeNumber(zoneKey(family, zone, ZoneBound::High), 0, top));
        }
    }
}

OrvoProfileFields OrvoProfileFields::only(const QStringList &names)
{
    const OrvoProfileFields shared;
    OrvoProfileFields kept;
    // kept starts with the full shared table from the default constructor; clearing it leaves room
    // only for the listed names.
    kept.m_fields.clear();
    kept.m_onlyNamed = true;
    for (const QString &name : names)
        kept.set(shared.field(name));
    return kept;
}

void OrvoProfileFields::set(const OrvoProfileField &field)
{
    m_fields.insert(field.name(), field);
}

OrvoProfileField OrvoProfileFields::field(const QString &name) const
{
    return m_fields.value(name, m_onlyNamed ? OrvoProfileField::absent(name) : OrvoProfileField(name));
}

QVector<OrvoProfileField> OrvoProfileFields::choices() const
{
    QVector<OrvoProfileField> choices;
    // QMap walks its keys in sorted order, so the choice fields come back sorted by name.
    for (const OrvoProfileField &field : m_fields) {
        if (field.kind() == OrvoProfileField::Kind::Choice)
            choices.append(field);
    }
    return choices;
}

QString OrvoProfileFields::refusal(const QList<QPair<QString, QString>> &values) const
{
    QStringList wrong;
    for (const auto &[name, value] : values) {
        const OrvoProfileField fieldOfName = field(name);
        if (!fieldOfName.takes(value))
            wrong << QStringLiteral("\"%1\" of the field \"%2\" is not %3").arg(value, name, fieldOfName.whatItTakes());
    }
    if (wrong.isEmpty())
        return QString();
    // Two refused values give "The value "a" of the field "X" is not ...; the value "b" of the
    // field "Y" is not ...; nothing was written."
    return QStringLiteral("The value %1; nothing was written.").arg(wrong.join(QStringLiteral("; the value ")));
}
