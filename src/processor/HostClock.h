#pragma once

#include <cstdint>
#include <optional>

// The host's musical position, followed by its sample clock. A DAW rounds the position it
// reports (to 1/1920 of a beat and the like), so a song that took it as the exact start of
// every block would move by a few frames at each block, differently at every block size.
// The clock takes the host's position at a reference point (the start, a jump, a tempo or
// rate change) and from there counts the host's samples at the host's tempo.
class HostClock
{
public:
    // How far the host's position may stray from the counted one before it counts as a jump:
    // several times any rounding a host does, well under a sixteenth note.
    static constexpr double jumpBeats = 1.0 / 480.0;

    // The song position, in beats, of the block the host reports at hostBeats (its PPQ
    // position) and, when it has one, hostSample (its sample position), playing at bpm.
    double positionFor(double hostBeats, std::optional<int64_t> hostSample, double bpm, double sampleRate) noexcept;

    // The next position starts from the host's own, as after a stop.
    void reset() noexcept { anchored = false; }

private:
    bool anchored = false;
    double anchorBeats = 0.0, anchorBpm = 0.0, anchorRate = 0.0;
    int64_t anchorSample = 0;
};
