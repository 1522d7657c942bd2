#pragma once

#include "device/OrvoFlashRecoveryCopy.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class OrvoRecoverableFlash;

// Keeps a flash device's content safe across a save that erases it: the former image goes to
// the user folder before the erase (OrvoFlashRecoveryCopy), and stays there until the device
// is known to hold either image whole. At the next plug, or right after a save that failed,
// the flash is compared with the copy: what the cut save left (erased flash, some of its own
// blocks, one of them maybe programmed only in part) gets the former image back; a flash that
// holds either image whole keeps it and the copy goes; anything else is content made after the
// save, and the copy is set aside where the user finds it, named in the log and on the page.
class OrvoFlashRecovery
{
public:
    enum class Outcome {
        NothingPending,
        // The flash holds the whole new image of the save: the copy went.
        NewImageHeld,
        // The save never changed the flash: the copy went.
        FormerImageHeld,
        WrittenBack,
        // The copy was set aside; the device shows what it holds now.
        KeptAside,
        // The device's id or flash could not be read, or the write-back did not end: the copy
        // stays, and the device must not be opened for writing.
        NotChecked,
    };
    // What a recovery did that its user must hear of: a device held closed, a copy written back
    // or set aside, or what the flash holds after a save whose result was unknown.
    struct Report
    {
        Outcome outcome = Outcome::NothingPending;
        // The device's model name (OrvoRecoverableFlash::flashModel), and its id (empty when it
        // did not answer).
        QString model;
        QString deviceId;
        QString text;
    };
    // What a save answers: the device holds the new image, does not, or may, which only the
    // next plug can tell.
    enum class SaveEnd { Saved, Failed, Unknown };
    static constexpr int kIdAttempts = 3;
    // The reports kept for the page at most; older ones go.
    static constexpr int kMaxReports = 20;
    static constexpr int kIdRetryMs = 500;

    // family: the first part of the copies' file names.
    OrvoFlashRecovery(OrvoRecoverableFlash &flash, const QString &family);

    Outcome recover();
    // True when the device may be opened after the outcome.
    static bool opens(Outcome outcome);
    // Keeps the former image and the image the save will leave, right before the erase. False,
    // with a log line, when the id cannot be read, the file cannot be written, or a copy of the
    // device is pending already: a save never writes over a copy that was not written back.
    bool keep(const QByteArray &former, const QByteArray &newImage);
    // The device holds the whole new image: the copy that keep() made goes.
    void release();
    // The save of both generations: keeps the copy, runs write up to attempts times until it
    // answers true, then releases the copy; after the last failed attempt the flash tells what
    // the device did. write sets its flag once the last command of the new image went out,
    // and clears it once an erase went out: a device that drops off after that last command
    // may hold the new image whole, and the save's end is then Unknown until the next plug.
    SaveEnd save(const QByteArray &former, const QByteArray &newImage, int attempts,
                 const std::function<bool(bool &lastSent)> &write);
    // Names every pending and kept-aside copy of the user folder in the log, with its device.
    static void logCopies();
    // The reports made since the last call, oldest first. Process-wide, any thread.
    static QVector<Report> takeReports();

private:
    enum class FlashState {
        NewImage,
        FormerImage,
        // What a cut-off save or write-back left: erased flash and some of its own blocks, the
        // last of them maybe written only in part.
        LeftByWrite,
        Other,
    };
    static FlashState flashState(const QByteArray &flash, const OrvoFlashRecoveryCopy::Copy &copy);
    bool readId(QString &id);
    // The ids of the pending copies that can be this device's: made under its firmware, of its
    // flash size, with a header that reads.
    QStringList possibleOwners(const QVector<OrvoFlashRecoveryCopy::Listed> &pending);
    void report(Outcome outcome, const QString &deviceId, const QString &text);
    // The flash holds one image whole: the outcome, reported at a plug.
    Outcome found(Outcome outcome, const QString &deviceId, const QString &text);
    Outcome notChecked(const QString &reason, const QString &deviceId);
    Outcome writeBack(const OrvoFlashRecoveryCopy &restore, const QByteArray &former);
    Outcome keepAside(const OrvoFlashRecoveryCopy &restore, const QString &reason);

    OrvoRecoverableFlash &m_flash;
    QString m_family;
    // The id the last copy was kept under.
    QString m_keptId;
    // Whether the last recover() read the flash.
    bool m_flashRead = false;
    // True while save() looks at what a failed write left.
    bool m_saving = false;
};
