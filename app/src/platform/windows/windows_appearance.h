#pragma once

#include "platform/appearance.h"

#include <QAbstractNativeEventFilter>

// The user's app theme from the registry, read again when Windows broadcasts a theme change.
class WindowsAppearance final : public Appearance, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit WindowsAppearance(QObject *parent = nullptr);
    ~WindowsAppearance() override;

    bool isDark() const override { return m_dark; }
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    bool m_dark = false;
};
