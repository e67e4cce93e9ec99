// Splits a writable, zero-terminated text into tokens in place: delimiters are overwritten with
// terminators and, with escapes on, backslashes are removed by shifting the rest of the text.
#ifndef ZEL_UTILS_TOKENIZER_H
#define ZEL_UTILS_TOKENIZER_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelTokenizer {
    char *cursor; /* where the next search starts; NULL once the text is exhausted */
} ZelTokenizer;

/* text may be NULL (no tokens). */
ZelTokenizer *ZelTokenizerConstruct(ZelTokenizer *tokenizer, char *text);
/* The next token, or NULL. `delimiters` is a set of single characters (empty: the rest of the
   text is one token). With `skip`, runs of leading delimiters are passed over and no empty
   token is given; without it every delimiter ends one token, possibly empty. With `escapes`, a
   backslash is removed and the character after it is taken literally. */
char *ZelTokenizerNext(ZelTokenizer *tokenizer, const char *delimiters, ZelBool skip, ZelBool escapes);
void ZelTokenizerDestruct(ZelTokenizer *tokenizer);

#ifdef __cplusplus
}
#endif

#endif
