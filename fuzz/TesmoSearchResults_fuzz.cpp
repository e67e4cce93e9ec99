// link: zel_tesmoclient zel_base
// Search answers as a directory service sends them, turned into contact and room records: any
// records of known and unknown fields with any texts (ISO 8601 times among them), the "messages"
// and "joined" sub-records of rooms, fields described as boolean, any status and total. Every
// contact kept has an address, a photo only as a JPEG data text, a total never below the
// records; every room kept has an id; a time is unknown or one the parser read.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTime.h"
#include "Signaling/ZelSearchQuery.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Internal/TesmoUserSearchInternal.h"
#include "ZelFuzz.h"

namespace {

// The position matters in two ways: Field picks a name by remainder over all 24, while the
// description loop reaches only the first eight, "jid" to "id". Reordering changes what an
// existing input means.
constexpr const char *kNames[] = {"jid",      "NICKNAME", "FN",     "PHOTO",     "TIMESTAMP", "EMAIL",   "TEL",
                                  "id",       "type",     "name",   "subject",   "public",    "favorite", "last_activity_time",
                                  "num_users", "owner",   "joined", "messages",  "userId",    "messageId", "text",
                                  "time",     "language", "other"};

struct Input {
    const std::uint8_t *data;
    std::size_t size;
    // Gives 0 once the input is used up, so counts drawn from it become 0 and the record being
    // built ends by itself.
    std::uint8_t Byte()
    {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::string Text()
    {
        // size is bound by reference, so min sees it after Byte() has taken the length byte. With
        // 3 bytes left and a first byte of 47, n is 2, not 3.
        const std::size_t n = std::min<std::size_t>(Byte() % 48, size);
        std::string t(reinterpret_cast<const char *>(data), n);
        data += n;
        size -= n;
        // The service's texts are zero-terminated strings.
        t.erase(std::find(t.begin(), t.end(), '\0'), t.end());
        return t;
    }
};

// Declared ahead because Field and Record call each other. On false, *out has not been constructed
// and must not be destructed.
bool Record(Input &in, ZelSearchRecord *out, int depth, ZelAllocator *a, std::vector<std::string> *times);

// Appends one field to fields. A single byte gives both name and shape: its remainder by 24 is the
// name, bit 0x80 asks for sub-records, bit 0x40 for no value. Thus 136 (0x88) is "joined" with
// sub-records, 16 a "joined" with plain texts.
bool Field(Input &in, ZelVector_ZelSearchRecordField *fields, int depth, ZelAllocator *a, std::vector<std::string> *times)
{
    const std::uint8_t pick = in.Byte();
    const char *name = kNames[pick % std::size(kNames)];
    ZelSearchRecordField field;
    if (ZelSearchRecordFieldConstructCStr(&field, name, a) == nullptr) return false;
    bool ok = true;
    ZelSearchRecordFieldValue value;
    // The depth limit ends the recursion: sub-records go at most two levels below a top record. At
    // depth 2 the 0x80 bit is ignored and 0x40 alone decides.
    if ((pick & 0x80) != 0 && depth < 2) {
        // Sub-records.
        ZelVector_ZelSearchRecord subs;
        ZelVector_ZelSearchRecordConstruct(&subs, a);
        for (int n = in.Byte() % 4; n > 0 && ok; --n) {
            ZelSearchRecord sub;
            ok = Record(in, &sub, depth + 1, a, times);
            if (ok) {
                ok = ZelVector_ZelSearchRecordPushBack(&subs, &sub);
                ZelSearchRecordDestruct(&sub);
            }
        }
        ok = ok && ZelSearchRecordFieldValueConstructWithRecords(&value, &subs, a) != nullptr;
        ZelVector_ZelSearchRecordDestruct(&subs);
    } else if ((pick & 0x40) == 0) {
        ZelVector_ZelString texts;
        ZelVector_ZelStringConstruct(&texts, a);
        for (int n = in.Byte() % 3; n > 0 && ok; --n) {
            const std::string t = in.Text();
            // Texts of time fields are noted at any depth, so the entry point can later put each
            // through the time conversion by itself.
            if (std::strcmp(name, "TIMESTAMP") == 0 || std::strcmp(name, "time") == 0 || std::strcmp(name, "last_activity_time") == 0)
                times->push_back(t);
            ZelString z;
            ok = ZelStringConstructCStr(&z, t.c_str(), a) != nullptr;
            if (ok) {
                ok = ZelVector_ZelStringPushBack(&texts, &z);
                ZelStringDestruct(&z);
            }
        }
        ok = ok && ZelSearchRecordFieldValueConstructWithValue(&value, &texts, a) != nullptr;
        ZelVector_ZelStringDestruct(&texts);
    } else {
        // A field without a value.
        ok = ZelVector_ZelSearchRecordFieldPushBack(fields, &field);
        ZelSearchRecordFieldDestruct(&field);
        return ok;
    }
    // ok is true here only if one of the branches above constructed value, so its destruction
    // belongs inside this block, whether or not the push succeeds.
    if (ok) {
        ok = ZelSearchRecordFieldSetValue(&field, &value) && ZelVector_ZelSearchRecordFieldPushBack(fields, &field);
        ZelSearchRecordFieldS0C0Destruct(&value);
    }
    ZelSearchRecordFieldDestruct(&field);
    return ok;
}

bool Record(Input &in, ZelSearchRecord *out, int depth, ZelAllocator *a, std::vector<std::string> *times)
{
    ZelVector_ZelSearchRecordField fields;
    ZelVector_ZelSearchRecordFieldConstruct(&fields, a);
    bool ok = true;
    for (int n = in.Byte() % 8; n > 0 && ok; --n) ok = Field(in, &fields, depth, a, times);
    // Constructing out is the last step that can fail, which is what lets callers skip its
    // destruction on false.
    ok = ok && ZelSearchRecordConstruct(out, &fields, a) != nullptr;
    ZelVector_ZelSearchRecordFieldDestruct(&fields);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = TesmoEndpointInitialize();
    CHECK(up);
    ZelAllocator *a = ZelAllocatorGetDefault();
    Input in{data, size};
    ZelSearchResult result;
    ZelSearchResultConstruct(&result, a);
    result.result = in.Byte() % 7;
    // Drawn independently of the records that follow, so the claimed count may be lower or higher
    // than their real number.
    result.count = in.Byte();
    // Each bit describes one of the first eight names, and bit 4 also serves as the boolean flag
    // for them all: 0x11 describes "jid" and "TIMESTAMP" as boolean, 0x0F the first four names as
    // not boolean.
    const std::uint8_t booleans = in.Byte();
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((booleans & (1u << bit)) == 0) continue;
        ZelSearchFieldDescription d;
        CHECK(ZelSearchFieldDescriptionConstructCStr(&d, kNames[bit], "", 0, a) != nullptr);
        CHECK(ZelSearchFieldDescriptionSetIsBool(&d, (booleans >> 4) & 1) != nullptr);
        CHECK(ZelVector_ZelSearchFieldDescriptionPushBack(&result.descriptions, &d));
        ZelSearchFieldDescriptionDestruct(&d);
    }
    std::vector<std::string> times;
    // Ends for any input, as each Record takes at least its field count byte.
    while (in.size > 0) {
        ZelSearchRecord record;
        CHECK(Record(in, &record, 0, a, &times));
        CHECK(ZelVector_ZelSearchRecordPushBack(&result.records, &record));
        ZelSearchRecordDestruct(&record);
    }

