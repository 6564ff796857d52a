#pragma once

class VellumixAuthService;
class VellumixCloudApiService;
class VellumixDesktopSyncService;
class VellumixFileStore;
class VellumixUpdateService;

// The five process-wide services. Each is built on its first access, wired to the real collaborators, and
// never destroyed.
VellumixAuthService &vellumixAuthService();
VellumixCloudApiService &vellumixCloudApiService();
VellumixFileStore &vellumixFileStore();
VellumixDesktopSyncService &vellumixDesktopSyncService();
VellumixUpdateService &vellumixUpdateService();
