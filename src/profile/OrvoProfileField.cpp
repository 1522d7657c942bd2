#include "profile/OrvoProfileField.h"

#include "profile/OrvoLanguageMap.h"

#include <QDate>
#include <algorithm>
#include <optional>

namespace {

const QString kBirthdayFormat = QStringLiteral("yyyy/MM/dd");
const QDate kFirstBirthday(1900, 1, 1);
// The significant digits of a number as the devices write a 32-bit float back.
constexpr int kNumberDigits = 6;

// Whether every character of the value is one the profile file can hold: no control character,
// no noncharacter (U+FFFE and the like), no half of a surrogate pair.
bool isText(const QString &value)
{
    for (qsizetype i = 0; i < value.size(); ++i) {
        char32_t c = value.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(value.at(i), value.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return false;
        }
        if (QChar::category(c) == QChar::Other_Control || QChar::isNonCharacter(c))
            return false;
    }
    return true;
}

// The number the text is, when it is written as the device writes it back: the text of a 32-bit
// float with at most six significant digits ("72", "72.5", "1.5e+07"), no blanks, no sign but
// a minus.
std::optional<double> plainNumber(const QString &text)
{
    bool ok = false;
    const float number = text.toFloat(&ok);
    if (!ok || QString::number(double(number), 'g', kNumberDigits) != text)
        return std::nullopt;
    return double(number);
}

// The whole number the text is, when it is written as the device writes it back: decimal
// digits with no leading zero, blank or plus sign ("7" followed by NUL is no number either).
std::optional<qint64> plainWholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (!ok || QString::number(number) != text)
        return std::nullopt;
    return number;
}

// The date of a birthday written as "yyyy/MM/dd", from 1900 to today.
std::optional<QDate> plainBirthday(const QString &text)
{
    const QDate born = QDate::fromString(text, kBirthdayFormat);
    if (!born.isValid() || born.toString(kBirthdayFormat) != text || born < kFirstBirthday ||
        born > QDate::currentDate())
        return std::nullopt;
    return born;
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

OrvoProfileField OrvoProfileField::birthYear(const QString &name)
{
    OrvoProfileField field(name);
    field.m_kind = Kind::BirthYear;
    return field;
}

OrvoProfileField OrvoProfileField::absent(const QString &name)
{
    OrvoProfileField field(name);
    field.m_kind = Kind::Absent;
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
    switch (m_kind) {
    case Kind::Text:
        return isText(value);
    case Kind::Choice:
        return std::any_of(m_choices.cbegin(), m_choices.cend(),
                           [&value](const Choice &choice) { return choice.value == value; });
    case Kind::WholeNumber: {
        const std::optional<qint64> number = plainWholeNumber(value);
        return number && double(*number) >= m_low && double(*number) <= m_high;
    }
    case Kind::Number: {
        // Not a number is no number between the bounds either.
        const std::optional<double> number = plainNumber(value);
        return number && *number >= m_low && *number <= m_high;
    }
    case Kind::Birthday:
        return plainBirthday(value).has_value();
    case Kind::BirthYear: {
        const std::optional<QDate> born = plainBirthday(value);
        return born && born->month() == 1 && born->day() == 1;
    }
    case Kind::Absent:
        return false;
    }
    return false;
}

QString OrvoProfileField::whatItTakes() const
{
    switch (m_kind) {
    case Kind::Text:
        return QStringLiteral("a text without control characters or noncharacters");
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
        return QStringLiteral("a whole number from %1 to %2, in digits alone").arg(qint64(m_low)).arg(qint64(m_high));
    case Kind::Number:
        return QStringLiteral("a number from %1 to %2 of at most %3 digits, written as 72 or 72.5")
            .arg(m_low)
            .arg(m_high)
            .arg(kNumberDigits);
    case Kind::Birthday:
        return QStringLiteral("a date from 1900/01/01 to today, written as 1980/05/31");
    case Kind::BirthYear:
        return QStringLiteral("the first of January of a year from 1900 to this one, written as 1980/01/01: the "
                              "device keeps the age alone");
    case Kind::Absent:
        return QStringLiteral("a value the device keeps: its profile has no place for this field");
    }
    return QString();
}
