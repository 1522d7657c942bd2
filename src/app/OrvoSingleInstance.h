#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running instance per key and folder: the first process to claim the key holds a lock file
// in the folder (the program's data folder) and listens on a local socket beside it; later
// processes hand it a one-line message instead of starting. The running instance acknowledges
// each message once it has taken it. The folder must be the user's own, writable by nobody
// else: what lies there cannot be planted by another user, and two programs of one data folder
// meet there whatever their temporary or runtime folders. A folder whose path is too long for a
// local socket has the socket in the user's runtime folder instead, if that one is the user's
// alone; the shared temporary folder never holds either.
class OrvoSingleInstance : public QObject
{
    Q_OBJECT

public:
    OrvoSingleInstance(const QString &key, const QString &folder, QObject *parent = nullptr);
    ~OrvoSingleInstance() override;

    // The key of a program for the current user and its data folder: programs of one user with
    // data folders of their own (a demo beside the real one) run side by side.
    static QString defaultKey(const QString &programName, const QString &dataFolder);

    QString key() const;
    QString lockPath() const;
    // The path of the local socket the running instance listens on; empty when no folder of the
    // user's alone can hold it.
    QString serverName() const;

    // True when another process holds the key, or when this one cannot (refusal() says why).
    // Otherwise this object becomes the running instance (once; later calls answer false again)
    // and listens for messages.
    bool isRunning();
    // Why this process cannot claim the key (the folder is another user's or open to others, or
    // takes no lock file); empty when it can or when another process holds it.
    QString refusal() const;

    // Hands the message to the running instance; false when it did not acknowledge it in time.
    bool sendMessage(const QString &message, int timeoutMs);

signals:
    void messageReceived(const QString &message);

private:
    bool claim();
    void acceptConnections();
    void readMessage(QLocalSocket *socket);
    void dropPeer(QLocalSocket *socket);

    QString m_key;
    QString m_folder;
    QString m_serverName;
    QLockFile m_lock;
    QString m_refusal;
    QLocalServer *m_server = nullptr;
};
