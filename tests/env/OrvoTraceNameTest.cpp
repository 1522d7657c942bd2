/*
 * Tests OrvoTraceName::of, which cuts a signature written by std::source_location::function_name
 * down to the qualified name of the function. Return types, parameter lists, qualifiers, template
 * arguments, "[with ...]" bindings, lambda suffixes and the "{anonymous}::" prefix are all
 * dropped. One test runs a fixed table of GCC-style signatures through it. A probe class and a
 * free function then capture the names this compiler actually writes, so that a change in the
 * compiler's format fails here rather than showing up as odd names in a log.
 */
#include "env/OrvoTraceName.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <source_location>
#include <vector>

namespace {

// One row of the table: a signature as the compiler writes it, and the name of() must answer for
// it.
struct NameCase
{
    const char *signature;
    const char *name;
};

// Signatures as GCC writes them for std::source_location::function_name().
const std::vector<NameCase> kWrittenSignatures = {
    {"bool OrvoGalDevice::_updateTotal(const QString&, const QString&)", "OrvoGalDevice::_updateTotal"},
    {"OrvoClient::OrvoClient(OrvoDeviceService*, QObject*)", "OrvoClient::OrvoClient"},
    {"OrvoClient::~OrvoClient()", "OrvoClient::~OrvoClient"},
    {"virtual OrvoKavel50::~OrvoKavel50()", "OrvoKavel50::~OrvoKavel50"},
    {"int main(int, char**)", "main"},
    {"static bool OrvoUtility::copyFile(const QString&, const QString&, bool, int, int)", "OrvoUtility::copyFile"},
    {"virtual bool OrvoKavel50::deletePOI(int) const", "OrvoKavel50::deletePOI"},
    {"void {anonymous}::deliverAsyncResult(int, const QVariantList&)", "deliverAsyncResult"},
    {"bool {anonymous}::Probe::holds() const", "Probe::holds"},
    {"QList<QString> OrvoPSFDevice::getRoutes(const QString&)", "OrvoPSFDevice::getRoutes"},
    {"std::map<int, std::pair<int, int> > OrvoPSFFlashCache::regions()", "OrvoPSFFlashCache::regions"},
    {"std::function<void(int)> OrvoDriveBinding::hook()", "OrvoDriveBinding::hook"},
    {"const char* const* OrvoEnv::names()", "OrvoEnv::names"},
    {"decltype(auto) OrvoEnv::value()", "OrvoEnv::value"},
    {"int& OrvoEnv::level() &&", "OrvoEnv::level"},
    {"void OrvoClient::Worker::run() noexcept", "OrvoClient::Worker::run"},
    {"void OrvoUpdateComponent::Names::check()", "OrvoUpdateComponent::Names::check"},
    // Function pointers, member pointers and arrays returned.
    {"void (* OrvoClient::handler(int))(double)", "OrvoClient::handler"},
    {"void (OrvoClient::* OrvoClient::slot(int))()", "OrvoClient::slot"},
    {"int (& OrvoPSFFlashIO::blocks())[3]", "OrvoPSFFlashIO::blocks"},
    // Lambdas are named by their function, however deep.
    {"OrvoClient::start()::<lambda()>", "OrvoClient::start"},
    {"OrvoClient::start()::<lambda()>::<lambda(int)>", "OrvoClient::start"},
    {"{anonymous}::Probe::f()::<lambda()>", "Probe::f"},
    {"main(int, char**)::<lambda()>", "main"},
    {"OrvoDaemon::run()::<lambda(const QString&)>", "OrvoDaemon::run"},
    // Templates.
    {"T OrvoEnv::read(T) [with T = QString]", "OrvoEnv::read"},
    {"void OrvoList<T>::append(T) [with T = int]", "OrvoList::append"},
    {"static U OrvoList<T>::convert(U) [with U = std::pair<int, int>; T = QList<int>]", "OrvoList::convert"},
    {"void OrvoList<T>::Node::f() [with T = int]", "OrvoList::Node::f"},
    {"void OrvoReader::read() [with int N = 3]", "OrvoReader::read"},
    {"OrvoList<QString>::g<double>(double)::<lambda(auto:50)> [with auto:50 = int]", "OrvoList::g"},
    {"void visit(auto:55) [with auto:55 = int]", "visit"},
    // Operators, whose names hold what reads as brackets, spaces or parentheses elsewhere.
    {"bool OrvoTask::operator()(int)", "OrvoTask::operator()"},
    {"void OrvoTask::operator()() const", "OrvoTask::operator()"},
    {"bool OrvoTask::operator()(int, int)", "OrvoTask::operator()"},
    {"bool OrvoTask::operator<(const OrvoTask&) const", "OrvoTask::operator<"},
    {"bool OrvoTask::operator>(int)", "OrvoTask::operator>"},
    {"OrvoTask& OrvoTask::operator<<(int)", "OrvoTask::operator<<"},
    {"int OrvoTask::operator<=>(const OrvoTask&) const", "OrvoTask::operator<=>"},
    {"OrvoTask* OrvoTask::operator->()", "OrvoTask::operator->"},
    {"OrvoTask& OrvoTask::operator=(const OrvoTask&)", "OrvoTask::operator="},
    {"int OrvoTask::operator[](int)", "OrvoTask::operator[]"},
    {"OrvoTask::operator bool() const", "OrvoTask::operator bool"},
    {"static void* OrvoTask::operator new(size_t)", "OrvoTask::operator new"},
    {"OrvoTask::operator()(int)::<lambda()>", "OrvoTask::operator()"},
    {"QDebug operator<<(QDebug, const OrvoTask&)", "operator<<"},
    {"bool OrvoTask::operatorAllowed() const", "OrvoTask::operatorAllowed"},
    // A class local to a function.
    {"void {anonymous}::local()::Local::g()", "Local::g"},
    // Texts without a function's parameters.
    {"M::<lambda()>", "M"},
    {"<lambda()>", "<lambda()>"},
    {"", ""},
};

// The table fixes the hard cases. "void OrvoList<T>::append(T) [with T = int]" must give
// "OrvoList::append", with both the template arguments and the binding dropped.
// "OrvoTask::operator()(int)" keeps the operator's own "()" but not the parameter list.
// "operatorAllowed" shows that the operator rule applies only to the keyword itself. A text with
// no function before its parameters, such as "<lambda()>", comes back whole, and an empty text
// comes back empty.
TEST(OrvoTraceName, NamesTheFunctionOfEachWrittenSignature)
{
    for (const NameCase &c : kWrittenSignatures) {
        SCOPED_TRACE(c.signature);
        // of() is expected to answer the exact name; any extra qualifier or leftover bracket fails
        // the comparison.
        EXPECT_EQ(OrvoTraceName::of(c.signature).toStdString(), c.name);
    }
}

// What this compiler writes for functions of each kind, so that a change of its signatures
// shows here rather than in the log.
class OrvoTraceProbe
{
public:
    // A constructor cannot return the name, so the probe records it in created for the test to
    // read.
    OrvoTraceProbe()
        : created(OrvoTraceName::of(std::source_location::current().function_name()))
    {}

