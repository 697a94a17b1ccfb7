/*
 * Slow work such as tempo lookups, chart refreshes, audio learning and ad sync is moved off the
 * calling thread here, and tempo and chart results come back through the message thread. The jobs
 * hold the LookupState by shared pointer, so it outlives the processor: its alive flag says
 * whether the processor may still be touched, and its generation says whether a reply belongs to
 * the newest request. Online tempo lookups and the default seed raise the generation and so cancel
 * each other, while a chart refresh only reads it. Ad status is guarded by mainLock, the learning
 * message by the state's own lock.
 */
#include "processor/ZarvikTrelmProcessor.h"

#include "generation/AudioLearning.h"
#include "online/ChartStore.h"

namespace
{
const juce::String learningAudioTypes { "wav;aiff;aif;flac;mp3;ogg;m4a" };

bool isCurrent(const ZarvikTrelmProcessor::LookupState& state, uint32_t generation)
{
    // A job started as generation 4 is dropped here once the counter stands at 5, even though the
    // processor is still alive.
    return state.alive.load() && state.generation.load() == generation;
}

// The file's name with a number in brackets, the first one not yet in the folder.
juce::File freeNumberedName(const juce::File& folder, const juce::File& file)
{
    const auto stem = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    // With "kick.wav" taken, the first name tried is "kick (2).wav", then "kick (3).wav", until
    // one is free.
    for (int n = 2;; ++n)
    {
        auto candidate = folder.getChildFile(stem + " (" + juce::String(n) + ")" + extension);
        if (!candidate.exists())
            return candidate;
    }
}
} // namespace

void ZarvikTrelmProcessor::timerCallback()
{
    releaseRetiredBeats();
    sampleBank.releaseRetiredSamples();
    startLearningScan();
}

void ZarvikTrelmProcessor::startLearningScan()
{
    // studyCharts is tested first so that a disabled scan never takes the busy flag. exchange
    // returns the old value, so true means a scan is already queued or running, and timer ticks
    // cannot pile up jobs.
    if (!studyCharts || lookupState->busy.exchange(true))
        return;
    pool.addJob([state = lookupState] { runLearningScanJob(state); });
}

void ZarvikTrelmProcessor::runLearningScanJob(const std::shared_ptr<LookupState>& state)
{
    if (state->alive.load())
    {
        ChartStore::instance().refresh();
        runReferenceLearningScan([state] { return state->alive.load(); });
    }
    // Cleared even when the scan was skipped, since a flag left set would refuse each later scan.
    state->busy.store(false);
}

void ZarvikTrelmProcessor::ensureAdsSync(bool force)
{
    if (!AdSync::isPushEnabled())
        return;
    const auto now = juce::Time::currentTimeMillis();
    // A lastAdsSyncMs of 0 means no sync has started yet. Force skips only this spacing test, not
    // the running test below.
    if (!force && lastAdsSyncMs > 0 && now - lastAdsSyncMs < adsSyncSpacingMs)
        return;
    bool idle = false;
    // Only the caller that turns false into true goes on. The time is stored after this, so a
    // refused call does not push the next sync further away.
    if (!adsSyncRunning.compare_exchange_strong(idle, true))
        return;
    lastAdsSyncMs = now;
    {
        const juce::ScopedLock lock(mainLock);
        adsStatus = juce::String::fromUTF8("Checking for ad updates\xe2\x80\xa6");
    }
    AdSync::syncAsync(pool, [this, state = lookupState](AdSync::Result result) {
        if (state->alive.load())
            onAdsSyncResult(result);
    });
}

void ZarvikTrelmProcessor::onAdsSyncResult(const AdSync::Result& result)
{
    // The claim is given back before the listener runs, so a sync forced from within onAdsUpdated
    // is not refused as already running.
    adsSyncRunning.store(false);
    {
        const juce::ScopedLock lock(mainLock);
        // A successful sync that changed nothing clears the "Checking" text; a failed one leaves
        // its message on show.
        if (result.ok)
            adsStatus = result.changed ? result.message : juce::String();
        else
            adsStatus = result.message;
    }
    if (result.ok && result.changed && onAdsUpdated)
        onAdsUpdated(true);
}

