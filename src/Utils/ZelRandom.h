// Random-byte sources and the numbers drawn from them: the ZelRandom interface, uniform
// integers and doubles from any source, and a fast, non-cryptographic 48-bit linear
// congruential generator (ZelPseudoRandom) that offers the interface.
#ifndef ZEL_UTILS_RANDOM_H
#define ZEL_UTILS_RANDOM_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelRandom ZelRandom;

typedef struct ZelRandomVTable {
    /* Fills length bytes of buffer with random bytes. */
    void (*getBytes)(ZelRandom *self, void *buffer, ZelUint length);
} ZelRandomVTable;

/* Any record whose first field is the address of a ZelRandomVTable. */
struct ZelRandom {
    const ZelRandomVTable *ops;
};

/* Uniform in 0..n-1 (0 without drawing when n is below 2), by rejection. */
ZelUint ZelRandomIntBelow(ZelRandom *random, ZelUint n);
/* (u + 0.5) / 2^32 for one drawn 32-bit u: strictly between 0 and 1. */
double ZelRandomDouble(ZelRandom *random);

/* The 48-bit state x = high * 2^32 + low; x <- (x * 0x5DEECE66D + 0xB) mod 2^48, each output
   being bits 16..47 of the state before the step. */
typedef struct ZelPseudoRandomState {
    ZelUint low;
    ZelUint high; /* 0 to 65535 */
} ZelPseudoRandomState;

typedef struct ZelPseudoRandom {
    const ZelRandomVTable *ops; /* getBytes is ZelPseudoRandomGetBytes */
    ZelUint low;
    ZelUint high;
} ZelPseudoRandom;

/* Keeps only the low 16 bits of high; no other mixing. */
ZelPseudoRandomState *ZelPseudoRandomSeed(ZelPseudoRandomState *state, ZelUint low, ZelUint high);
ZelUint ZelPseudoRandomNext(ZelPseudoRandomState *state);
void ZelPseudoRandomStateDestruct(ZelPseudoRandomState *state);

ZelPseudoRandom *ZelPseudoRandomConstruct(ZelPseudoRandom *generator, ZelUint low, ZelUint high);
/* Whole outputs lowest byte first; a remainder takes the lowest bytes of one more output. */
void ZelPseudoRandomGetBytes(ZelPseudoRandom *generator, void *buffer, ZelUint length);
ZelRandom *ZelPseudoRandomGetRandom(ZelPseudoRandom *generator);
void ZelPseudoRandomDestruct(ZelPseudoRandom *generator);

#ifdef __cplusplus
}
#endif

#endif
