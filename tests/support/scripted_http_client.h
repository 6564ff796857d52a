#pragma once

#include "net/http_client.h"

#include <QList>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

// A transport for unit tests: answers requests from a script, in order, and keeps every request sent.
// An unscripted request fails the test and gets a 599 answer.
class ScriptedHttpClient final : public HttpClient {
public:
    struct Step {
        QByteArray method;     // empty: any
        QString path;          // empty: any; else the URL's path must equal it
        HttpResponse response; // used when `failure` is empty
        std::exception_ptr failure;
        // Runs when the step is used, before the answer: for side effects such as a change on disk.
        std::function<void(const HttpRequest &)> onSend;
        // While set and false, the answer waits: for tests that look at a client in the middle of a request.
        std::shared_ptr<bool> released;
    };

    // A JSON answer with "Content-Type: application/json".
    ScriptedHttpClient &respond(QByteArray method, QString path, int status, QByteArray jsonBody);
    ScriptedHttpClient &respond(Step step);
    ScriptedHttpClient &failTransport(QByteArray method, QString path);

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

    // What was sent, with a streamed body read into `body`.
    const QList<HttpRequest> &requests() const { return m_requests; }
    qsizetype pending() const { return qsizetype(m_steps.size()); }

private:
    std::deque<Step> m_steps;
    QList<HttpRequest> m_requests;
};
