// Every constructor, setter, writer and parse of the signalling base types under a refused
// allocation, for each allocation in turn: the result is null (or false), nothing stays
// allocated, and a value whose other handle failed to change reads as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Xsd/ZelProtocolRootsXsd.h"
#include "Xsd/ZelProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "signaling/ZelProtocolTestKit.h"

namespace protocol_refusal_test {
namespace {

using zeltest::signaling::Write;

// The writers are told that the schema's own namespace is in scope, so the texts compared here
// carry no xmlns declarations.
const char *const kScope = ZELPROTOCOL_NAMESPACE;

// Changes a second handle of the value, so that every setter has to copy the shared records
// first, and checks that the value itself is untouched whether the change succeeded or not.
template <class T>
void OnSecondHandle(T *value, zeltest::signaling::EncodeFn<T> encode, T *(*constructCopy)(T *, const T *),
                    void (*destruct)(T *), const std::function<void(T *)> &change)
{
    // The state is captured as written text, so "untouched" means that the value reads the same,
    // whether or not its records are still shared. The C types have no overloads, which is why the
    // caller passes the encoder and the copy and destruct functions.
    const std::string before = Write(encode, value, "v", kScope, true);
    T copy;
    // Copying has to succeed even while allocations are being refused: a copy takes a share in the
    // records, and one that allocated would fail here in the round that refuses it. The assertion
    // returns from this helper alone, so the caller still goes on to release its value.
    ASSERT_NE(constructCopy(&copy, value), nullptr);
    change(&copy);
    // The copy is destructed before the comparison, so a release that damaged records still in use
    // by the original would show up as well.
    destruct(&copy);
    EXPECT_EQ(Write(encode, value, "v", kScope, true), before);
}

void DialogAndHeader(ZelAllocator *a)
{
    ZelProtocolDialogId id;
    // There is no destruct on this path: a constructor that returns null must already have given
    // back whatever it took.
    if (ZelProtocolDialogIdConstruct(&id, 7, a) == nullptr) return;
    OnSecondHandle<ZelProtocolDialogId>(&id, ZelProtocolDialogIdEncode, ZelProtocolDialogIdConstructCopy,
                                        ZelProtocolDialogIdDestruct, [](ZelProtocolDialogId *c) {
                                            // Null is an accepted outcome under refusal. A
                                            // pointer, on the other hand, must lead to the value
                                            // just stored.
                                            if (ZelUint *r = ZelProtocolDialogIdSetRemote(c, 9)) {
                                                EXPECT_EQ(*r, 9u);
                                            }
                                        });
    ZelProtocolHeaderInfo header;
    if (ZelProtocolHeaderInfoConstruct(&header, &id, a) != nullptr) {
        OnSecondHandle<ZelProtocolHeaderInfo>(&header, ZelProtocolHeaderInfoEncode, ZelProtocolHeaderInfoConstructCopy,
                                              ZelProtocolHeaderInfoDestruct, [&id](ZelProtocolHeaderInfo *c) {
                                                  // The results are not checked, because either call
                                                  // may be the one that is refused. When the first
                                                  // fails, the second still runs, on a handle whose
                                                  // previous change did not go through.
                                                  ZelProtocolHeaderInfoSetDialogId(c, &id);
                                                  ZelProtocolHeaderInfoSetIsFocus(c, true);
                                              });
        ZelProtocolHeaderInfoDestruct(&header);
    }
    // The header was built from id, but this handle is still the function's own and needs its own
    // destruct, whether or not the header came into being.
    ZelProtocolDialogIdDestruct(&id);
}

void RemoteControl(ZelAllocator *a)
{
    ZelString id, mode;
    if (ZelStringConstructCStr(&id, "zoom", a) == nullptr) return;
    if (ZelStringConstructCStr(&mode, "absolute", a) == nullptr) {
        // At this point id is the one thing that exists; returning without releasing it would
        // leave memory allocated in the round that refuses mode.
        ZelStringDestruct(&id);
        return;
    }
    ZelProtocolRemoteControlParameter p, q;
    // One parameter is built from ZelStrings and the other from C strings. Their outcomes are kept
    // apart, since a single refused allocation can cost one of them while the other exists and has
    // to be released at the end.
    const bool haveP = ZelProtocolRemoteControlParameterConstruct(&p, &id, &mode, a) != nullptr;
    const bool haveQ = ZelProtocolRemoteControlParameterConstructCStr(&q, "pan", "relative", a) != nullptr;
    // The strings go as soon as the constructors have run, so from here on p has to stand without
    // the handles it was built from.
    ZelStringDestruct(&id);
    ZelStringDestruct(&mode);
    if (haveP)
        OnSecondHandle<ZelProtocolRemoteControlParameter>(
            &p, ZelProtocolRemoteControlParameterEncode, ZelProtocolRemoteControlParameterConstructCopy,
            ZelProtocolRemoteControlParameterDestruct, [](ZelProtocolRemoteControlParameter *c) {
                ZelProtocolRemoteControlParameterSetMin(c, 1);
                ZelProtocolRemoteControlParameterSetMax(c, 4);
                // The new text has 30 characters against the 8 of "absolute", so a buffer sized
                // for the old mode cannot hold it.
                ZelProtocolRemoteControlParameterSetModeCStr(c, "a longer mode text than before");
            });
    ZelProtocolRemoteControl rc;
    if (ZelProtocolRemoteControlConstructCStr(&rc, "camera", a) != nullptr) {
        ZelVector_ZelProtocolRemoteControlParameter list;
        ZelVector_ZelProtocolRemoteControlParameterConstruct(&list, a);
        // A push can be refused without ending the scenario, so the list may reach the setter with
        // no, one or two parameters in it.
        if (haveP) ZelVector_ZelProtocolRemoteControlParameterPushBack(&list, &p);
        if (haveQ) ZelVector_ZelProtocolRemoteControlParameterPushBack(&list, &q);
        OnSecondHandle<ZelProtocolRemoteControl>(&rc, ZelProtocolRemoteControlEncode, ZelProtocolRemoteControlConstructCopy,
                                                 ZelProtocolRemoteControlDestruct, [&list](ZelProtocolRemoteControl *c) {
                                                     // When the first call succeeds it has had to copy
                                                     // the shared records, and the second then replaces a
                                                     // list on records that are no longer shared. When
                                                     // the first is refused, the second is a fresh
                                                     // attempt on the same handle.
                                                     ZelProtocolRemoteControlSetParameter(c, &list);
                                                     ZelProtocolRemoteControlSetParameter(c, &list);
                                                 });
        ZelVector_ZelProtocolRemoteControlParameterDestruct(&list);
        ZelProtocolRemoteControlDestruct(&rc);
    }
    // The flags decide what is destructed: a parameter whose constructor returned null holds
    // nothing to give back.
    if (haveP) ZelProtocolRemoteControlParameterDestruct(&p);
    if (haveQ) ZelProtocolRemoteControlParameterDestruct(&q);
}

void ShowParameters(ZelAllocator *a)
{
    ZelProtocolResolution size;
    if (ZelProtocolResolutionConstruct(&size, 640, 360, a) == nullptr) return;
    ZelProtocolShowParameters params;
    if (ZelProtocolShowParametersConstruct(&params, a) != nullptr) {
        // The original gets bandwidth 1 and the copy gets 5 further down, so a setter that wrote
        // through to shared records would change the original's text and be caught. If this call
        // is refused, the original is compared without a bandwidth.
        ZelProtocolShowParametersSetBandwidth(&params, 1);
        OnSecondHandle<ZelProtocolShowParameters>(
            &params, ZelProtocolShowParametersEncode, ZelProtocolShowParametersConstructCopy,
            ZelProtocolShowParametersDestruct, [&size](ZelProtocolShowParameters *c) {
                // The repeated call replaces a size that is already in place, a different path
                // from filling an empty member.
                ZelProtocolShowParametersSetWindowSize(c, &size);
                ZelProtocolShowParametersSetWindowSize(c, &size);
                ZelProtocolShowParametersSetMinWindowSize(c, &size);
                // The nine setters have the same signature, so one loop over function pointers
                // covers them. A refused one is skipped and the next still runs on the same
                // handle.
                for (auto set : {ZelProtocolShowParametersSetFramesPerSec, ZelProtocolShowParametersSetPixelRate,
                                 ZelProtocolShowParametersSetPreference, ZelProtocolShowParametersSetBandwidth,
                                 ZelProtocolShowParametersSetMinFramesPerSec, ZelProtocolShowParametersSetMinPixelRate,
                                 ZelProtocolShowParametersSetMinBandwidth,
                                 ZelProtocolShowParametersSetTemporalSpatialTradeoff,
                                 ZelProtocolShowParametersSetConnectionId})
                    if (ZelUint *stored = set(c, 5)) {
                        EXPECT_EQ(*stored, 5u);
                    }
            });
        ZelProtocolShowParametersDestruct(&params);
    }
    ZelProtocolResolutionDestruct(&size);
}

void Sources(ZelAllocator *a)
{
    ZelVector_ZelProtocolProperty props;
    ZelVector_ZelProtocolPropertyConstruct(&props, a);
    ZelProtocolProperty p;
    if (ZelProtocolPropertyConstruct(&p, "name", "value", a) != nullptr) {
        // The same handle goes in twice and is then destructed, so the entries of the list have to
        // live on without it. If the property was never built, the list stays empty and is used
        // like that below.
        ZelVector_ZelProtocolPropertyPushBack(&props, &p);
        ZelVector_ZelProtocolPropertyPushBack(&props, &p);
        ZelProtocolPropertyDestruct(&p);
    }
    ZelVector_ZelUint ssrcs;
    ZelVector_ZelUintConstruct(&ssrcs, a);
    const ZelUint ssrc = 1234;
    ZelVector_ZelUintPushBack(&ssrcs, &ssrc);
    ZelVector_ZelProtocolSsrcMap maps;
    ZelVector_ZelProtocolSsrcMapConstruct(&maps, a);
    ZelProtocolSsrcMap map;
    if (ZelProtocolSsrcMapConstructDefault(&map, a) != nullptr) {
        // The changes are made through a second handle, so the map pushed into the list afterwards
        // is still the default one, without an ssrc.
        OnSecondHandle<ZelProtocolSsrcMap>(&map, ZelProtocolSsrcMapEncode, ZelProtocolSsrcMapConstructCopy,
                                           ZelProtocolSsrcMapDestruct, [&ssrcs](ZelProtocolSsrcMap *c) {
                                               ZelProtocolSsrcMapSetConnId(c, 2);
                                               ZelProtocolSsrcMapSetSsrc(c, &ssrcs);
                                           });
        ZelVector_ZelProtocolSsrcMapPushBack(&maps, &map);
        ZelProtocolSsrcMapDestruct(&map);
    }
    ZelProtocolRemoteControl rc;
    // The source can be tested without a remote control, so a refusal here is remembered and the
    // scenario goes on.
    const bool haveRc = ZelProtocolRemoteControlConstructCStr(&rc, "camera", a) != nullptr;
    ZelProtocolSource source;
    if (ZelProtocolSourceConstruct(&source, 5, "video", a) != nullptr) {
        OnSecondHandle<ZelProtocolSource>(
            &source, ZelProtocolSourceEncode, ZelProtocolSourceConstructCopy, ZelProtocolSourceDestruct,
            [&](ZelProtocolSource *c) {
                // The child elements come first (properties, ssrcMap, rc) and the attributes after
                // them, so both groups of the shared source have to be copied on the way. The
                // doubled call stores a list and then replaces it.
                ZelProtocolSourceSetProperties(c, &props);
                ZelProtocolSourceSetProperties(c, &props);
                ZelProtocolSourceSetSsrcMap(c, &maps);
                if (haveRc) ZelProtocolSourceSetRc(c, &rc);
                ZelProtocolSourceSetIdStr(c, "source-one");
                ZelProtocolSourceSetSecondaryId(c, 6);
                ZelProtocolSourceSetNameCStr(c, "Camera");
                ZelProtocolSourceSetSignalCStr(c, "signal");
                ZelProtocolSourceSetDyn(c, false);
            });
        ZelProtocolSourceDestruct(&source);
    }
    // The three lists are destructed in any case, empty or filled, while rc is released only if it
    // was built. The order is the reverse of the construction.
    if (haveRc) ZelProtocolRemoteControlDestruct(&rc);
    ZelVector_ZelProtocolSsrcMapDestruct(&maps);
    ZelVector_ZelUintDestruct(&ssrcs);
    ZelVector_ZelProtocolPropertyDestruct(&props);
}

void Identities(ZelAllocator *a)
{
    ZelVector_ZelProtocolIdentity ids;
    ZelVector_ZelProtocolIdentityConstruct(&ids, a);
    ZelProtocolIdentity id;
    if (ZelProtocolIdentityConstruct(&id, "client", "1.0", a) != nullptr) {
        ZelVector_ZelProtocolIdentityPushBack(&ids, &id);
        ZelVector_ZelProtocolIdentity copy;
        // Copying the list can fail by itself. The copy is destructed only when it was built, and
        // ids remains the function's to release either way.
        if (ZelVector_ZelProtocolIdentityConstructCopy(&copy, &ids) != nullptr) ZelVector_ZelProtocolIdentityDestruct(&copy);
        ZelProtocolIdentityDestruct(&id);
    }
    ZelVector_ZelProtocolIdentityDestruct(&ids);
    ZelProtocolVersionMismatch mismatch;
    // Built and released at once: the interest lies in a refusal part way through the constructor,
    // which has to return what it had taken by then.
    if (ZelProtocolVersionMismatchConstruct(&mismatch, "CNCP", 2, a) != nullptr) ZelProtocolVersionMismatchDestruct(&mismatch);
}

// The setters that no message-building path above calls, each on a second handle.
void OtherSetters(ZelAllocator *a)
{
    // The blocks are independent. A refusal in one does not end the function, so the types after
    // it are still built and changed in the same round.
    ZelProtocolAuthenticationInfo auth;
    if (ZelProtocolAuthenticationInfoConstructDefault(&auth, a) != nullptr) {
        OnSecondHandle<ZelProtocolAuthenticationInfo>(&auth, ZelProtocolAuthenticationInfoEncode,
                                                      ZelProtocolAuthenticationInfoConstructCopy,
                                                      ZelProtocolAuthenticationInfoDestruct,
                                                      [](ZelProtocolAuthenticationInfo *c) {
                                                          ZelProtocolAuthenticationInfoSetAlgorithmCStr(c, "hmac-sha1");
                                                      });
        ZelProtocolAuthenticationInfoDestruct(&auth);
    }
    ZelProtocolHeaderInfo header;
    // A default header is built without any dialog id, the path that the scenario for dialog id
    // and header does not take; its setters are exercised there.
    if (ZelProtocolHeaderInfoConstructDefault(&header, a) != nullptr) ZelProtocolHeaderInfoDestruct(&header);
    ZelProtocolResolution size;
    if (ZelProtocolResolutionConstructDefault(&size, a) != nullptr) {
        OnSecondHandle<ZelProtocolResolution>(&size, ZelProtocolResolutionEncode, ZelProtocolResolutionConstructCopy,
                                              ZelProtocolResolutionDestruct, [](ZelProtocolResolution *c) {
                                                  ZelProtocolResolutionSetWidth(c, 1);
                                                  ZelProtocolResolutionSetHeight(c, 2);
                                              });
        ZelProtocolResolutionDestruct(&size);
    }
    ZelProtocolProperty property;
    if (ZelProtocolPropertyConstructDefault(&property, a) != nullptr) {
        OnSecondHandle<ZelProtocolProperty>(&property, ZelProtocolPropertyEncode, ZelProtocolPropertyConstructCopy,
                                            ZelProtocolPropertyDestruct, [](ZelProtocolProperty *c) {
                                                ZelProtocolPropertySetNameCStr(c, "name");
                                                ZelProtocolPropertySetValueCStr(c, "value");
                                            });
        ZelProtocolPropertyDestruct(&property);
    }
    ZelProtocolIdentity identity;
    if (ZelProtocolIdentityConstructDefault(&identity, a) != nullptr) {
        OnSecondHandle<ZelProtocolIdentity>(&identity, ZelProtocolIdentityEncode, ZelProtocolIdentityConstructCopy,
                                            ZelProtocolIdentityDestruct, [](ZelProtocolIdentity *c) {
                                                ZelProtocolIdentitySetNameCStr(c, "client");
                                                ZelProtocolIdentitySetVersionCStr(c, "1.0");
                                            });
        ZelProtocolIdentityDestruct(&identity);
    }
    ZelProtocolVersionMismatch mismatch;
    if (ZelProtocolVersionMismatchConstructDefault(&mismatch, a) != nullptr) {
        OnSecondHandle<ZelProtocolVersionMismatch>(&mismatch, ZelProtocolVersionMismatchEncode,
                                                   ZelProtocolVersionMismatchConstructCopy, ZelProtocolVersionMismatchDestruct,
                                                   [](ZelProtocolVersionMismatch *c) {
                                                       ZelProtocolVersionMismatchSetIdCStr(c, "CNCP");
                                                       ZelProtocolVersionMismatchSetCurrentVersion(c, 2);
                                                   });
        ZelProtocolVersionMismatchDestruct(&mismatch);
    }
}

// The document brings together what makes the parser store something: an escaped attribute, short
// element names, repeated ssrc values, a nested remote control, an undeclared attribute, and
// unknown children both inside ssrcMap and inside source.
const char kSourceDocument[] =
    "<source id='5' idStr='s&amp;1' type='video' name='Camera' dyn='false' extra='x'><prop><nm>a</nm><val>1</val></prop>"
    "<ssrcMap connId='2'><ssrc>7</ssrc><ssrc>8</ssrc><more/></ssrcMap>"
    "<rc id='cam'><parameter id='zoom' mode='abs' min='1' max='4'/></rc><unknown><deep>t</deep></unknown></source>";

void WriteAndParse(ZelAllocator *a)
{
    // The parse draws on the allocator under test. When it is refused, the value tests false and
    // there is nothing to write.
    zeltest::signaling::Parsed<ZelProtocolSource> source(ZelProtocolRootsSourceSchema, kSourceDocument, a);
    if (!source) return;
    const std::string expected = Write(ZelProtocolSourceEncode, source.get(), "source", kScope, true);
    ZelString out;
    ZelStringConstructDefault(&out, a);
    // The encoder is called directly here, so that the output string grows through the same
    // allocator. A false return is accepted under refusal, but success must mean the whole text:
    // one that reported success after dropping a part would differ from expected.
    if (ZelProtocolSourceEncode(source.get(), "source", "", "", kScope, 1, &out)) {
        EXPECT_EQ(zeltest::Str(&out), expected);
    }
    // The string may have been filled partly before a refusal, so it is released whatever the
    // encoder returned.
    ZelStringDestruct(&out);
}

TEST(ProtocolRefusal, EveryConstructorSetterWriterAndParseGivesBackWhatItTookWhenAnAllocationFails)
{
    // The name goes into the failure trace, since all the scenarios run inside one test.
    const struct {
        const char *name;
        void (*run)(ZelAllocator *);
    } scenarios[] = {
        {"dialog id and header", DialogAndHeader}, {"remote control", RemoteControl},
        {"show parameters", ShowParameters},        {"sources", Sources},
        {"identities", Identities},                 {"other setters", OtherSetters},
        {"write and parse", WriteAndParse},
    };
    for (const auto &s : scenarios) {
        SCOPED_TRACE(s.name);
        // The ledger converts to the plain allocator pointer that the scenarios take. The value
        // returned must be at least 4, so a scenario that hardly gave the allocator any work
        // cannot pass as tested.
        EXPECT_GT(ZelForEachRefusal([&s](ZelLedgerAllocator &ledger) { s.run(ledger); }), 3u);
    }
}

} // namespace
} // namespace protocol_refusal_test
