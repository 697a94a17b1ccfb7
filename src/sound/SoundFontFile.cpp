/*
 * Turns a SoundFont byte stream into a sample pool and a sorted list of presets, each flattened
 * into regions. loadSoundFontData enters loadOrThrow, which walks the RIFF chunks in one forward
 * pass: the pdta list fills a Hydra with raw record tables, the sdta list fills the pool. Only
 * when both are there does buildPresets cross each preset zone with the instrument zones it refers
 * to, and linkSample bind each pair to a checked range of the pool. Stream helpers report trouble
 * by returning false, which reaches the caller as a null result, whereas a bad zone or sample
 * range costs only its own regions.
 */
#include "sound/SoundFontFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

// The bytes are not copied, so the caller keeps them alive and unchanged for as long as the stream
// is read.
MemorySoundFontStream::MemorySoundFontStream(const void* data, std::size_t sizeInBytes)
    : bytes(static_cast<const std::uint8_t*>(data)), size(sizeInBytes)
{
}

// All or nothing: a read that asks for more than is left fails without touching the destination or
// moving the position.
bool MemorySoundFontStream::read(void* destination, std::size_t count)
{
    // position never passes size, so this subtraction cannot wrap, while position + count could
    // for a huge count taken from a file.
    if (count > size - position)
        return false;
    // An empty vector may hand over a null destination, which memcpy does not allow even for zero
    // bytes.
    if (count > 0)
        std::memcpy(destination, bytes + position, count);
    position += count;
    return true;
}

bool MemorySoundFontStream::skip(std::size_t count)
{
    if (count > size - position)
        return false;
    position += count;
    return true;
}

namespace
{
struct ChunkHeader
{
    char id[4] {};
    std::uint32_t size = 0;

    // The id has no terminating zero, so exactly four bytes are compared and name must have at
    // least four characters.
    bool is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
};

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Reads the same two bytes as two's complement: FF FF gives -1, where u16 gives 65535.
std::int16_t s16(const std::uint8_t* p) { return static_cast<std::int16_t>(u16(p)); }
std::uint32_t u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool readChunkHeader(SoundFontStream& stream, ChunkHeader& header)
{
    std::uint8_t raw[8];
    if (!stream.read(raw, 8))
        return false;
    std::memcpy(header.id, raw, 4);
    header.size = u32(raw + 4);
    // An id has to begin with a printable character from '!' to 'y'. Zero padding or stray binary
    // data where a header should be therefore fails the walk, instead of having its next bytes
    // taken as a size.
    return raw[0] >= '!' && raw[0] <= 'y';
}

// RIFF and LIST headers carry their type in the first four bytes of the body, which
// is read here and taken off the size.
bool readListType(SoundFontStream& stream, ChunkHeader& header, char* type)
{
    // The size must cover the type before 4 is taken off, or the unsigned size would wrap to
    // almost 4 GB.
    if (header.size < 4 || !stream.read(type, 4))
        return false;
    header.size -= 4;
    return true;
}

// A header stores only where its zones begin; they end where the next header's begin. Every such
// table thus closes with a terminal record that is no preset, instrument or zone itself, and the
// code below always looks at index + 1.
struct PresetHeader
{
    std::string name;
    int preset = 0, bank = 0;
    std::uint32_t bagIndex = 0;
};
struct Bag
{
    std::uint32_t genIndex = 0;
};
// The two amount bytes are kept in every reading, since their meaning depends on oper. Bytes 24 60
// (hex) are the range lo 36, hi 96, but also the amount and word 24612.
struct Generator
{
    std::uint16_t oper = 0;
    std::int16_t amount = 0;
    std::uint8_t lo = 0, hi = 0;
    std::uint16_t word = 0;
};
struct InstrumentHeader
{
    std::uint32_t bagIndex = 0;
};
struct SampleHeader
{
    std::uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0, rate = 0;
    int originalPitch = 60, correction = 0;
    std::uint16_t type = 1;
};

// The record tables of the pdta list, still linked by index. Nothing here has been checked against
// the other tables; that happens as zones are walked.
struct Hydra
{
    std::vector<PresetHeader> phdr;
    std::vector<Bag> pbag, ibag;
    std::vector<Generator> pgen, igen;
    std::vector<InstrumentHeader> inst;
    std::vector<SampleHeader> shdr;
    bool hasPmod = false, hasImod = false;

