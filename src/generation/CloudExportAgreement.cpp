/*
 * Decides whether a cloud-generated beat may be exported by asking the service for the job's
 * signed agreement. Sign-in, job id and service address are checked before the request, so a bad
 * one causes no traffic. An empty result lets the export go on; any other text stops it, even
 * after the signing page was opened.
 */
#include "generation/CloudExportAgreement.h"

#include "core/LinkOpener.h"
#include "core/SafeJson.h"
#include "online/WebRequests.h"

juce::String publishingSiteSetting()
{
    return serviceAddressSetting("ZARVIK_PUBLISHING_URL", "https://zarvik-trelm.com");
}

bool agreementReplyHoldsReceipt(const juce::String& body)
{
    const auto parsed = safe_json::parse(body);
    const auto receipt = parsed.isObject() ? parsed["receipt"] : juce::var();
    return receipt.isObject() && receipt["id"].toString().isNotEmpty();
}

juce::String checkCloudExportAgreement(const juce::String& serviceBaseUrl, const juce::String& authHeaders,
                                       const juce::String& cloudJobId, const PageOpener& openPage)
{
    if (authHeaders.isEmpty())
        return "Sign in before exporting.";
    // The id becomes one path segment of the request, so separators and query characters are
    // refused.
    if (!cloudJobId.startsWith("gen_") || cloudJobId.containsAnyOf("/?#\\"))
        return "Open the original cloud-generated beat to verify its export agreement.";

    const juce::String unverified { "Could not verify the signed agreement. Check your connection and account, then retry." };
    auto base = serviceBaseUrl.trim();
    while (base.endsWithChar('/'))
        base = base.dropLastCharacters(1);
    // The token goes to an https service only (or to this machine).
    if (!isSecureOrLoopbackUrl(base))
        return unverified;

    HttpExchangeOptions options;
    // The Accept line is appended directly, so authHeaders must already end with a line break.
    options.headers = authHeaders + "Accept: application/json\r\n";
    options.connectTimeoutMs = 8000;
    options.totalTimeoutMs = 8000;
    options.maxBytes = 262144;
    const auto reply = exchangeText(base + "/v1/generate/" + juce::URL::addEscapeChars(cloudJobId, false)
                                        + "/agreement",
                                    options);
    if (!reply.connected || reply.status != 200)
        return unverified;

    // A 200 reply without a receipt is an answer too: the beat is unsigned, not unverified.
    if (agreementReplyHoldsReceipt(reply.body))
        return {};

    const auto site = publishingSiteSetting();
    // A site setting without a web scheme opens no page, but the text below is still returned.
    if (site.startsWithIgnoreCase("https://") || site.startsWithIgnoreCase("http://"))
    {
        const auto page = juce::URL(site + "/account/publishing").withParameter("beat", cloudJobId);
        if (openPage)
            openPage(page);
        else
            link_opener::openWebLink(page.toString(true));
    }
    return "Sign the agreement in your browser, then export again. No additional credits are charged.";
}
