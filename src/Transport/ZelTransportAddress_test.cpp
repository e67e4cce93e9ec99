/*
 * Exercises transport addresses from construction through setters, text conversion, copying and
 * destruction, alone and inside vectors. Two kinds of transport drive the tests: a plain fake
 * whose address slots are empty, which shows the generic behaviour, and DataTransport, whose slots
 * attach heap data and count their calls. Ledger allocators refuse allocations on request and
 * report what is still outstanding, so failure paths can be checked for leftovers. The transport
 * and the ledger have to outlive the addresses that use them, because destruction goes back to
 * both.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Transport/ZelTransportAddress.h"
#include "Transport/ZelTransportLog.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value and does not
// compile in a function that returns one. A text that fails to parse therefore marks the test as
// failed but lets it run on.
ZelSocketAddress SocketAddressOf(const char *text)
{
    ZelSocketAddress sa;
    EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr) << text;
    return sa;
}

// The result is converted to std::string before buf goes out of scope, so callers never hold a
// pointer into the dead buffer.
std::string Text(const ZelTransportAddress *a)
{
    char buf[256];
    return ZelTransportAddressAsStr(a, buf, sizeof buf);
}

// A transport that attaches plug-in data (a heap string on a ledger) and counts its slot calls;
// its copy slot can be told to fail.
struct DataTransport {
    // Has to stay the first member: Of() casts the ZelTransport pointer straight back to
    // DataTransport, which works only while head.base sits at the start of the object.
    ZelFakeTransportHead head;
    // The constructor stores the address of this table in head.base.plugIn, so an object must stay
    // where it was built; a copy would still point at the table of the first one.
    ZelTransportPlugIn table;
    ZelLedgerAllocator *ledger = nullptr;
    int copies = 0, destructs = 0, constructs = 0;
    bool failCopy = false;

    static DataTransport *Of(ZelTransport *t) { return reinterpret_cast<DataTransport *>(t); }
    static void *MakeData(DataTransport *self, const char *text)
    {
        void *p = ZelAllocatorAllocate(self->ledger->get(), 16);
        if (p != nullptr) std::strncpy(static_cast<char *>(p), text, 16);
        return p;
    }
    static ZelBool Copy(ZelTransport *t, ZelTransportAddress *d, const ZelTransportAddress *, void *data)
    {
        DataTransport *self = Of(t);
        // Counted before the failure switch is looked at, so refused copies show up in the counter
        // as well.
        self->copies++;
        if (self->failCopy) return false;
        void *p = MakeData(self, static_cast<const char *>(data));
        if (p == nullptr) return false;
        // The destination gets a block of its own, never the source's pointer. On the two failure
        // returns above, the destination's data is left unset.
        ZelTransportAddressSetPlugInData(d, p);
        return true;
    }
    static void Destruct(ZelTransport *t, ZelTransportAddress *, void *data)
    {
        Of(t)->destructs++;
        // The size must match the 16 bytes allocated in MakeData, and the block must go back to
        // the ledger it came from.
        ZelAllocatorDeallocate(Of(t)->ledger->get(), data, 16);
    }
    static ZelTransportAddress *Construct(ZelTransport *t, ZelTransportAddress *a)
    {
        Of(t)->constructs++;
        return a;
    }
    // Takes the place of both the generic parser and the Construct slot for this transport, so
    // constructs stays unchanged on this path.
    static ZelTransportAddress *FromString(ZelTransport *t, ZelTransportAddress *a, const char *text, ZelSizeT length)
    {
        // "ws:<uri>" texts keep the URI as plug-in data.
        if (length < 3 || std::strncmp(text, "ws:", 3) != 0) return nullptr;
        ZelTransportAddressSetPlugInData(a, MakeData(Of(t), std::string(text + 3, length - 3).c_str()));
        return a;
    }
    static void AddressString(ZelTransport *, const ZelTransportAddress *a, char *buf, ZelSizeT size)
    {
        // The getter returns the address of the stored pointer, or null when no data is set, hence
        // the second dereference below.
        void *const *data = ZelTransportAddressGetPlugInData(a);
        std::snprintf(buf, size, "ws:%s", data != nullptr ? static_cast<const char *>(*data) : "?");
    }
    static const char *Name(ZelTransport *) { return "Data over Fake"; }

    explicit DataTransport(ZelLedgerAllocator &l) : ledger(&l)
    {
        // The slots are positional, so a function in the wrong place would either fail to compile
        // or serve another purpose. Name fills two neighbouring slots.
        ZelTransportPlugInConstruct(&table, nullptr, nullptr, nullptr, Construct, nullptr, FromString, Copy, Destruct,
                                    AddressString, Name, Name, nullptr, nullptr, nullptr, nullptr);
        head.base.plugIn = &table;
        head.owner = nullptr;
    }
    ZelTransport *transport() { return &head.base; }
};

TEST(TransportAddress, InitialisedStateHasOnlyThePortRange)
{
    ZelFakeTransport fake;
    ZelTransportAddress a;
    ASSERT_EQ(ZelTransportAddressConstruct(&a, fake.transport()), &a);
    EXPECT_EQ(ZelTransportAddressGetTransport(&a), fake.transport());
    // Presence is a bit mask. Construction sets two bits, 0x0100 and 0x0080, and later
    // expectations in these tests add to that value.
    EXPECT_EQ(a.presence, 0x0180);
    // Fatal on purpose: the next lines dereference the port getters, which would crash on null.
    ASSERT_NE(ZelTransportAddressGetMinPort(&a), nullptr);
    EXPECT_EQ(*ZelTransportAddressGetMinPort(&a), 0);
    EXPECT_EQ(*ZelTransportAddressGetMaxPort(&a), 65535);
    EXPECT_EQ(ZelTransportAddressGetState(&a), ZEL_TRANSPORTADDRESS_STATE_Valid);
    EXPECT_STREQ(ZelTransportAddressStateGetString(ZelTransportAddressGetState(&a)), "valid");
    EXPECT_EQ(ZelTransportAddressGetAddress(&a), nullptr);
    EXPECT_EQ(ZelTransportAddressGetType(&a), nullptr);
    EXPECT_EQ(ZelTransportAddressGetPriority(&a), nullptr);
    EXPECT_EQ(ZelTransportAddressGetFoundation(&a), nullptr);
    EXPECT_EQ(ZelTransportAddressGetConnectionMode(&a), nullptr);
    EXPECT_EQ(ZelTransportAddressGetRelatedAddress(&a), nullptr);
    EXPECT_EQ(ZelTransportAddressGetPlugInData(&a), nullptr);
    EXPECT_FALSE(ZelTransportAddressIsDefault(&a));
    EXPECT_EQ(Text(&a), "");
    // With a buffer size of 0 not even a terminator may be written, so the first character has to
    // survive the call.
    char untouched[2] = {'x', 'y'};
    ZelTransportAddressAsStr(&a, untouched, 0);
    EXPECT_EQ(untouched[0], 'x');
    ZelTransportAddressDestruct(&a);
}

TEST(TransportAddress, GenericConstructionWithoutTransportSlots)
{
    ZelFakeTransport fake; // leaves every address slot empty
    ZelTransportAddress a;
    ZelSocketAddress sa = SocketAddressOf("[2001:db8::7]:5061");
    // Set by hand after parsing, as the text carries no scope. The check below shows that
    // construction takes it over, while the printed text leaves it out.
    sa.scopeId = 3;
    ASSERT_EQ(ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &sa), &a);
    ASSERT_NE(ZelTransportAddressGetAddress(&a), nullptr);
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&a), &sa));
    EXPECT_EQ(ZelTransportAddressGetAddress(&a)->scopeId, 3u);
    // The socket address adds bit 0x0001 to the 0x0180 of a fresh address.
    EXPECT_EQ(a.presence, 0x0181);
    EXPECT_EQ(Text(&a), "[2001:db8::7]:5061");
    ZelTransportAddressDestruct(&a);

    const std::string text = "192.0.2.1:3478";
    ASSERT_EQ(ZelTransportAddressConstructFromString(&a, fake.transport(), text.c_str(), text.size()), &a);
    EXPECT_EQ(Text(&a), text);
    ZelTransportAddressDestruct(&a);
    // The length bounds the text; anything the socket address parser refuses gives NULL.
    EXPECT_EQ(ZelTransportAddressConstructFromString(&a, fake.transport(), text.c_str(), text.size() - 5), nullptr);
    // Here the full length is given, so the refusal comes from the content: a name stands where a
    // numeric address is needed.
    EXPECT_EQ(ZelTransportAddressConstructFromString(&a, fake.transport(), "host:80", 7), nullptr);
}

TEST(TransportAddress, SettersMarkTheirMembers)
{
    ZelLedgerAllocator ledger;
    ZelFakeTransport fake;
    ZelTransportAddress a;
    ZelTransportAddressConstruct(&a, fake.transport());
    ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Relayed);
    ZelTransportAddressSetPriority(&a, 0x7E0000FF);
    ZelTransportAddressSetConnectionMode(&a, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive);
    ZelSocketAddress rel = SocketAddressOf("10.0.0.1:1000");
    ZelTransportAddressSetRelatedAddress(&a, &rel);
    // The first value is set only so that the next call has something to replace.
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "1", ledger));
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "abc", ledger)); // replaces, no leak
    ZelTransportAddressSetState(&a, ZEL_TRANSPORTADDRESS_STATE_Duplicate);
    ZelTransportAddressSetDefault(&a, true);
    EXPECT_EQ(*ZelTransportAddressGetType(&a), ZEL_TRANSPORTADDRESS_TYPE_Relayed);
    EXPECT_EQ(*ZelTransportAddressGetPriority(&a), 0x7E0000FFu);
    EXPECT_EQ(*ZelTransportAddressGetConnectionMode(&a), ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive);
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetRelatedAddress(&a), &rel));
    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(&a)), "abc");
    // Six bits join the two from construction, 0x03BE in all. Bit 0x0001 stays clear because no
    // socket address was set, so the related address must not be mistaken for one.
    EXPECT_EQ(a.presence, 0x0180 | 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0200);

    // A refused foundation copy keeps the one there was.
    ledger.refuseAll();
    EXPECT_FALSE(ZelTransportAddressSetFoundation(&a, "zzz", ledger));
    ledger.refuseNone();
    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(&a)), "abc");
    // The second address has never had a foundation, so a refusal has to leave its getter at null
    // instead of exposing an empty or half-built string.
    ZelTransportAddress b;
    ZelTransportAddressConstruct(&b, fake.transport());
    ledger.refuseAll();
    EXPECT_FALSE(ZelTransportAddressSetFoundation(&b, "zzz", ledger));
    ledger.refuseNone();
    EXPECT_EQ(ZelTransportAddressGetFoundation(&b), nullptr);

    // The copy has every member, the default-address flag included, and its own foundation.
    ASSERT_EQ(ZelTransportAddressAssign(&b, &a), &b);
    EXPECT_EQ(b.presence, a.presence);
    EXPECT_TRUE(ZelTransportAddressIsDefault(&b));
    EXPECT_EQ(ZelTransportAddressGetState(&b), ZEL_TRANSPORTADDRESS_STATE_Duplicate);
    // Different buffers prove a deep copy; equal text alone would also hold for a shared one.
    EXPECT_NE(ZelTransportAddressGetFoundation(&b)->buf, ZelTransportAddressGetFoundation(&a)->buf);
    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(&b)), "abc");
    // The source goes first, so that the following read would touch freed memory if the copy still
    // leaned on it.
    ZelTransportAddressDestruct(&a);
    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(&b)), "abc");
    ZelTransportAddressDestruct(&b);
}

TEST(TransportAddress, CopiesGoThroughThePlugInSlotsOnly)
{
    // Logging and the transport categories are initialised before the capture is created, and the
    // capture exists before the failing copy, so that the error message is there to be counted.
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelTransportLogCategoriesInitialize());
    ZelLogCapture cap("all@ZelTransport");
    ZelLedgerAllocator ledger;
    // Declared after its ledger and before the addresses, since destructing an address calls back
    // into this transport, which then releases the data through the ledger.
    DataTransport dt(ledger);
    ZelTransportAddress a;
    const std::string text = "ws:wss://h/x";
    ASSERT_EQ(ZelTransportAddressConstructFromString(&a, dt.transport(), text.c_str(), text.size()), &a);
    EXPECT_EQ(dt.constructs, 0); // the text slot stands in for the hook
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "f1", ledger));
    EXPECT_EQ(Text(&a), "ws:wss://h/x");

    ZelTransportAddress b;
    ASSERT_EQ(ZelTransportAddressConstructCopy(&b, &a), &b);
    EXPECT_EQ(dt.copies, 1);
    ASSERT_NE(ZelTransportAddressGetPlugInData(&b), nullptr);
    // Compares the stored data pointers, not the getters' results, which would differ between two
    // addresses anyway.
    EXPECT_NE(*ZelTransportAddressGetPlugInData(&b), *ZelTransportAddressGetPlugInData(&a));
    EXPECT_EQ(Text(&b), "ws:wss://h/x");

    // A failing copy slot: NULL, the error names the transport, no foundation is left behind.
    dt.failCopy = true;
    ZelTransportAddress c;
    // The failed address is never destructed in this test, so the construction itself has to
    // release whatever it had already copied, such as the foundation.
    EXPECT_EQ(ZelTransportAddressConstructCopy(&c, &a), nullptr);
    EXPECT_EQ(cap.Count("Transport plug-in Data over Fake CopyAddressPlugInData method failed"), 1u);
    EXPECT_EQ(ledger.outstanding(), 4u); // a's and b's data and foundations only
    // Assign keeps the destination on failure.
    EXPECT_EQ(ZelTransportAddressAssign(&b, &a), nullptr);
    // The old data must still be readable, which means the copy has to succeed before anything of
    // the destination is given up.
    EXPECT_EQ(Text(&b), "ws:wss://h/x");
    dt.failCopy = false;

    ZelTransportAddressDestruct(&a);
    ZelTransportAddressDestruct(&b);
    // One call each for the two live addresses. The failed construction and the failed assignment
    // add none, because no data was attached to their targets.
    EXPECT_EQ(dt.destructs, 2);
    EXPECT_EQ(ledger.outstanding(), 0u);

    // The construction hook runs on a plain construction.
    ZelTransportAddressConstruct(&a, dt.transport());
    EXPECT_EQ(dt.constructs, 1);
    ZelTransportAddressDestruct(&a);
    EXPECT_EQ(dt.destructs, 2); // no data, no slot call
}

TEST(TransportAddress, CopyRefusalsLeaveNothingBehind)
{
    ZelFakeTransport fake;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelTransportAddress a;
        ZelTransportAddressConstruct(&a, fake.transport());
        // Lifts refusals while the source is set up, so that its foundation is certain to exist.
        // The counters are reset afterwards, which leaves the setup allocation out of the count
        // for the calls under test.
        ledger.refuseNone();
        ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "foundation", ledger));
        ZelVector_ZelTransportAddress v, w;
        ZelVector_ZelTransportAddressConstruct(&v, ledger);
        ZelVector_ZelTransportAddressConstruct(&w, ledger);
        ledger.resetCounters();
        ZelTransportAddress b;
        if (ZelTransportAddressConstructCopy(&b, &a) != nullptr) {
            // The second append runs only if the first succeeded, and the assignment only if both
            // did, so a refusal at any step skips the rest and falls through to the cleanup.
            if (ZelVector_ZelTransportAddressPushBack(&v, &b) && ZelVector_ZelTransportAddressPushBack(&v, &a)) {
                // Either outcome is accepted, but not a partial one: a failed assignment must
                // leave the target empty, not with one of the two elements.
                EXPECT_TRUE(ZelVector_ZelTransportAddressAssign(&w, &v) != nullptr || ZelVector_ZelTransportAddressSize(&w) == 0);
            }
            // Needed whether or not the appends worked, since the vector holds copies and never
            // takes this address over.
            ZelTransportAddressDestruct(&b);
        } else {
            // A failed construction must leave an address marked as holding nothing. It is not
            // destructed on this branch.
            EXPECT_EQ(b.presence, 0);
        }
        ZelVector_ZelTransportAddressDestruct(&w);
        ZelVector_ZelTransportAddressDestruct(&v);
        ZelTransportAddressDestruct(&a);
    });
}

TEST(TransportAddress, VectorHoldsIndependentCopies)
{
    ZelLedgerAllocator ledger, other;
    ZelFakeTransport fake;
    ZelVector_ZelTransportAddress v, w;
    ZelVector_ZelTransportAddressConstruct(&v, ledger);
    ZelVector_ZelTransportAddressConstruct(&w, other);
    for (const char *text : {"10.0.0.1:1", "10.0.0.2:2", "10.0.0.3:3"}) {
        ZelTransportAddress a;
        ZelSocketAddress sa = SocketAddressOf(text);
        ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &sa);
        ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, text, ledger));
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
        // Each source is destructed before the vector is read, so the later checks pass only if
        // the elements own their foundations.
        ZelTransportAddressDestruct(&a);
    }
    // The second vector starts out empty, so after the exchange the first one must be empty and
    // the second must hold all three in their old order.
    ASSERT_TRUE(ZelVector_ZelTransportAddressSwap(&v, &w)); // different allocators: element copies
    EXPECT_EQ(ZelVector_ZelTransportAddressSize(&v), 0u);
    ASSERT_EQ(ZelVector_ZelTransportAddressSize(&w), 3u);
    EXPECT_EQ(Text(ZelVector_ZelTransportAddressAt(&w, 2)), "10.0.0.3:3");
    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(ZelVector_ZelTransportAddressAt(&w, 1))), "10.0.0.2:2");
    ZelVector_ZelTransportAddressErase(&w, ZelVector_ZelTransportAddressAt(&w, 0));
    EXPECT_EQ(Text(ZelVector_ZelTransportAddressAt(&w, 0)), "10.0.0.2:2");
    ZelVector_ZelTransportAddressDestruct(&v);
    ZelVector_ZelTransportAddressDestruct(&w);
}

TEST(TransportAddress, TextForms)
{
    struct Case {
        const char *text;
        bool ok;
        ZelTransportAddressType type;
    };
    // Matching ignores case but needs the whole word: "relayed" is too long, "rela" too short, and
    // blanks on either side are not trimmed.
    const Case cases[] = {
        {"host", true, ZEL_TRANSPORTADDRESS_TYPE_Host},      {"HOST", true, ZEL_TRANSPORTADDRESS_TYPE_Host},
        {"sRfLx", true, ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive},
        {"prflx", true, ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive},
        {"Relay", true, ZEL_TRANSPORTADDRESS_TYPE_Relayed}, {"", false, {}},
        {"relayed", false, {}},                              {"rela", false, {}},
        {"host ", false, {}},                                {" host", false, {}},
    };
    for (const Case &c : cases) {
        // The named types start at 1, so 0 serves as a marker: if it is still there after a
        // refused text, the output was left alone.
        ZelTransportAddressType t = static_cast<ZelTransportAddressType>(0);
        EXPECT_EQ(ZelTransportAddressTypeFromString(c.text, &t), c.ok) << c.text;
        EXPECT_EQ(t, c.ok ? c.type : static_cast<ZelTransportAddressType>(0)) << c.text;
    }
    const char *types[] = {"host", "srflx", "prflx", "relay"};
    const char *states[] = {"valid", "pending", "invalid", "duplicate"};
    // The enumerators run from 1 to 4 while the arrays start at 0, so value 3 is compared with
    // index 2, "prflx" and "invalid".
    for (int i = 1; i <= 4; ++i) {
        EXPECT_STREQ(ZelTransportAddressTypeGetString(static_cast<ZelTransportAddressType>(i)), types[i - 1]);
        EXPECT_STREQ(ZelTransportAddressStateGetString(static_cast<ZelTransportAddressState>(i)), states[i - 1]);
    }
    EXPECT_STREQ(ZelTransportAddressConnectionModeGetString(ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active), "act");
    EXPECT_STREQ(ZelTransportAddressConnectionModeGetString(ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive), "pass");
    EXPECT_STREQ(ZelTransportAddressConnectionModeGetString(ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen), "so");
}

// EXPECT_DEATH runs each call in a child process, so the test goes on after the abort. The values
// 5 and 0 lie just outside the valid types 1 to 4 on either side.
TEST(TransportAddressDeathTest, OutOfRangeEnumerationsAreBrokenInvariants)
{
    const std::string file = "Transport/ZelTransportAddress";
    EXPECT_DEATH(ZelTransportAddressTypeGetString(static_cast<ZelTransportAddressType>(5)),
                 ZelAssertionRegex("ZEL_FALSE", "ZelTransportAddressTypeGetString", file));
    EXPECT_DEATH(ZelTransportAddressTypeGetString(static_cast<ZelTransportAddressType>(0)),
                 ZelAssertionRegex("ZEL_FALSE", "ZelTransportAddressTypeGetString", file));
    // BadState is a declared enumerator, yet it has no text and dies like a value out of range.
    EXPECT_DEATH(ZelTransportAddressStateGetString(ZEL_TRANSPORTADDRESS_STATE_BadState),
                 ZelAssertionRegex("ZEL_FALSE", "ZelTransportAddressStateGetString", file));
    EXPECT_DEATH(ZelTransportAddressConnectionModeGetString(static_cast<ZelTransportAddressConnectionMode>(4)),
                 ZelAssertionRegex("ZEL_FALSE", "ZelTransportAddressConnectionModeGetString", file));
}

} // namespace
