// link: zel_base
// The Exp-Golomb readers over arbitrary bytes, held in a block of exactly their size (so that
// AddressSanitizer catches any read past it), checked against a plain bit-by-bit decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Utils/ZelBitstreamInline.h"

namespace {

// Runs up to 4096 reads on the library's reader and on a slow model over the same borrowed block,
// and aborts as soon as value, length or bit position differ. The first input byte is a plan of
// four reader kinds that repeats. A malformed code ends the run, once the reader is seen to have
// returned 0 and stayed where it was.
struct Reference {
    const uint8_t *data;
    uint64_t bits;
    uint64_t pos;
    bool Bit(uint64_t at) const { return (data[at / 8] >> (7 - at % 8)) & 1; }
    // codeNum, or -1 for a malformed code (too many zeros or running past the end).
    int64_t Code(unsigned maxZeros, unsigned *len)
    {
        unsigned k = 0;
        uint64_t at = pos;
        while (at < bits && !Bit(at)) {
            ++k;
            ++at;
            // Tested after counting, so exactly maxZeros zeros still pass and one more fails.
            if (k > maxZeros) return -1;
        }
        // Covers both a run of zeros to the end and too few bits after the one bit. pos is
        // untouched here because only the copy in at has moved.
        if (at >= bits || at + 1 + k > bits) return -1;
        ++at;
        uint64_t info = 0;
        for (unsigned i = 0; i < k; ++i) info = (info << 1) | Bit(at++);
        *len = 2 * k + 1;
        pos = at;
        // Bits 00101: k = 2, info = 1, so codeNum is 3 + 1 = 4 and the length is 5.
        return static_cast<int64_t>((uint64_t{1} << k) - 1 + info);
    }
};

// Codes 0, 1, 2, 3, 4 map to 0, 1, -1, 2, -2.
int64_t Signed(int64_t code) { return (code & 1) ? (code + 1) / 2 : -(code / 2); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the readers; the rest is the stream.
    const uint8_t plan = data[0];
    std::vector<uint8_t> owned(data + 1, data + size);
    auto *block = static_cast<uint8_t *>(std::malloc(owned.empty() ? 1 : owned.size()));
    if (!owned.empty()) std::memcpy(block, owned.data(), owned.size());
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, block, static_cast<ZelUint>(owned.size()), 0);
    Reference ref{block, owned.size() * 8, 0};

    for (unsigned step = 0; step < 4096; ++step) {
        // Two plan bits per step, lowest first: 0xE4 gives kinds 0, 1, 2, 3.
        const unsigned kind = (plan >> ((step % 4) * 2)) & 3;
        const ZelUint before = bs.bitPos;
        unsigned len = 0;
        int64_t want = 0;
        ZelUint8 got = 0;
        switch (kind) {
        case 0: {
            ZelInt8 v;
            got = ZelGetSe8(&bs, &v);
            want = ref.Code(8, &len);
            // Eight zeros allow a codeNum up to 510, so the expected value is narrowed as well:
            // code 255 is 128, compared as -128. v is read only when the model accepts the code.
            if (want >= 0 && v != static_cast<ZelInt8>(Signed(want))) std::abort();
            break;
        }
        case 1: {
            ZelInt16 v;
            got = ZelGetSe16(&bs, &v);
            want = ref.Code(16, &len);
            if (want >= 0 && v != static_cast<ZelInt16>(Signed(want))) std::abort();
            break;
        }
        case 2: {
            ZelInt32 v;
            got = ZelGetSe32(&bs, &v);
            want = ref.Code(31, &len);
            if (want >= 0 && v != static_cast<ZelInt32>(Signed(want))) std::abort();
            break;
        }
        default: {
            ZelUint8 v;
            const ZelUint8 range = static_cast<ZelUint8>(step % 3);
            got = ZelGetTe8(&bs, range, &v);
            // Below 2 the model takes a single inverted bit: 1 means 0 and 0 means 1.
            if (range < 2) {
                if (ref.pos < ref.bits) {
                    want = ref.Bit(ref.pos) ? 0 : 1;
                    len = 1;
                    ++ref.pos;
                    if (v != want) std::abort();
                } else {
                    want = -1;
                }
            } else {
                want = ref.Code(8, &len);
                if (want >= 0 && v != static_cast<ZelUint8>(want)) std::abort();
            }
            break;
        }
        }
        if (want < 0) {
            if (got != 0 || bs.bitPos != before) std::abort();
            break;
        }
        if (got != len || bs.bitPos != before + len || bs.bytePos != bs.bitPos / 8 || bs.lastByteBit != bs.bitPos % 8)
            std::abort();
    }
    std::free(block);
    return 0;
}
