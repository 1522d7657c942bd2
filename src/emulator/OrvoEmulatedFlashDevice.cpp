/*
 * Emulates a flash device behind ScsiTransport. executeIn checks presence and generation under one
 * mutex, then either fires a counted-down injected fault or dispatches the command block by opcode
 * through a static handler table. INQUIRY and START STOP UNIT are answered directly. Vendor READ
 * and WRITE pick an area by the code in byte 6 and by direction, then read, program or erase named
 * byte memories, or answer the device-id, ready-poll and notice areas. Every command is logged
 * under the lock, and the presence and notice listeners are copied under it and called only after
 * it is released.
 */
#include "emulator/OrvoEmulatedFlashDevice.h"

#include "emulator/OrvoEmulatorLogging.h"

#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The emulator keeps its own names for what it answers, apart from the code that sends them.
constexpr quint8 kOpInquiry = 0x12;
constexpr quint8 kOpStartStopUnit = 0x1B;
constexpr quint8 kOpRead = 0x28;
constexpr quint8 kOpWrite = 0x2A;
constexpr quint8 kStatusGood = 0x00;
constexpr quint8 kStatusCheckCondition = 0x02;
// Vendor commands give their transfer length in byte 8 as a count of these sectors, so a count of
// 4 means 2048 bytes.
constexpr int kSectorSize = 512;
constexpr qsizetype kInquiryCdbLength = 6;
constexpr qsizetype kVendorCdbLength = 10;
constexpr qsizetype kDeviceIdLength = 16;
// New memories are filled with this value and erases write it. Memories with eraseBeforeWrite
// accept writes only over bytes that hold it.
constexpr char kErased = '\xFF';

// Standard INQUIRY answer: direct-access device, removable medium, SCSI-2 format.
constexpr quint8 kInquiryHeader[] = {0x00, 0x80, 0x02, 0x02};
// Byte 4 holds the count of bytes that follow it. inquiryAnswer fills it in once the final length
// is known.
constexpr qsizetype kAdditionalLengthOffset = 4;
constexpr qsizetype kVendorOffset = 8;
constexpr qsizetype kVendorLength = 8;
constexpr qsizetype kProductOffset = 16;
constexpr qsizetype kProductLength = 11;
constexpr qsizetype kVersionOffset = 27;
constexpr qsizetype kVersionLength = 4;
constexpr qsizetype kRevisionOffset = 32;
constexpr qsizetype kRevisionLength = 4;
// vendorData is appended from here, and the whole answer is then cut to kMaxInquiryLength bytes.
constexpr qsizetype kVendorDataOffset = 36;
constexpr qsizetype kMaxInquiryLength = 128;
// inquiryAnswer() lays the fields one after the other; these hold it to the fixed offsets.
static_assert(kVendorOffset + kVendorLength == kProductOffset);
static_assert(kProductOffset + kProductLength == kVersionOffset);
static_assert(kVersionOffset + kVersionLength + 1 == kRevisionOffset, "a blank before the revision");
static_assert(kRevisionOffset + kRevisionLength == kVendorDataOffset);

// Fixed-format sense data, current error.
constexpr qsizetype kSenseLength = 18;
constexpr quint8 kSenseResponseCode = 0x70;
constexpr qsizetype kSenseKeyOffset = 2;
constexpr qsizetype kSenseAdditionalLengthOffset = 7;
constexpr qsizetype kSenseAscOffset = 12;
constexpr qsizetype kSenseAscqOffset = 13;

// Cuts text to length bytes or pads it with blanks on the right, so each INQUIRY field keeps its
// width; "AB" at length 4 becomes "AB  ".
QByteArray padded(const QByteArray &text, qsizetype length)
{
    return text.left(length).leftJustified(length, ' ');
}

// Bytes not set here stay zero.
QByteArray fixedSense(quint8 key, quint8 asc, quint8 ascq)
{
    QByteArray sense(kSenseLength, '\0');
    sense[0] = char(kSenseResponseCode);
    sense[kSenseKeyOffset] = char(key);
    // The additional-length byte counts the bytes after itself: 18 - 7 - 1 = 10.
    sense[kSenseAdditionalLengthOffset] = char(kSenseLength - kSenseAdditionalLengthOffset - 1);
    sense[kSenseAscOffset] = char(asc);
    sense[kSenseAscqOffset] = char(ascq);
    return sense;
}

