// link: zel_portal_plugin zel_portal zel_signaling zel_base
// The portal plug-in's readers of outside texts: the scheme split of a portal URL, and the
// search records and contacts built from the portal's directory entries. Nothing may crash,
// leak or read out of bounds, and:
// - the split gives https or http only for a URL that begins with that name (any case) and
//   "://", the address then being the rest; otherwise the URL up to its first ':' or '/';
// - a user record holds jid, FN, NICKNAME, [EMAIL], TEL, [PRESENCE], TIMESTAMP in that order, EMAIL
//   exactly when the entity has an e-mail address and PRESENCE exactly for a member; a room
//   record always holds its eight fields, its language one of the table and favourite "1"
//   exactly for an entity among the user's contacts;
// - a member's contact is "User_" and the id, with one e-mail entry exactly when it has one.
// The input: a URL up to the first zero byte, then five bytes (type, status, mode, language,
// contacts flag) and the entity's texts separated by line feeds (id, name, e-mail, extension,
// owner, description).
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Portal/PlugIn/ZelPortalService.h"
#include "ZelFuzz.h"

namespace {

std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

std::vector<std::string> NamesOf(const ZelSearchRecord *record)
{
    std::vector<std::string> names;
    const ZelVector_ZelSearchRecordField *fields = ZelSearchRecordGetFields(record);
    for (ZelSizeT i = 0; i < ZelVector_ZelSearchRecordFieldSize(fields); ++i) {
        const ZelSearchRecordField *f = ZelVector_ZelSearchRecordFieldAt(fields, i);
        names.push_back(Str(&ZelSearchRecordFieldAttrsGetImpl_(&ZelSearchRecordFieldGetImpl_(f)->attributes)->name));
    }
    return names;
}

std::string ValueOf(const ZelSearchRecord *record, const char *name)
{
    const ZelVector_ZelSearchRecordField *fields = ZelSearchRecordGetFields(record);
    for (ZelSizeT i = 0; i < ZelVector_ZelSearchRecordFieldSize(fields); ++i) {
        const ZelSearchRecordField *f = ZelVector_ZelSearchRecordFieldAt(fields, i);
        if (Str(&ZelSearchRecordFieldAttrsGetImpl_(&ZelSearchRecordFieldGetImpl_(f)->attributes)->name) != name) continue;
        const ZelVector_ZelString *values = &ZelSearchRecordFieldS0C0GetImpl_(ZelSearchRecordFieldGetValue(f))->value.value;
        CHECK(ZelVector_ZelStringSize(values) == 1);
        return Str(ZelVector_ZelStringAt(values, 0));
    }
    CHECK(false);
    return "";
}

void CheckUrl(const std::string &text)
{
    std::vector<char> url(text.begin(), text.end());
    url.push_back('\0');
    char *address = nullptr;
    const ZelInt scheme = ZelPortalServiceSplitUrl_(url.data(), &address);
    if (scheme == ZEL_PORTALURL_SCHEME_Https) {
        CHECK(strncasecmp(text.c_str(), "https://", 8) == 0 && text.substr(8) == address);
    } else if (scheme == ZEL_PORTALURL_SCHEME_Http) {
        CHECK(strncasecmp(text.c_str(), "http://", 7) == 0 && text.substr(7) == address);
    } else {
        CHECK(scheme == ZEL_PORTALURL_SCHEME_None && address == url.data());
        CHECK(strncasecmp(text.c_str(), "https://", 8) != 0 && strncasecmp(text.c_str(), "http://", 7) != 0);
        // The host ends after the closing bracket of an IPv6 literal, else at the first ':' or '/'.
        const std::size_t close = text[0] == '[' ? text.find(']') : std::string::npos;
        const std::size_t end = close != std::string::npos ? close + 1 : text.find_first_of(":/");
        CHECK(text.substr(0, end) == address);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const std::size_t urlLength = strnlen(bytes, size);
    CheckUrl(std::string(bytes, urlLength));
    if (urlLength + 6 > size) return 0;
    const std::uint8_t *flags = data + urlLength + 1;
    std::vector<std::string> texts(6);
    std::size_t t = 0;
    for (std::size_t i = urlLength + 6; i < size && t < texts.size(); ++i) {
        if (bytes[i] == '\n')
            ++t;
        else if (bytes[i] != '\0')
            texts[t] += bytes[i];
    }
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelPortalEntity e;
    const auto type = static_cast<ZelPortalEntityType>(flags[0] % 3);
    CHECK(ZelPortalEntityConstruct(&e, texts[0].c_str(), type, texts[3].c_str(), texts[1].c_str(), heap) != nullptr);
    e.memberStatus = flags[1] % 10;
    e.memberMode = flags[2] % 3;
    e.language = static_cast<std::int8_t>(flags[3]);
    e.isInMyContacts = (flags[4] & 1) != 0;
    CHECK(ZelStringAssignCStr(&e.emailAddress, texts[2].c_str()) != nullptr);
    CHECK(ZelStringAssignCStr(&e.ownerId, texts[4].c_str()) != nullptr);
    CHECK(ZelStringAssignCStr(&e.description, texts[5].c_str()) != nullptr);

    ZelSearchRecord user;
    CHECK(ZelPortalSearchRecordFromEntity_(&user, &e, false, 7, heap) != nullptr);
    std::vector<std::string> expected = {"jid", "FN", "NICKNAME"};
    if (!texts[2].empty()) expected.push_back("EMAIL");
    expected.push_back("TEL");
    if (type == ZEL_PORTALENTITY_TYPE_Member) expected.push_back("PRESENCE");
    expected.push_back("TIMESTAMP");
    CHECK(NamesOf(&user) == expected);
    CHECK(ValueOf(&user, "jid") == "User_" + texts[0]);
    if (type == ZEL_PORTALENTITY_TYPE_Member) {
        const std::string presence = ValueOf(&user, "PRESENCE");
        CHECK(presence == "0" || presence == "1" || presence == "3" || presence == "4");
    }
    ZelSearchRecordDestruct(&user);

    ZelSearchRecord room;
    CHECK(ZelPortalSearchRecordFromEntity_(&room, &e, true, 7, heap) != nullptr);
    CHECK(NamesOf(&room) == (std::vector<std::string>{"id", "name", "language", "subject", "public", "favorite", "type", "owner"}));
    const std::string language = ValueOf(&room, "language");
    bool known = false;
    for (const char *l : {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "zh_CN"}) known = known || language == l;
    CHECK(known);
    CHECK(ValueOf(&room, "favorite") == (e.isInMyContacts ? "1" : "0"));
    CHECK(ValueOf(&room, "owner") == "User_" + texts[4]);
    ZelSearchRecordDestruct(&room);

    if (type == ZEL_PORTALENTITY_TYPE_Member) {
        ZelContact contact;
        CHECK(ZelPortalContactFromEntity_(&contact, &e, heap) != nullptr);
        CHECK(Str(&contact.id) == "User_" + texts[0]);
        CHECK(ZelVector_ZelContactPropertySize(&contact.emails) == (texts[2].empty() ? 0u : 1u));
        ZelContactDestruct(&contact);
    }
    ZelPortalEntityDestruct(&e);
    return 0;
}
