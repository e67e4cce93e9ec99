// link: zel_tesmoclient zel_base
// The room's conversions of what its signalling hands over, from records built of the input:
// message-search answers (records of any fields, named or not, absent, empty, huge or holding
// sub-records), history answers (messages with and without a sender, any kinds and texts) and
// room properties (texts, standings, limits, schedules and profiles of any modes, a password
// with or without its bit). A search message comes only from a record with a user id and takes
// every field from its own record; a history message is its own message; properties come out
// with known camera and chat modes, a limit that is not negative and a password only when
// marked, and converting the public form to signalling and back gives it again.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "ZelFuzz.h"

namespace {

ZelAllocator *A() { return ZelAllocatorGetDefault(); }

// A text of the input: empty, a few bytes of it, or one of its bytes repeated up to 64 KiB.
std::string TextOf(ZelFuzzReader &in)
{
    // The remainder by 4 picks the shape: 0 is empty, 3 is the long repeated text, 1 and 2 are
    // short texts of raw bytes.
    const std::uint32_t kind = in.Take(1);
    if (kind % 4 == 0) return {};
    // The length is 1 to 65536, never zero, and the letter is one of 'a' to 'z', so no terminator
    // can cut this text short.
    if (kind % 4 == 3) return std::string(1 + in.Take(2) % 65536, char('a' + in.Take(1) % 26));
    std::string out;
    // At most 23 bytes, and fewer when the input runs out first.
    for (std::uint32_t n = in.Take(1) % 24; n > 0 && in.size != 0; --n) out.push_back(char(in.Take(1)));
    // Embedded terminators end a C text early; the records keep their texts as C texts.
    out.erase(std::find(out.begin(), out.end(), '\0'), out.end());
    return out;
}

// Uses the stored length, not the terminator, so a wrong length shows up as a difference in the
// comparisons below.
std::string Text(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// ---- Message search ----

constexpr const char *kNames[] = {"messageId", "occupantId", "resourceId", "userId", "message", "type", "time", "other"};

// Builds the field from the inside out: texts, then the value that holds them, then the field. An
// empty list still gives a value, which differs from a field with none. Each local is destructed
// after it is handed over, so the receiver must keep its own hold on the content. Failures stop at
// a CHECK, so the result is true whenever it returns.
bool AddValueField(ZelVector_ZelSearchRecordField *fields, const char *name, const std::vector<std::string> &texts)
{
    ZelVector_ZelString v;
    ZelVector_ZelStringConstruct(&v, A());
    for (const std::string &t : texts) {
        ZelString z;
        CHECK(ZelStringConstructCStr(&z, t.c_str(), A()) != nullptr);
        CHECK(ZelVector_ZelStringPushBack(&v, &z));
        ZelStringDestruct(&z);
    }
    ZelSearchRecordField f;
    CHECK(ZelSearchRecordFieldConstructCStr(&f, name, A()) != nullptr);
    ZelSearchRecordFieldValue value;
    CHECK(ZelSearchRecordFieldValueConstructWithValue(&value, &v, A()) != nullptr);
    CHECK(ZelSearchRecordFieldSetValue(&f, &value));
    ZelSearchRecordFieldS0C0Destruct(&value);
    CHECK(ZelVector_ZelSearchRecordFieldPushBack(fields, &f));
    ZelSearchRecordFieldDestruct(&f);
    ZelVector_ZelStringDestruct(&v);
    return true;
}

// What a record's own field gives: its first text, or nothing (no such field, no value, no
// texts, sub-records).
struct Expected {
    // Stays false for a missing or empty user id; such a record must give no message at all, while
    // a missing body only leaves body empty.
    bool hasUser = false;
    std::string user, body;
};

// Builds up to five records and works out beside each one what the conversion should make of it.
// Records without a user id are left out of the expected list, and the others keep their order, so
// the two lists can be compared by index.
void SearchAnswers(ZelFuzzReader &in)
{
    ZelSearchResult result;
    CHECK(ZelSearchResultConstruct(&result, A()) != nullptr);
    std::vector<Expected> expected;
    for (std::uint32_t r = in.Take(1) % 6; r > 0; --r) {
        ZelVector_ZelSearchRecordField fields;
        ZelVector_ZelSearchRecordFieldConstruct(&fields, A());
        Expected e;
        bool seenUser = false, seenBody = false;
        for (std::uint32_t f = in.Take(1) % 8; f > 0; --f) {
            const char *name = kNames[in.Take(1) % 8];
            const std::uint32_t shape = in.Take(1) % 4;
            // Only the first field of a name counts, even when it holds no text. With a bare
            // userId followed by a userId of "ab", the first one settles the matter: hasUser stays
            // false and no message is expected.
            const bool first = (std::string(name) == "userId" && !seenUser) || (std::string(name) == "message" && !seenBody);
            std::string firstText;
            bool hasText = false;
            if (shape == 0) {
                // A field without a value.
                ZelSearchRecordField bare;
                CHECK(ZelSearchRecordFieldConstructCStr(&bare, name, A()) != nullptr);
                CHECK(ZelVector_ZelSearchRecordFieldPushBack(&fields, &bare));
                ZelSearchRecordFieldDestruct(&bare);
            } else if (shape == 1) {
                // A field of sub-records (empty ones): no text.
                ZelVector_ZelSearchRecord subs;
                ZelVector_ZelSearchRecordConstruct(&subs, A());
                ZelVector_ZelSearchRecordField none;
                ZelVector_ZelSearchRecordFieldConstruct(&none, A());
                ZelSearchRecord sub;
                // The sub-record is made from an empty field list, so the value holds one record
                // and no text to read.
                CHECK(ZelSearchRecordConstruct(&sub, &none, A()) != nullptr);
                CHECK(ZelVector_ZelSearchRecordPushBack(&subs, &sub));
                ZelSearchRecordDestruct(&sub);
                ZelVector_ZelSearchRecordFieldDestruct(&none);
                ZelSearchRecordField f2;
                CHECK(ZelSearchRecordFieldConstructCStr(&f2, name, A()) != nullptr);
                ZelSearchRecordFieldValue value;
                CHECK(ZelSearchRecordFieldValueConstructWithRecords(&value, &subs, A()) != nullptr);
                CHECK(ZelSearchRecordFieldSetValue(&f2, &value));
                ZelSearchRecordFieldS0C0Destruct(&value);
                CHECK(ZelVector_ZelSearchRecordFieldPushBack(&fields, &f2));
                ZelSearchRecordFieldDestruct(&f2);
                ZelVector_ZelSearchRecordDestruct(&subs);
            } else {
                std::vector<std::string> texts;
                // Shape 2 gives a value with no texts, shape 3 one with 1 to 3 texts.
                for (std::uint32_t t = shape == 2 ? 0 : 1 + in.Take(1) % 3; t > 0; --t) texts.push_back(TextOf(in));
                AddValueField(&fields, name, texts);
                hasText = !texts.empty();
                // Later texts of the same field must not show up in the message; they are there to
                // catch a conversion that picks the wrong one.
                if (hasText) firstText = texts[0];
            }
            if (first && std::string(name) == "userId") {
                seenUser = true;
                // An empty first text counts as no user id, the same as a field without texts.
                e.hasUser = hasText && !firstText.empty();
                e.user = firstText;
            } else if (first) {
                seenBody = true;
                e.body = firstText;
            }
        }
        ZelSearchRecord record;
        CHECK(ZelSearchRecordConstruct(&record, &fields, A()) != nullptr);
        CHECK(ZelVector_ZelSearchRecordPushBack(&result.records, &record));
        ZelSearchRecordDestruct(&record);
        ZelVector_ZelSearchRecordFieldDestruct(&fields);
        // Pushed only now, after all fields are read, because the userId field may come after the
        // message field.
        if (e.hasUser) expected.push_back(e);
    }
    ZelVector_TesmoChatMessage out;
    ZelVector_TesmoChatMessageConstruct(&out, A());
    TesmoRoomSearchMessages_(&result, &out, A());
    // Must come before the loop, which indexes out by the expected count.
    CHECK(ZelVector_TesmoChatMessageSize(&out) == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TesmoChatMessage *m = ZelVector_TesmoChatMessageAt(&out, i);
        CHECK(Text(&m->userId) == expected[i].user);
        CHECK(Text(&m->body) == expected[i].body);
        // No field of the record sets the sender type, so it has to be User for each message.
        CHECK(m->senderType == TESMO_CHATMESSAGESENDERTYPE_User);
        // The "type" field may hold any text or be absent; the result must still be one of the
        // values 0 to 2.
        CHECK(ZelUint32(m->type) <= 2);
    }
    ZelVector_TesmoChatMessageDestruct(&out);
    ZelSearchResultDestruct(&result);
}

// ---- History ----

void HistoryAnswers(ZelFuzzReader &in)
{
    // Builds up to five messages, converts them, and compares each result with the getters of the
    // message at the same index.
    ZelVector_ZelChatMessage messages;
    ZelVector_ZelChatMessageConstruct(&messages, A());
    for (std::uint32_t n = in.Take(1) % 6; n > 0; --n) {
        const std::uint32_t sender = in.Take(1) % 4, type = in.Take(1) % 3;
        // All three texts are drawn before the form is chosen, so the bytes that follow keep their
        // meaning in both forms. An empty user is passed as null, which makes a message with a
        // participant but no user id.
        const std::string participant = TextOf(in), user = TextOf(in), body = TextOf(in);
        // Two 32-bit draws are joined as unsigned, so the shift cannot overflow a signed value;
        // the cast then lets negative times through.
        const ZelTime time = ZelTime(std::int64_t(std::uint64_t(in.Take(4)) << 32 | in.Take(4)));
        ZelChatMessage m;
        if (in.Take(1) % 2 == 0)
            CHECK(ZelChatMessageConstruct(&m, participant.c_str(), user.empty() ? nullptr : user.c_str(), false, nullptr, nullptr,
                                          ZelChatMessageSenderType(sender), body.c_str(), ZelChatMessageType(type), &time, A()) != nullptr);
        else
            CHECK(ZelChatMessageConstructWithoutSender(&m, ZelChatMessageSenderType(sender), body.c_str(), ZelChatMessageType(type), &time,
                                                       A()) != nullptr);
        ZelChatMessageSetId(&m, std::uint64_t(in.Take(4)) << 32 | in.Take(4));
        CHECK(ZelVector_ZelChatMessagePushBack(&messages, &m));
        // Drops only the local handle; the list must hold its own, since the messages are read
        // again after the conversion.
        ZelSharedPtrDestruct(&m);
    }
    ZelVector_TesmoChatMessage out;
    ZelVector_TesmoChatMessageConstruct(&out, A());
    TesmoRoomHistoryMessages_(&messages, &out, A());
    // Unlike the search answers, nothing is filtered here: a message without a sender still gives
    // an entry, so index i means the same message in both lists.
    CHECK(ZelVector_TesmoChatMessageSize(&out) == ZelVector_ZelChatMessageSize(&messages));
    for (std::size_t i = 0; i < ZelVector_TesmoChatMessageSize(&out); ++i) {
        const TesmoChatMessage *m = ZelVector_TesmoChatMessageAt(&out, i);
        const ZelChatMessage *c = ZelVector_ZelChatMessageAt(&messages, i);
        const ZelString *user = ZelChatMessageGetUserId(c);
        // A message without a user id must give an empty text, not be skipped.
        CHECK(Text(&m->userId) == (user != nullptr ? Text(user) : ""));
        CHECK(Text(&m->body) == Text(ZelChatMessageGetBody(c)));
        CHECK(m->id == ZelChatMessageGetId(c));
        CHECK(m->timestamp == *ZelChatMessageGetTime(c));
        // The two enums are separate types, so the check is that their numbers agree.
        CHECK(ZelUint32(m->senderType) == ZelUint32(ZelChatMessageGetSenderType(c)));
    }
    ZelVector_TesmoChatMessageDestruct(&out);
    ZelVector_ZelChatMessageDestruct(&messages);
}

// ---- Properties ----

std::vector<std::string> Sorted(const ZelVector_ZelString &v)
{
    // Sorting makes the comparison blind to order, while an entry that is lost or doubled still
    // makes the lists differ.
    std::vector<std::string> out;
    for (const ZelString *s = v.begin; s != v.end; ++s) out.push_back(Text(s));
    std::sort(out.begin(), out.end());
    return out;
}

// Turns each profile into one text that can be sorted and compared: user "ab" with microphone 1,
// camera 0, window share 2 and chat 1 becomes "ab|1021".
std::vector<std::string> ProfilesOf(const TesmoRoomProperties &p)
{
    std::vector<std::string> out;
    for (const TesmoRoomParticipantProfile *e = p.participantProfiles.begin; e != p.participantProfiles.end; ++e)
        out.push_back(Text(&e->userId) + "|" + std::to_string(e->microphone) + std::to_string(e->camera) + std::to_string(e->windowShare) +
                      std::to_string(e->chat));
    std::sort(out.begin(), out.end());
    return out;
}

// Holds for any converted properties, so it runs on the first conversion and again after the round
// trip, each time against the signalling form that was the source.
void CheckPublic(const TesmoRoomProperties &p, const ZelRoomProperties *from)
{
    CHECK(p.maxParticipants >= 0);
    CHECK(p.hasPassword == (from == nullptr || ZelBitSetTest(&from->present, ZEL_ROOMPROPERTY_Password)));
    // The source may carry a password text without its bit; that text must not reach the public
    // form.
    if (!p.hasPassword) CHECK(ZelStringLength(&p.password) == 0);
    // Only camera and chat are held to the values 0 to 2. Microphone and window share may come out
    // unknown, which is why the profile comparison after the round trip has a condition.
    CHECK(ZelUint32(p.defaultProfile.camera) <= 2 && ZelUint32(p.defaultProfile.chat) <= 2);
    for (const TesmoRoomParticipantProfile *e = p.participantProfiles.begin; e != p.participantProfiles.end; ++e)
        CHECK(ZelUint32(e->camera) <= 2 && ZelUint32(e->chat) <= 2);
}

// Fills s from the input and converts it to first, first to back, and back to second. The round
// trip is judged by first against second, not against s, because the first conversion may change
// values, such as a limit that is too large.
void Properties(ZelFuzzReader &in)
{
    ZelRoomProperties s;
    CHECK(ZelRoomPropertiesConstruct(&s, A()) != nullptr);
    CHECK(ZelStringAssignCStr(&s.name, TextOf(in).c_str()) != nullptr);
    CHECK(ZelStringAssignCStr(&s.description, TextOf(in).c_str()) != nullptr);
    CHECK(ZelStringAssignCStr(&s.password, TextOf(in).c_str()) != nullptr);
    // The text above is set either way, so all four cases occur: text with the bit, text without
    // it, the bit with an empty text, and neither.
    if (in.Take(1) % 2) CHECK(ZelBitSetSet(&s.present, ZEL_ROOMPROPERTY_Password));
    for (std::uint32_t n = in.Take(1) % 6; n > 0; --n) {
        ZelString user;
        CHECK(ZelStringConstructCStr(&user, TextOf(in).c_str(), A()) != nullptr);
        // Names are often empty or repeated, so the same user can be given a standing more than
        // once, and each call must still succeed.
        CHECK(ZelRoomPropertiesSetClearance(&s, &user, ZelRoomClearance(in.Take(1) % 6)));
        ZelStringDestruct(&user);
    }
    // Takes the whole unsigned range on purpose: values above INT32_MAX do not fit the signed
    // public limit.
    s.maxUsers = in.Take(4);
    s.publicRoom = in.Take(1) % 2;
    s.passwordProtected = in.Take(1) % 2;
    CHECK(ZelStringAssignCStr(&s.schedule.eventId, TextOf(in).c_str()) != nullptr);
    CHECK(ZelStringAssignCStr(&s.schedule.weekStartDay, TextOf(in).c_str()) != nullptr);
    if (in.Take(1) % 2) {
        // Modes run from 0 to 8, past the three that the checks below count as known, so the
        // conversion has to deal with the others.
        for (int i = 0; i < ZEL_SOURCETYPE_MAX; ++i) s.defaultProfile.sourceRestrictions.modes[i] = ZelProfileControlMode(in.Take(1) % 9);
        s.defaultProfile.chatMode = ZelProfileControlMode(in.Take(1) % 9);
        // Set only together with the modes. Otherwise the default profile stays as constructed and
        // is not marked as present.
        CHECK(ZelBitSetSet(&s.present, ZEL_ROOMPROPERTY_Profile));
    }
    for (std::uint32_t n = in.Take(1) % 5; n > 0; --n) {
        ZelProfileSourceRestrictions r;
        ZelProfileSourceRestrictionsConstructDefault(&r);
        for (int i = 0; i < ZEL_SOURCETYPE_MAX; ++i) r.modes[i] = ZelProfileControlMode(in.Take(1) % 9);
        ZelString name;
        CHECK(ZelStringConstructCStr(&name, TextOf(in).c_str(), A()) != nullptr);
        // The same name may come twice here as well. The restrictions and the chat mode are
        // separate arguments, as the chat is not one of the sources.
        CHECK(ZelRoomPropertiesSetProfileParticipant(&s, &name, &r, ZelProfileControlMode(in.Take(1) % 9)));
        ZelStringDestruct(&name);
    }
    s.creationTime = ZelInt64(std::uint64_t(in.Take(4)) << 32 | in.Take(4));

    TesmoRoomProperties first;
    CHECK(TesmoRoomPropertiesConstructFromZelRoomProperties(&first, &s, A()) != nullptr);
    CheckPublic(first, &s);
    // The limit is clamped, not wrapped: 20 stays 20, while 3000000000 becomes 2147483647 and not
    // a negative number.
    CHECK(first.maxParticipants == (s.maxUsers > ZelUint32(INT32_MAX) ? INT32_MAX : ZelInt32(s.maxUsers)));

    ZelRoomProperties back;
    CHECK(ZelRoomPropertiesConstruct(&back, A()) != nullptr);
    // back starts out empty, so whatever this conversion fails to write is missing from second and
    // fails a comparison below.
    CHECK(TesmoRoomPropertiesToZelRoomProperties(&first, &back));
    TesmoRoomProperties second;
    CHECK(TesmoRoomPropertiesConstructFromZelRoomProperties(&second, &back, A()) != nullptr);
    CheckPublic(second, &back);
    CHECK(Text(&second.name) == Text(&first.name) && Text(&second.description) == Text(&first.description));
    // Checks the flag as well as the text, since a marked but empty password has the same text as
    // none.
    CHECK(Text(&second.password) == Text(&first.password) && second.hasPassword == first.hasPassword);
    // The five standings are compared as sorted lists, so a user who moves from one list to
    // another is noticed but a new order is not.
    CHECK(Sorted(second.owners) == Sorted(first.owners) && Sorted(second.members) == Sorted(first.members) &&
          Sorted(second.outcasts) == Sorted(first.outcasts) && Sorted(second.moderators) == Sorted(first.moderators) &&
          Sorted(second.administrators) == Sorted(first.administrators));
    // The clamped limit fits both forms, so a second pass must leave it alone.
    CHECK(second.maxParticipants == first.maxParticipants && second.isPublic == first.isPublic &&
          second.isPasswordProtected == first.isPasswordProtected);
    CHECK(Text(&second.schedule.eventId) == Text(&first.schedule.eventId) &&
          Text(&second.schedule.weekStartDay) == Text(&first.schedule.weekStartDay));
    CHECK(second.defaultProfile.microphone == first.defaultProfile.microphone && second.defaultProfile.camera == first.defaultProfile.camera &&
          second.defaultProfile.windowShare == first.defaultProfile.windowShare && second.defaultProfile.chat == first.defaultProfile.chat);
    // A participant's unknown microphone or share mode follows the entry before it, and the
    // signalling map keeps no order: only known modes come back alike.
    if (ZelUint32(first.defaultProfile.microphone) < 3 && ZelUint32(first.defaultProfile.windowShare) < 3)
        CHECK(ProfilesOf(second) == ProfilesOf(first));
    CHECK(second.creationTime == first.creationTime);
    TesmoRoomProperties copy;
    // The copy and second are both destructed below, so the copy must own its texts and lists
    // instead of pointing at those of second.
    CHECK(TesmoRoomPropertiesConstructCopy(&copy, &second) != nullptr);
    CHECK(ProfilesOf(copy) == ProfilesOf(second) && Text(&copy.name) == Text(&second.name));
    TesmoRoomPropertiesDestruct(&copy);
    TesmoRoomPropertiesDestruct(&second);
    ZelRoomPropertiesDestruct(&back);
    TesmoRoomPropertiesDestruct(&first);
    ZelRoomPropertiesDestruct(&s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelFuzzReader in{data, size};
    // The first draw picks the conversion: a remainder of 0 is search, 1 history and 2 properties.
    // The reader is passed by reference, so the chosen function goes on with the bytes after it.
    switch (in.Take(1) % 3) {
    case 0: SearchAnswers(in); break;
    case 1: HistoryAnswers(in); break;
    default: Properties(in); break;
    }
    return 0;
}
