#pragma once

#include "online/ReferenceSong.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Resolves references with network access on a pool thread. The user may type on while a
// lookup waits on the network: only the answer of the newest request is handed on, older
// ones are dropped when they arrive.
class ReferenceSongLookup
{
public:
    // Runs on the pool thread.
    using Callback = std::function<void(const ReferenceSong&)>;

    explicit ReferenceSongLookup(juce::ThreadPool& jobs);
    ~ReferenceSongLookup();

    void request(const juce::String& text, Callback onResolved);

private:
    struct State
    {
        std::mutex lock;
        uint64_t generation = 0;
        bool alive = true;
    };

    juce::ThreadPool& pool;
    std::shared_ptr<State> state = std::make_shared<State>();
};
