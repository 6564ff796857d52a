#include "services/vellumix_update_service.h"

VellumixUpdateService::VellumixUpdateService(QObject *parent) : QObject(parent) {}

QCoro::Task<> VellumixUpdateService::checkForUpdates(bool)
{
    co_return;
}
