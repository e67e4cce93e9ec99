// The generator's inner steps, for the modules that drive it and for its tests. In test mode
// (the `testMode` flag) entropy comes from `testEntropy` and the caller supplies the nonce.
#ifndef ZEL_CRYPTO_CTR_DRBG_INTERNAL_H
#define ZEL_CRYPTO_CTR_DRBG_INTERNAL_H

#include "Crypto/ZelCtrDrbg.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zel::crypto {

// Instantiation from entropy, nonce and personalisation; zeroes the record on any failure.
bool CtrDrbgInstantiate(const ZelUint8 *personalization, ZelCtrDrbg *generator, size_t personalizationLength,
                        const ZelUint8 *nonce, size_t nonceLength);
// Reseed from fresh entropy and the additional input (at most 100 bytes).
bool CtrDrbgReseed(const ZelUint8 *additionalInput, ZelCtrDrbg *generator, size_t length);
// One request. Sets *reseedRequired (and fails) when the reseed interval has run out. In
// priming mode the request must be 16 bytes right after seeding and skips the continuous test.
bool CtrDrbgGenerate(ZelUint8 *output, ZelCtrDrbg *generator, size_t length, const ZelUint8 *additionalInput,
                     size_t additionalInputLength, bool *reseedRequired, bool priming);
// Block_Cipher_df with AES-128 and 32 bytes out; the input is at most 247 bytes.
bool CtrDrbgDerive(const ZelUint8 *input, size_t length, ZelUint8 output[32]);
// Clocks and device bytes; the number of bytes written (0 and a zeroed buffer on failure).
size_t CtrDrbgGetEntropy(ZelUint8 *buffer, size_t length);
bool CtrDrbgSelfTest();

// The known answers of the self-test. Inputs are NULL where a case has none.
struct CtrDrbgKnownAnswer {
    bool predictionResistance;
    const ZelUint8 *entropy;         // 32 bytes
    const ZelUint8 *nonce;           // 8 bytes
    const ZelUint8 *personalization; // 32 bytes or NULL
    const ZelUint8 *additional1;     // 32 bytes or NULL
    const ZelUint8 *reseedEntropy1;  // 32 bytes
    const ZelUint8 *additional2;     // 32 bytes or NULL
    const ZelUint8 *reseedEntropy2;  // 32 bytes
    const ZelUint8 *expected;        // 32 bytes: the second output
};
std::span<const CtrDrbgKnownAnswer> CtrDrbgKnownAnswers();

// The process-wide nonce counter (tests drive it to its end).
uint64_t CtrDrbgNonceCounter();
void CtrDrbgSetNonceCounter(uint64_t value);

} // namespace zel::crypto

#endif
