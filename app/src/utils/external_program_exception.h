#pragma once

#include <QString>

#include <stdexcept>

// The desktop has no program to hand a folder or a web address to, or the one it has refused it.
class ExternalProgramException final : public std::runtime_error {
public:
    ExternalProgramException(const QString &program, const QString &detail)
        : std::runtime_error(QStringLiteral("ExternalProgramException: %1: %2").arg(program, detail).toStdString())
    {
    }
};
