#pragma once

#include "processor/ZarvikTrelmProcessor.h"

namespace zarvik::test
{
// Signs the processor's account in, so the sign-in card leaves the window to the editor.
inline void signInForEditorTest(ZarvikTrelmProcessor& processor)
{
    AccountSession session;
    session.token = "t1";
    session.email = "ann@example.com";
    processor.getAccountManager().setSession(session);
}
} // namespace zarvik::test
