#include "Utils/ZelBase64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = 0xFE;

// Value of each byte in the standard alphabet; '=' marks padding, everything else invalid.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable()
{
    std::array<std::uint8_t, 256> t{};
    for (auto &v : t) v = kInvalid;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kStandard[i])] = static_cast<std::uint8_t>(i);
    t['='] = kPad;
    return t;
}
constexpr auto kDecode = MakeDecodeTable();

ZelSizeT Encode(const std::uint8_t *in, ZelSizeT count, char *out, bool urlSafe)
{
    const char *alphabet = urlSafe ? kUrlSafe : kStandard;
    char *o = out;
    ZelSizeT i = 0;
    for (; count - i >= 3; i += 3) {
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
        o += 4;
    }
    if (count - i == 1) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = '=';
        o[3] = '=';
        o += 4;
    } else if (count - i == 2) {
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = '=';
        o += 4;
    }
    *o = '\0';
    return static_cast<ZelSizeT>(o - out);
}

// Group by group; each character is looked at only after the one before it was found to be no
// terminator, so an incomplete last group never reads past the text.
bool Decode(const char *text, std::uint8_t *out, ZelSizeT *produced)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    std::uint8_t *o = out;
    while (*s != 0) {
        std::uint8_t c1 = kDecode[s[0]];
        if (c1 >= 64) return false;
        std::uint8_t c2 = kDecode[s[1]];
        if (c2 >= 64) return false; // the terminator is invalid too
        std::uint8_t c3 = kDecode[s[2]];
        if (c3 == kInvalid) return false;
        std::uint8_t c4 = kDecode[s[3]];
        if (c4 == kInvalid) return false;
        *o++ = static_cast<std::uint8_t>((c1 << 2) | (c2 >> 4));
        if (c3 == kPad) {
            if (c4 != kPad || s[4] != 0) return false;
            break;
        }
        *o++ = static_cast<std::uint8_t>((c2 << 4) | (c3 >> 2));
        if (c4 != kPad) *o++ = static_cast<std::uint8_t>((c3 << 6) | c4);
        s += 4;
    }
    *produced = static_cast<ZelSizeT>(o - out);
    return true;
}

// Room for `need` text bytes (and the terminator behind them) in the string's own block.
bool EnsureRoom(ZelString *string, ZelSizeT need)
{
    if (ZelStringCapacity(string) >= need) return true;
    return ZelStringReserve(string, static_cast<ZelUint>(need));
}

} // namespace

extern "C" ZelSizeT ZelBase64Encode(const void *bytes, ZelSizeT count, char *out, ZelBool urlSafe)
{
    return Encode(static_cast<const std::uint8_t *>(bytes), count, out, urlSafe);
}

extern "C" ZelBool ZelBase64Decode(const char *text, void *out, ZelSizeT *length)
{
    ZelSizeT produced = 0;
    if (!Decode(text, static_cast<std::uint8_t *>(out), &produced)) return false;
    if (length != nullptr) *length = produced;
    return true;
}

extern "C" void ZelHexEncode(const void *bytes, ZelSizeT count, char *out, ZelBool lowerCase)
{
    const char *digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    const auto *in = static_cast<const std::uint8_t *>(bytes);
    for (ZelSizeT i = 0; i < count; ++i) {
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 15];
    }
    *out = '\0';
}

extern "C" ZelBool ZelStringAppendBase64(const void *bytes, ZelSizeT count, ZelString *string, ZelBool urlSafe)
{
    ZelSizeT old = ZelStringLength(string);
    if (count / 3 >= 0x3FFFFFFF) return false; // the text would not fit a string's 32-bit length
    ZelSizeT add = 4 * ((count + 2) / 3);
    if (add > 0xFFFFFFFEu - old) return false;
    if (add == 0) return true;
    // Reserve keeps the terminator's room beyond the capacity: the encoder's terminator fits.
    if (!EnsureRoom(string, old + add)) return false;
    ZelSizeT written = Encode(static_cast<const std::uint8_t *>(bytes), count, string->buf + old, urlSafe);
    ZelStringAddLength(string, static_cast<ZelUint>(written));
    return true;
}

extern "C" ZelBool ZelStringAppendBase64Decoded(const char *text, ZelSizeT textLength, ZelString *string)
{
    ZelSizeT old = ZelStringLength(string);
    ZelSizeT room = 3 * (textLength / 4);
    if (room > 0xFFFFFFFEu - old) return false;
    if (room == 0) {
        // Only the empty text decodes to nothing; anything else fails without growing.
        ZelSizeT produced = 0;
        std::uint8_t none[1];
        return Decode(text, none, &produced);
    }
    if (!EnsureRoom(string, old + room)) return false;
    ZelSizeT produced = 0;
    if (!Decode(text, reinterpret_cast<std::uint8_t *>(string->buf + old), &produced)) {
        string->buf[old] = '\0'; // the length is unchanged; keep the text terminated where it ends
        return false;
    }
    ZelStringAddLength(string, static_cast<ZelUint>(produced));
    return true;
}