// These access kinds are served by READ and the rest by WRITE. addArea and findArea use this split
// to keep a READ row and a WRITE row with the same code apart.
bool isReadingAccess(OrvoEmulatedArea::Access access)
{
    return access == OrvoEmulatedArea::Access::Read || access == OrvoEmulatedArea::Access::DeviceId ||
           access == OrvoEmulatedArea::Access::ReadyPoll || access == OrvoEmulatedArea::Access::Notice;
}

// Gives the bytes that one block number advances: unitSize when set, else the transfer size. Block
// 3 of a 512-byte area without unitSize starts at offset 1536.
int unitOf(const OrvoEmulatedArea &area)
{
    return area.unitSize > 0 ? area.unitSize : area.transferSize;
}

// Comparing length with size - offset instead of adding offset + length keeps the check from
// overflowing.
bool fits(qint64 offset, qint64 length, qsizetype size)
{
    return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

// Copies the span, so the log keeps no pointer into the caller's buffers.
QByteArray bytesOf(std::span<const quint8> data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
}

} // namespace

OrvoEmulatedFlashDevice::OrvoEmulatedFlashDevice(const OrvoEmulatedIdentity &identity)
    : m_identity(identity)
{}

OrvoEmulatedFlashDevice::~OrvoEmulatedFlashDevice() = default;

void OrvoEmulatedFlashDevice::addMemory(const QString &name, qsizetype size, bool eraseBeforeWrite)
{
    QMutexLocker lock(&m_mutex);
    // Adding a name that already exists replaces that memory and its contents.
    m_memories.insert(name, Memory{QByteArray(size, kErased), eraseBeforeWrite});
}

bool OrvoEmulatedFlashDevice::loadMemory(const QString &name, const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_memories.find(name);
    // A shorter array leaves the rest of the memory as it was. Loading bypasses areas, erase rules
    // and faults.
    if (it == m_memories.end() || bytes.size() > it->bytes.size())
        return false;
    std::memcpy(it->bytes.data(), bytes.constData(), size_t(bytes.size()));
    return true;
}

QByteArray OrvoEmulatedFlashDevice::memory(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    // An unknown name yields an empty array.
    return m_memories.value(name).bytes;
}

void OrvoEmulatedFlashDevice::addArea(const OrvoEmulatedArea &area)
{
    QMutexLocker lock(&m_mutex);
    const bool reading = isReadingAccess(area.access);
    // findArea returns the first match, so removing the older row is what lets the new one take
    // effect.
    m_areas.erase(std::remove_if(m_areas.begin(), m_areas.end(),
                                 [&](const OrvoEmulatedArea &a) {
                                     return a.code == area.code && isReadingAccess(a.access) == reading;
                                 }),
                  m_areas.end());
    m_areas.append(area);
}

void OrvoEmulatedFlashDevice::setBusyPolls(int polls)
{
    QMutexLocker lock(&m_mutex);
    // Negative counts become 0.
    m_busyPollsAfterErase = qMax(0, polls);
}

int OrvoEmulatedFlashDevice::busyPolls() const
{
    QMutexLocker lock(&m_mutex);
    return m_busyPollsAfterErase;
}

void OrvoEmulatedFlashDevice::failCommand(int n, Fault fault)
{
    QMutexLocker lock(&m_mutex);
    // A count of 0 arms nothing, because executeIn fires only when the countdown steps from 1 to
    // 0. A new call replaces any pending fault.
    m_faultCountdown = qMax(0, n);
    m_fault = fault;
}

void OrvoEmulatedFlashDevice::cutWrite(int n, qsizetype bytes)
{
    QMutexLocker lock(&m_mutex);
    m_faultCountdown = qMax(0, n);
    m_fault = Fault::CutWrite;
    // Shares the countdown with failCommand, so whichever was called last wins.
    m_cutBytes = qMax<qsizetype>(0, bytes);
}

