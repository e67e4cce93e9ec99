// The user's searches and contact look-ups: the query callbacks the signalling service answers,
// and the conversion of user-search answers into contact records. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_USER_SEARCH_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_USER_SEARCH_INTERNAL_H

#include "Client/ZelUser.h"
#include "Signaling/ZelSearchManagement.h"
#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/TesmoUserSearch.h"

/* The answer's records as contacts appended to contacts: "jid" the id, "NICKNAME", "FN",
   "PHOTO" (as a "data:image/jpeg;base64," text), "TIMESTAMP" (ISO 8601; unknown:
   0x7FFFFFFFFFFFFFFF); a record without an id is dropped, and so is one that cannot be made for
   want of memory (logged). A field whose description marks it boolean is not read. The status
   maps 0 OK, 1 NoRecords, 2 MiscLocalError, 3 MiscRemoteError, 4 NoResponse, others
   MiscLocalError; the total is the service's, or the records' count with OK when that is more. */
void TesmoUserContactInfosFromSearch_(const ZelSearchResult *search, ZelVector_TesmoContactInfo *contacts,
                                      TesmoUserSearchResult *status, ZelSizeT *total);

void TesmoUserSearchUsersQueryCallback(const ZelSearchQuery *query, const ZelSearchResult *result, void *context);
void TesmoUserSearchRoomsQueryCallback(const ZelAdvancedSearchQuery *query, const ZelSearchResult *result, void *context);
void TesmoUserRecentRoomsQueryCallback(const ZelAdvancedSearchQuery *query, const ZelSearchResult *result, void *context);
void TesmoUserFavoriteRoomsQueryCallback(const ZelAdvancedSearchQuery *query, const ZelSearchResult *result, void *context);

/* The reply entry of a contact look-up (its data the request's context). */
void TesmoUserGetContactCallback(ZelUser *clientUser, const ZelContact *contact, ZelInt result, void *context);

#endif
