#pragma once

#include "OrvoBrowser.h"

#include <gtest/gtest.h>

namespace OrvoTest {

// A test that drives a page in the headless browser: skipped where the browser is not installed.
class BrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (Browser::program().isEmpty())
            GTEST_SKIP() << kNoBrowser;
    }
};

} // namespace OrvoTest