bool OrvoEmulatedFlashDevice::faultPending() const
{
    QMutexLocker lock(&m_mutex);
    return m_faultCountdown > 0;
}

void OrvoEmulatedFlashDevice::flipOnRead(const QString &memoryName, qsizetype offset, int times)
{
    QMutexLocker lock(&m_mutex);
    // Flips are consumed by applyFlips on each readArea and are removed once used up.
    m_flips.append(ReadFlip{memoryName, offset, times});
}

QVector<OrvoEmulatedFlashDevice::LoggedCommand> OrvoEmulatedFlashDevice::commandLog() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

void OrvoEmulatedFlashDevice::clearCommandLog()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

OrvoEmulatedIdentity OrvoEmulatedFlashDevice::identity() const
{
    QMutexLocker lock(&m_mutex);
    return m_identity;
}

bool OrvoEmulatedFlashDevice::isPresent() const
{
    QMutexLocker lock(&m_mutex);
    return m_present;
}

quint64 OrvoEmulatedFlashDevice::generation() const
{
    QMutexLocker lock(&m_mutex);
    return m_generation;
}

void OrvoEmulatedFlashDevice::unplug()
{
    setPresent(false, nullptr);
}

void OrvoEmulatedFlashDevice::plug(const OrvoEmulatedIdentity &identity)
{
    setPresent(true, &identity);
}

void OrvoEmulatedFlashDevice::setPresenceListener(std::function<void()> listener)
{
    QMutexLocker lock(&m_mutex);
    m_presenceListener = std::move(listener);
}

void OrvoEmulatedFlashDevice::setNoticeListener(std::function<void()> listener)
{
    QMutexLocker lock(&m_mutex);
    m_noticeListener = std::move(listener);
}

int OrvoEmulatedFlashDevice::openHandleCount() const
{
    // The counter is atomic, so it is read without the mutex.
    return m_openHandles.load();
}

// Each call bumps the generation even when presence is unchanged. Plugging a device that is
// already present therefore still invalidates older handles.
void OrvoEmulatedFlashDevice::setPresent(bool present, const OrvoEmulatedIdentity *identity)
{
    std::function<void()> listener;
    {
        QMutexLocker lock(&m_mutex);
        if (identity != nullptr)
            m_identity = *identity;
        m_present = present;
        ++m_generation;
        listener = m_presenceListener;
    }
    // targetName takes the mutex itself, so it must run after the locked scope above has ended.
    qCDebug(lcOrvoEmulator) << targetName() << (present ? "plugged" : "unplugged");
    if (listener)
        listener();
}

ScsiTransport::Answer OrvoEmulatedFlashDevice::execute(const Request &request)
{
    // Uses the current generation, so a plain execute fails only while the device is unplugged,
    // never as a stale handle.
    return executeIn(generation(), request);
}

ScsiTransport::Answer OrvoEmulatedFlashDevice::executeIn(quint64 generation, const Request &request)
{
    // The log entry is built from the request before locking. The branch taken below adds status,
    // sense or errors.
    LoggedCommand logged;
    logged.cdb = bytesOf(request.cdb);
    logged.direction = request.direction;
    if (request.direction == Direction::Out)
        logged.dataOut = bytesOf(request.dataOut);
    if (request.direction == Direction::In)
        logged.dataInLength = qsizetype(request.dataIn.size());

    Answer answer;
    bool disconnected = false;
    std::function<void()> listener;
    std::function<void()> noticeListener;
    {
        QMutexLocker lock(&m_mutex);
        // A handle from an older generation gets ENODEV even if the device has since been plugged
        // back in.
        if (!m_present || generation != m_generation) {
            answer.osError = ENODEV;
            logged.osError = ENODEV;
        } else if (m_faultCountdown > 0 && --m_faultCountdown == 0) {
            answer = injectFault(request, logged, m_fault);
            // Disconnect-type faults clear m_present inside injectFault, so the presence listener
            // is told here, just as setPresent would tell it.
            disconnected = !m_present;
            listener = m_presenceListener;
        } else {
            answer = dispatch(request, logged);
        }
        // std::exchange reads and clears the flag in one step, so each notice is reported once.
        if (std::exchange(m_noticeRaised, false))
            noticeListener = m_noticeListener;
        // Recorded in every branch, including ENODEV and injected faults.
        record(logged);
    }
    if (disconnected && listener)
        listener();
    if (noticeListener)
        noticeListener();
    return answer;
}

