#include "termination_signal.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <csignal>

#include <windows.h>

namespace {

QPointer<TerminationSignal> g_receiver;
std::atomic_int g_received = 0;

// Called on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int number = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    if (g_received.exchange(number) != 0)
        ExitProcess(UINT(128 + number));
    QMetaObject::invokeMethod(g_receiver.data(), [number] {
        if (g_receiver)
            Q_EMIT g_receiver->received(number);
    }, Qt::QueuedConnection);
    // The system ends the process as soon as this returns for a closing console: give the program its moments.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(4000);
    return TRUE;
}

} // namespace

TerminationSignal::TerminationSignal(QObject *parent) : QObject(parent)
{
    g_receiver = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationSignal::~TerminationSignal()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_receiver = nullptr;
}