    // The modulator chunks must be present, though their records are never decoded. A table
    // skipped for its odd size stays empty and so fails the font here.
    bool complete() const
    {
        return hasPmod && hasImod && !phdr.empty() && !pbag.empty() && !pgen.empty() && !inst.empty()
               && !ibag.empty() && !igen.empty() && !shdr.empty();
    }
};

// Resizes out to the record count and overwrites each entry, so when a chunk occurs twice the
// later one wins. The caller has checked that raw is a whole number of records.
template <typename Record, typename Decode>
void decodeRecords(const std::vector<std::uint8_t>& raw, std::size_t recordSize, std::vector<Record>& out, Decode decode)
{
    const auto count = raw.size() / recordSize;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        decode(raw.data() + i * recordSize, out[i]);
}

Generator decodeGenerator(const std::uint8_t* p)
{
    Generator g;
    g.oper = u16(p);
    g.amount = s16(p + 2);
    g.lo = p[2];
    g.hi = p[3];
    g.word = u16(p + 2);
    return g;
}

void storeHydraChunk(Hydra& hydra, const ChunkHeader& header, const std::vector<std::uint8_t>& raw)
{
    if (header.is("phdr"))
        decodeRecords(raw, 38, hydra.phdr, [](const std::uint8_t* p, PresetHeader& h) {
            // A name may fill all 20 bytes without a terminating zero, so the search for its end
            // stops there.
            h.name.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 20));
            h.preset = u16(p + 20);
            h.bank = u16(p + 22);
            h.bagIndex = u16(p + 24);
        });
    else if (header.is("pbag"))
        decodeRecords(raw, 4, hydra.pbag, [](const std::uint8_t* p, Bag& b) { b.genIndex = u16(p); });
    else if (header.is("ibag"))
        decodeRecords(raw, 4, hydra.ibag, [](const std::uint8_t* p, Bag& b) { b.genIndex = u16(p); });
    else if (header.is("pgen"))
        decodeRecords(raw, 4, hydra.pgen, [](const std::uint8_t* p, Generator& g) { g = decodeGenerator(p); });
    else if (header.is("igen"))
        decodeRecords(raw, 4, hydra.igen, [](const std::uint8_t* p, Generator& g) { g = decodeGenerator(p); });
    else if (header.is("inst"))
        decodeRecords(raw, 22, hydra.inst, [](const std::uint8_t* p, InstrumentHeader& h) { h.bagIndex = u16(p + 20); });
    else if (header.is("shdr"))
        decodeRecords(raw, 46, hydra.shdr, [](const std::uint8_t* p, SampleHeader& s) {
            s.start = u32(p + 20);
            s.end = u32(p + 24);
            s.loopStart = u32(p + 28);
            s.loopEnd = u32(p + 32);
            s.rate = u32(p + 36);
            s.originalPitch = p[40];
            // Signed cents: a byte of FB (hex) is -5, not 251.
            s.correction = static_cast<std::int8_t>(p[41]);
            s.type = u16(p + 44);
        });
    else if (header.is("pmod"))
        hydra.hasPmod = true;
    else if (header.is("imod"))
        hydra.hasImod = true;
}

// Bytes per record in the file, which the offsets in storeHydraChunk rely on; 0 marks a chunk that
// readHydra skips.
std::size_t hydraRecordSize(const ChunkHeader& header)
{
    static constexpr struct
    {
        const char* id;
        std::size_t size;
    } records[] = {
        { "phdr", 38 }, { "pbag", 4 }, { "pmod", 10 }, { "pgen", 4 }, { "inst", 22 },
        { "ibag", 4 },  { "imod", 10 }, { "igen", 4 }, { "shdr", 46 },
    };
    for (const auto& r : records)
        if (header.is(r.id))
            return r.size;
    return 0;
}