QString OrvoEmulatedFlashDevice::targetName() const
{
    QMutexLocker lock(&m_mutex);
    // The product is trimmed of surrounding whitespace; the deviceId is used as stored.
    return QStringLiteral("emulated %1 %2")
        .arg(QString::fromLatin1(m_identity.product.trimmed()), QString::fromLatin1(m_identity.deviceId));
}

// Runs under the caller's lock. In the *AfterDone and CutWrite cases, dispatch changes memory and
// fills logged, but its answer is discarded. The log then shows the real status together with the
// timeout or ENODEV.
ScsiTransport::Answer OrvoEmulatedFlashDevice::injectFault(const Request &request, LoggedCommand &logged, Fault fault)
{
    Answer answer;
    switch (fault) {
    case Fault::TimeoutAfterDone:
        dispatch(request, logged);
        answer.timedOut = true;
        logged.timedOut = true;
        break;
    case Fault::DisconnectAfterDone:
    case Fault::CutWrite:
        // The limit holds only for this one dispatch and is reset right after it, so later writes
        // program their full transfer. DisconnectAfterDone sets -1, meaning no limit.
        m_programLimit = fault == Fault::CutWrite ? m_cutBytes : -1;
        dispatch(request, logged);
        m_programLimit = -1;
        // Clearing presence and bumping the generation together makes every command get ENODEV
        // until plug().
        m_present = false;
        ++m_generation;
        answer.osError = ENODEV;
        logged.osError = ENODEV;
        break;
    case Fault::CheckCondition:
        answer.status = kStatusCheckCondition;
        // No command is carried out and ascq stays 0.
        answer.sense = fixedSense(kSenseHardwareError, kAscInternalFailure, 0);
        logged.status = answer.status;
        logged.senseKey = kSenseHardwareError;
        logged.asc = kAscInternalFailure;
        break;
    // The command is not carried out and memory is unchanged.
    case Fault::Timeout:
        answer.timedOut = true;
        logged.timedOut = true;
        break;
    case Fault::Disconnect:
        m_present = false;
        ++m_generation;
        answer.osError = ENODEV;
        logged.osError = ENODEV;
        break;
    }
    return answer;
}

const QHash<quint8, OrvoEmulatedFlashDevice::Handler> &OrvoEmulatedFlashDevice::handlers()
{
    // Built once on first use. READ and WRITE share vendorCommand, which tells them apart by
    // cdb[0].
    static const QHash<quint8, Handler> table = {
        {kOpInquiry, &OrvoEmulatedFlashDevice::inquiry},
        {kOpStartStopUnit, &OrvoEmulatedFlashDevice::startStopUnit},
        {kOpRead, &OrvoEmulatedFlashDevice::vendorCommand},
        {kOpWrite, &OrvoEmulatedFlashDevice::vendorCommand},
    };
    return table;
}

