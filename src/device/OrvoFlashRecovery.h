#pragma once

#include "device/OrvoFlashRestoreImage.h"

#include <QByteArray>
#include <QString>

class OrvoRecoverableFlash;

// Keeps a flash device's content safe across a save that erases it: the former image goes to
// the user folder before the erase (OrvoFlashRestoreImage), and stays there until the device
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
    static constexpr int kIdAttempts = 3;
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
    // Names every pending and kept-aside copy of the user folder in the log, with its device.
    static void logCopies();

private:
    enum class FlashState {
        NewImage,
        FormerImage,
        // What a cut-off save or write-back left: erased flash and some of its own blocks, the
        // last of them maybe written only in part.
        LeftByWrite,
        Other,
    };
    static FlashState flashState(const QByteArray &flash, const OrvoFlashRestoreImage::Copy &copy);
    bool readId(QString &id);
    Outcome notChecked(const QString &reason);
    Outcome writeBack(const OrvoFlashRestoreImage &restore, const QByteArray &former);
    Outcome keepAside(const OrvoFlashRestoreImage &restore, const QString &reason);

    OrvoRecoverableFlash &m_flash;
    QString m_family;
    // The id the last copy was kept under.
    QString m_keptId;
};
