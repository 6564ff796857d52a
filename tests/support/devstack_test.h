#pragma once

#include "support/devstack.h"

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

    std::optional<Devstack> m_stack;
};
