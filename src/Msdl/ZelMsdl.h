// The session description language's module: its initialisation (the layers it stands on and
// its log category "ZelMsdl") and, through the generated header, the schema's enumerations and
// types. The translation between descriptions and the signalling model logs under the category.
#ifndef ZEL_MSDL_MSDL_H
#define ZEL_MSDL_MSDL_H

#include "Xsd/ZelMsdlXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: the first call initialises the utilities, the OS layer and the schema parser and
   registers the category; false (with nothing left initialised) when a step fails. */
ZelBool ZelMsdlInitialize(void);
/* Counts down; the last call uninitialises the layers in reverse order. */
void ZelMsdlUninitialize(void);
/* The index of the category "ZelMsdl"; -1 before the first initialisation. */
ZelInt ZelMsdlGetLogCategory(void);

#ifdef __cplusplus
}
#endif

#endif
