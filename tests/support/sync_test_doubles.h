/*
 * Gives tests control over time, folders, the folder picker and HTTP answers. The folder, picker
 * and HTTP doubles record what they were asked and answer from fields or setters filled in by the
 * test. TestGate links them: folder checks and gated HTTP routes co_await it, so a test can hold
 * an operation halfway, look at the state and then let it go on. Periodic work moves through
 * ManualSyncClock::advance, which runs the ticks on the caller's stack.
 */
#pragma once

#include "utils/external_program_exception.h"
#include "platform/folder_picker.h"
#include "platform/folder_system.h"
#include "platform/folder_watcher.h"
#include "utils/sync_clock.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QIODevice>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <list>
#include <stdexcept>

// A clock whose time moves only when a test advances it; due timers fire in order.
class ManualSyncClock final : public SyncClock {
public:
    QDateTime now() const override { return m_now; }

    std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds interval, std::function<void()> onTick) override
    {
        m_entries.push_back(Entry{m_elapsed + interval, interval, std::move(onTick)});
        // A std::list iterator stays valid while other entries come and go, so the handle can keep
        // it and erase exactly its own entry.
        return std::make_unique<Handle>(this, std::prev(m_entries.end()));
    }

    void advance(std::chrono::milliseconds by)
    {
        // Timers of 2 s and 5 s started at 0 and advanced by 6 s tick at 2, 4, 5 and 6 s; a tick
        // due exactly at the target still runs.
        const auto target = m_elapsed + by;
        // The search starts over after each tick because a tick may start or drop timers. On equal
        // times the strict comparison keeps the timer started first. Intervals must be above zero,
        // or an entry would stay due and the loop would not end.
        for (;;) {
            auto due = m_entries.end();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (it->next <= target && (due == m_entries.end() || it->next < due->next))
                    due = it;
            if (due == m_entries.end())
                break;
            m_now = m_now.addMSecs((due->next - m_elapsed).count());
            m_elapsed = due->next;
            due->next += due->interval;
            // The callback is copied and the next time set beforehand, since a tick may destroy
            // its own handle and with it this entry.
            auto tick = due->onTick;
            tick();
        }
        m_now = m_now.addMSecs((target - m_elapsed).count());
        m_elapsed = target;
    }

    qsizetype runningTimers() const { return qsizetype(m_entries.size()); }

private:
    struct Entry {
        std::chrono::milliseconds next;
        std::chrono::milliseconds interval;
        std::function<void()> onTick;
    };
    class Handle final : public Timer {
    public:
        Handle(ManualSyncClock *clock, std::list<Entry>::iterator entry) : m_clock(clock), m_entry(entry) {}
        // Dropping the handle is what stops the timer; the clock must outlive its handles.
        ~Handle() override { m_clock->m_entries.erase(m_entry); }

    private:
        ManualSyncClock *m_clock;
        std::list<Entry>::iterator m_entry;
    };

    QDateTime m_now{QDate(2024, 5, 6), QTime(9, 30)};
    std::chrono::milliseconds m_elapsed{0};
    std::list<Entry> m_entries;
};

// Opens on demand; awaiting it while closed suspends until `open()`.
class TestGate final : public QObject {
    Q_OBJECT
public:
    bool isOpen = true;
    int waiting = 0;
    void close() { isOpen = false; }
    void open()
    {
        isOpen = true;
        Q_EMIT opened();
    }
    QCoro::Task<> pass()
    {
        if (isOpen)
            co_return;
        // Counts callers suspended here, so a test can wait until work has reached the gate. After
        // waking, isOpen is not looked at again.
        ++waiting;
        co_await qCoro(this, &TestGate::opened);
        --waiting;
    }

Q_SIGNALS:
    void opened();
};

// Folders as the service sees them, without touching the disk: every folder is readable unless listed.
class FakeFolderSystem final : public FolderSystem {
public:
    QSet<QString> unreadable;
    QSet<QString> missing;
    QStringList created;
    QStringList opened;
    QStringList readChecks;
    bool failOpen = false;
    TestGate readGate;

