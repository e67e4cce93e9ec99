// The vector family: the growable array of the whole system, declared once per element type.
//
// ZEL_VECTOR_DECLARE(T) declares the record ZelVector_T and every operation under its
// instance name (ZelVector_TInsert, ZelVector_TPushBack, ...); ZEL_VECTOR_DECLARE_EQUAL(T)
// adds ZelVector_TEqual for element types with an equality. Exactly one source file defines
// an instance with the macros of Utils/ZelVectorImpl.h. This header holds no container
// templates, so that the many files which only use vectors stay cheap to compile.
//
// Positions are element addresses: an insertion position lies in [begin, end], an erase
// position in [begin, end), a range is [first, last) with first <= last; anything else stops
// the process through the assertion handler. Storage is one block of capacity x element size
// bytes from the vector's allocator; it never shrinks. Every operation that reallocates gives
// every element a new address.
#ifndef ZEL_UTILS_VECTOR_H
#define ZEL_UTILS_VECTOR_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

/* Callers that name an operation by its element type: ZelVectorSize(T)(v), ZelVectorAt(T)(v, i). */
#define ZelVectorSize(T) ZelVector_##T##Size
#define ZelVectorAt(T) ZelVector_##T##At
#define ZelVectorEmpty(T) ZelVector_##T##Empty

/* Push-back. Inside the library (C++ with ZEL_INTERNAL) it is inline: numbers, enumerations and
   pointers are stored while the block has room, and only growth is a call (for other elements the
   whole operation is); the instance's source file still emits the exported function. A program
   outside the library calls the exported function. */
#if defined(ZEL_INTERNAL) && defined(__cplusplus)
#include <type_traits>
extern "C++" {
/* Element types that push-back may store inline: exactly the plain ones of the family (an instance
   with element operations of its own is never of a scalar type; its definition checks that). */
template <class T>
inline constexpr bool kZelVectorInlineStore_ = std::is_scalar_v<T>;
}
/* Growth of the inline store takes the value by value and is cold: a caller's loop that appends
   then keeps no copy of the value in memory for the call's sake, and its growth call sits out of
   the loop's body. (The record's own fields are still read and written in memory on every append:
   any call may change a record whose address the caller has handed out.) Plain instances define it. */
#define ZEL_VECTOR_PUSH_BACK_(T, API)                                                                      \
    ZelBool ZelVector_##T##PushBackGrow_(ZelVector_##T *x, const T *value);                                \
    __attribute__((cold)) ZelBool ZelVector_##T##PushBackGrowValue_(ZelVector_##T *x, T value);           \
    API inline ZelBool ZelVector_##T##PushBack(ZelVector_##T *x, const T *value)                           \
    {                                                                                                      \
        if constexpr (kZelVectorInlineStore_<T>) {                                                         \
            /* Growth gets a copy of the value: the caller's variable keeps its address to itself. */     \
            const T v = *value;                                                                            \
            T *end = x->end;                                                                               \
            if (__builtin_expect(end != x->capEnd, 1)) {                                                   \
                *end = v;                                                                                  \
                x->end = end + 1;                                                                          \
                return true;                                                                               \
            }                                                                                              \
            return ZelVector_##T##PushBackGrowValue_(x, v);                                                \
        } else {                                                                                           \
            return ZelVector_##T##PushBackGrow_(x, value);                                                 \
        }                                                                                                  \
    }
#else
#define ZEL_VECTOR_PUSH_BACK_(T, API) API ZelBool ZelVector_##T##PushBack(ZelVector_##T *x, const T *value);
#endif

/* Declares ZelVector_T and its operations. Use inside an extern "C" block of the instance's
   header (the headers of the system are C-compatible). ZEL_VECTOR_DECLARE_API puts API (ZEL_EXPORT
   for the instances of installed headers, or nothing) before every operation's declaration. */
