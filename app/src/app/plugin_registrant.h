#pragma once

#include <QString>

#include <functional>
#include <vector>

class PlatformRegistry;

// Registers the platform side of the native services before the application starts. Each registration is
// tried by itself; a failing one prints one diagnostic line and the others go on.
class PluginRegistrant final {
public:
    struct Registration {
        QString plugin;
        std::function<void(PlatformRegistry &)> registerWith;
    };

    static std::vector<Registration> defaultRegistrations();
    // Returns the number of registrations that failed.
    static int registerAll(PlatformRegistry &registry, const std::vector<Registration> &registrations);
};
