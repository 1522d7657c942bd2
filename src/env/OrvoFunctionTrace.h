#pragma once

#include "env/OrvoTraceName.h"

#include <QDebug>
#include <QObject>
#include <QString>

#include <source_location>

// Trace lines name the function and the source line: "[ Class::method ]\t[ 42 ]\t message".
// The name is the compiler's, so that a line names the function it is written in.
#define ORVO_TRACE_DEBUG(category, ...)                                                                                \
    ORVO_TRACE_LINE_(qCDebug(category), std::source_location::current(), __VA_ARGS__)
#define ORVO_TRACE_WARNING(category, ...)                                                                              \
    ORVO_TRACE_LINE_(qCWarning(category), std::source_location::current(), __VA_ARGS__)
#define ORVO_TRACE_CRITICAL(category, ...)                                                                             \
    ORVO_TRACE_LINE_(qCCritical(category), std::source_location::current(), __VA_ARGS__)

#define ORVO_TRACE_LINE_(stream, where, ...)                                                                           \
    stream << "["                                                                                                      \
           << ORVO_TRACE_FIRST_(__VA_ARGS__ __VA_OPT__(, ) OrvoTraceName::of((where).function_name()).constData())     \
           << "]\t[" << (where).line() << "]\t"
#define ORVO_TRACE_FIRST_(name, ...) name

// Scoped marker that traced functions create on entry; it holds the function's name and
// writes nothing itself.
class OrvoFunctionTrace : public QObject
{
    Q_OBJECT

public:
    // The name of the function that creates it, as its trace lines give it.
    explicit OrvoFunctionTrace(const QString &functionName = QString::fromUtf8(
                                   OrvoTraceName::of(std::source_location::current().function_name())));
    ~OrvoFunctionTrace() override;

    QString functionName() const;

private:
    QString m_functionName;
};