    QCoro::Task<DirectoryAccess> checkDirectory(QString path) override
    {
        // Recorded before the gate, so a held check is already visible; the two sets are read
        // after it, so a test may change them meanwhile. Missing wins over unreadable.
        readChecks.append(path);
        co_await readGate.pass();
        if (missing.contains(path))
            co_return DirectoryAccess::Missing;
        co_return unreadable.contains(path) ? DirectoryAccess::Refused : DirectoryAccess::Readable;
    }
    QCoro::Task<> createDirectory(QString path) override
    {
        created.append(path);
        // An absolute path is really created on disk, while a relative one is just recorded and
        // leaves the working directory alone.
        if (QDir::isAbsolutePath(path))
            QDir().mkpath(path);
        co_return;
    }
    QCoro::Task<> openFolder(QString path) override
    {
        if (failOpen)
            throw ExternalProgramException(QStringLiteral("xdg-open"), QStringLiteral("exit code 3"));
        opened.append(path);
        co_return;
    }
};

// Reports only what a test makes it report.
class FakeFolderWatcher final : public FolderWatcher {
public:
    QStringList roots;
    Handlers handlers;
    int watchCalls = 0;

    void watch(const QStringList &watched, Handlers newHandlers) override
    {
        ++watchCalls;
        roots = watched;
        handlers = std::move(newHandlers);
    }
    void stop() override
    {
        roots.clear();
        handlers = {};
    }
    qsizetype watchedFolders() const override { return roots.size(); }

    void change(const QString &path)
    {
        if (handlers.changed)
            handlers.changed(path);
    }
    void exhaust()
    {
        // Copied first because stop() clears the handlers. Stopping before the call lets the
        // callback set up a new watch that is not wiped afterwards.
        const auto limitReached = handlers.limitReached;
        stop();
        if (limitReached)
            limitReached();
    }
};

// Answers with whatever `next` holds at that moment and keeps it, so later picks get the same
// folder until the test changes it; unset, it answers nullopt.
class FakeFolderPicker final : public FolderPicker {
public:
    std::optional<QString> next;
    QStringList labels;
    QCoro::Task<std::optional<QString>> pickFolder(QString acceptLabel) override
    {
        labels.append(acceptLabel);
        co_return next;
    }
};

#include "net/http_client.h"

#include <QHash>
#include <deque>

// A transport that answers by method and path: queued answers first, then the route's standing answer.
// Unlike the scripted transport it does not fix the order of requests, which timers make vary.
class RoutedHttpClient final : public HttpClient {
public:
    void setStanding(const QByteArray &method, const QString &path, int status, const QByteArray &body)
    {
        // Keys have the form "GET /api/x", without host or query. A second call for the same route
        // replaces the answer.
        m_standing.insert(method + ' ' + path.toUtf8(), HttpResponse{status, {{"Content-Type", "application/json"}}, body});
    }
    void queue(const QByteArray &method, const QString &path, int status, const QByteArray &body)
    {
        m_queued[method + ' ' + path.toUtf8()].push_back(HttpResponse{status, {{"Content-Type", "application/json"}}, body});
    }
    int count(const QByteArray &method, const QString &path) const { return m_counts.value(method + ' ' + path.toUtf8()); }
    const QList<HttpRequest> &requests() const { return m_requests; }
    // Requests on this route wait at the gate before they are answered.
    void gate(const QByteArray &method, const QString &path, TestGate *gate) { m_gates.insert(method + ' ' + path.toUtf8(), gate); }

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        const QByteArray route = request.method + ' ' + request.url.path().toUtf8();
        ++m_counts[route];
        m_requests.append(request);
        if (TestGate *gate = m_gates.value(route)) {
            // A body held at a gate is half sent, as a transfer in the middle of its bytes would be.
            if (request.bodySource && request.onProgress && !gate->isOpen)
                request.onProgress(request.bodySource->size() / 2, request.bodySource->size());
            co_await gate->pass();
        }
        // Looked up after the gate: answers set while the request was held count, and no reference
        // into the hash is kept across the suspension.
        auto &queued = m_queued[route];
        if (!queued.empty()) {
            HttpResponse response = queued.front();
            queued.pop_front();
            co_return response;
        }
        if (m_standing.contains(route))
            co_return m_standing.value(route);
        throw HttpTransportException("no route for " + route.toStdString());
    }

private:
    QHash<QByteArray, HttpResponse> m_standing;
    QHash<QByteArray, std::deque<HttpResponse>> m_queued;
    QHash<QByteArray, int> m_counts;
    // Not owned: a gate must live as long as requests may reach its route.
    QHash<QByteArray, TestGate *> m_gates;
    QList<HttpRequest> m_requests;
};
