/*
 * Brings the local Ads folder to the version announced by a remote JSON manifest. syncNow checks
 * the on/off switch, vets the address, fetches and parses the manifest, downloads the entries that
 * are wanted and records the version last. What persists between runs lives in two files: the
 * configuration supplies the switch and address, and the state file holds the version last
 * recorded. Problems come back as a Result with a message, and syncAsync wraps the same run in a
 * pool job.
 */
#include "online/AdSync.h"

#include "core/SafeJson.h"
#include "online/WebRequests.h"
#include "core/AppFolders.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr const char* defaultAdPushUrl = "https://raw.githubusercontent.com/zarvik-trelm/ads/main/push.json";
constexpr const char* adSyncHeaders = "User-Agent: ZARVIKTrelm/2.0 (ad sync)\r\n"
                                      "Accept: application/json,*/*\r\n";
constexpr int manifestDeadlineMs = 8000;
constexpr int connectTimeoutMs = 8000;
constexpr int redirectsFollowed = 4;
constexpr juce::int64 maxManifestBytes = 2097152;
constexpr size_t writeBufferBytes = 16384;
// hasFileExtension takes this semicolon-separated list and ignores case, so "A.PNG" passes as png.
constexpr const char* mediaExtensions = "png;jpg;jpeg;webp;gif;mp4;mov;m4v;webm;avi";

// Version 0 stands for a failure before the manifest's version was known.
AdSync::Result failed(const juce::String& message, int version = 0)
{
    return { false, false, version, message };
}

// The feed may name only https addresses (and this machine over http): a file:// or ftp://
// base would copy local or unencrypted files into the Ads folder. Nothing is fetched then.
AdSync::Result refusedAddress(const juce::String& what, const juce::String& address, int version = 0)
{
    const auto message = "Ad sync refused the " + what + " " + address.quoted() + ": not an https address";
    juce::Logger::writeToLog(message);
    return failed(message, version);
}

// A missing file gives a void value, which is not an object, so the callers fall back to their
// defaults.
juce::var readJsonFile(const juce::File& file)
{
    return file.existsAsFile() ? safe_json::parseFile(file) : juce::var();
}

// Files are taken to sit beside the manifest: "host/ads/push.json" gives "host/ads".
juce::String defaultBaseUrl(const juce::String& feedUrl)
{
    return feedUrl.containsChar('/') ? feedUrl.upToLastOccurrenceOf("/", false, false) : feedUrl;
}

struct DownloadCount
{
    int done = 0;
    int failed = 0;
};

// Entries that are malformed, refused or already present count as neither done nor failed, so they
// do not keep the version from being recorded.
DownloadCount downloadEntries(const juce::Array<juce::var>& files, const juce::File& ads, const juce::String& base,
                              bool newVersion)
{
    DownloadCount count;
    for (const auto& entry : files)
    {
        // A sync that is told to stop (its processor is going) leaves the rest for the next one.
        if (backgroundWorkShouldStop())
        {
            // Counting the stop as a failure keeps syncNow from recording the version, so the rest
            // is not taken as delivered.
            ++count.failed;
            break;
        }
        if (!entry.isObject())
            continue;
        // With one kind of separator, the path checks in manifestTarget have to look for "/"
        // alone.
        const auto rel = entry.getProperty("path", {}).toString().replaceCharacter('\\', '/');
        if (rel.isEmpty())
            continue;
        const auto size = static_cast<juce::int64>(entry.getProperty("size", 0));
        const auto target = AdSync::manifestTarget(ads, rel);
        if (target == juce::File() || size > AdSync::maxAdFileBytes)
            continue;
        // A new version fetches files again even when the size matches, because the content may
        // differ. With an unchanged version, a listed size of 500 against 480 on disk triggers a
        // download, while a listed size of 0 means unknown and keeps the existing file.
        const bool wanted = newVersion || !target.existsAsFile() || (size >= 1 && target.getSize() != size);
        if (!wanted)
            continue;
        if (AdSync::downloadFile(AdSync::fileUrl(base, rel), target, size > 0 ? size : 0))
            ++count.done;
        else
            ++count.failed;
    }
    return count;
}

} // namespace

juce::File AdSync::adsFolder() { return userDocumentsAppFolder().getChildFile("Ads"); }

juce::File AdSync::pushConfigFile() { return userDocumentsAppFolder().getChildFile("push_config.json"); }

// Lives inside the folder the feed writes to, but manifestTarget refuses this name, so a manifest
// cannot overwrite it.
juce::File AdSync::pushStateFile() { return adsFolder().getChildFile("push_state.json"); }

