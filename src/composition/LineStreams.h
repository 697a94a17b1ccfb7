#pragma once

#include "core/Lcg48.h"

#include <cstdint>

// The four independent streams of one melodic line, all started from the line seed, so
// that a change in one decision never shifts the draws of another.
struct LineStreams
{
    Lcg48 form;     // the phrase form
    Lcg48 motif;    // the base motif, then every development in slot order
    Lcg48 slots;    // development choices and every draw of the slot loop, cadence and pickups
    Lcg48 humanise; // the played feel

    static LineStreams fromSeed(uint32_t s)
    {
        return { Lcg48(s ^ 0xA5A5A5A5u), Lcg48(static_cast<uint32_t>(s * 0x9E3779B9u)), Lcg48(s ^ 0xC2B2AE35u),
                 Lcg48(static_cast<uint32_t>(s + 0x85EBCA6Bu)) };
    }
};
