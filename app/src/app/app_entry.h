#pragma once

#include <QCoro/QCoroTask>

class QQmlApplicationEngine;

// Start-up of the application library, after the platform registrations: initialise the UI binding, await
// the authentication service's start-up, then show the root of the interface.
QCoro::Task<bool> runVellumixApp(QQmlApplicationEngine &engine);

// Starts `runVellumixApp` under the process's task owner and quits the event loop with 1 when the root
// cannot be shown. Returns at once; the event loop carries the rest.
void startVellumixApp(QQmlApplicationEngine &engine);
