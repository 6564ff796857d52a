#include "services/vellumix_cloud_api_service.h"

VellumixCloudApiService::VellumixCloudApiService(QObject *parent) : QObject(parent) {}