    static QByteArray fromStatic() { return OrvoTraceName::of(std::source_location::current().function_name()); }

    // The lambda's own signature ends in "::<lambda()>" after the enclosing function, and of()
    // must name that enclosing function instead.
    QByteArray fromLambda() const
    {
        return [] { return OrvoTraceName::of(std::source_location::current().function_name()); }();
    }

    // The signature written here carries a "[with T = QByteArray]" binding, and the template
    // parameter also appears in the return type; neither may survive in the name.
    template<typename T>
    QList<T> fromTemplate() const
    {
        // T is QByteArray in the test, so the name is simply wrapped in a one-element list.
        return {T(OrvoTraceName::of(std::source_location::current().function_name()))};
    }

    // A call operator, whose "()" belongs to its name, followed by an int parameter list that does
    // not.
    QByteArray operator()(int) const { return OrvoTraceName::of(std::source_location::current().function_name()); }

    const QByteArray created;
};

// This function sits in an anonymous namespace, so its signature carries "{anonymous}::", which
// the expected name omits.
QByteArray fromAnonymousNamespace()
{
    return OrvoTraceName::of(std::source_location::current().function_name());
}

TEST(OrvoTraceName, NamesWhatThisCompilerWrites)
{
    // Constructing the probe runs the constructor, whose name is then read from created.
    const OrvoTraceProbe probe;
    const std::vector<std::pair<QByteArray, const char *>> cases = {
        {probe.created, "OrvoTraceProbe::OrvoTraceProbe"},
        {OrvoTraceProbe::fromStatic(), "OrvoTraceProbe::fromStatic"},
        {probe.fromLambda(), "OrvoTraceProbe::fromLambda"},
        {probe.fromTemplate<QByteArray>().value(0), "OrvoTraceProbe::fromTemplate"},
        {probe(1), "OrvoTraceProbe::operator()"},
        {fromAnonymousNamespace(), "fromAnonymousNamespace"},
    };
    for (const auto &[name, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(name.toStdString(), expected);
    }
}

} // namespace