// Calls onChunk for each sub-chunk of a list; onChunk reads or skips exactly its body.
template <typename OnChunk>
bool walkSubChunks(SoundFontStream& stream, std::uint32_t listSize, OnChunk onChunk)
{
    std::uint64_t left = listSize;
    while (left >= 8)
    {
        ChunkHeader header;
        if (!readChunkHeader(stream, header))
            return false;
        left -= 8;
        // A sub-chunk may not reach beyond its list. This also limits the buffers that the
        // callbacks allocate from header.size.
        if (header.size > left)
            return false;
        left -= header.size;
        if (!onChunk(header))
            return false;
    }
    // Up to 7 bytes can remain, too few for a header. Skipping them leaves the stream at the end
    // of the list, where loadOrThrow expects its next chunk.
    return stream.skip(static_cast<std::size_t>(left));
}

bool readHydra(SoundFontStream& stream, std::uint32_t listSize, Hydra& hydra)
{
    return walkSubChunks(stream, listSize, [&](const ChunkHeader& header) {
        const auto recordSize = hydraRecordSize(header);
        // The test for 0 comes first because the remainder would otherwise divide by it.
        if (recordSize == 0 || header.size % recordSize != 0)
            return stream.skip(header.size);
        std::vector<std::uint8_t> raw(header.size);
        if (!stream.read(raw.data(), raw.size()))
            return false;
        storeHydraChunk(hydra, header, raw);
        return true;
    });
}

