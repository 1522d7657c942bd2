#pragma once

#include "app/OrvoDaemon.h"

#include <QByteArray>
#include <QString>

// The controller of the tray program, which serves no device: it has no current client, and it
// hands log exports to the daemon's web application over local HTTP, with the daemon's token
// from the data folder the two programs share.
class OrvoDaemonProxy : public OrvoDaemon
{
public:
    static constexpr quint16 kDaemonPort = 18888;
    // How long an export may take the daemon: it packs the logs and a device's dump.
    static constexpr int kExportTimeoutMs = 120000;

    // daemonPort is where the daemon's web application listens.
    explicit OrvoDaemonProxy(quint16 daemonPort = kDaemonPort, int timeoutMs = kExportTimeoutMs);

    OrvoClient *currentClient() override;
    // Asks the daemon for the export into a new file beside dest, which takes dest's place once
    // the daemon wrote it: the daemon replaces no file, and the user chose to replace dest.
    // Waits for the daemon's answer: true once dest holds the export; false with error (the
    // daemon's reason when it gave one) otherwise, which is shown to the user too. The wait is
    // the daemon's, a process of its own, so that nothing of this program runs meanwhile.
    bool exportLog(const QString &dest, QString &error) override;

private:
    // The daemon's answer: its status (0 when none came) and text, or why none came.
    struct Answer
    {
        int status = 0;
        QByteArray text;
        QString failure;
    };

    Answer postExport(const QString &part, const QString &token) const;
    // Ends the export with the daemon's answer to it: dest takes the place of part, which the
    // daemon wrote; any other answer removes what part holds and fails with the daemon's reason.
    bool replyFinished(const Answer &answer, const QString &part, const QString &dest, QString &error) const;
    bool fail(const QString &dest, const QString &text, QString &error) const;

    quint16 m_daemonPort;
    int m_timeoutMs;
};
