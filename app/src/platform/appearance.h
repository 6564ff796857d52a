#pragma once

#include <QObject>

// The system's light or dark setting.
class Appearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isDark() const = 0;

Q_SIGNALS:
    void changed();
};
