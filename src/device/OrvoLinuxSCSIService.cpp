/*
 * Serves a SCSI-reached device through a transport it owns. probe sends INQUIRY, picks the
 * registered type the registry lookup finds in the answer, and takes two four-byte texts from
 * fixed places in it. readClient and writeClient check the command block and buffer, build a
 * request in their direction and hand it to send, which logs the command in hex, executes it and
 * checks the answer against the expected length. readDeviceId reads the device-id area through
 * readClient. openClient only reports whether a transport is held and closeClient does nothing, as
 * the transport lives as long as the service.
 */
#include "device/OrvoLinuxSCSIService.h"

#include "device/OrvoDeviceLogging.h"
#include "device/ScsiCommand.h"
#include "device/ScsiResult.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoUtility.h"

#include <QByteArray>

#include <cstring>

namespace {

// SG_IO carries command blocks of up to 16 bytes.
constexpr int kMaxCdbLength = 16;
const QByteArray kBootLoaderMarker = QByteArrayLiteral("IAP I");
// The launch text starts at the marker's fifth character; without the marker, at byte 3.
constexpr qsizetype kLaunchTextSkip = 4;
// Example: with the marker at byte 8 the launch text is read from byte 12; without it, from byte
// 3; either way at most four bytes.
constexpr qsizetype kLaunchTextFallback = 3;
// The second text is read from bytes 27 to 30 of the answer.
constexpr qsizetype kFirmwareVersionOffset = 27;
constexpr qsizetype kShortTextLength = 4;

// Stops at the first zero byte, e.g. "V1" followed by two zeros gives "V1"; without a zero all
// bytes are kept.
QString latin1UpToZero(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

// Bytes are written as hex pairs separated by spaces, e.g. 0x12 0x00 gives "12 00".
QString hex(const quint8 *bytes, qsizetype length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), length).toHex(' '));
}

bool acceptableCommand(const quint8 *cdb, int cdbLength, const void *buffer, qsizetype length,
                       std::source_location caller = std::source_location::current())
{
    // Refused before the transport is touched. The caller is taken at the call site, so the
    // warning names the readClient or writeClient line that asked.
    if (cdb == nullptr || cdbLength <= 0 || cdbLength > kMaxCdbLength || buffer == nullptr || length <= 0) {
        ORVO_TRACE_WARNING_AT(lcOrvoScsi, caller)
            << "refused command: cdb length" << cdbLength << "buffer length" << length;
        return false;
    }
    return true;
}

const OrvoDeviceInfo *registeredType(const QByteArray &answer, const QVector<OrvoDeviceInfo> &types)
{
    QStringList matchStrings;
    matchStrings.reserve(types.size());
    for (const OrvoDeviceInfo &type : types)
        matchStrings.append(type.matchString);
    // The row indexes types because matchStrings holds their match strings in the same order; a
    // negative row means no type matched.
    const int row = OrvoUtility::getRegistryDevice(answer, matchStrings);
    return row < 0 ? nullptr : &types.at(row);
}

} // namespace

OrvoLinuxSCSIService::OrvoLinuxSCSIService(std::unique_ptr<ScsiTransport> transport, const OrvoDeviceInfo &info)
    : m_transport(std::move(transport))
    , m_info(info)
{}

OrvoLinuxSCSIService::~OrvoLinuxSCSIService() = default;

std::unique_ptr<OrvoLinuxSCSIService> OrvoLinuxSCSIService::probe(std::unique_ptr<ScsiTransport> transport,
                                                                  const QVector<OrvoDeviceInfo> &types)
{
    if (!transport)
        return nullptr;
    const auto cdb = ScsiCommand::inquiry();
    // Zero-filled, so an answer shorter than the buffer leaves zeros that latin1UpToZero stops at.
    QByteArray answer(ScsiCommand::kInquiryLength, '\0');
    ScsiTransport::Request request;
    request.cdb = cdb;
    request.direction = ScsiTransport::Direction::In;
    request.dataIn = std::span<quint8>(reinterpret_cast<quint8 *>(answer.data()), size_t(answer.size()));
    request.timeout = kCommandTimeout;
    // Devices answer fewer bytes than allocated; the rest of the buffer stays zero.
    const ScsiResult result = ScsiResult::check(transport->execute(request), 0);
    if (!result.ok()) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "INQUIRY failed on" << transport->targetName() << ":" << result.describe();
        return nullptr;
    }
    const OrvoDeviceInfo *type = registeredType(answer, types);
    if (type == nullptr) {
        ORVO_TRACE_DEBUG(lcOrvoDevice) << "no registered device type answers on" << transport->targetName();
        return nullptr;
    }
    auto service = std::make_unique<OrvoLinuxSCSIService>(std::move(transport), *type);
    const qsizetype marker = answer.indexOf(kBootLoaderMarker);
    const qsizetype launchText = marker >= 0 ? marker + kLaunchTextSkip : kLaunchTextFallback;
    service->setFirstText(latin1UpToZero(answer.mid(launchText, kShortTextLength)));
    service->setSecondText(latin1UpToZero(answer.mid(kFirmwareVersionOffset, kShortTextLength)));
    return service;
}

