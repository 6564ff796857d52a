#pragma once

#include <QObject>
#include <QString>

#include <optional>

class LoginStart;

// The "start with the session" switch. Off until the user turns it on; the system's autostart entry is
// the only record of it.
class VellumixAutostartService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VellumixAutostartService)
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
public:
    // Without a `loginStart` the platform offers no autostart and the switch stays off.
    explicit VellumixAutostartService(LoginStart *loginStart, QObject *parent = nullptr);

    bool isAvailable() const { return m_loginStart != nullptr; }
    bool isEnabled() const { return m_enabled; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }

    // Reads the system's entry again (the user may have changed it in the desktop's settings).
    Q_INVOKABLE void refresh();
    // True when the entry is as asked afterwards; a failure ends in `errorMessage`.
    Q_INVOKABLE bool setEnabled(bool enabled);

Q_SIGNALS:
    void changed();

private:
    LoginStart *m_loginStart;
    bool m_enabled = false;
    std::optional<QString> m_errorMessage;
};
