// ZelXmppTranslation: what the XMPP plug-in converts at its edge between the signalling core's
// records and their XMPP forms: a contact's presence state and the presence "show", a room
// occupant's clearance and its multi-user-chat affiliation and role, and room properties and
// the room configuration form ("muc#roomconfig" fields of a data form). Pure functions; the
// one shared table (the form's var index) is read-only.
#ifndef ZEL_XMPP_PLUGIN_XMPP_TRANSLATION_H
#define ZEL_XMPP_PLUGIN_XMPP_TRANSLATION_H

#include "Signaling/ZelRoomProperties.h"
#include "Utils/ZelBitSet.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"

/* Contact presence states of the signalling core. */
enum {
    ZEL_XMPPPRESENCESTATE_Unavailable = 0,
    ZEL_XMPPPRESENCESTATE_DoNotDisturb = 1,
    ZEL_XMPPPRESENCESTATE_ExtendedAway = 2,
    ZEL_XMPPPRESENCESTATE_Away = 3,
    ZEL_XMPPPRESENCESTATE_Available = 4,
    ZEL_XMPPPRESENCESTATE_Chat = 5,
};

/* The number of fields of the room configuration form. */
#define ZEL_XMPPROOMFORM_FIELDS 64u

/* True and the show value for do not disturb, extended away, away and chat; false (no show
   element) for available and any other state. */
ZelBool ZelXmppShowFromPresenceState(ZelInt state, ZelXmppShow *out);
/* The presence state of a show value; a value outside the table reads as away. */
ZelInt ZelXmppPresenceStateFromShow(ZelXmppShow show);

/* The clearance of an occupant with that affiliation and role: owner 5, admin 4, member with
   role moderator 3, member 2, outcast 0; "none" and any value outside the tables give 1, the
   least standing a present occupant can have. */
ZelRoomClearance ZelXmppClearanceFromMucItem(ZelXmppMucUserItemAttrsAffiliation affiliation, ZelXmppMucUserItemAttrsRole role);
/* The affiliation and the role while present of a clearance (a value outside the table as 1). */
void ZelXmppMucItemFromClearance(ZelInt clearance, ZelXmppMucUserItemAttrsAffiliation *affiliation, ZelXmppMucUserItemAttrsRole *role);

/* The index (0 to 63) of a room configuration var, or -1. */
ZelInt ZelXmppRoomFormFieldIndex(const char *var);
/* The var of a field index, or NULL. */
const char *ZelXmppRoomFormFieldVar(ZelUint index);

/* Appends the form fields of the properties to `fields`. Complete (`full`): all 64 fields with
   their types and labels. Partial: only the fields whose member is present in the properties'
   change bits (the version always is), that have a value and, with `requested`, whose index is
   set there; var and values only. False when memory runs out, with `fields` as it was. */
ZelBool ZelXmppRoomFormFromProperties(const ZelRoomProperties *properties, ZelVector_ZelXmppDataField *fields, ZelBool full,
                                      const ZelBitSet *requested, ZelAllocator *allocator);
/* Applies a submitted form to the properties and sets the change bit of every member it
   applied. Booleans read "1" and "true" as set, "0" and "false" as clear; any other text leaves
   its member alone. Unknown vars are skipped. False when memory runs out; what was applied
   before stays. */
ZelBool ZelXmppRoomPropertiesFromForm(ZelAllocator *allocator, ZelRoomProperties *properties, const ZelVector_ZelXmppDataField *fields,
                                      ZelAllocator *scratchAllocator);
/* Sets in `requested` the index of every field whose var is one of the form's. False when
   memory runs out. */
ZelBool ZelXmppRoomFormRequestedFields(const ZelVector_ZelXmppDataField *fields, ZelBitSet *requested, ZelAllocator *allocator);

#endif
