"""Device data that the program hands to the web application."""

import galapi


def galSetShareData(root, package):
    """Called with a folder laid out as a GAL device's drive and a share package: the package's
    workouts are stored below that folder, from where the program copies each to the device.
    Answers whether every workout was stored."""
    return galapi.StoreShareWorkouts(root, package)