    ZelVector_TesmoContactInfo contacts;
    ZelVector_TesmoContactInfoConstruct(&contacts, a);
    TesmoUserSearchResult status;
    ZelSizeT total = 0;
    TesmoUserContactInfosFromSearch_(&result, &contacts, &status, &total);
    CHECK(ZelVector_TesmoContactInfoSize(&contacts) <= ZelVector_ZelSearchRecordSize(&result.records));
    CHECK(total >= ZelVector_TesmoContactInfoSize(&contacts));
    // The cast turns a negative status into a huge number, so one comparison covers both ends of
    // the range.
    CHECK(unsigned(status) <= TESMO_USERSEARCHRESULT_MiscRemoteError);
    for (const TesmoContactInfo *c = contacts.begin; c != contacts.end; ++c) {
        CHECK(ZelStringLength(&c->id) != 0);
        // 23 is the length of the prefix, so only the start of the text is compared.
        CHECK(ZelStringLength(&c->photo) == 0 || std::strncmp(ZelStringCStr(&c->photo), "data:image/jpeg;base64,", 23) == 0);
    }
    ZelVector_TesmoContactInfoDestruct(&contacts);

    TesmoUser nobody;
    ZelSharedPtrConstructEmpty(&nobody);
    ZelVector_TesmoRoomInfo rooms;
    ZelVector_TesmoRoomInfoConstruct(&rooms, a);
    AppendRoomInfoFromSearchResults(&status, &nobody, &rooms, &result, "TesmoSearchResultsFuzz");
    CHECK(ZelVector_TesmoRoomInfoSize(&rooms) <= ZelVector_ZelSearchRecordSize(&result.records));
    for (const TesmoRoomInfo *r = rooms.begin; r != rooms.end; ++r) CHECK(ZelStringLength(&r->id) != 0);
    ZelVector_TesmoRoomInfoDestruct(&rooms);

    for (const std::string &t : times) {
        ZelString z;
        ZelStringConstructCStr(&z, t.c_str(), a);
        ZelTimeCalendar calendar{};
        const bool readable = ZelTimeParseIso8601(&calendar, t.c_str()) != nullptr;
        const ZelInt64 ns = TesmoUserSearchTime_(&z);
        // INT64_MAX stands for an unknown time. A text the parser refuses must give it; a readable
        // one may give it too, and then the check below is skipped.
        CHECK(readable || ns == INT64_MAX);
        // The remainder takes the sign of ns, while calendar nanoseconds count forward. A quarter
        // second before the epoch is -250000000, and adding 1000000000 gives the calendar's
        // 750000000. Whole negative seconds leave 0 and match the first comparison.
        if (ns != INT64_MAX) CHECK(ns % 1000000000 == calendar.nanoseconds || (ns < 0 && (ns % 1000000000 + 1000000000) == calendar.nanoseconds));
        ZelStringDestruct(&z);
    }
    ZelSearchResultDestruct(&result);
    return 0;
}
