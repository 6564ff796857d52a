#pragma once

class VellumixAuthService;
class VellumixAutostartService;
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

// The start-at-login switch, over the system's autostart entry for the program `vellumix` beside this one.
VellumixAutostartService &vellumixAutostartService();
