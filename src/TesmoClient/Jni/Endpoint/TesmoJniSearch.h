// The search answers a Java user's searches come back through, and the two result records as
// new Java objects (TesmoRoomInfo, TesmoContactInfo with its entries).
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_SEARCH_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_SEARCH_H

#include <jni.h>

#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/TesmoUserSearch.h"

// A local reference to a new object with every field set, or null when the VM refuses it.
jobject TesmoRoomInfoToJava_(JNIEnv *env, const TesmoRoomInfo *room);
jobject TesmoContactInfoToJava_(JNIEnv *env, const TesmoContactInfo *contact);

// Each calls its On... method of the user's peer with a new list (empty for no records); the
// searches' total reaches Java unsigned.
void TesmoUserJniOnRoomSearchResults_(TesmoUser *user, const ZelString *searchText, TesmoUserSearchResult result,
                                      const ZelVector_TesmoRoomInfo *rooms, ZelSizeT total);
void TesmoUserJniOnUserSearchResults_(TesmoUser *user, const ZelString *searchText, TesmoUserSearchResult result,
                                      const ZelVector_TesmoContactInfo *contacts, ZelSizeT total);
void TesmoUserJniOnFavoriteRoomResults_(TesmoUser *user, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms);
void TesmoUserJniOnRecentRoomResults_(TesmoUser *user, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms);

#endif
