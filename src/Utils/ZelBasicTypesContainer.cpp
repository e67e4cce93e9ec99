#include "Utils/ZelBasicTypesContainer.h"

#include "Utils/ZelListImpl.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelVectorImpl.h"

#define ZEL_FILE_ "Utils/ZelBasicTypesContainer"

ZEL_VECTOR_DEFINE_PLAIN(ZelInt8, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelUint8, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelBool, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelInt16, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelUint16, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelInt, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelUint, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelFloat32, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelInt64, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelUint64, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelFloat64, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelVoidPtr, ZEL_FILE_)
ZEL_VECTOR_DEFINE_PLAIN(ZelPair_ZelInt64__ZelInt64, ZEL_FILE_)

ZEL_LIST_DEFINE(ZelVoidPtr, ::zel::PlainTraits<ZelVoidPtr>, ZEL_FILE_)

ZEL_UNORDERED_DEFINE(ZelUint, ZelVoidPtr, ::zel::PlainTraits<ZelUint>, ::zel::PlainTraits<ZelVoidPtr>, ZEL_FILE_)

extern "C" ZelUint ZelUnorderedHashOwnValue(const ZelUint *key) { return *key; }
