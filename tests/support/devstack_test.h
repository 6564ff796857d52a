#pragma once

#include "support/async.h"
#include "support/devstack.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

// A test against the dev stack: skipped when no stack is running, otherwise started from a reset stack.
// A fixture that adds to SetUp calls this one first and returns when the test was skipped.
class DevstackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_stack = Devstack::load();
        if (!m_stack)
            GTEST_SKIP() << Devstack::missingReason().toStdString();
        m_stack->reset();
    }

    // Sign-in exchanges a session twice (the operation and the state follower); a run must not race them.
    // The requests seen so far are forgotten afterwards.
    void settleSignInExchanges()
    {
        EXPECT_TRUE(processEventsUntil(
            [&] { return m_stack->requests(QStringLiteral("/api/auth/firebase-session")).size() >= 2; }, 15000));
        QCoreApplication::processEvents();
        m_stack->clearRequests();
    }

    std::optional<Devstack> m_stack;
};