juce::String ZarvikTrelmProcessor::getAdsStatus() const
{
    const juce::ScopedLock lock(mainLock);
    return adsStatus;
}

void ZarvikTrelmProcessor::lookupSongBpmOnline(const juce::String& songText, BpmCallback callback)
{
    const auto text = songText.trim();
    // The length is taken after trimming, so " ab " counts as two characters and is ignored
    // without a reply.
    if (text.length() <= 2 || !callback)
        return;
    const auto resolved = resolveReferenceSong(text, false);
    const auto known = lookupSongTempoOffline(resolved.display);
    // A tempo known locally is answered inside this call, with no job and no new generation.
    if (known.bpm >= 1)
    {
        callback(known.bpm, known.source);
        return;
    }
    const uint32_t generation = ++lookupState->generation;
    pool.addJob([state = lookupState, text, callback, generation] {
        runBpmLookupJob(state, text, callback, generation);
    });
}

void ZarvikTrelmProcessor::runBpmLookupJob(const std::shared_ptr<LookupState>& state, const juce::String& songText,
                                           const BpmCallback& callback, uint32_t generation)
{
    if (!state->alive.load())
        return;
    const auto resolved = resolveReferenceSong(songText, true);
    // The resolver gets true here, whereas the calling thread passes false to keep to local data.
    // If it finds no song, the typed text is looked up as it stands.
    const auto result = lookupSongTempo(resolved.display.isNotEmpty() ? resolved.display : songText);
    juce::MessageManager::callAsync(
        [state, callback, generation, result] { finishBpmLookup(state, callback, generation, result); });
}

void ZarvikTrelmProcessor::finishBpmLookup(const std::shared_ptr<LookupState>& state, const BpmCallback& callback,
                                           uint32_t generation, const TempoLookupResult& result)
{
    // Tested at delivery, on the message thread, because a newer request may have started while
    // the lookup ran.
    if (isCurrent(*state, generation))
        callback(result.bpm, result.source);
}

int ZarvikTrelmProcessor::cachedSongBpm(const juce::String& songText) const
{
    const auto resolved = resolveReferenceSong(songText, false);
    // The result is not range checked; lookupSongBpmOnline treats a bpm below 1 as unknown.
    return lookupSongTempoOffline(resolved.display.isNotEmpty() ? resolved.display : songText).bpm;
}

void ZarvikTrelmProcessor::ensureCharts(std::function<void()> onDone)
{
    // A chart refresh is not a new request: it only stops reporting once a newer one starts.
    const uint32_t generation = lookupState->generation.load();
    pool.addJob([state = lookupState, onDone, generation] { runChartsRefreshJob(state, onDone, generation); });
}

void ZarvikTrelmProcessor::runChartsRefreshJob(const std::shared_ptr<LookupState>& state,
                                               const std::function<void()>& onDone, uint32_t generation)
{
    if (!state->alive.load())
        return;
    ChartStore::instance().refresh();
    juce::MessageManager::callAsync([state, onDone, generation] { finishChartsRefresh(state, onDone, generation); });
}

void ZarvikTrelmProcessor::finishChartsRefresh(const std::shared_ptr<LookupState>& state,
                                               const std::function<void()>& onDone, uint32_t generation)
{
    if (isCurrent(*state, generation) && onDone)
        onDone();
}

void ZarvikTrelmProcessor::importLearningAudio(const juce::File& audioFile, const juce::String& genreText)
{
    pool.addJob([state = lookupState, audioFile, genreText] { runImportLearningAudioJob(state, audioFile, genreText); });
}

