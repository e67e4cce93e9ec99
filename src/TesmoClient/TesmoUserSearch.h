/* Searches of a signed-in user: the directory's users and rooms, by text or by several fields,
   and the user's recent and favourite rooms. Each request returns at once; its results come on
   a service thread to the callback of the latest request of its kind. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_USER_SEARCH_H
#define TESMO_CLIENT_TESMO_USER_SEARCH_H

#include "TesmoClient/TesmoRoom.h"
#include "TesmoClient/TesmoUser.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value 0 (no name) searches the user id. */
typedef enum TesmoUserSearchField {
    TESMO_USERSEARCHFIELD_EMAIL = 1,
    TESMO_USERSEARCHFIELD_NAME = 2,
    TESMO_USERSEARCHFIELD_TELNO = 3
} TesmoUserSearchField;

/* The value 0 (no name) searches the owner. */
typedef enum TesmoRoomSearchField {
    TESMO_ROOMSEARCHFIELD_Admin = 1,
    TESMO_ROOMSEARCHFIELD_Moderator = 2,
    TESMO_ROOMSEARCHFIELD_Member = 3,
    TESMO_ROOMSEARCHFIELD_User = 4,
    TESMO_ROOMSEARCHFIELD_Name = 5,
    TESMO_ROOMSEARCHFIELD_Subject = 6,
    TESMO_ROOMSEARCHFIELD_Type = 7,
    TESMO_ROOMSEARCHFIELD_Public = 8,
    TESMO_ROOMSEARCHFIELD_NonMembers = 9
} TesmoRoomSearchField;

/* How a field joins the next one: OR, or (the value 1) AND. */
typedef enum TesmoRoomSearchFieldRelation { TESMO_ROOMSEARCHFIELDRELATION_OR = 0 } TesmoRoomSearchFieldRelation;

ZEL_VECTOR_DECLARE_API(TesmoUserSearchField, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(TesmoRoomSearchField, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_API(TesmoRoomSearchFieldRelation, ZEL_EXPORT)

struct ZelVector_TesmoContactInfo;

/* The records and the service's total (never fewer than the records given). The vector is the
   library's, valid for the call. */
typedef void (*TesmoUserOnUserSearchResults)(TesmoUser *user, const ZelString *searchText, TesmoUserSearchResult result,
                                             const struct ZelVector_TesmoContactInfo *contacts, ZelSizeT total);
typedef void (*TesmoUserOnRoomSearchResults)(TesmoUser *user, const ZelString *searchText, TesmoUserSearchResult result,
                                             const ZelVector_TesmoRoomInfo *rooms, ZelSizeT total);
typedef void (*TesmoUserOnRecentRoomResults)(TesmoUser *user, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms);
typedef void (*TesmoUserOnFavoriteRoomResults)(TesmoUser *user, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms);

/* Each: true when the query went to the service (signed in, a search service of the kind
   known); false and no callback otherwise. start and max page the results (the service's). */
ZEL_EXPORT ZelBool TesmoUserSearchUsers(TesmoUser *user, const char *searchText, ZelUint32 start, ZelUint32 max,
                                        TesmoUserOnUserSearchResults onResults);
/* One value per field; false for empty or unequal vectors. */
ZEL_EXPORT ZelBool TesmoUserAdvancedSearchUsers(TesmoUser *user, const ZelVector_TesmoUserSearchField *fields,
                                                const ZelVector_ZelString *values, ZelUint32 start, ZelUint32 max,
                                                TesmoUserOnUserSearchResults onResults);
/* Rooms whose name, subject or owner is the text; of conversations or topics only. */
ZEL_EXPORT ZelBool TesmoUserSearchRooms(TesmoUser *user, const char *searchText, ZelUint32 start, ZelUint32 max,
                                        TesmoUserOnRoomSearchResults onResults);
ZEL_EXPORT ZelBool TesmoUserSearchConversationRooms(TesmoUser *user, const char *searchText, ZelUint32 start, ZelUint32 max,
                                                    TesmoUserOnRoomSearchResults onResults);
ZEL_EXPORT ZelBool TesmoUserSearchTopicRooms(TesmoUser *user, const char *searchText, ZelUint32 start, ZelUint32 max,
                                             TesmoUserOnRoomSearchResults onResults);
/* Field i compares with value i; relation i (missing: OR) joins field i to field i + 1. Runs of
   fields joined by AND become AND groups; the search is the OR of the lone fields and the
   groups. False when there are fewer values than fields. */
ZEL_EXPORT ZelBool TesmoUserAdvancedSearchRooms(TesmoUser *user, const ZelVector_TesmoRoomSearchField *fields,
                                                const ZelVector_TesmoRoomSearchFieldRelation *relations,
                                                const ZelVector_ZelString *values, const char *searchText, ZelUint32 start,
                                                ZelUint32 max, TesmoUserOnRoomSearchResults onResults);
ZEL_EXPORT ZelBool TesmoUserSearchRoomsWithName(TesmoUser *user, const char *text, ZelUint32 start, ZelUint32 max,
                                                TesmoUserOnRoomSearchResults onResults);
ZEL_EXPORT ZelBool TesmoUserSearchRoomsWithSubject(TesmoUser *user, const char *text, ZelUint32 start, ZelUint32 max,
                                                   TesmoUserOnRoomSearchResults onResults);
ZEL_EXPORT ZelBool TesmoUserSearchRoomsWithOwner(TesmoUser *user, const char *text, ZelUint32 start, ZelUint32 max,
                                                 TesmoUserOnRoomSearchResults onResults);
/* The rooms the user joined, and its favourites. */
ZEL_EXPORT ZelBool TesmoUserGetRecentRooms(TesmoUser *user, ZelUint32 start, ZelUint32 max, TesmoUserOnRecentRoomResults onResults);
ZEL_EXPORT ZelBool TesmoUserGetFavoriteRooms(TesmoUser *user, ZelUint32 start, ZelUint32 max, TesmoUserOnFavoriteRoomResults onResults);

#ifdef __cplusplus
}
#endif

#endif
