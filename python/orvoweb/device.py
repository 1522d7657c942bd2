"""Device data that the program hands to the web application, and how the page names a device."""

import galapi
from orvoweb.i18n import UTF8

# The client's service type of a flash device, reached through SCSI commands.
SERVICE_SCSI = 1
# The client's service state while no action runs on it.
STATE_IN_SERVICE = 0


def galSetShareData(root, package):
    """Called with a folder laid out as a GAL device's drive and a share package: the package's
    workouts are stored below that folder, from where the program copies each to the device.
    Answers whether every workout was stored."""
    return galapi.StoreShareWorkouts(root, package)


def identity(client):
    """The device as the page names it everywhere (its statuses, its forms' hidden fields, the
    profiles it read): its model and its id."""
    return UTF8(client.getName()), UTF8(client.getUUID())


def text(client):
    """The device's identity as one line."""
    return UTF8("%s %s") % identity(client)


def plugged(client):
    """The device as it is plugged now: its identity and the plug. The same device plugged
    again is another plug, whose profile, say, the page has not read yet."""
    return identity(client) + (client.getPlug(),)
