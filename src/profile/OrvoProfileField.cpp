#include "profile/OrvoProfileField.h"

#include "profile/OrvoLanguageMap.h"

#include <QDate>
#include <algorithm>

namespace {

const QString kBirthdayFormat = QStringLiteral("yyyy/MM/dd");
const QDate kFirstBirthday(1900, 1, 1);

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

QString choiceText(const OrvoProfileField::Choice &choice)
{
    return choice.label.isEmpty() ? choice.value : QStringLiteral("%1 (%2)").arg(choice.value, choice.label);
}

} // namespace

OrvoProfileField::OrvoProfileField(const QString &name)
    : m_name(name)
{}

OrvoProfileField OrvoProfileField::choice(const QString &name, const QVector<Choice> &choices)
{
    OrvoProfileField field(name);
    field.m_kind = Kind::Choice;
    field.m_choices = choices;
    return field;
}

OrvoProfileField OrvoProfileField::wholeNumber(const QString &name, qint64 low, qint64 high)
{
    OrvoProfileField field(name);
    field.m_kind = Kind::WholeNumber;
    field.m_low = double(low);
    field.m_high = double(high);
    return field;
}

OrvoProfileField OrvoProfileField::number(const QString &name, double low, double high)
{
    OrvoProfileField field(name);
    field.m_kind = Kind::Number;
    field.m_low = low;
    field.m_high = high;
    return field;
}

OrvoProfileField OrvoProfileField::birthday(const QString &name)
{
    OrvoProfileField field(name);
    field.m_kind = Kind::Birthday;
    return field;
}

OrvoProfileField OrvoProfileField::language(const QString &name, const QStringList &codes)
{
    const OrvoLanguageMap names;
    QVector<Choice> languages;
    for (const QString &code : codes)
        languages.append({code, names.languageName(code)});
    return choice(name, languages);
}

QString OrvoProfileField::name() const
{
    return m_name;
}

OrvoProfileField::Kind OrvoProfileField::kind() const
{
    return m_kind;
}

const QVector<OrvoProfileField::Choice> &OrvoProfileField::choices() const
{
    return m_choices;
}

bool OrvoProfileField::takes(const QString &value) const
{
    const QString text = value.trimmed();
    bool ok = false;
    switch (m_kind) {
    case Kind::Text:
        return std::none_of(value.cbegin(), value.cend(), isControl);
    case Kind::Choice:
        return std::any_of(m_choices.cbegin(), m_choices.cend(),
                           [&value](const Choice &choice) { return choice.value == value; });
    case Kind::WholeNumber: {
        const qint64 number = text.toLongLong(&ok, 10);
        return ok && double(number) >= m_low && double(number) <= m_high;
    }
    case Kind::Number: {
        // Not a number is no number between the bounds either.
        const double number = text.toDouble(&ok);
        return ok && number >= m_low && number <= m_high;
    }
    case Kind::Birthday: {
        const QDate born = QDate::fromString(text, kBirthdayFormat);
        return born.isValid() && born >= kFirstBirthday && born <= QDate::currentDate();
    }
    }
    return false;
}

QString OrvoProfileField::whatItTakes() const
{
    switch (m_kind) {
    case Kind::Text:
        return QStringLiteral("a text without control characters");
    case Kind::Choice: {
        if (m_choices.isEmpty())
            return QStringLiteral("a value the device lists, and it lists none");
        QStringList texts;
        for (const Choice &choice : m_choices)
            texts << choiceText(choice);
        const QString last = texts.takeLast();
        return texts.isEmpty() ? last : QStringLiteral("%1 or %2").arg(texts.join(QStringLiteral(", ")), last);
    }
    case Kind::WholeNumber:
        return QStringLiteral("a whole number from %1 to %2").arg(qint64(m_low)).arg(qint64(m_high));
    case Kind::Number:
        return QStringLiteral("a number from %1 to %2").arg(m_low).arg(m_high);
    case Kind::Birthday:
        return QStringLiteral("a date from 1900/01/01 to today, written as 1980/05/31");
    }
    return QString();
}
