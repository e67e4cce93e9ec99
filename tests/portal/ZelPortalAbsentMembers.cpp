// Run under valgrind's memcheck by the release checks (portal.memcheck): the portal session reads
// a directory entry's optional enumerations (Language, MemberStatus, MemberMode, RoomStatus)
// without testing their presence bits, keeping a value inside the literal range and taking any
// other as 0. Those reads must find defined memory in an entry the parser built from a response
// that leaves them out, in one built by ConstructDefault, and in one copied on write. Exits 0
// when every read gave the value 0 (memcheck itself fails the run on an undefined read).
#include <cstdio>
#include <cstring>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"

namespace {

// As the session does: a value within the literal range is kept, any other is 0. The branch
// on each value is what memcheck checks.
unsigned InRange(ZelUint32 value, ZelUint32 literals) { return value < literals ? value : 0u; }

int Read(const char *what, const ZelPortalUserProtocolEntity *e)
{
    const ZelPortalUserProtocolEntityS0Impl *r =
        ZelPortalUserProtocolEntityS0GetImpl_(&ZelPortalUserProtocolEntityGetImpl_(e)->content);
    const unsigned sum = InRange(r->Language, 15) + InRange(r->MemberStatus, 10) + InRange(r->MemberMode, 3) +
                         InRange(r->RoomStatus, 3);
    if (sum != 0) {
        std::fprintf(stderr, "%s: absent enumeration members read as %u, not 0\n", what, sum);
        return 1;
    }
    return 0;
}

} // namespace

int main()
{
    if (!ZelXmlInitialize()) return 2;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    int failures = 0;

    const char *response = "<LinkEndpointResponse xmlns=\"" ZELPORTALUSERPROTOCOL_NAMESPACE "\"><Entity>"
                           "<entityID>e1</entityID><EntityType>Member</EntityType><displayName>d</displayName>"
                           "<extension>100</extension><canCallDirect>true</canCallDirect></Entity></LinkEndpointResponse>";
    void *parsed = ZelXsdParseBuffer(response, std::strlen(response), &ZelPortalUserProtocolLinkEndpointResponseSchema, heap);
    if (parsed == nullptr) {
        std::fprintf(stderr, "the response did not parse\n");
        return 2;
    }
    const auto *linked = static_cast<const ZelPortalUserProtocolLinkEndpointResponse *>(parsed);
    const ZelPortalUserProtocolEntity *entity =
        &ZelPortalUserProtocolLinkEndpointResponseS0GetImpl_(&ZelPortalUserProtocolLinkEndpointResponseGetImpl_(linked)->content)->Entity;
    failures += Read("parsed entry", entity);

    ZelPortalUserProtocolEntity fresh;
    if (ZelPortalUserProtocolEntityConstructDefault(&fresh, heap) == nullptr) return 2;
    failures += Read("default entry", &fresh);

    // A copy taken on the first write through a second handle.
    ZelPortalUserProtocolEntity copy;
    ZelPortalUserProtocolEntityConstructCopy(&copy, entity);
    if (ZelPortalUserProtocolEntitySetTenant(&copy, "t") == nullptr) return 2;
    failures += Read("copied entry", &copy);

    ZelPortalUserProtocolEntityDestruct(&copy);
    ZelPortalUserProtocolEntityDestruct(&fresh);
    ZelPortalUserProtocolLinkEndpointResponseSchema.elements[0]->destroy(parsed, heap);
    ZelXmlUninitialize();
    if (failures == 0) std::puts("absent enumeration members read as 0");
    return failures == 0 ? 0 : 1;
}