bool OrvoLinuxSCSIService::readDeviceId(QString &id)
{
    const auto cdb = ScsiCommand::vendorRead(0, ScsiCommand::kDeviceIdArea, ScsiCommand::kDeviceIdSectors);
    QByteArray answer(ScsiCommand::kDeviceIdLength, '\0');
    // The id is the last kDeviceIdTextLength bytes of the answer; a failed read clears it, so the
    // result is false.
    if (readClient(cdb.data(), int(cdb.size()), answer.data(), answer.size()))
        id = latin1UpToZero(answer.right(ScsiCommand::kDeviceIdTextLength));
    else
        id.clear();
    // Also false when the read succeeded but the id text starts with a zero byte.
    return !id.isEmpty();
}

OrvoDeviceInfo *OrvoLinuxSCSIService::deviceInfo()
{
    return &m_info;
}

int OrvoLinuxSCSIService::serviceType() const
{
    return ScsiPassThroughService;
}

bool OrvoLinuxSCSIService::openClient()
{
    // Nothing is opened here; the transport was opened before the service was made.
    return m_transport != nullptr;
}

bool OrvoLinuxSCSIService::closeClient()
{
    return true;
}

bool OrvoLinuxSCSIService::writeClient(const quint8 *cdb, int cdbLength, const char *data, qsizetype length)
{
    if (!acceptableCommand(cdb, cdbLength, data, length))
        return false;
    if (!m_transport) {
        ORVO_TRACE_CRITICAL(lcOrvoScsi) << "invalid handle";
        return false;
    }
    ScsiTransport::Request request;
    request.cdb = std::span<const quint8>(cdb, size_t(cdbLength));
    request.direction = ScsiTransport::Direction::Out;
    request.dataOut = std::span<const quint8>(reinterpret_cast<const quint8 *>(data), size_t(length));
    request.timeout = kCommandTimeout;
    // The expected length is the full data length.
    return send(request, length);
}

bool OrvoLinuxSCSIService::readClient(const quint8 *cdb, int cdbLength, char *buffer, qsizetype length)
{
    if (!acceptableCommand(cdb, cdbLength, buffer, length))
        return false;
    if (!m_transport) {
        ORVO_TRACE_CRITICAL(lcOrvoScsi) << "invalid handle";
        return false;
    }
    // Cleared first, so bytes the device does not answer read as zero instead of earlier content.
    std::memset(buffer, 0, size_t(length));
    ScsiTransport::Request request;
    request.cdb = std::span<const quint8>(cdb, size_t(cdbLength));
    request.direction = ScsiTransport::Direction::In;
    request.dataIn = std::span<quint8>(reinterpret_cast<quint8 *>(buffer), size_t(length));
    request.timeout = kCommandTimeout;
    return send(request, length);
}

bool OrvoLinuxSCSIService::send(const ScsiTransport::Request &request, qsizetype expected, std::source_location caller)
{
    const QString cdbHex = hex(request.cdb.data(), qsizetype(request.cdb.size()));
    ORVO_TRACE_DEBUG_AT(lcOrvoScsi, caller) << "cdb" << cdbHex << "to" << m_transport->targetName();
    const ScsiTransport::Answer answer = m_transport->execute(request);
    const ScsiResult result = ScsiResult::check(answer, expected);
    if (!result.ok()) {
        ORVO_TRACE_WARNING_AT(lcOrvoScsi, caller)
            << "command" << cdbHex << "failed on" << m_transport->targetName() << ":" << result.describe();
        // Sense bytes are logged only when the device returned some.
        if (!answer.sense.isEmpty())
            ORVO_TRACE_DEBUG_AT(lcOrvoScsi, caller) << "sense" << answer.sense.toHex(' ');
        return false;
    }
    return true;
}
