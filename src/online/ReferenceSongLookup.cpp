/*
 * Resolves song texts in pool jobs that co-own the state, so a job may outlast this object.
 */
#include "online/ReferenceSongLookup.h"

ReferenceSongLookup::ReferenceSongLookup(juce::ThreadPool& jobs) : pool(jobs) {}

ReferenceSongLookup::~ReferenceSongLookup()
{
    // Waits for a delivery in progress; afterwards no callback starts.
    const std::lock_guard<std::mutex> hold(state->lock);
    state->alive = false;
}

void ReferenceSongLookup::request(const juce::String& text, Callback onResolved)
{
    uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> hold(state->lock);
        generation = ++state->generation;
    }
    pool.addJob([shared = state, generation, text, onResolved = std::move(onResolved)] {
        const auto song = resolveReferenceSong(text, true);
        // Checked and delivered under the lock, so a newer request cannot slip in between.
        const std::lock_guard<std::mutex> hold(shared->lock);
        // The callback must not call request on this object: the non-recursive lock is still held.
        if (shared->alive && shared->generation == generation && onResolved)
            onResolved(song);
    });
}
