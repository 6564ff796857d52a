#pragma once

#include "platform/url_opener.h"

// xdg-open with the address as its one argument, started without a shell.
class LinuxUrlOpener final : public UrlOpener {
public:
    void openUrl(const QString &url) override;
    QCoro::Task<> open(QString url) override;
};
