#pragma once

#include "platform/autostart.h"

#include <optional>

namespace selvarin {

// An XDG autostart entry, `<config folder>/autostart/selvarin.desktop`, which
// desktops that follow the XDG rules start at sign-in.
class XdgAutostart final : public Autostart {
public:
    // `configDir` is the per-user config folder ($XDG_CONFIG_HOME, ~/.config);
    // empty means the standard one.
    explicit XdgAutostart(QString configDir = {});

    void setup(const QString& appName, const QString& executablePath,
               const QStringList& arguments) override;
    bool enable() override;
    bool disable() override;
    bool isEnabled() const override;

    QString entryPath() const;
    // The Exec value for the program and its arguments, quoted and escaped as
    // desktop entries require, or nothing when an argument cannot be written
    // there (a line break).
    static std::optional<QString> execLine(const QString& program, const QStringList& arguments);

private:
    QString _configDir;
    QString _appName;
    QString _executable;
    QStringList _arguments;
};

} // namespace selvarin
