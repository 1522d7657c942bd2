#pragma once

#include "env/OrvoTraceName.h"

#include <QDebug>
#include <QObject>
#include <QString>

#include <source_location>

// Trace lines name the function and the source line: "[ Class::method ]\t[ 42 ]\t message".
// The name is the compiler's, so that a line names the function it is written in. A helper that
// reports for its caller takes the caller's location as its last parameter,
// std::source_location caller = std::source_location::current(), and writes its lines with the
// _AT forms, under the caller's name and line.
#define ORVO_TRACE_DEBUG(category) ORVO_TRACE_DEBUG_AT(category, std::source_location::current())
#define ORVO_TRACE_WARNING(category) ORVO_TRACE_WARNING_AT(category, std::source_location::current())
#define ORVO_TRACE_CRITICAL(category) ORVO_TRACE_CRITICAL_AT(category, std::source_location::current())

#define ORVO_TRACE_DEBUG_AT(category, where) ORVO_TRACE_LINE_(qCDebug(category), where)
#define ORVO_TRACE_WARNING_AT(category, where) ORVO_TRACE_LINE_(qCWarning(category), where)
#define ORVO_TRACE_CRITICAL_AT(category, where) ORVO_TRACE_LINE_(qCCritical(category), where)

#define ORVO_TRACE_LINE_(stream, where)                                                                                \
    stream << "[" << OrvoTraceName::of((where).function_name()).constData() << "]\t[" << (where).line() << "]\t"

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
