#include "env/OrvoTraceName.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::string_view kTemplateArguments = " [with ";
constexpr std::string_view kLambda = "::<lambda";
constexpr std::string_view kOperator = "operator";
constexpr std::string_view kCallOperator = "()";
constexpr std::string_view kDecltype = "decltype";
constexpr std::string_view kScope = "::";
constexpr std::string_view kAnonymousNamespace = "{anonymous}";
// What ends a qualified name when it is read backwards: the space after a return type, the
// pointer or reference declarator before it, the parenthesis of a declarator or of the
// function a local class is in, a comma of a template argument list.
constexpr std::array<char, 6> kNameStops = {' ', '*', '&', '(', ')', ','};

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the word stands at position at as a whole word, not as part of a longer name.
bool wordAt(std::string_view text, size_t at, std::string_view word)
{
    const size_t end = at + word.size();
    return text.substr(at, word.size()) == word && (at == 0 || !isNameChar(text[at - 1])) &&
           (end >= text.size() || !isNameChar(text[end]));
}

// Whether the parenthesis at open is the one after a word, such as a "decltype(".
bool followsWord(std::string_view text, size_t open, std::string_view word)
{
    return open >= word.size() && wordAt(text, open - word.size(), word);
}

size_t matchingClose(std::string_view text, size_t open)
{
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Where the qualified name that ends at end begins, its template arguments read as a whole.
size_t qualifiedStart(std::string_view text, size_t end)
{
    int angles = 0;
    for (size_t i = end; i > 0; --i) {
        const char c = text[i - 1];
        if (c == '>') {
            ++angles;
        } else if (c == '<') {
            --angles;
        } else if (angles <= 0 && std::find(kNameStops.begin(), kNameStops.end(), c) != kNameStops.end()) {
            return i;
        }
    }
    return 0;
}

// The part of a qualifier that names it, without its template arguments.
std::string_view withoutTemplateArguments(std::string_view part)
{
    return part.substr(0, part.find('<'));
}

void appendPart(QByteArray &name, std::string_view part)
{
    if (part.empty() || part == kAnonymousNamespace)
        return;
    if (!name.isEmpty())
        name.append(kScope.data(), qsizetype(kScope.size()));
    name.append(part.data(), qsizetype(part.size()));
}

// Appends each part of a qualified name ("{anonymous}::Outer<T>::Inner::method<U>") that
// names a class, a namespace or the function.
void appendQualified(QByteArray &name, std::string_view qualified)
{
    int angles = 0;
    size_t partStart = 0;
    for (size_t i = 0; i < qualified.size(); ++i) {
        if (qualified[i] == '<') {
            ++angles;
        } else if (qualified[i] == '>') {
            --angles;
        } else if (angles == 0 && qualified.substr(i, kScope.size()) == kScope) {
            appendPart(name, withoutTemplateArguments(qualified.substr(partStart, i - partStart)));
            partStart = i + kScope.size();
            ++i;
        }
    }
    appendPart(name, withoutTemplateArguments(qualified.substr(partStart)));
}

// The name of an operator that starts at at, up to its parameter list: "operator()",
// "operator<<", "operator bool".
QByteArray operatorName(std::string_view signature, size_t at)
{
    const size_t afterWord = at + kOperator.size();
    const size_t open = signature.substr(afterWord, kCallOperator.size()) == kCallOperator
                            ? afterWord + kCallOperator.size()
                            : signature.find('(', afterWord);
    const size_t start = qualifiedStart(signature, at);
    QByteArray name;
    appendQualified(name, signature.substr(start, at - start));
    appendPart(name, signature.substr(at, open == std::string_view::npos ? open : open - at));
    return name;
}

// The qualified name whose parameter list opens at open.
QByteArray plainName(std::string_view signature, size_t open)
{
    const size_t start = qualifiedStart(signature, open);
    QByteArray name;
    appendQualified(name, signature.substr(start, open - start));
    return name;
}

} // namespace

QByteArray OrvoTraceName::of(std::string_view signature)
{
    // A lambda is named by the function it is in; template arguments are listed after all.
    signature = signature.substr(0, std::min(signature.find(kTemplateArguments), signature.find(kLambda)));
    int angles = 0;
    for (size_t i = 0; i < signature.size(); ++i) {
        const char c = signature[i];
        if (angles == 0 && wordAt(signature, i, kOperator))
            return operatorName(signature, i);
        if (c == '<') {
            ++angles;
        } else if (c == '>' && angles > 0) {
            --angles;
        } else if (c == '(' && angles == 0 && i > 0 && (isNameChar(signature[i - 1]) || signature[i - 1] == '>') &&
                   !followsWord(signature, i, kDecltype)) {
            const size_t close = matchingClose(signature, i);
            // "f()::Local::g()": a class local to a function, whose method is named on.
            if (close != std::string_view::npos && signature.substr(close + 1, kScope.size()) == kScope) {
                i = close;
                continue;
            }
            return plainName(signature, i);
        }
    }
    return QByteArray(signature.data(), qsizetype(signature.size()));
}
