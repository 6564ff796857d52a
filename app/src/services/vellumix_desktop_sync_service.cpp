#include "services/vellumix_desktop_sync_service.h"

VellumixDesktopSyncService::VellumixDesktopSyncService(QObject *parent) : QObject(parent) {}

QCoro::Task<> VellumixDesktopSyncService::startForAuthenticatedUser()
{
    co_return;
}