ScsiTransport::Answer OrvoEmulatedFlashDevice::dispatch(const Request &request, LoggedCommand &logged)
{
    // An empty command block, or an opcode missing from the table, gets ILLEGAL REQUEST with
    // INVALID OPCODE.
    const Handler handler = request.cdb.empty() ? nullptr : handlers().value(request.cdb[0], nullptr);
    const Outcome outcome =
        handler ? (this->*handler)(request) : checkCondition(kSenseIllegalRequest, kAscInvalidOpcode);
    Answer answer;
    answer.status = outcome.status;
    answer.transferred = outcome.transferred;
    // Sense bytes are returned only with CHECK CONDITION. The log always gets the outcome's sense
    // fields, which are zero for GOOD.
    if (outcome.status == kStatusCheckCondition)
        answer.sense = fixedSense(outcome.senseKey, outcome.asc, outcome.ascq);
    logged.status = outcome.status;
    logged.senseKey = outcome.senseKey;
    logged.asc = outcome.asc;
    logged.ascq = outcome.ascq;
    return answer;
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::good(qsizetype transferred)
{
    Outcome outcome;
    outcome.status = kStatusGood;
    outcome.transferred = transferred;
    return outcome;
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::checkCondition(quint8 key, quint8 asc)
{
    Outcome outcome;
    outcome.status = kStatusCheckCondition;
    outcome.senseKey = key;
    outcome.asc = asc;
    return outcome;
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::inquiry(const Request &request)
{
    const auto cdb = request.cdb;
    // Bits 5-7 of byte 1 are the LUN of older hosts and are ignored; EVPD pages are not served.
    if (cdb.size() != size_t(kInquiryCdbLength) || (cdb[1] & 0x01) != 0 || cdb[2] != 0 || cdb[5] != 0 ||
        request.direction != Direction::In)
        return checkCondition(kSenseIllegalRequest, kAscInvalidField);
    // The allocation length is big-endian over bytes 3-4, so 0x00 0x24 asks for 36 bytes.
    const qsizetype allocation = qsizetype(cdb[3]) << 8 | cdb[4];
    const QByteArray answer = inquiryAnswer();
    // Takes the smallest of the request, the answer and the buffer, so a short limit truncates
    // instead of failing. An allocation of 0 moves nothing and is still GOOD.
    const qsizetype n = std::min({allocation, answer.size(), qsizetype(request.dataIn.size())});
    if (n > 0)
        std::memcpy(request.dataIn.data(), answer.constData(), size_t(n));
    return good(n);
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::startStopUnit(const Request &request)
{
    const auto cdb = request.cdb;
    // Only START and LOEJ of byte 4 are understood.
    if (cdb.size() != size_t(kInquiryCdbLength) || cdb[1] != 0 || cdb[2] != 0 || cdb[3] != 0 || (cdb[4] & ~0x03) != 0 ||
        cdb[5] != 0 || request.direction != Direction::None)
        return checkCondition(kSenseIllegalRequest, kAscInvalidField);
    // The START and LOEJ bits are acknowledged without changing any state.
    return good(0);
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::vendorCommand(const Request &request)
{
    const auto cdb = request.cdb;
    // Bytes 1-3, 7 and 9 must be zero. The area code is byte 6, the block number bytes 4-5 and the
    // sector count byte 8.
    if (cdb.size() != size_t(kVendorCdbLength) || cdb[1] != 0 || cdb[2] != 0 || cdb[3] != 0 || cdb[7] != 0 ||
        cdb[9] != 0)
        return checkCondition(kSenseIllegalRequest, kAscInvalidField);
    const OrvoEmulatedArea *area = findArea(cdb[0], cdb[6]);
    const qsizetype transfer = qsizetype(cdb[8]) * kSectorSize;
    // The sector count must describe exactly the area's transferSize: a 1024-byte area needs
    // cdb[8] = 2.
    if (area == nullptr || transfer == 0 || transfer != area->transferSize)
        return checkCondition(kSenseIllegalRequest, kAscInvalidField);
    // READ needs an In buffer and WRITE an Out buffer, each exactly transfer bytes long.
    const bool dataPhaseMatches =
        cdb[0] == kOpRead ? request.direction == Direction::In && request.dataIn.size() == size_t(transfer)
                          : request.direction == Direction::Out && request.dataOut.size() == size_t(transfer);
    if (!dataPhaseMatches)
        return checkCondition(kSenseIllegalRequest, kAscInvalidField);
    // Big-endian over bytes 4-5, so 0x01 0x02 is block 258.
    const quint16 block = quint16(cdb[4] << 8 | cdb[5]);
    switch (area->access) {
    case OrvoEmulatedArea::Access::Read:
        return readArea(*area, block, request);
    case OrvoEmulatedArea::Access::Write:
        return writeArea(*area, block, request);
    case OrvoEmulatedArea::Access::EraseBlock:
    case OrvoEmulatedArea::Access::EraseAll:
        // Erase areas are reached by WRITE, and their data-out bytes are ignored.
        return eraseArea(*area, block);
    case OrvoEmulatedArea::Access::DeviceId:
        return deviceIdArea(block, request);
    case OrvoEmulatedArea::Access::ReadyPoll:
        return readyPoll(block, request);
    case OrvoEmulatedArea::Access::Notice:
        return notice(block, request);
    }
    // Reached only for an access value outside the cases above.
    return checkCondition(kSenseIllegalRequest, kAscInvalidField);
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::readArea(const OrvoEmulatedArea &area, quint16 block,
                                                                   const Request &request)
{
    auto memory = m_memories.find(area.memory);
    if (memory == m_memories.end())
        return checkCondition(kSenseHardwareError, kAscInternalFailure);
    // Blocks are counted in unitOf units: block 2 of an area with unitSize 4096 reads from offset
    // 8192.
    const qint64 offset = qint64(block) * unitOf(area);
    if (!fits(offset, area.transferSize, memory->bytes.size()))
        return checkCondition(kSenseIllegalRequest, kAscBlockOutOfRange);
    std::memcpy(request.dataIn.data(), memory->bytes.constData() + offset, size_t(area.transferSize));
    // Flips change only the returned copy, never the stored memory.
    applyFlips(area.memory, offset, request.dataIn);
    return good(area.transferSize);
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::writeArea(const OrvoEmulatedArea &area, quint16 block,
                                                                    const Request &request)
{
    auto memory = m_memories.find(area.memory);
    if (memory == m_memories.end())
        return checkCondition(kSenseHardwareError, kAscInternalFailure);
    // While busy polls remain after an erase, writes are refused before any range or content
    // check.
    if (m_busyPollsLeft > 0)
        return checkCondition(kSenseNotReady, kAscNotReady);
    const qint64 offset = qint64(block) * unitOf(area);
    if (!fits(offset, area.transferSize, memory->bytes.size()))
        return checkCondition(kSenseIllegalRequest, kAscBlockOutOfRange);
    char *target = memory->bytes.data() + offset;
    // A write over any byte that is not erased fails with MEDIUM ERROR and changes nothing.
    if (memory->eraseBeforeWrite &&
        !std::all_of(target, target + area.transferSize, [](char c) { return c == kErased; }))
        return checkCondition(kSenseMediumError, kAscWriteError);
    // During a CutWrite fault only the first m_cutBytes are programmed, capped at the transfer:
    // cutWrite(1, 100) on a 512-byte write programs bytes 0-99. The answer still reports the full
    // transfer.
    const qsizetype programmed =
        m_programLimit < 0 ? area.transferSize : std::min<qsizetype>(m_programLimit, area.transferSize);
    std::memcpy(target, request.dataOut.data(), size_t(programmed));
    return good(area.transferSize);
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::eraseArea(const OrvoEmulatedArea &area, quint16 block)
{
    auto memory = m_memories.find(area.memory);
    if (memory == m_memories.end())
        return checkCondition(kSenseHardwareError, kAscInternalFailure);
    if (area.access == OrvoEmulatedArea::Access::EraseAll) {
        // EraseAll accepts only block 0 and clears the whole memory, whatever the area's size.
        if (block != 0)
            return checkCondition(kSenseIllegalRequest, kAscBlockOutOfRange);
        memory->bytes.fill(kErased);
        // Each erase restarts the busy count, so a second erase during polling resets it.
        m_busyPollsLeft = m_busyPollsAfterErase;
        return good(area.transferSize);
    }
    const qint64 offset = qint64(block) * unitOf(area);
    // Clears one unit, not one transfer: with unitSize 4096 and transferSize 512, block 1 clears
    // offsets 4096-8191.
    if (!fits(offset, unitOf(area), memory->bytes.size()))
        return checkCondition(kSenseIllegalRequest, kAscBlockOutOfRange);
    std::fill_n(memory->bytes.data() + offset, unitOf(area), kErased);
    m_busyPollsLeft = m_busyPollsAfterErase;
    return good(area.transferSize);
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::deviceIdArea(quint16 block, const Request &request)
{
    if (block != 0)
        return checkCondition(kSenseIllegalRequest, kAscBlockOutOfRange);
    std::fill(request.dataIn.begin(), request.dataIn.end(), quint8(0));
    const QByteArray id = m_identity.deviceId.left(kDeviceIdLength);
    // The id starts 16 bytes before the end of the buffer. A 10-byte id in a 512-byte buffer fills
    // bytes 496-505 and leaves 506-511 zero. A buffer under 16 bytes gets zeros only.
    const qsizetype start = qsizetype(request.dataIn.size()) - kDeviceIdLength;
    if (start >= 0)
        std::memcpy(request.dataIn.data() + start, id.constData(), size_t(id.size()));
    return good(qsizetype(request.dataIn.size()));
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::readyPoll(quint16 block, const Request &request)
{
    if (block != 0)
        return checkCondition(kSenseIllegalRequest, kAscBlockOutOfRange);
    std::fill(request.dataIn.begin(), request.dataIn.end(), quint8(0));
    // Byte 0 is 1 while busy and 0 when ready, and each busy answer uses up one poll. After an
    // erase with setBusyPolls(2), the polls answer 1, 1, then 0.
    if (m_busyPollsLeft > 0) {
        request.dataIn[0] = 1;
        --m_busyPollsLeft;
    }
    return good(qsizetype(request.dataIn.size()));
}

OrvoEmulatedFlashDevice::Outcome OrvoEmulatedFlashDevice::notice(quint16 block, const Request &request)
{
    if (block != 0)
        return checkCondition(kSenseIllegalRequest, kAscBlockOutOfRange);
    std::fill(request.dataIn.begin(), request.dataIn.end(), quint8(0));
    // Only raises the flag here; executeIn calls the notice listener after unlocking.
    m_noticeRaised = true;
    return good(qsizetype(request.dataIn.size()));
}

const OrvoEmulatedArea *OrvoEmulatedFlashDevice::findArea(quint8 opcode, quint8 code) const
{
    // Returns the first row with this code on the READ or the non-READ side. The returned pointer
    // into m_areas stays valid while the caller holds the lock, since addArea takes the same lock.
    const bool reading = opcode == kOpRead;
    for (const OrvoEmulatedArea &area : m_areas) {
        if (area.code == code && isReadingAccess(area.access) == reading)
            return &area;
    }
    return nullptr;
}

QByteArray OrvoEmulatedFlashDevice::inquiryAnswer() const
{
    QByteArray answer(reinterpret_cast<const char *>(kInquiryHeader), sizeof(kInquiryHeader));
    // Zeros fill bytes 4-7 before the vendor field, and byte 4 is overwritten at the end. With 4
    // bytes of vendorData the answer is 40 bytes, and byte 4 holds 35.
    answer.append(kVendorOffset - answer.size(), '\0');
    answer.append(padded(m_identity.vendor, kVendorLength));
    answer.append(padded(m_identity.product, kProductLength));
    answer.append(padded(m_identity.version, kVersionLength));
    answer.append(' ');
    answer.append(padded(m_identity.revision, kRevisionLength));
    answer.append(m_identity.vendorData);
    answer.truncate(kMaxInquiryLength);
    answer[kAdditionalLengthOffset] = char(answer.size() - kAdditionalLengthOffset - 1);
    return answer;
}

void OrvoEmulatedFlashDevice::applyFlips(const QString &memoryName, qsizetype offset, std::span<quint8> data)
{
    // Each flip that covers a byte of this read inverts it and uses up one of its times. Two flips
    // on the same byte in one read cancel each other out.
    for (ReadFlip &flip : m_flips) {
        const qsizetype index = flip.offset - offset;
        if (flip.memory != memoryName || flip.times <= 0 || index < 0 || index >= qsizetype(data.size()))
            continue;
        data[size_t(index)] ^= 0xFF;
        --flip.times;
    }
    m_flips.erase(std::remove_if(m_flips.begin(), m_flips.end(), [](const ReadFlip &f) { return f.times <= 0; }),
                  m_flips.end());
}

void OrvoEmulatedFlashDevice::record(LoggedCommand logged)
{
    // Runs under the lock from executeIn. The log grows until clearCommandLog is called.
    qCDebug(lcOrvoEmulator) << "command" << logged.cdb.toHex(' ') << "status" << logged.status << "sense"
                            << logged.senseKey << logged.asc << logged.ascq << "os error" << logged.osError;
    m_log.append(std::move(logged));
}
