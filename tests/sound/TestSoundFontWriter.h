/*
 * Builds a complete SoundFont file in memory, with no file access. Callers add samples first, then
 * instruments that refer to them, then presets that refer to instruments, because the index
 * returned by one step is the generator amount needed by the next. bytes() then flattens these
 * lists into the format's linked tables and wraps them in RIFF chunks. It changes nothing in the
 * writer, so more can be added and bytes() called again.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Writes small SoundFont 2 files for the tests: sine samples, instruments made of zones
// of generators, and presets that each play one instrument with generators of their own.
namespace zarvik::test
{
struct TestGenerator
{
    std::uint16_t oper;
    std::uint16_t amount;
};

// Packs two bounds into one amount, lo in the low byte and hi in the high byte: 36 and 60 give 36
// + 60 * 256 = 15396. Both must be within 0 to 255, or they spill into each other or are cut off.
inline TestGenerator range(std::uint16_t oper, int lo, int hi)
{
    return { oper, static_cast<std::uint16_t>(lo | (hi << 8)) };
}
// A negative amount keeps its two's complement bits, so -100 is stored as 65436 and reads back as
// -100 in a signed 16-bit field.
inline TestGenerator gen(std::uint16_t oper, int amount) { return { oper, static_cast<std::uint16_t>(amount) }; }

struct TestSoundFontWriter
{
    struct Sample
    {
        // Positions count samples from the start of the shared pool, not from the start of this
        // sample.
        std::uint32_t start, end, loopStart, loopEnd, rate;
        std::uint8_t rootKey;
    };
    struct Zone
    {
        std::vector<TestGenerator> generators; // a zone with sampleID (53) or instrument (41) last
    };
    struct Preset
    {
        std::string name;
        std::uint16_t number, bank;
        std::vector<Zone> zones;
    };

    std::vector<std::int16_t> pool;
    std::vector<Sample> samples;
    std::vector<std::vector<Zone>> instruments;
    std::vector<Preset> presets;

    // A sine of the given cycle length in samples; the loop holds whole cycles.
    int addSine(int samplesPerCycle, int cycles, int loopFromCycle, int loopCycles, std::uint32_t rate, int rootKey)
    {
        const auto start = static_cast<std::uint32_t>(pool.size());
        const int length = samplesPerCycle * cycles;
        for (int i = 0; i < length; ++i)
            pool.push_back(static_cast<std::int16_t>(
                std::lround(16000.0 * std::sin(2.0 * 3.14159265358979323846 * i / samplesPerCycle))));
        // Silence separates neighbouring samples, so a player that interpolates slightly past the
        // end reads zeros instead of the next sine. The stored end excludes these 46 values.
        pool.insert(pool.end(), 46, 0);
        const auto loopStart = start + static_cast<std::uint32_t>(loopFromCycle * samplesPerCycle);
        samples.push_back({ start, start + static_cast<std::uint32_t>(length), loopStart,
                            loopStart + static_cast<std::uint32_t>(loopCycles * samplesPerCycle), rate,
                            static_cast<std::uint8_t>(rootKey) });
        // This index is the amount to give generator 53 in an instrument zone.
        return static_cast<int>(samples.size()) - 1;
    }

    int addInstrument(std::vector<Zone> zones)
    {
        instruments.push_back(std::move(zones));
        return static_cast<int>(instruments.size()) - 1;
    }

    void addPreset(std::string name, int number, int bank, std::vector<Zone> zones)
    {
        presets.push_back({ std::move(name), static_cast<std::uint16_t>(number), static_cast<std::uint16_t>(bank),
                            std::move(zones) });
    }

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> phdr, pbag, pgen, inst, ibag, igen, shdr;
        // Running totals that link the tables: each header stores the index of its first bag, and
        // each bag the index of its first generator. A range ends where the next record's begins.
        // Both are 16 bits wide, so a font must stay below 65536 of each.
        std::uint16_t bagCount = 0, genCount = 0;
        auto zonesInto = [&](const std::vector<Zone>& zones, std::vector<std::uint8_t>& bags,
                             std::vector<std::uint8_t>& gens) {
            for (const auto& zone : zones)
            {
                put16(bags, genCount);
                // The modulator index stays 0 because no zone carries modulators.
                put16(bags, 0);
                ++bagCount;
                for (const auto& g : zone.generators)
                {
                    put16(gens, g.oper);
                    put16(gens, g.amount);
                    ++genCount;
                }
            }
        };
        for (const auto& p : presets)
        {
            putName(phdr, p.name);
            put16(phdr, p.number);
            put16(phdr, p.bank);
            // Must be written before zonesInto advances bagCount, otherwise the preset would point
            // past its own zones.
            put16(phdr, bagCount);
            put32(phdr, 0);
            put32(phdr, 0);
            put32(phdr, 0);
            zonesInto(p.zones, pbag, pgen);
        }
        // The closing record gives the last preset its end. With one preset of one zone, the
        // preset stores bag 0 and this record stores 1.
        putName(phdr, "EOP");
        put16(phdr, 0);
        put16(phdr, 0);
        put16(phdr, bagCount);
        put32(phdr, 0);
        put32(phdr, 0);
        put32(phdr, 0);
        closeZones(pbag, pgen, genCount);

        // Instruments have their own bag and generator tables, so their numbering starts again at
        // 0.
        bagCount = 0;
        genCount = 0;
        for (std::size_t i = 0; i < instruments.size(); ++i)
        {
            putName(inst, "inst" + std::to_string(i));
            put16(inst, bagCount);
            zonesInto(instruments[i], ibag, igen);
        }
        putName(inst, "EOI");
        put16(inst, bagCount);
        closeZones(ibag, igen, genCount);

        for (const auto& s : samples)
        {
            putName(shdr, "sample");
            for (auto v : { s.start, s.end, s.loopStart, s.loopEnd, s.rate })
                put32(shdr, v);
            // These last fields take 6 bytes: root key, pitch correction, sample link and type,
            // where 1 means mono. With the 20-byte name and five 32-bit values, a record is 46
            // bytes.
            shdr.push_back(s.rootKey);
            shdr.push_back(0);
            put16(shdr, 0);
            put16(shdr, 1);
        }
        putName(shdr, "EOS");
        // 20 name bytes plus 26 zeros match the 46-byte size of a real sample record.
        shdr.insert(shdr.end(), 26, 0);

        std::vector<std::uint8_t> smpl;
        for (auto v : pool)
            put16(smpl, static_cast<std::uint16_t>(v));
        const std::vector<std::uint8_t> terminalModulator(10, 0);
        // Readers expect these nine tables in this order.
        const auto pdta = list("pdta", { chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", terminalModulator),
                                         chunk("pgen", pgen), chunk("inst", inst), chunk("ibag", ibag),
                                         chunk("imod", terminalModulator), chunk("igen", igen),
                                         chunk("shdr", shdr) });
        const auto sdta = list("sdta", { chunk("smpl", smpl) });
        return riff({ list("INFO", { chunk("ifil", { 2, 0, 1, 0 }) }), sdta, pdta });
    }

    static void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
    {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    // Low half first, which together with put16 gives little-endian order on any host.
    static void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
    {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    }
    // Names fill exactly 20 bytes, padded with zeros or cut. Keep them to 19 characters so that a
    // terminating zero remains.
    static void putName(std::vector<std::uint8_t>& out, const std::string& name)
    {
        for (std::size_t i = 0; i < 20; ++i)
            out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
    }
    // Call this after the last zone: genCount then marks the end of that zone's generators, and
    // the four zero bytes are the closing generator record.
    static void closeZones(std::vector<std::uint8_t>& bags, std::vector<std::uint8_t>& gens, std::uint16_t genCount)
    {
        put16(bags, genCount);
        put16(bags, 0);
        put32(gens, 0);
    }
    // The id must have at least four characters. No pad byte is added, so the body needs an even
    // size, as all bodies built in bytes() have.
    static std::vector<std::uint8_t> chunk(const char* id, const std::vector<std::uint8_t>& body)
    {
        std::vector<std::uint8_t> out(id, id + 4);
        put32(out, static_cast<std::uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    // The type counts towards the size of the enclosing chunk, so it goes into the body before
    // chunk() measures it.
    static std::vector<std::uint8_t> withType(const char* type, const std::vector<std::vector<std::uint8_t>>& parts)
    {
        std::vector<std::uint8_t> body(type, type + 4);
        for (const auto& p : parts)
            body.insert(body.end(), p.begin(), p.end());
        return body;
    }
    static std::vector<std::uint8_t> list(const char* type, const std::vector<std::vector<std::uint8_t>>& parts)
    {
        return chunk("LIST", withType(type, parts));
    }
    static std::vector<std::uint8_t> riff(const std::vector<std::vector<std::uint8_t>>& parts)
    {
        return chunk("RIFF", withType("sfbk", parts));
    }
};

// The font most tests play: preset 0 is a looped 440 Hz sine rooted at key 69 (100
// samples a cycle at 44 kHz, so the loop of whole cycles is seamless), with the given
// extra instrument generators before its sample.
inline TestSoundFontWriter sineFont(std::vector<TestGenerator> instrumentGenerators = { gen(54, 1) })
{
    // The sine has 100 * 40 = 4000 samples and loops from 1000 to 3000. A list passed by the
    // caller replaces the default gen(54, 1), so it must include that generator to keep the loop.
    TestSoundFontWriter w;
    const int sine = w.addSine(100, 40, 10, 20, 44000, 69);
    // Appended last because the sample generator has to end its zone.
    instrumentGenerators.push_back(gen(53, sine));
    const int instrument = w.addInstrument({ { instrumentGenerators } });
    w.addPreset("sine", 0, 0, { { { gen(41, instrument) } } });
    return w;
}
} // namespace zarvik::test
