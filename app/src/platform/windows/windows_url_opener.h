#pragma once

#include "platform/url_opener.h"

// The shell's URL handler through rundll32, for http and https addresses only.
class WindowsUrlOpener final : public UrlOpener {
public:
    void openUrl(const QString &url) override;
    QCoro::Task<> open(QString url) override;
};