#define ZEL_VECTOR_DECLARE(T) ZEL_VECTOR_DECLARE_API(T, )
#define ZEL_VECTOR_DECLARE_API(T, API)                                                                     \
    typedef struct ZelVector_##T {                                                                         \
        ZelAllocator *allocator; /* where the storage comes from; never changed after construction */      \
        T *begin;                /* first element; NULL while the vector owns no storage */                \
        T *end;                  /* one past the last element */                                           \
        T *capEnd;               /* one past the end of the storage */                                     \
    } ZelVector_##T;                                                                                       \
                                                                                                           \
    /* Empty, no storage. */                                                                               \
    API ZelVector_##T *ZelVector_##T##Construct(ZelVector_##T *x, ZelAllocator *allocator);                \
    /* n copies of *value; NULL when the block or a copy fails (nothing is then held). */                  \
    API ZelVector_##T *ZelVector_##T##ConstructN(ZelVector_##T *x, ZelSizeT n, const T *value,             \
                                             ZelAllocator *allocator);                                     \
    /* A copy of other on other's allocator, capacity exactly other's size; NULL on failure. */            \
    API ZelVector_##T *ZelVector_##T##ConstructCopy(ZelVector_##T *x, const ZelVector_##T *other);         \
    /* Copies of [first, last); capacity exactly their number; NULL on failure. */                         \
    API ZelVector_##T *ZelVector_##T##ConstructRange(ZelVector_##T *x, const T *first, const T *last,      \
                                                 ZelAllocator *allocator);                                 \
    /* Destroys the elements from the last to the first and gives the storage back. */                     \
    API void ZelVector_##T##Destruct(ZelVector_##T *x);                                                    \
    /* Makes x a copy of other. When other does not fit x's capacity the copy is made in a new             \
       block first: a failure then leaves x as it was. In place, a failed element assignment              \
       leaves x valid, holding what was assigned so far. NULL on failure. */                               \
    API ZelVector_##T *ZelVector_##T##Assign(ZelVector_##T *x, const ZelVector_##T *other);                \
    /* Capacity becomes exactly n when smaller; never shrinks. False (unchanged) on failure. */             \
    API ZelBool ZelVector_##T##Reserve(ZelVector_##T *x, ZelSizeT n);                                      \
    /* Destroys every element (last first); the storage stays. */                                          \
    API void ZelVector_##T##Clear(ZelVector_##T *x);                                                       \
    /* Appends a copy of *value (which may be an element of x); a full vector grows to twice its           \
       size, or 2. False, x unchanged, on failure. */                                                      \
    ZEL_VECTOR_PUSH_BACK_(T, API)                                                                          \
    /* Destroys the last element; x must not be empty. */                                                  \
    API void ZelVector_##T##PopBack(ZelVector_##T *x);                                                     \
    /* Inserts a copy of *value (which may be an element of x) before pos; returns the new                 \
       element's address, or NULL with x unchanged. A full vector grows to twice its size, or 2. */        \
    API T *ZelVector_##T##Insert(ZelVector_##T *x, T *pos, const T *value);                                \
    /* Inserts n copies of *value before pos; false, x unchanged, on failure. */                           \
    API ZelBool ZelVector_##T##InsertN(ZelVector_##T *x, T *pos, ZelSizeT n, const T *value);              \
    /* Inserts copies of [first, last) (which may lie in x) before pos; when they do not fit, x            \
       grows to max(2 x capacity, size + k), or 2k without storage. False, x unchanged, on failure. */     \
    API ZelBool ZelVector_##T##InsertRange(ZelVector_##T *x, T *pos, const T *first, const T *last);       \
    /* Removes the element at pos; the later ones move down. Returns pos; never fails. */                  \
    API T *ZelVector_##T##Erase(ZelVector_##T *x, T *pos);                                                 \
    /* Removes [first, last); returns first; never fails. */                                               \
    API T *ZelVector_##T##EraseRange(ZelVector_##T *x, T *first, T *last);                                 \
    /* n elements: the surplus is destroyed, or copies of *value are appended (growing to                  \
       max(2 x capacity, n)). False, x unchanged, on failure. */                                           \
    API ZelBool ZelVector_##T##Resize(ZelVector_##T *x, ZelSizeT n, const T *value);                       \
    /* Exchanges the contents. On one allocator the records are exchanged whole; otherwise each            \
       keeps its allocator and the contents are copied, all copies made before anything changes:           \
       false leaves both as they were. */                                                                  \
    API ZelBool ZelVector_##T##Swap(ZelVector_##T *a, ZelVector_##T *b);                                   \
                                                                                                           \
    static inline ZelSizeT ZelVector_##T##Size(const ZelVector_##T *x)                                     \
    {                                                                                                      \
        return (ZelSizeT)(x->end - x->begin);                                                              \
    }                                                                                                      \
    static inline ZelSizeT ZelVector_##T##Capacity(const ZelVector_##T *x)                                 \
    {                                                                                                      \
        return (ZelSizeT)(x->capEnd - x->begin);                                                           \
    }                                                                                                      \
    static inline ZelBool ZelVector_##T##Empty(const ZelVector_##T *x) { return x->begin == x->end; }      \
    static inline T *ZelVector_##T##At(const ZelVector_##T *x, ZelSizeT i) { return x->begin + i; }        \
    static inline T *ZelVector_##T##Back(const ZelVector_##T *x) { return x->end - 1; }

/* Element-wise equality, for element types that have one. */
#define ZEL_VECTOR_DECLARE_EQUAL(T) ZEL_VECTOR_DECLARE_EQUAL_API(T, )
#define ZEL_VECTOR_DECLARE_EQUAL_API(T, API) \
    API ZelBool ZelVector_##T##Equal(const ZelVector_##T *a, const ZelVector_##T *b);

#endif