void ZarvikTrelmProcessor::runImportLearningAudioJob(const std::shared_ptr<LookupState>& state,
                                                     const juce::File& audioFile, const juce::String& genreText)
{
    if (!state->alive.load())
        return;
    juce::String message;
    const auto extension = audioFile.getFileExtension().trimCharactersAtStart(".").toLowerCase();
    // The extension was stripped of its dot and lowered, so "Loop.WAV" matches "wav" in the list.
    // A file of exactly maxLearningAudioBytes still passes.
    if (!audioFile.existsAsFile() || !juce::StringArray::fromTokens(learningAudioTypes, ";", {}).contains(extension)
        || audioFile.getSize() > maxLearningAudioBytes)
    {
        message = "Use a supported audio file up to 64 MB";
    }
    else
    {
        // The genre names a folder only as one safe component inside the learning folder.
        const auto folder = audioLearningFolderFor(genreText);
        if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        {
            message = "Could not create reference folder";
        }
        else
        {
            // A file that already lies in the learning folder is its own target and is learned
            // without a copy. A different file of the same name gets a numbered name, so the
            // earlier reference is not overwritten.
            auto target = folder.getChildFile(audioFile.getFileName());
            if (target.exists() && target != audioFile)
                target = freeNumberedName(folder, audioFile);
            if (target == audioFile || audioFile.copyFileTo(target))
                message = learnReferenceAudio(folder, folder.getFileName(), false, juce::Time::currentTimeMillis());
            else
                message = "Could not copy reference audio";
        }
    }
    // The job has no processor to write to, so the outcome goes into the shared state, where
    // getLearningMessage reads it under the same lock.
    const juce::ScopedLock lock(state->lock);
    state->message = message;
}

juce::String ZarvikTrelmProcessor::getLearningMessage() const
{
    const juce::ScopedLock lock(lookupState->lock);
    return lookupState->message;
}

void ZarvikTrelmProcessor::seedDefaultBeatFromPrefsAndBillboard(const ChartTopSong& topSong,
                                                                const juce::String& topGenre)
{
    applyDefaultSeedSummary(topSong, topGenre);
    // The summary above is applied in either case; only a chart song with a title is worth a tempo
    // lookup.
    if (!topSong.ok || topSong.title.isEmpty())
        return;
    const auto songText = topSong.artist.isNotEmpty() ? topSong.title + " - " + topSong.artist : topSong.title;
    const uint32_t generation = ++lookupState->generation;
    pool.addJob([this, state = lookupState, songText, generation] { runDefaultSeedTempoJob(state, songText, generation); });
}

void ZarvikTrelmProcessor::applyDefaultSeedSummary(const ChartTopSong& topSong, const juce::String& topGenre)
{
    const auto summary = topSong.ok ? "Default: Billboard USA #1 \"" + topSong.title + "\"  |  your top genre "
                                          + topGenre + "  |  " + topSong.source
                                    : "Default: your top genre " + topGenre;
    {
        const juce::ScopedLock lock(mainLock);
        auto& chart = currentBeat.chartSummary;
        // The new summary goes in front and the beat's own chart text is kept behind it.
        chart = chart.isEmpty() ? summary : summary + " | " + chart;
        statusText = buildStatusLine();
    }
    publishCurrentBeat();
    if (onStateChanged)
        onStateChanged();
}

// Pool thread: touches the processor only through the completion, which checks the state first.
void ZarvikTrelmProcessor::runDefaultSeedTempoJob(const std::shared_ptr<LookupState>& state,
                                                  const juce::String& songText, uint32_t generation)
{
    if (!isCurrent(*state, generation))
        return;
    const auto result = lookupSongTempo(songText);
    // Tested again because the lookup may have been slow. A tempo outside minTempo to maxTempo is
    // dropped, and the present tempo stays.
    if (!isCurrent(*state, generation) || result.bpm < minTempo || result.bpm > maxTempo)
        return;
    juce::MessageManager::callAsync([this, state, generation, bpm = result.bpm] {
        if (state->alive.load())
            finishDefaultSeed(generation, bpm);
    });
}

void ZarvikTrelmProcessor::finishDefaultSeed(uint32_t generation, int tempo)
{
    // The caller has already tested alive, which had to come before lookupState was reached
    // through this object. The generation may have moved on between posting and running.
    if (!isCurrent(*lookupState, generation))
        return;
    setTempoAndParameter(tempo);
    {
        const juce::ScopedLock lock(mainLock);
        statusText = buildStatusLine();
    }
    if (onStateChanged)
        onStateChanged();
}
