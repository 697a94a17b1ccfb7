#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Opens a page in the user's browser; tests put a recorder in its place.
using PageOpener = std::function<void(const juce::URL&)>;

// The publishing page's site: "ZARVIK_PUBLISHING_URL", else the maker's site.
juce::String publishingSiteSetting();

// Whether the agreement service's reply holds a signed receipt: {"receipt": {"id": ...}}.
bool agreementReplyHoldsReceipt(const juce::String& body);

// Empty when the account holds a signed publishing agreement for the cloud job, else the
// status text to show; an unsigned beat also gets its publishing page opened. Blocks for at
// most the request's time-out.
juce::String checkCloudExportAgreement(const juce::String& serviceBaseUrl, const juce::String& authHeaders,
                                       const juce::String& cloudJobId, const PageOpener& openPage = {});
