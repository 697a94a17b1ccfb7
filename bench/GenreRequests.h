#pragma once

#include "style/GenreCatalogue.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>
#include <time.h> // clock_gettime: the benchmarks run on Linux

// Seconds this thread has run: time another program took the core from it does not count.
inline double threadSeconds() noexcept
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

// The requests the whole-song benchmarks play: every catalogue genre with a mood that suits
// it, each at two seeds, so a figure holds for every genre and not for the cheap default song.
struct GenreRequest
{
    std::string genre, emotion;
    int seed = 1;

    std::string name() const { return genre + "/" + emotion + "/" + std::to_string(seed); }
};

inline const std::vector<GenreRequest>& genreRequests()
{
    static const std::vector<GenreRequest> requests = [] {
        struct Mood
        {
            const char* genre;
            const char* emotion;
            int firstSeed;
        };
        // Genres without a row take "dark" at seeds 1 and 2.
        static constexpr Mood moods[] = {
            { "hiphop", "chill", 1 },      { "boombap", "nostalgic", 1 }, { "trap", "dark", 1 },
            { "drill", "aggressive", 1 },  { "rnb", "romantic", 3 },      { "pop", "happy", 1 },
            { "country", "sad", 1 },       { "rock", "aggressive", 1 },   { "edm", "euphoric", 1 },
            { "house", "euphoric", 2 },    { "funk", "happy", 1 },        { "afrobeats", "happy", 1 },
            { "amapiano", "chill", 1 },    { "reggaeton", "confident", 1 }, { "lofi", "chill", 4 },
            { "jazz", "melancholy", 1 },   { "gospel", "epic", 1 },    { "phonk", "dark", 1 },
            { "jersey", "energetic", 1 },  { "ukg", "confident", 1 },     { "dnb", "energetic", 1 },
            { "dancehall", "happy", 1 },
        };
        std::vector<GenreRequest> all;
        for (int g = 0; g < genreCatalogSize; ++g)
        {
            const std::string genre = genreCatalog()[g].id;
            GenreRequest request { genre, "dark", 1 };
            for (const auto& mood : moods)
                if (genre == mood.genre)
                    request = { genre, mood.emotion, mood.firstSeed };
            all.push_back(request);
            all.push_back({ request.genre, request.emotion, request.seed + 1 });
        }
        return all;
    }();
    return requests;
}

// Registers one benchmark per request, named "<prefix>/<genre>/<emotion>/<seed>".
template <typename Run>
void registerPerRequest(const char* prefix, Run run, benchmark::TimeUnit unit)
{
    for (const auto& request : genreRequests())
        benchmark::RegisterBenchmark((std::string(prefix) + "/" + request.name()).c_str(),
                                     [run, request](benchmark::State& state) { run(state, request); })
            ->Unit(unit)
            ->Iterations(1);
}

// Registers the benchmarks of a file before main runs.
#define ZARVIK_REGISTER_PER_REQUEST(prefix, run, unit) \
    [[maybe_unused]] static const bool prefix##Registered = (registerPerRequest(#prefix, run, unit), true)
