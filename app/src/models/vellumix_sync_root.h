#pragma once

#include <QString>

// One sync folder prepared for a run: its local directory and its cloud prefix as configured.
struct VellumixSyncRoot {
    QString localPath;
    QString cloudPrefix;
};
