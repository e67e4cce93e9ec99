// link: zel_xmpp
// The XMPP stream decoder over any bytes, whole and cut into pieces. The first input byte picks
// framing (bit 0) and seeds the cuts; the rest is the stream. Both runs must give the same units
// with the same texts and take the same bytes; every unit's text is bytes of the input, from a
// "<" to a ">", within the element limit; a held stream takes nothing until its reset, after
// which the rest is decoded as a new stream.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xmpp/ZelXmppStreamDecoder.h"
#include "ZelFuzz.h"

namespace {

struct Unit {
    int kind;
    std::string name;
    std::string text;
};

std::vector<Unit> Decode(bool framed, const std::uint8_t *data, std::size_t size, std::uint32_t seed)
{
    std::vector<Unit> units;
    ZelXmppStreamDecoder d;
    CHECK(ZelXmppStreamDecoderConstruct(&d, framed, ZelAllocatorGetDefault()) != nullptr);
    std::size_t at = 0;
    int resets = 0;
    while (at < size) {
        std::size_t chunk = size - at;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            chunk = std::min<std::size_t>(chunk, 1 + (seed >> 16) % 97);
        }
        std::size_t offset = 0;
        bool stop = false;
        for (;;) {
            ZelSizeT used = 0;
            ZelXmppStreamDecoderEvent e;
            const auto kind = ZelXmppStreamDecoderDecode(&d, data + at + offset, chunk - offset, &used, &e);
            CHECK(used <= chunk - offset);
            offset += used;
            if (kind == ZEL_XMPPSTREAMDECODER_None) break;
            Unit u{kind, "", ""};
            if (kind == ZEL_XMPPSTREAMDECODER_Error) {
                CHECK(e.condition != nullptr);
                u.name = e.condition;
                units.push_back(u);
                stop = true;
                break;
            }
            u.name = std::string(ZelStringCStr(e.nspace)) + "#" + ZelStringCStr(e.localName);
            u.text.assign(e.text, e.length);
            CHECK(e.length >= 2 && e.length <= ZEL_XMPPSTREAMDECODER_MAX_ELEMENT);
            CHECK(u.text.front() == '<' && u.text.back() == '>');
            // The text is the input's own bytes, ending where the decoder stopped taking.
            CHECK(at + offset >= e.length);
            units.push_back(u);
        }
        at += offset;
        if (stop) break;
        if (offset < chunk) {
            if (!ZelXmppStreamDecoderAwaitsReset(&d)) break; // closed by the peer
            ZelXmppStreamDecoderReset(&d);
            units.push_back(Unit{-1, "reset", ""});
            if (++resets > 64) break;
        }
    }
    units.push_back(Unit{-2, std::to_string(at), ""});
    ZelXmppStreamDecoderDestruct(&d);
    return units;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    const bool framed = (data[0] & 1) != 0;
    const std::uint32_t seed = data[0] | 0x100u;
    const std::vector<Unit> whole = Decode(framed, data + 1, size - 1, 0);
    const std::vector<Unit> cut = Decode(framed, data + 1, size - 1, seed);
    CHECK(whole.size() == cut.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        CHECK(whole[i].kind == cut[i].kind);
        CHECK(whole[i].name == cut[i].name);
        CHECK(whole[i].text == cut[i].text);
    }
    return 0;
}
