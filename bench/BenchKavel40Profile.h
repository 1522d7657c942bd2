#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The Kavel40 whose profile the page writes in the benchmark: planned routes, a ride with its
// workouts and a profile, and a user folder whose flash dump holds the dumps of earlier saves.
namespace BenchKavel40Profile {

// Half the size at which a save starts the dump file afresh: its mean over a run of saves.
constexpr qint64 kEarlierDumpBytes = 8 << 20;

QByteArray image();
// The weight the write changes.
QMap<QString, QString> changedValues();
// Points the environment at a new user folder below work whose dump file holds
// kEarlierDumpBytes, and answers its path; empty when it cannot be made.
QString prepareUserFolder(const QString &work);

} // namespace BenchKavel40Profile