// Whether this machine keeps a 16-bit word as the file does, low byte first.
bool wordsAreLittleEndian()
{
    const std::uint16_t one = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// The pool keeps the file's 16-bit words, read straight into place: a large font then costs
// its own size once, while loading and after. The pool grows uncleared, so a short read
// must fail the whole font before any word of it can be played.
bool readSamples(SoundFontStream& stream, std::uint32_t listSize, SoundFontPool& samples)
{
    return walkSubChunks(stream, listSize, [&](const ChunkHeader& header) {
        // Only the first smpl chunk with data is taken; a second one would overwrite words the
        // pool already holds.
        if (!header.is("smpl") || header.size < 2 || !samples.empty())
            return stream.skip(header.size);
        samples.resize(header.size / 2);
        // An odd size leaves one byte that makes no word. It is skipped so that the walk continues
        // at the right place.
        if (!stream.read(samples.data(), samples.size() * 2) || !stream.skip(header.size % 2))
            return false;
        if (!wordsAreLittleEndian())
            for (auto& word : samples)
                word = s16(reinterpret_cast<const std::uint8_t*>(&word));
        return true;
    });
}

// Generator numbers of the SoundFont 2.01 format.
enum Gen : int
{
    // combineEnvelope reaches the unnamed envelope stages by adding 1 to 7 to a delay generator:
    // from 25 up to 32 for modulation, from 33 up to 40 for volume.
    startAddrsOffset = 0, endAddrsOffset = 1, startloopAddrsOffset = 2, endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4, modLfoToPitchGen = 5, vibLfoToPitchGen = 6, modEnvToPitchGen = 7,
    initialFilterFcGen = 8, initialFilterQGen = 9, modLfoToFilterFcGen = 10, modEnvToFilterFcGen = 11,
    endAddrsCoarseOffset = 12, modLfoToVolume = 13, panGen = 17, delayModLfoGen = 21, freqModLfoGen = 22,
    delayVibLfoGen = 23, freqVibLfoGen = 24, delayModEnv = 25, keynumToModEnvHold = 31,
    keynumToModEnvDecay = 32, delayVolEnv = 33, keynumToVolEnvHold = 39, keynumToVolEnvDecay = 40,
    instrumentGen = 41, keyRange = 43, velRange = 44, startloopAddrsCoarseOffset = 45,
    initialAttenuation = 48, endloopAddrsCoarseOffset = 50, coarseTune = 51, fineTune = 52, sampleIDGen = 53,
    sampleModes = 54, scaleTuning = 56, exclusiveClass = 57, overridingRootKey = 58, generatorCount = 61
};

// One zone's generator amounts as read, with its ranges and its four address offsets.
struct ZoneValues
{
    std::array<int, generatorCount> gen {};
    // Start, end, loop start and loop end, in that order, so generators 0 to 3 serve directly as
    // indices. Kept at 64 bits because coarse steps of 32768 add up.
    std::array<std::int64_t, 4> offsets {};
    int loKey = 0, hiKey = 127, loVel = 0, hiVel = 127;
};

// Starting values of an instrument zone. Preset zones start from plain zeros instead, because
// their amounts are added to these.
ZoneValues instrumentDefaults()
{
    ZoneValues z;
    // The delay, attack, hold, decay and release times, which timecentsToSeconds turns into 0
    // seconds. Left at zero they would each last one second. The sustain generators 29 and 37 are
    // left out: 0 there means full level.
    for (int g : { 21, 23, 25, 26, 27, 28, 30, 33, 34, 35, 36, 38 })
        z.gen[static_cast<std::size_t>(g)] = -12000;
    z.gen[initialFilterFcGen] = 13500;
    z.gen[scaleTuning] = 100;
    // Stands for no override, so linkSample falls back on the sample's own pitch.
    z.gen[overridingRootKey] = -1;
    return z;
}

// Instrument zones add their address offsets (coarse ones in 32768-sample steps) and set
// everything else; preset zones set every amount, to be added to the instrument's later.
void applyGenerator(ZoneValues& z, const Generator& g, bool instrumentLevel)
{
    switch (g.oper)
    {
        case startAddrsOffset:
        case endAddrsOffset:
        case startloopAddrsOffset:
        case endloopAddrsOffset:
            if (instrumentLevel)
                z.offsets[g.oper] += g.amount;
            else
                z.offsets[g.oper] = g.amount;
            return;
        case startAddrsCoarseOffset:
        case endAddrsCoarseOffset:
        case startloopAddrsCoarseOffset:
        case endloopAddrsCoarseOffset:
            if (instrumentLevel)
            {
                // Maps the scattered coarse generator numbers to the slots of their fine partners.
                // A coarse 2 and a fine 100 on the same slot make 2 x 32768 + 100 = 65636 samples.
                const auto field = g.oper == startAddrsCoarseOffset ? 0 : g.oper == endAddrsCoarseOffset ? 1
                                                                  : g.oper == startloopAddrsCoarseOffset ? 2 : 3;
                z.offsets[static_cast<std::size_t>(field)] += std::int64_t { g.amount } * 32768;
            }
            return;
        case keyRange:
            z.loKey = g.lo;
            z.hiKey = g.hi;
            return;
        case velRange:
            z.loVel = g.lo;
            z.hiVel = g.hi;
            return;
        case instrumentGen:
        case sampleIDGen:
        case exclusiveClass:
            // Indices and the exclusive class are unsigned, so values above 32767 must not turn
            // negative.
            z.gen[g.oper] = g.word;
            return;
        default:
            // Numbers past the table are ignored, which keeps an unknown generator from writing
            // outside gen.
            if (g.oper < generatorCount)
                z.gen[g.oper] = g.amount;
            return;
    }
}

// Adds the preset's amount to the instrument's and limits the sum, not the parts: a cutoff of
// 13500 raised by 1000 stays at 13500.
int clampSum(const ZoneValues& inst, const ZoneValues& preset, int g, int lo, int hi)
{
    const auto i = static_cast<std::size_t>(g);
    return std::clamp(inst.gen[i] + preset.gen[i], lo, hi);
}

// 1200 timecents are one doubling: 0 gives 1 second, 1200 gives 2, -1200 gives 0.5. Values below
// -11950 count as no time at all, so the default of -12000 is exactly 0.
float timecentsToSeconds(int timecents)
{
    return timecents < -11950 ? 0.0f : static_cast<float>(std::pow(2.0, timecents / 1200.0));
}

// first = delay generator of the envelope (25 modulation, 33 volume).
SoundFontEnvelope combineEnvelope(const ZoneValues& inst, const ZoneValues& preset, int first, bool volume)
{
    SoundFontEnvelope e;
    e.delay = timecentsToSeconds(clampSum(inst, preset, first, -12000, 5000));
    e.attack = timecentsToSeconds(clampSum(inst, preset, first + 1, -12000, 8000));
    const int holdTc = clampSum(inst, preset, first + 2, -12000, 5000);
    const int decayTc = clampSum(inst, preset, first + 3, -12000, 8000);
    const int sustain = clampSum(inst, preset, first + 4, 0, volume ? 1440 : 1000);
    e.release = timecentsToSeconds(clampSum(inst, preset, first + 5, -12000, 8000));
    e.keyToHold = static_cast<float>(clampSum(inst, preset, first + 6, -1200, 1200));
    e.keyToDecay = static_cast<float>(clampSum(inst, preset, first + 7, -1200, 1200));
    // Key-scaled times are resolved per note, so they stay in timecents here.
    e.hold = e.keyToHold != 0.0f ? static_cast<float>(holdTc) : timecentsToSeconds(holdTc);
    // A reader of the envelope must look at keyToHold and keyToDecay to know the unit: a decay of
    // 1200 is stored as 2 seconds without key scaling, but as 1200 timecents with it.
    e.decay = e.keyToDecay != 0.0f ? static_cast<float>(decayTc) : timecentsToSeconds(decayTc);
    // Volume sustain is a drop in centibels: 200 is 20 dB, a level of 0.1. Modulation sustain is a
    // drop in tenths of a percent: 250 leaves 0.75.
    e.sustain = volume ? static_cast<float>(std::pow(10.0, -(sustain / 10.0) / 20.0))
                       : std::max(0.0f, 1.0f - static_cast<float>(sustain) / 1000.0f);
    return e;
}

// Merges one instrument zone with one preset zone. Most amounts add up, while loop mode, exclusive
// class and root key come from the instrument alone. Delays become seconds; pitch, filter and LFO
// frequency amounts stay in cents. The sample range is still open until linkSample fills it.
SoundFontRegion combineRegion(const ZoneValues& inst, const ZoneValues& preset)
{
    SoundFontRegion r;
    const auto mode = inst.gen[sampleModes] & 3;
    // Modes 0 and 2 both play without a loop.
    r.loopMode = mode == 1 ? 1 : mode == 3 ? 2 : 0;
    // Both zones must admit a note, so the ranges intersect: keys 36-60 and 48-72 leave 48-60.
    r.loKey = static_cast<std::uint8_t>(std::max(inst.loKey, preset.loKey));
    r.hiKey = static_cast<std::uint8_t>(std::min(inst.hiKey, preset.hiKey));
    r.loVel = static_cast<std::uint8_t>(std::max(inst.loVel, preset.loVel));
    r.hiVel = static_cast<std::uint8_t>(std::min(inst.hiVel, preset.hiVel));
    r.group = static_cast<unsigned>(inst.gen[exclusiveClass]);
    r.transpose = inst.gen[coarseTune] + preset.gen[coarseTune];
    r.tune = inst.gen[fineTune] + preset.gen[fineTune];
    r.pitchKeytrack = inst.gen[scaleTuning] + preset.gen[scaleTuning];
    r.pitchKeycenter = inst.gen[overridingRootKey];
    r.modLfoToPitch = clampSum(inst, preset, modLfoToPitchGen, -12000, 12000);
    r.vibLfoToPitch = clampSum(inst, preset, vibLfoToPitchGen, -12000, 12000);
    r.modEnvToPitch = clampSum(inst, preset, modEnvToPitchGen, -12000, 12000);
    r.initialFilterFc = clampSum(inst, preset, initialFilterFcGen, 1500, 13500);
    r.initialFilterQ = clampSum(inst, preset, initialFilterQGen, 0, 960);
    r.modLfoToFilterFc = clampSum(inst, preset, modLfoToFilterFcGen, -12000, 12000);
    r.modEnvToFilterFc = clampSum(inst, preset, modEnvToFilterFcGen, -12000, 12000);
    r.modLfoToGain = clampSum(inst, preset, modLfoToVolume, -960, 960);
    r.pan = std::clamp(static_cast<float>(inst.gen[panGen] + preset.gen[panGen]) * 0.001f, -0.5f, 0.5f);
    r.delayModLfo = timecentsToSeconds(clampSum(inst, preset, delayModLfoGen, -12000, 5000));
    r.freqModLfo = clampSum(inst, preset, freqModLfoGen, -16000, 4500);
    r.delayVibLfo = timecentsToSeconds(clampSum(inst, preset, delayVibLfoGen, -12000, 5000));
    r.freqVibLfo = clampSum(inst, preset, freqVibLfoGen, -16000, 4500);
    r.modEnv = combineEnvelope(inst, preset, delayModEnv, false);
    r.ampEnv = combineEnvelope(inst, preset, delayVolEnv, true);
    // Centibels times 0.01, so 1440 becomes the limit of 14.4. The lower limit of 0 keeps a
    // negative preset amount from boosting the sample.
    r.attenuation = std::clamp(static_cast<float>(inst.gen[initialAttenuation] + preset.gen[initialAttenuation]) * 0.01f,
                               0.0f, 14.4f);
    return r;
}

// Points the region into the pool; false when its sample range does not lie inside it.
// A loop that does not lie inside the played range is dropped, so no read leaves the data.
bool linkSample(SoundFontRegion& r, const ZoneValues& inst, const ZoneValues& preset, const SampleHeader& s,
                std::size_t poolSize)
{
    // Signed 64-bit sums let a negative offset show up as a negative position rather than wrap to
    // a huge one.
    const auto pool = static_cast<std::int64_t>(poolSize);
    const std::int64_t offset = inst.offsets[0] + preset.offsets[0] + s.start;
    std::int64_t end = inst.offsets[1] + preset.offsets[1] + s.end;
    const std::int64_t loopStart = inst.offsets[2] + preset.offsets[2] + s.loopStart;
    std::int64_t loopEnd = inst.offsets[3] + preset.offsets[3] + s.loopEnd;
    // From here on loopEnd is the last sample inside the loop: a header value of 400 becomes 399.
    // A zero is left alone so that it does not become -1.
    if (s.loopEnd != 0)
        loopEnd -= 1;
    loopEnd = std::min(loopEnd, pool);
    // end becomes one past the last sample played. In a pool of 1000, 499 turns into 500, while 0,
    // a negative value or anything from 1000 up means the end of the pool.
    end = (end != 0 && end >= 0 && end < pool) ? end + 1 : pool;
    if (offset < 0 || offset >= end)
        return false;
    r.offset = static_cast<unsigned>(offset);
    r.end = static_cast<unsigned>(end);
    if (loopStart >= 0 && loopStart < loopEnd && loopEnd < end)
    {
        r.loopStart = static_cast<unsigned>(loopStart);
        r.loopEnd = static_cast<unsigned>(loopEnd);
    }
    // An original pitch above 127 names no key, so middle C, 60, takes its place.
    if (r.pitchKeycenter < 0 || r.pitchKeycenter > 127)
        r.pitchKeycenter = (s.originalPitch <= 127) ? s.originalPitch : 60;
    r.tune += s.correction;
    r.sampleRate = s.rate;
    return true;
}

// The generators of zone z of a bag list, or false when the bag or generator indices
// leave their arrays.
bool zoneGenerators(const std::vector<Bag>& bags, const std::vector<Generator>& gens, std::size_t zone,
                    std::size_t& first, std::size_t& last)
{
    // The end of a zone's generators is read from the next bag, so the last bag can never be a
    // zone.
    if (zone + 1 >= bags.size())
        return false;
    first = bags[zone].genIndex;
    last = bags[zone + 1].genIndex;
    return first <= last && last <= gens.size();
}

// to is exclusive as a zone but must still be a valid bag, because the last zone finds its end
// there. Equal values are an instrument or preset without zones.
bool zoneRange(std::uint32_t from, std::uint32_t to, std::size_t bagCount)
{
    return from <= to && to < bagCount;
}

bool zoneHas(const std::vector<Generator>& gens, std::size_t first, std::size_t last, int oper)
{
    for (auto i = first; i < last; ++i)
        if (gens[i].oper == oper)
            return true;
    return false;
}

// Appends a region for each sample zone of the instrument that overlaps presetZone. The caller
// makes sure that instrument + 1 is a valid index.
void addInstrumentRegions(const Hydra& hydra, std::size_t instrument, const ZoneValues& presetZone,
                          std::size_t poolSize, std::vector<SoundFontRegion>& regions)
{
    const auto bagFrom = hydra.inst[instrument].bagIndex;
    const auto bagTo = hydra.inst[instrument + 1].bagIndex;
    if (!zoneRange(bagFrom, bagTo, hydra.ibag.size()))
        return;
    ZoneValues global = instrumentDefaults();
    for (auto zone = bagFrom; zone < bagTo; ++zone)
    {
        std::size_t first = 0, last = 0;
        if (!zoneGenerators(hydra.ibag, hydra.igen, zone, first, last))
            continue;
        // Only the first zone can be global, and only when it names no sample. A later zone
        // without a sample yields no region.
        const bool isGlobal = zone == bagFrom && !zoneHas(hydra.igen, first, last, sampleIDGen);
        // Each zone begins as a copy of the global values, so its own generators replace them,
        // except for address offsets, which add: a global 10 and a local 5 start the sample 15 in.
        ZoneValues values = isGlobal ? instrumentDefaults() : global;
        for (auto i = first; i < last; ++i)
        {
            const auto& g = hydra.igen[i];
            // The sample ends the zone: the region is built from the values gathered so far, and
            // generators after it are ignored.
            if (g.oper == sampleIDGen)
            {
                const bool overlaps = values.loKey <= presetZone.hiKey && presetZone.loKey <= values.hiKey
                                      && values.loVel <= presetZone.hiVel && presetZone.loVel <= values.hiVel;
                const auto sample = static_cast<std::size_t>(g.word);
                // The last sample header is the terminal record; ROM samples have no data here.
                if (overlaps && sample + 1 < hydra.shdr.size() && (hydra.shdr[sample].type & 0x8000) == 0)
                {
                    auto region = combineRegion(values, presetZone);
                    if (linkSample(region, values, presetZone, hydra.shdr[sample], poolSize))
                        regions.push_back(region);
                }
                break;
            }
            applyGenerator(values, g, true);
        }
        if (isGlobal)
            global = values;
    }
}

// Needs index + 1 to be valid. Broken zone indices give a preset without regions rather than none,
// so the preset still takes its place in the list.
SoundFontPreset buildPreset(const Hydra& hydra, std::size_t index, std::size_t poolSize)
{
    const auto& header = hydra.phdr[index];
    SoundFontPreset preset { header.name, header.preset, header.bank, {} };
    const auto bagFrom = header.bagIndex;
    const auto bagTo = hydra.phdr[index + 1].bagIndex;
    if (!zoneRange(bagFrom, bagTo, hydra.pbag.size()))
        return preset;
    ZoneValues global;
    for (auto zone = bagFrom; zone < bagTo; ++zone)
    {
        std::size_t first = 0, last = 0;
        if (!zoneGenerators(hydra.pbag, hydra.pgen, zone, first, last))
            continue;
        const bool isGlobal = zone == bagFrom && !zoneHas(hydra.pgen, first, last, instrumentGen);
        // The same scheme as for instruments, one level up: instrumentGen closes the zone, and its
        // values go down to addInstrumentRegions to be combined with every zone of that
        // instrument.
        ZoneValues values = isGlobal ? ZoneValues {} : global;
        for (auto i = first; i < last; ++i)
        {
            const auto& g = hydra.pgen[i];
            if (g.oper == instrumentGen)
            {
                const auto instrument = static_cast<std::size_t>(g.word);
                if (instrument + 1 < hydra.inst.size())
                    addInstrumentRegions(hydra, instrument, values, poolSize, preset.regions);
                break;
            }
            applyGenerator(values, g, false);
        }
        if (isGlobal)
            global = values;
    }
    return preset;
}

std::vector<SoundFontPreset> buildPresets(const Hydra& hydra, std::size_t poolSize)
{
    std::vector<SoundFontPreset> presets;
    for (std::size_t p = 0; p + 1 < hydra.phdr.size(); ++p)
        presets.push_back(buildPreset(hydra, p, poolSize));
    // Callers choose presets by their index in this order, bank first: bank 0 preset 40 comes
    // before bank 128 preset 0. The stable sort keeps presets with equal numbers in file order, so
    // an index means the same preset at every load.
    std::stable_sort(presets.begin(), presets.end(), [](const SoundFontPreset& a, const SoundFontPreset& b) {
        return a.bank != b.bank ? a.bank < b.bank : a.presetNumber < b.presetNumber;
    });
    return presets;
}

std::shared_ptr<const SoundFontData> loadOrThrow(SoundFontStream& stream)
{
    ChunkHeader riff;
    char type[4] {};
    if (!readChunkHeader(stream, riff) || !riff.is("RIFF") || !readListType(stream, riff, type)
        || std::memcmp(type, "sfbk", 4) != 0)
        return nullptr;
    Hydra hydra;
    auto data = std::make_shared<SoundFontData>();
    auto pool = std::make_shared<SoundFontPool>();
    // The declared size is not relied on beyond what the stream holds, which also bounds every
    // allocation made from a chunk size.
    std::uint64_t left = std::min<std::uint64_t>(riff.size, stream.bytesLeft());
    while (left > 7)
    {
        ChunkHeader chunk;
        char listType[4] {};
        if (!readChunkHeader(stream, chunk))
            return nullptr;
        left -= 8;
        const bool isList = chunk.is("LIST");
        if (isList && (left < 4 || !readListType(stream, chunk, listType)))
            break;
        if (isList)
            left -= 4;
        // A chunk that claims more than is left ends the walk without failing it. What was read
        // before it is still used if it turns out to be complete.
        if (chunk.size > left)
            break;
        left -= chunk.size;
        bool ok = true;
        if (isList && std::memcmp(listType, "pdta", 4) == 0)
            ok = readHydra(stream, chunk.size, hydra);
        else if (isList && std::memcmp(listType, "sdta", 4) == 0)
            ok = readSamples(stream, chunk.size, *pool);
        else
            ok = stream.skip(chunk.size);
        // A list that broke off may have left the pool partly filled, so the whole font is given
        // up.
        if (!ok)
            return nullptr;
    }
    // Checked only after the walk, so the sample and preset lists may come in either order.
    if (!hydra.complete() || pool->empty())
        return nullptr;
    // Regions need the pool's size, so they are built before the pool is moved into the result.
    data->presets = buildPresets(hydra, pool->size());
    data->samples = std::move(pool);
    return data;
}
} // namespace

// Running out of memory for a large font gives null, just as a malformed one does; the partly
// built tables and pool are freed on the way out.
std::shared_ptr<const SoundFontData> loadSoundFontData(SoundFontStream& stream)
{
    try
    {
        return loadOrThrow(stream);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
