#pragma once

#include "composition/Motif.h"
#include "core/Lcg48.h"

#include <initializer_list>

// How many draws took a stream from one state to another (-1 beyond the limit).
inline int drawsBetween(Lcg48 before, const Lcg48& after, int limit = 200)
{
    for (int n = 0; n <= limit; ++n)
    {
        if (before.getState() == after.getState())
            return n;
        before.next32();
    }
    return -1;
}

struct NoteSpec
{
    int onset, length, degree;
    float velocity;
    bool rest = false;
};

inline Motif motifOf(std::initializer_list<NoteSpec> notes, int bars = 1)
{
    Motif m;
    m.bars = bars;
    for (const auto& n : notes)
        m.addNote(n.onset, n.length, n.degree, n.velocity, n.rest);
    return m;
}
