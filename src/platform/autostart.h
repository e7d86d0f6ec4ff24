#pragma once

#include <QString>
#include <QStringList>

namespace selvarin {

// Starting the program when the user signs in to the desktop.
class Autostart {
public:
    virtual ~Autostart() = default;

    virtual void setup(const QString& appName, const QString& executablePath,
                       const QStringList& arguments) = 0;
    // Each returns false (and logs why) when the registration could not be changed.
    virtual bool enable() = 0;
    virtual bool disable() = 0;
    virtual bool isEnabled() const = 0;
};

} // namespace selvarin
