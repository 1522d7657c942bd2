#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

struct OrvoComponentRequest;
class OrvoDrive;
class OrvoKavel50;

// The updates of a Kavel50: the firmware staged on its drive with the order that starts it, the
// launcher, the application, the factory restore, and the map engine and map data of its map
// cards. It acts for its device, whose outcome it uses, on the drive that the device's action
// holds and hands it.
class OrvoKavel50Update
{
public:
    explicit OrvoKavel50Update(OrvoKavel50 &device);

    void removeUpdatePackage(const OrvoDrive &actionDrive);
    bool _updateTotal(const OrvoDrive &actionDrive, const QString &file);
    bool updateLaunchsec(const OrvoDrive &actionDrive, const QString &file);
    bool _updateAP(const OrvoDrive &actionDrive, const QString &file);
    bool _restoreFactory(const OrvoDrive &actionDrive, const QString &folder);
    bool _updateComponent(const OrvoDrive &actionDrive, const OrvoComponentRequest &request);
    bool _updateMapData(const OrvoDrive &actionDrive, const QString &request);

    // Writes the key into folder + "/data/version.ini"; false when the file was not written.
    static bool SetGPSENGINEVersion(const QString &key, const QString &value, const QString &folder);
    static QString getVolumeLabel(const QString &drive);
    // The package unpacked into the local component folder without the excluded names; empty
    // when it does not unpack.
    static QString makeGPSENGINETempFiles(const QString &package, const QStringList &excluded);

private:
    // How the engine part of a component update left one drive.
    enum class EngineStep { Failed, Skipped, Current, Installed };
    struct ComponentDrive
    {
        bool ownDrive = false;
        // The drive's mount point: component folders are made only below it.
        QString root;
        QString folder;
    };

    // The firmware image a package names in its "release.ini", else "Vorna.bin".
    QString firmwareImageName(const QString &packageFolder);
    // The package's zip directory lists the image its release file names (set into imageName;
    // only the release file is unpacked into local for it) and the checksum file.
    bool listsFirmware(const QString &package, const QString &local, QString &imageName);
    // The unpacked package holds the image it names (set into imageName) and the checksum file.
    bool holdsFirmware(const QString &packageFolder, QString &imageName);
    // "/Update.ini" naming the staged image; on any failure no order is left on the device.
    static bool writeUpdateOrder(const QString &root, const QString &staging, const QString &imageName);
    // Removes the staged firmware and its order from the drive the action staged them on, the
    // order first: false, and the firmware left with its order, when the order stayed.
    bool withdrawUpdate(const OrvoDrive &actionDrive);
    // Removes the staging folders of firmware packages below the root.
    static void removeStagedPackages(const QString &root);
    // The drives of the model with their component folders; the own drive only for the Kavel60,
    // whose own drive carries the components below its cycling application.
    QVector<ComponentDrive> componentDrives(const QString &model);
    EngineStep updateEngine(const OrvoDrive &actionDrive, const ComponentDrive &drive, const QString &version,
                            const QString &package, const QStringList &excluded, bool &result);
    bool updateEngines(const OrvoDrive &actionDrive, const OrvoComponentRequest &request);
    bool updateMapComponent(const OrvoDrive &actionDrive, const OrvoComponentRequest &request);
    // Installs the country folder of a map package on the map card; true when every file
    // arrived unchanged.
    bool installCountry(const QString &source, const QString &card);

    OrvoKavel50 &m_device;
};
