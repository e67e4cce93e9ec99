// What the decoder's parser targets share: an input that carries its own parameter sets. The
// input is a list of parts, each a two-byte big-endian length and that many bytes: a sequence
// parameter set RBSP (its first byte says whether it is a subset one), a picture parameter set
// RBSP, then the unit under test. Every part is held in a block of exactly its size, so a
// read past it is caught.
#ifndef ZEL_H264_DEC_FUZZ_H
#define ZEL_H264_DEC_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelFuzz.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"

// One part as an RBSP in a block of its own.
class ZelH264DecFuzzPart {
public:
    ZelH264DecFuzzPart(const uint8_t *data, std::size_t size) : size_(size)
    {
        block_ = static_cast<ZelUint8 *>(std::malloc(size == 0 ? 1 : size));
        if (size != 0) std::memcpy(block_, data, size);
        ZelBitstreamConstruct(&bs, block_, ZelUint(size), 0);
    }
    ~ZelH264DecFuzzPart() { std::free(block_); }
    ZelH264DecFuzzPart(const ZelH264DecFuzzPart &) = delete;
    ZelH264DecFuzzPart &operator=(const ZelH264DecFuzzPart &) = delete;
    std::size_t size() const { return size_; }
    ZelBitstream bs;

private:
    ZelUint8 *block_;
    std::size_t size_;
};

// Splits the input into its parts; the last part takes whatever remains.
inline std::vector<std::vector<uint8_t>> ZelH264DecFuzzParts(const uint8_t *data, std::size_t size, std::size_t count)
{
    std::vector<std::vector<uint8_t>> parts;
    while (parts.size() + 1 < count && size >= 2) {
        const std::size_t n = std::min<std::size_t>(size - 2, std::size_t(data[0]) << 8 | data[1]);
        parts.emplace_back(data + 2, data + 2 + n);
        data += 2 + n;
        size -= 2 + n;
    }
    parts.emplace_back(data, data + size);
    return parts;
}

// Reads the SPS and PPS parts into the lists; true when both were taken.
inline bool ZelH264DecFuzzParameterSets(const std::vector<uint8_t> &spsPart, const std::vector<uint8_t> &ppsPart,
                                        ZelH264DecSpsEntry *spsList, ZelH264DecPpsEntry *ppsList, bool subset)
{
    ZelH264DecFuzzPart sps(spsPart.data(), spsPart.size());
    ZelH264DecSpsEntry *chosenSps = nullptr;
    const ZelInt32 spsBits = ZelGetSpsRbspToTheList(&sps.bs, spsList, &chosenSps, subset);
    if (spsBits <= 0) return false;
    CHECK(chosenSps != nullptr && chosenSps->received);
    ZelH264DecFuzzPart pps(ppsPart.data(), ppsPart.size());
    ZelH264DecPpsEntry *chosenPps = nullptr;
    const ZelUint ppsBits = ZelGetPpsRbsp(&pps.bs, ppsList, &chosenPps);
    if (ppsBits == 0) {
        CHECK(chosenPps == nullptr || !chosenPps->received);
        return false;
    }
    CHECK(chosenPps != nullptr && chosenPps->received);
    return true;
}

#endif
