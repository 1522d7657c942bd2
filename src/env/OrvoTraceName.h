#pragma once

#include <QByteArray>

#include <string_view>

// The name a trace line gives its function, "Class::method", made from the signature the
// compiler writes for the function (std::source_location::function_name()), so that no line
// can carry another function's name. Return type, parameters, qualifiers, template arguments
// and the anonymous namespace are left out; a lambda is named by the function it is in.
class OrvoTraceName
{
public:
    OrvoTraceName() = delete;

    // "OrvoClient::~OrvoClient" of "OrvoClient::~OrvoClient()", "main" of "int main(int, char**)";
    // a text that names no function (a lambda outside any) comes back as it is, less a trailing
    // "::<lambda...>".
    static QByteArray of(std::string_view signature);
};
