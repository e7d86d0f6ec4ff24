#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace selvarin {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// "X-Device-Type" (the running platform) and "X-Device-Name" (this computer's
// host name), sent with every request the program makes to the chat service.
HeaderList deviceHeaders();

// The "X-Device-Name" value for a given host name: "Device" when it is empty,
// otherwise its first 120 characters, without anything that could break the
// header line.
QByteArray deviceNameFor(const QString& hostName);

// "windows", "linux" or "macos".
QByteArray deviceType();

} // namespace selvarin
