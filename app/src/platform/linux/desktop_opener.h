#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

// Hands a folder or a web address to the desktop through an opener such as xdg-open, started without a
// shell. The opener normally returns as soon as it found a program for it; when it finds none it says so
// with its exit code, and that fails with ExternalProgramException, as does an opener that cannot start.
// One that is still running after `answerTime` is taken to have shown it and cleans up after itself.
namespace DesktopOpener {

inline constexpr std::chrono::milliseconds answerTime{5000};

QCoro::Task<> open(QString program, QStringList arguments);

} // namespace DesktopOpener
