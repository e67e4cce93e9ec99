// The AES block cipher (FIPS-197) with 128-, 192- and 256-bit keys: key expansion, single
// blocks and counter mode (SP 800-38A). One implementation serves the whole process: AES-NI
// where the processor has it, lookup tables otherwise; it is selected, and proven with
// known-answer tests, before anything may use it. Nothing here allocates, logs or locks.
#ifndef ZEL_CRYPTO_AES_H
#define ZEL_CRYPTO_AES_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_AES_BLOCK_SIZE 16
#define ZEL_AES_MAX_ROUND_KEYS 15

/* An expanded key. Both implementations store the FIPS-197 key schedule words in their
   natural byte order (round key i is w[4i] to w[4i+3]), so a record expanded by one works with
   the other. A decryption record holds the round keys of the equivalent inverse cipher. The
   record points into itself: operations refuse a copy made by moving its bytes, as they refuse
   a record whose round-key count is not 11, 13 or 15 (a zeroed one, say). */
typedef struct ZelAesKey {
    ZelUint8 *roundKeys;    /* the first 16-byte-aligned address of storage */
    ZelUint roundKeyCount;  /* 11, 13 or 15 */
    ZelUint8 storage[ZEL_AES_MAX_ROUND_KEYS * ZEL_AES_BLOCK_SIZE + 15];
} ZelAesKey;

/* The process-wide operation table; every slot is NULL while no implementation is selected. */
typedef struct ZelAesImplementation {
    /* The record, or NULL for a key length other than 16, 24 or 32 bytes. */
    ZelAesKey *(*setEncryptKey)(ZelAesKey *key, const ZelUint8 *bytes, ZelSizeT length);
    /* True, or false (nothing written) for a bad record. */
    ZelBool (*encryptBlock)(const ZelAesKey *key, const ZelUint8 *input, ZelUint8 *output);
    /* The decryption record (which may be the encryption record itself), or NULL for a bad
       encryption record. */
    ZelAesKey *(*setDecryptKey)(ZelAesKey *decryptKey, const ZelAesKey *encryptKey);
    ZelBool (*decryptBlock)(const ZelAesKey *decryptKey, const ZelUint8 *input, ZelUint8 *output);
    /* Counter mode: the input XOR the encryptions of counter, counter + 1, ... (the counter a
       128-bit big-endian number, wrapping at 2^128). The counter block is not changed; input
       and output may be the same buffer. True, or false (nothing written) for a bad record. */
    ZelBool (*ctrEncrypt)(const ZelAesKey *key, const ZelUint8 *counter, const ZelUint8 *input, ZelUint8 *output,
                          ZelSizeT length);
} ZelAesImplementation;

/* The table (never NULL; its slots are NULL while nothing is selected). */
const ZelAesImplementation *ZelAesGetImplementation(void);

/* Expands the key; NULL when no implementation is selected or the length is not 16, 24 or 32. */
ZelAesKey *ZelAesKeyConstruct(ZelAesKey *key, const ZelUint8 *bytes, ZelSizeT length);

/* Encrypts one block (any alignment); false when nothing is selected or the record is bad. */
ZelBool ZelAesEncryptBlock(const ZelAesKey *key, const ZelUint8 *input, ZelUint8 *output);

/* Counter mode, encrypting and decrypting alike; false when nothing is selected or the record
   is bad. Length 0 is true and writes nothing. */
ZelBool ZelAesCtrEncrypt(const ZelAesKey *key, const ZelUint8 *counter, const ZelUint8 *input, ZelUint8 *output,
                         ZelSizeT length);

/* Zeroes the whole record. */
void ZelAesKeyDestruct(ZelAesKey *key);

/* Fills the table by the processor's features and runs the known-answer tests; on failure
   empties the table and returns false. */
ZelBool ZelAesSelectImplementation(void);

/* Empties the table. */
void ZelAesClearImplementation(void);

/* The known answers of FIPS-197 Appendix C and SP 800-38A F.5 on the selected implementation;
   false when nothing is selected. */
ZelBool ZelAesSelfTest(void);

#ifdef __cplusplus
}
#endif

#endif
