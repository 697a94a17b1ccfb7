#include "core/LockNames.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Copies of the program meet under the plain lock names; a run of the tests under a prefix
// of its own, and a prefix that could leave the temporary folder is not taken.
TEST(LockNames, aPrefixFromTheEnvironmentGoesInFrontOfEveryLockName)
{
    EXPECT_EQ(interprocessLockName("ZARVIK-ACE-STEP-RENDER"), zarvik::test::lockPrefix() + "ZARVIK-ACE-STEP-RENDER");
    const auto own = zarvik::test::lockPrefix();
    struct Case
    {
        const char* prefix; // nullptr: unset
        const char* name;
    };
    const Case cases[] = {
        { nullptr, "ZARVIK-ACE-STEP-RENDER" },
        { "", "ZARVIK-INSTRUMENT-SCAN" },
        { "run-7.a_", "run-7.a_ZARVIK-EFFECT-SCAN" },
        { "../", "ZARVIK-ACE-STEP-RENDER" },
        { "a/b-", "ZARVIK-ACE-STEP-RENDER" },
    };
    for (const auto& c : cases)
    {
        if (c.prefix == nullptr)
            ::unsetenv("ZARVIK_LOCK_PREFIX");
        else
            ::setenv("ZARVIK_LOCK_PREFIX", c.prefix, 1);
        const juce::String plain = juce::String(c.name).fromFirstOccurrenceOf("ZARVIK-", true, false);
        EXPECT_EQ(interprocessLockName(plain), c.name) << (c.prefix != nullptr ? c.prefix : "unset");
    }
    ::setenv("ZARVIK_LOCK_PREFIX", own.toRawUTF8(), 1);
}