// Pushing is on unless the configuration says otherwise: a missing file or a missing "enabled" key
// counts as yes.
bool AdSync::isPushEnabled()
{
    const auto config = readJsonFile(pushConfigFile());
    if (!config.isObject() || !config.hasProperty("enabled"))
        return true;
    return static_cast<bool>(config.getProperty("enabled", true));
}

// The environment variable wins over the configuration file, which wins over the built-in address.
// The file is read on each call, so an edit takes effect at the next sync.
juce::String AdSync::pushUrl()
{
    const auto variable = juce::SystemStats::getEnvironmentVariable("ZARVIK_ADS_PUSH_URL", {});
    // A variable holding just blanks passes this test and is returned as an empty address, which
    // syncNow reports as not configured.
    if (variable.isNotEmpty())
        return variable.trim();
    const auto config = readJsonFile(pushConfigFile());
    if (config.isObject())
    {
        const auto configured = config.getProperty("pushUrl", {}).toString().trim();
        if (configured.isNotEmpty())
            return configured;
    }
    return defaultAdPushUrl;
}

juce::String AdSync::fetchManifestText(const juce::String& url)
{
    TextFetchOptions options;
    options.headers = adSyncHeaders;
    options.timeoutMs = manifestDeadlineMs;
    options.maxRedirects = redirectsFollowed;
    options.maxBytes = maxManifestBytes;
    options.secureOrLoopbackOnly = true;
    return fetchBodyText(url, options);
}

// Joins with exactly one slash: "host/ads/" and "/Pictures/a.png" give "host/ads/Pictures/a.png".
// Nothing is escaped here.
juce::String AdSync::fileUrl(const juce::String& base, const juce::String& path)
{
    auto left = base;
    while (left.endsWithChar('/'))
        left = left.dropLastCharacters(1);
    auto right = path;
    while (right.startsWithChar('/'))
        right = right.substring(1);
    return left + "/" + right;
}

juce::File AdSync::manifestTarget(const juce::File& ads, const juce::String& path)
{
    // Absolute and drive-qualified paths, and ".." that climbs out, would let the feed
    // write anywhere the user can.
    if (path.isEmpty() || path.startsWithChar('/') || path.upToFirstOccurrenceOf("/", false, false).containsChar(':'))
        return {};
    // getChildFile resolves ".." first, so the child test sees the real destination:
    // "Pictures/../../a.png" ends up outside ads and is refused.
    const auto target = ads.getChildFile(path);
    if (!target.isAChildOf(ads) || target.isDirectory())
        return {};
    // The whole path is compared, so "Pictures/ads.json" does not qualify.
    const bool bannerCatalogue = target == ads.getChildFile("ads.json");
    if (!bannerCatalogue && !target.hasFileExtension(mediaExtensions))
        return {};
    return target;
}

bool AdSync::downloadFile(const juce::String& url, const juce::File& target, juce::int64 expectedSize, int deadlineMs)
{
    if (!isSecureOrLoopbackUrl(url) || !target.getParentDirectory().createDirectory())
        return false;
    // Kept in the same folder as the target, so the final move stays on one volume.
    const auto partial = target.getSiblingFile(target.getFileName() + ".partial");

    HttpRequest request;
    request.url = juce::URL(url);
    request.headers = adSyncHeaders;
    request.connectTimeoutMs = connectTimeoutMs;
    request.totalTimeoutMs = deadlineMs;
    request.maxRedirects = redirectsFollowed;
    // A known size also serves as the limit, so a body longer than announced is not accepted up to
    // the general maximum.
    request.maxBytes = expectedSize > 0 ? std::min(expectedSize, maxAdFileBytes) : maxAdFileBytes;
    request.secureOrLoopbackOnly = true;

    bool complete = false;
    {
        // FileOutputStream appends to an existing file, so a leftover from an earlier attempt must
        // go first. The enclosing block closes the stream before the file is measured, deleted or
        // moved.
        partial.deleteFile();
        juce::FileOutputStream out(partial, writeBufferBytes);
        if (!out.openedOk())
            return false;
        juce::int64 written = 0;
        const auto reply = performRequest(request, [&out, &written](const char* data, size_t size) {
            written += static_cast<juce::int64>(size);
            return out.write(data, size);
        });
        complete = reply.complete && reply.status < 400 && written > 0;
        // Only a whole file is synced to disk: on a busy disk that takes long, and a sync that
        // was stopped must end at once.
        if (complete)
        {
            // Buffered data may fail to reach the disk as late as this flush, so the status is
            // read after it.
            out.flush();
            complete = out.getStatus().wasOk();
        }
    }
    // The request limit stops bodies that are too long; this comparison catches those that are too
    // short.
    if (complete && expectedSize > 0)
        complete = partial.getSize() == expectedSize;
    if (!complete)
    {
        partial.deleteFile();
        return false;
    }
    return partial.moveFileTo(target);
}

