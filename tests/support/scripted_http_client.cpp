/*
 * While the script lasts, each request takes the front step and plays it: check method and path,
 * run the hook, wait for release, then throw or answer. The step is taken before it waits, so a
 * second request meanwhile gets the next one. A mismatch fails the test, but the step still plays
 * on.
 */
#include "support/scripted_http_client.h"

#include <QCoro/QCoroTimer>
#include <QIODevice>

#include <gtest/gtest.h>

ScriptedHttpClient &ScriptedHttpClient::respond(QByteArray method, QString path, int status, QByteArray jsonBody)
{
    Step step;
    step.method = std::move(method);
    step.path = std::move(path);
    step.response.status = status;
    step.response.headers.append(HttpHeader{"Content-Type", "application/json"});
    step.response.body = std::move(jsonBody);
    return respond(std::move(step));
}

ScriptedHttpClient &ScriptedHttpClient::respond(Step step)
{
    m_steps.push_back(std::move(step));
    return *this;
}

ScriptedHttpClient &ScriptedHttpClient::failTransport(QByteArray method, QString path)
{
    Step step;
    step.method = std::move(method);
    step.path = std::move(path);
    // Kept in the step and thrown by send() when its turn comes.
    step.failure = std::make_exception_ptr(HttpTransportException("Connection refused"));
    return respond(std::move(step));
}

QCoro::Task<HttpResponse> ScriptedHttpClient::send(HttpRequest request)
{
    // Reading the source uses it up, so the record keeps the bytes and drops its pointers to the
    // caller's devices.
    HttpRequest recorded = request;
    if (request.bodySource)
        recorded.body = request.bodySource->readAll();
    recorded.bodySource = nullptr;
    recorded.responseSink = nullptr;
    m_requests.append(recorded);

    if (m_steps.empty()) {
        ADD_FAILURE() << "unscripted request " << request.method.toStdString() << " "
                      << request.url.toString().toStdString();
        co_return HttpResponse{599, {}, {}};
    }
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    if (!step.method.isEmpty())
        EXPECT_EQ(step.method.toStdString(), request.method.toStdString());
    if (!step.path.isEmpty())
        EXPECT_EQ(step.path.toStdString(), request.url.path().toStdString());
    if (step.onSend)
        step.onSend(recorded);
    // The flag is polled every 5 ms; a failing step waits for it too.
    while (step.released && !*step.released)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (step.failure)
        std::rethrow_exception(step.failure);

    HttpResponse response = step.response;
    const bool success = response.status >= 200 && response.status <= 299;
    // Only a 2xx body goes to the sink; the text of a 404 stays in the response.
    if (request.responseSink && success) {
        request.responseSink->write(response.body);
        response.body.clear();
    }
    // Sizes come from the step, as `response.body` may be empty by now: 10 bytes sent and 30
    // received report 40 of 40.
    if (request.onProgress)
        request.onProgress(recorded.body.size() + step.response.body.size(), recorded.body.size() + step.response.body.size());
    co_return response;
}
