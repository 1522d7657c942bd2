#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// One field of a device's profile and the values the device stores for it: one of a closed set
// (each value with the words it is shown by), a whole number or a number between bounds, a
// birthday of the form "yyyy/MM/dd" (or only its year, where the device keeps an age), a text,
// or none at all where the device's store has no place for the field. A text holds no control
// characters: the device keeps it on one line of an INI file or in an XML attribute, where a
// line end or NUL would end it or make another field of it; nor a character that is none (a
// noncharacter such as U+FFFE, or half of a surrogate pair), which the profile file cannot hold.
// Each value is taken only in the form the device reads it back in, so that what the user gave
// is what the device then shows: no blanks around it, numbers as the device writes them.
class OrvoProfileField
{
public:
    enum class Kind { Text, Choice, WholeNumber, Number, Birthday, BirthYear, Absent };

    struct Choice
    {
        QString value;
        // The words the value is shown by; empty where the value says it itself.
        QString label;
    };

    explicit OrvoProfileField(const QString &name = QString());

    static OrvoProfileField choice(const QString &name, const QVector<Choice> &choices);
    static OrvoProfileField wholeNumber(const QString &name, qint64 low, qint64 high);
    // A 32-bit float, given as the device writes it back: at most six significant digits.
    static OrvoProfileField number(const QString &name, double low, double high);
    static OrvoProfileField birthday(const QString &name);
    // A birthday kept as an age in completed years: the device gives the first of January of
    // the birth year back, so only that day is a birthday it keeps as given.
    static OrvoProfileField birthYear(const QString &name);
    // A field the device's store has no place for: it takes no value.
    static OrvoProfileField absent(const QString &name);
    // A device language: one of the three-letter codes the device lists, each shown by the
    // name of its language where the code is known.
    static OrvoProfileField language(const QString &name, const QStringList &codes);

    QString name() const;
    Kind kind() const;
    const QVector<Choice> &choices() const;

    // Whether the field takes the value as it is. A choice takes exactly the values of its set;
    // a number is written as the device writes it ("72", "72.5", never " 72" or "1e2"); a
    // birthday is not before 1900 and not after today; a text any text of characters.
    bool takes(const QString &value) const;
    // What the field takes, in the user's words: "Metric or Imperial", "a whole number from 0
    // to 255".
    QString whatItTakes() const;

private:
    QString m_name;
    Kind m_kind = Kind::Text;
    QVector<Choice> m_choices;
    double m_low = 0;
    double m_high = 0;
};