int AdSync::readLocalAdsVersion()
{
    // No readable state counts as version 0. Accepted manifests start at 1, so a first sync treats
    // its files as new.
    const auto state = readJsonFile(pushStateFile());
    return state.isObject() ? static_cast<int>(state.getProperty("adsVersion", 0)) : 0;
}

void AdSync::writePushState(int version, const juce::String& updated)
{
    auto* object = new juce::DynamicObject();
    const juce::var state(object);
    object->setProperty("adsVersion", version);
    object->setProperty("updated", updated);
    object->setProperty("lastSyncMs", juce::Time::currentTimeMillis());

    const auto target = pushStateFile();
    target.getParentDirectory().createDirectory();
    // The state is written to a temporary file and then swapped in, so an interrupted write leaves
    // the previous state readable. If the write fails, the old version stays and a later sync
    // repeats the work.
    juce::TemporaryFile temporary(target);
    if (temporary.getFile().replaceWithText(juce::JSON::toString(state, true)))
        temporary.overwriteTargetFileWithTemporary();
}

void AdSync::ensureAdFolders(const juce::File& ads)
{
    for (const auto* name : { "Pictures", "Videos", "Priority" })
        ads.getChildFile(name).createDirectory();
}

AdSync::Result AdSync::syncNow()
{
    // Being switched off counts as success, with nothing changed.
    if (!isPushEnabled())
        return { true, false, 0, "Push ads disabled" };
    const auto url = pushUrl();
    if (url.isEmpty())
        return failed("No push URL configured");
    if (!isSecureOrLoopbackUrl(url))
        return refusedAddress("push address", url);
    const auto text = fetchManifestText(url);
    if (text.isEmpty())
        return failed("Could not fetch push manifest");
    const auto manifest = safe_json::parse(text);
    if (!manifest.isObject())
        return failed("Invalid push manifest");
    const int remote = static_cast<int>(manifest.getProperty("adsVersion", 0));
    if (remote <= 0)
        return failed("Push manifest missing adsVersion");

    const auto updated = manifest.getProperty("updated", {}).toString();
    auto base = manifest.getProperty("baseUrl", {}).toString().trim();
    if (base.isEmpty())
        base = defaultBaseUrl(url);
    if (!isSecureOrLoopbackUrl(base))
        return refusedAddress("manifest's baseUrl", base, remote);
    const auto fileList = manifest.getProperty("files", {});
    const auto* files = fileList.getArray();
    if (files == nullptr || files->isEmpty())
        return failed("Push manifest has no files", remote);

    const auto ads = adsFolder();
    ensureAdFolders(ads);
    // Read before the downloads, since it decides whether files already present are fetched again.
    const int local = readLocalAdsVersion();
    const auto count = downloadEntries(*files, ads, base, local < remote);
    const auto pushed = "Pushed " + juce::String(count.done) + " ad file(s) v" + juce::String(remote);

    // A version is recorded only when all of it arrived; otherwise the next sync fetches it
    // again rather than calling a half-delivered catalogue up to date.
    if (count.failed > 0)
        return { false, count.done > 0, remote, pushed + ", " + juce::String(count.failed) + " failed" };

    Result result { true, false, remote, {} };
    // Also true when the version is unchanged but files were restored. With local 4, remote 4 and
    // two missing files, the state is rewritten and the message reports 2 files for v4.
    if (count.done > 0 || local < remote)
    {
        writePushState(remote, updated);
        result.changed = true;
    }
    if (count.done > 0)
        result.message = pushed;
    else if (local < remote)
        result.message = "Ads catalog v" + juce::String(remote) + " (up to date)";
    else
        result.message = "Ads up to date";
    return result;
}

void AdSync::syncAsync(juce::ThreadPool& pool, Callback callback)
{
    // The job captures just the callback. Without one the sync still runs and its result is
    // discarded.
    pool.addJob([callback] {
        const auto result = syncNow();
        if (callback)
            juce::MessageManager::callAsync([callback, result] { callback(result); });
    });
}
