// The commands that create, change and end conferences, add users and mesh conferences: their
// exact XML in both forms and both contexts, validated by xmllint; values they share with their
// callers (profiles, end points) staying as they were set; constructors and setters under
// refused allocations.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelCncpXsd.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace cncp_management_test {
namespace {

using zeltest::cncp::kCncpNs;
using zeltest::cncp::Write;
using zeltest::cncp::XmllintAccepts;

// The leading space lets the declaration be put straight after a tag name, as in "<source" + kDecl
// + ">".
const std::string kDecl = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";

// Foreign elements as the parser keeps them, set through the content group.
template <class T, class G>
bool SetAny(T *x, ZelBool (*unshare)(T *), G *(*content)(T *),
            ZelVector_ZelString *(*setAny)(G *, const ZelVector_ZelString *), std::initializer_list<const char *> texts)
{
    // The strings and the vector come from the default allocator, not from x's. In the refusal
    // test a refused allocation can therefore hit the unsharing or the setting, but not the
    // preparation of the texts.
    ZelVector_ZelString v;
    ZelVector_ZelStringConstruct(&v, ZelAllocatorGetDefault());
    bool ok = true;
    for (const char *t : texts) {
        ZelString s;
        ok = ok && ZelStringConstructCStr(&s, t, ZelAllocatorGetDefault()) != nullptr &&
             ZelVector_ZelStringPushBack(&v, &s);
        ZelStringDestruct(&s);
    }
    // The order matters: x must have its object to itself before content(x) is taken, because the
    // setter writes straight into that object and would otherwise change the values that share it.
    // The short circuit also leaves the content alone when unsharing fails.
    ok = ok && unshare(x) && setAny(content(x), &v) != nullptr;
    ZelVector_ZelStringDestruct(&v);
    return ok;
}

ZelCncpConferenceCreateS0 *CreateContent(ZelCncpConferenceCreate *x)
{
    // The pointer leads into the object that x holds now, which other values may share. SetAny
    // therefore asks for it after unsharing.
    return &static_cast<ZelCncpConferenceCreateImpl *>(x->sp.object)->content;
}

ZelCncpMeshS0 *MeshContent(ZelCncpMesh *x)
{
    return &static_cast<ZelCncpMeshImpl *>(x->sp.object)->content;
}

bool PushUser(ZelVector_ZelCncpUser *users, const char *conf, const char *resource, const char *id)
{
    // The user is built with the vector's own allocator, so a test that passes a refusing
    // allocator to the vector reaches both the construction and the push. A failed construction
    // returns without a destruct; after a success the local user is released whether or not the
    // push worked.
    ZelCncpUser u;
    if (ZelCncpUserConstructCStr(&u, conf, resource, id, users->allocator) == nullptr) return false;
    const bool ok = ZelVector_ZelCncpUserPushBack(users, &u);
    ZelCncpUserDestruct(&u);
    return ok;
}

// One command written in a form and a context.
struct Written {
    std::string what;
    bool compact;
    std::string text;
    std::string expected;
    // Handed to the validation together with the form. It is false for the documents written under
    // an empty context, whose children carry their own declaration.
    bool underNamespace;
};

template <class T>
void Both(std::vector<Written> &out, const std::string &what,
          ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *),
          const T *x, const char *longName, const char *compactName, const std::string &content)
{
    // The text is produced at once and kept as a string, so a command may be changed and passed in
    // again without touching its earlier documents. The expected content is the same for both
    // forms and the outer name alone differs, which suits commands whose children have no shorter
    // names.
    for (bool compact : {false, true}) {
        const char *name = compact ? compactName : longName;
        out.push_back({what, compact, Write(encode, x, name, kCncpNs, compact),
                       std::string("<") + name + ">" + content + "</" + name + ">", true});
    }
}

TEST(CncpManagementWriters, CommandsInBothFormsReadByXmllint)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    // The documents are collected first and compared in one loop at the end, so the commands can
    // be built up step by step in between.
    std::vector<Written> docs;

    ZelCncpConferenceCreate create;
    ASSERT_NE(ZelCncpConferenceCreateConstruct(&create, "team & co", a), nullptr);
    Both(docs, "create from a name", ZelCncpConferenceCreateEncode, &create, "conferenceCreate", "cCreate",
         "<name>team &amp; co</name>");
    ASSERT_NE(ZelCncpConferenceCreateSetId(&create, "first"), nullptr);
    // The second call replaces the first id instead of adding another. The value also shows the
    // escaping of text: the opening bracket becomes an entity and the closing one stays, so i<2>
    // is written as i&lt;2>.
    ASSERT_NE(ZelCncpConferenceCreateSetId(&create, "i<2>"), nullptr);
    ZelVector_ZelCncpUser users;
    ZelVector_ZelCncpUserConstruct(&users, a);
    ASSERT_NE(ZelCncpConferenceCreateSetUser(&create, &users), nullptr); // present, but writes nothing
    Both(docs, "create with an id set twice", ZelCncpConferenceCreateEncode, &create, "conferenceCreate", "cCreate",
         "<name>team &amp; co</name><id>i&lt;2></id>");
    ZelCncpProfile profile;
    ASSERT_NE(ZelCncpProfileConstructDefault(&profile, a), nullptr);
    ASSERT_NE(ZelCncpConferenceCreateSetProfile(&create, &profile), nullptr);
    ASSERT_TRUE(PushUser(&users, "c1", "r1", "u1"));
    ASSERT_TRUE(PushUser(&users, "c2", "r2", "u2"));
    // The two users take the place of the empty vector set before. They are written in the order
    // in which they were pushed.
    ASSERT_NE(ZelCncpConferenceCreateSetUser(&create, &users), nullptr);
    // The foreign elements follow the schema's own members, in the order given and not sorted: b
    // comes before a. Their text is written as it stands, without escaping.
    ASSERT_TRUE(SetAny(&create, ZelCncpConferenceCreateUnshare_, CreateContent, ZelCncpConferenceCreateS0SetAny,
                       {"<x:b xmlns:x=\"urn:tesmo:test\">2</x:b>", "<x:a xmlns:x=\"urn:tesmo:test\"></x:a>"}));
    Both(docs, "create with everything", ZelCncpConferenceCreateEncode, &create, "conferenceCreate", "cCreate",
         "<name>team &amp; co</name><id>i&lt;2></id><profile><ParticipantDefault></ParticipantDefault></profile>"
         "<user conf=\"c1\" resource=\"r1\" id=\"u1\"></user><user conf=\"c2\" resource=\"r2\" id=\"u2\"></user>"
         "<x:b xmlns:x=\"urn:tesmo:test\">2</x:b><x:a xmlns:x=\"urn:tesmo:test\"></x:a>");

    ZelCncpConferenceModify modify;
    // The id comes before the name here, while the create command writes its name first. A
    // quotation mark is escaped in element text too.
    ASSERT_NE(ZelCncpConferenceModifyConstruct(&modify, "c9", "new \"name\"", a), nullptr);
    Both(docs, "modify", ZelCncpConferenceModifyEncode, &modify, "conferenceModify", "cModify",
         "<id>c9</id><name>new &quot;name&quot;</name>");
    ZelCncpConferenceDestroy destroy;
    // An empty string is still a value, so the element is written with nothing in it and not left
    // out.
    ASSERT_NE(ZelCncpConferenceDestroyConstruct(&destroy, "", a), nullptr);
    Both(docs, "destroy with an empty id", ZelCncpConferenceDestroyEncode, &destroy, "conferenceDestroy", "cDestroy",
         "<id></id>");
    ZelCncpAddUsers add;
    ASSERT_NE(ZelCncpAddUsersConstruct(&add, a), nullptr);
    // Without users the content is empty and the command is a bare pair of tags. This command has
    // the same name in both forms.
    Both(docs, "add nobody", ZelCncpAddUsersEncode, &add, "addUsers", "addUsers", "");
    ASSERT_NE(ZelCncpAddUsersSetUser(&add, &users), nullptr);
    Both(docs, "add two", ZelCncpAddUsersEncode, &add, "addUsers", "addUsers",
         "<user conf=\"c1\" resource=\"r1\" id=\"u1\"></user><user conf=\"c2\" resource=\"r2\" id=\"u2\"></user>");

    ZelCncpMeshInfo from, to;
    ASSERT_NE(ZelCncpMeshInfoConstruct(&from, "c1", "n1", a), nullptr);
    ASSERT_NE(ZelCncpMeshInfoConstruct(&to, "c2", "n&2", a), nullptr);
    ZelCncpMesh mesh, empty;
    ZelCncpUnmesh unmesh;
    // Mesh and unmesh are built from the same two end points and the same id, so one expected
    // content serves both. They differ in the outer name alone.
    ASSERT_NE(ZelCncpMeshConstruct(&mesh, &from, &to, "m1", a), nullptr);
    ASSERT_NE(ZelCncpUnmeshConstruct(&unmesh, &from, &to, "m1", a), nullptr);
    // The members that the default constructor leaves without a value are written as empty
    // elements, down to the conf and node of each end point.
    ASSERT_NE(ZelCncpMeshConstructDefault(&empty, a), nullptr);
    const std::string ends = "<source><conf>c1</conf><node>n1</node></source><dest><conf>c2</conf><node>n&amp;2</"
                             "node></dest><meshId>m1</meshId>";
    Both(docs, "mesh", ZelCncpMeshEncode, &mesh, "mesh", "me", ends);
    Both(docs, "unmesh", ZelCncpUnmeshEncode, &unmesh, "unmesh", "ume", ends);
    Both(docs, "default mesh", ZelCncpMeshEncode, &empty, "mesh", "me",
         "<source><conf></conf><node></node></source><dest><conf></conf><node></node></dest><meshId></meshId>");
    // Under another context the children declare the namespace, the end points' children do not.
    for (bool compact : {false, true})
        docs.push_back({"mesh under no namespace", compact,
                        Write(ZelCncpMeshEncode, &mesh, compact ? "me" : "mesh", "", compact),
                        std::string(compact ? "<me>" : "<mesh>") + "<source" + kDecl +
                            "><conf>c1</conf><node>n1</node></source><dest" + kDecl +
                            "><conf>c2</conf><node>n&amp;2</node></dest><meshId" + kDecl + ">m1</meshId>" +
                            (compact ? "</me>" : "</mesh>"),
                        false});

    // The comparison pins the exact bytes, and the validation shows that the expected text itself
    // is accepted by the schema. A mistake made both in the writer and in the expectation can
    // still be caught by the second check.
    for (const Written &d : docs) {
        EXPECT_EQ(d.text, d.expected) << d.what << (d.compact ? " compact" : " long");
        EXPECT_TRUE(XmllintAccepts(d.text, d.compact, d.underNamespace)) << d.what;
    }
    ZelCncpMeshDestruct(&empty);
    ZelCncpUnmeshDestruct(&unmesh);
    ZelCncpMeshDestruct(&mesh);
    ZelCncpMeshInfoDestruct(&to);
    ZelCncpMeshInfoDestruct(&from);
    ZelCncpAddUsersDestruct(&add);
    ZelCncpConferenceDestroyDestruct(&destroy);
    ZelCncpConferenceModifyDestruct(&modify);
    ZelCncpProfileDestruct(&profile);
    ZelVector_ZelCncpUserDestruct(&users);
    ZelCncpConferenceCreateDestruct(&create);
}

TEST(CncpManagementSharing, SharedValuesStayAsTheyWereSet)
{
    // All values of this test take their memory from the ledger, so the count at the end covers
    // both the create commands and the meshes.
    ZelLedgerAllocator ledger;
    // A profile changed by its owner after it was set leaves the command's.
    ZelCncpConferenceCreate create, other;
    ASSERT_NE(ZelCncpConferenceCreateConstruct(&create, "n", ledger), nullptr);
    ZelCncpProfile profile;
    ASSERT_NE(ZelCncpProfileConstructDefault(&profile, ledger), nullptr);
    ASSERT_NE(ZelCncpConferenceCreateSetProfile(&create, &profile), nullptr);
    // One use is the local variable and the other is the command: setting shared the profile's
    // object and did not copy it.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&profile.sp), 2);
    ZelCncpSourceRestrictions r;
    ASSERT_NE(ZelCncpSourceRestrictionsConstruct(&r, ledger), nullptr);
    ASSERT_NE(ZelCncpSourceRestrictionsSetInteractiveOther(&r, 1), nullptr);
    // The profile is shared at this point, so this set has to part it from the command's. If it
    // wrote into the common object, the restriction would show up in the text checked next.
    ASSERT_NE(ZelCncpProfileSetParticipantDefault(&profile, &r), nullptr);
    EXPECT_EQ(Write(ZelCncpConferenceCreateEncode, &create, "cCreate", kCncpNs, true),
              "<cCreate><name>n</name><profile><ParticipantDefault></ParticipantDefault></profile></cCreate>");
    // Assigned commands part when one of them is set.
    ASSERT_NE(ZelCncpConferenceCreateConstructDefault(&other, ledger), nullptr);
    // After the assignment both commands hold the same content. Setting the id must give the other
    // one its own, so the first is still written without an id, while the second has it between
    // name and profile.
    ASSERT_NE(ZelCncpConferenceCreateAssign(&other, &create), nullptr);
    ASSERT_NE(ZelCncpConferenceCreateSetId(&other, "i"), nullptr);
    EXPECT_EQ(Write(ZelCncpConferenceCreateEncode, &create, "cCreate", kCncpNs, true),
              "<cCreate><name>n</name><profile><ParticipantDefault></ParticipantDefault></profile></cCreate>");
    EXPECT_EQ(
        Write(ZelCncpConferenceCreateEncode, &other, "cCreate", kCncpNs, true),
        "<cCreate><name>n</name><id>i</id><profile><ParticipantDefault></ParticipantDefault></profile></cCreate>");
    ZelCncpConferenceCreateDestruct(&other);
    ZelCncpConferenceCreateDestruct(&create);
    ZelCncpSourceRestrictionsDestruct(&r);
    ZelCncpProfileDestruct(&profile);

    // A mesh and an unmesh share their end points; one released leaves the other's.
    ZelCncpMeshInfo from, to;
    ASSERT_NE(ZelCncpMeshInfoConstruct(&from, "c1", "n1", ledger), nullptr);
    ASSERT_NE(ZelCncpMeshInfoConstruct(&to, "c2", "n2", ledger), nullptr);
    ZelCncpMesh mesh;
    ZelCncpUnmesh unmesh;
    ASSERT_NE(ZelCncpMeshConstruct(&mesh, &from, &to, "m", ledger), nullptr);
    ASSERT_NE(ZelCncpUnmeshConstruct(&unmesh, &from, &to, "m", ledger), nullptr);
    // Three uses: the local variable, the mesh and the unmesh.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&from.sp), 3);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&to.sp), 3);
    // With the mesh and both local end points gone, the unmesh is the last holder. Its text can be
    // complete only if it held uses of its own.
    ZelCncpMeshDestruct(&mesh);
    ZelCncpMeshInfoDestruct(&from);
    ZelCncpMeshInfoDestruct(&to);
    EXPECT_EQ(Write(ZelCncpUnmeshEncode, &unmesh, "ume", kCncpNs, true),
              "<ume><source><conf>c1</conf><node>n1</node></source><dest><conf>c2</conf><node>n2</node></"
              "dest><meshId>m</meshId></ume>");
    ZelCncpUnmeshDestruct(&unmesh);
    // Checked after the last destruct; a use count that was raised once too often would show up
    // here as memory still held.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A writer that cannot append stops there: what it wrote begins the full text and carries no
// end tag of the command.
TEST(CncpManagementWriters, AFailedAppendFailsTheCommand)
{
    ZelCncpConferenceCreate create;
    ASSERT_NE(ZelCncpConferenceCreateConstruct(&create, "n", ZelAllocatorGetDefault()), nullptr);
    ZelVector_ZelCncpUser users;
    ZelVector_ZelCncpUserConstruct(&users, ZelAllocatorGetDefault());
    ASSERT_TRUE(PushUser(&users, "c", "r", "u"));
    ASSERT_NE(ZelCncpConferenceCreateSetUser(&create, &users), nullptr);
    // The full text, written without refusals, is the measure for both outcomes below.
    const std::string expected = Write(ZelCncpConferenceCreateEncode, &create, "cCreate", kCncpNs, true);
    std::size_t failures = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString out;
        // Only the output string takes its memory from the ledger. The command was built with the
        // default allocator, so a refusal hits an append and not the value being written.
        ZelStringConstructDefault(&out, ledger);
        // The encoder is called directly here because the test needs its result and also the
        // output as it stood when the append failed.
        if (ZelCncpConferenceCreateEncode(&create, "cCreate", "", "", kCncpNs, 1, &out)) {
            EXPECT_EQ(zeltest::Str(&out), expected);
        } else {
            ++failures;
            const std::string partial = zeltest::Str(&out);
            // Compares just as many characters of the full text as were written, so the partial
            // text must be its beginning. An output of "<cCreate><name>" would pass, and so would
            // an empty one.
            EXPECT_EQ(expected.compare(0, partial.size(), partial), 0) << partial;
            EXPECT_EQ(partial.find("</cCreate>"), std::string::npos);
        }
        ZelStringDestruct(&out);
    });
    // Makes sure that the failing branch was taken at all; without a refusal its checks would pass
    // unseen.
    EXPECT_GT(failures, 0u);
    ZelVector_ZelCncpUserDestruct(&users);
    ZelCncpConferenceCreateDestruct(&create);
}

// The groups' own constructors, from the required members of each group, as the parser's
// callers and the plug-in build groups to set into a value: what each group then writes, and
// nothing left behind when an allocation is refused.
struct GroupCase {
    const char *what;
    // The allocator is a parameter so that the same case can run once with the default allocator
    // and again with one that refuses.
    std::function<std::string(ZelAllocator *)> build; // "" when a constructor failed
    const char *expected;
};

template <class G>
std::string WriteGroup(G *g,
                       ZelBool (*encode)(const G *, const char *, const char *, const char *, const char *, ZelUint32,
                                         ZelString *),
                       void (*destruct)(G *))
{
    // A group has no element of its own, so the name passed is empty and the result is bare
    // content or attributes. The group is destructed here, and the caller must not use it
    // afterwards.
    std::string text = Write(encode, g, "", kCncpNs, true);
    destruct(g);
    return text;
}

std::vector<GroupCase> GroupCases()
{
    return {
        {"mesh end point",
         [](ZelAllocator *a) {
             ZelCncpMeshInfoS0 g;
             if (ZelCncpMeshInfoS0ConstructCStr(&g, "c&1", "n1", a) == nullptr) return std::string();
             return WriteGroup(&g, ZelCncpMeshInfoS0Encode, ZelCncpMeshInfoS0Destruct);
         },
         "<conf>c&amp;1</conf><node>n1</node>"},
        {"mesh",
         [](ZelAllocator *a) {
             // The same end point is passed as source and destination, which makes three uses with
             // the local one. Any other count returns a text that differs from the expected one,
             // so the fault shows in the comparison. Once the end point exists there is no early
             // return, because it has to be released even when the group could not be built.
             ZelCncpMeshInfo end;
             if (ZelCncpMeshInfoConstruct(&end, "c", "n", a) == nullptr) return std::string();
             ZelCncpMeshS0 g;
             std::string text;
             if (ZelCncpMeshS0ConstructCStr(&g, &end, &end, "m", a) != nullptr) {
                 text = ZelSharedPtrGetUseCount(&end.sp) == 3
                            ? WriteGroup(&g, ZelCncpMeshS0Encode, ZelCncpMeshS0Destruct)
                            : "not shared";
             }
             ZelCncpMeshInfoDestruct(&end);
             return text;
         },
         "<source><conf>c</conf><node>n</node></source><dest><conf>c</conf><node>n</node></dest><meshId>m</meshId>"},
        {"modify",
         [](ZelAllocator *a) {
             ZelCncpConferenceModifyS0 g;
             if (ZelCncpConferenceModifyS0ConstructCStr(&g, "i", "n", a) == nullptr) return std::string();
             return WriteGroup(&g, ZelCncpConferenceModifyS0Encode, ZelCncpConferenceModifyS0Destruct);
         },
         "<id>i</id><name>n</name>"},
        {"participant",
         [](ZelAllocator *a) {
             // As with the mesh, the restrictions belong to this function and are released after
             // the group, whether or not the group was built.
             ZelCncpSourceRestrictions r;
             if (ZelCncpSourceRestrictionsConstruct(&r, a) == nullptr) return std::string();
             ZelCncpParticipantS0 g;
             std::string text;
             if (ZelCncpParticipantS0ConstructCStr(&g, "p1", &r, a) != nullptr)
                 text = WriteGroup(&g, ZelCncpParticipantS0Encode, ZelCncpParticipantS0Destruct);
             ZelCncpSourceRestrictionsDestruct(&r);
             return text;
         },
         "<id>p1</id><sourceRestrictions></sourceRestrictions>"},
        {"user attributes",
         [](ZelAllocator *a) {
             // This group holds attributes and not elements. Each is written with a leading space,
             // ready to follow a tag name, and quotation marks in the value are escaped.
             ZelCncpUserAttrs g;
             if (ZelCncpUserAttrsConstructCStr(&g, "c", "r", "u\"1", a) == nullptr) return std::string();
             return WriteGroup(&g, ZelCncpUserAttrsEncode, ZelCncpUserAttrsDestruct);
         },
         " conf=\"c\" resource=\"r\" id=\"u&quot;1\""},
        {"notify",
         [](ZelAllocator *a) {
             // The event is XML already and goes into its element unescaped, unlike the plain
             // strings around it.
             ZelCncpNotifyS0 g;
             if (ZelCncpNotifyS0ConstructCStr(&g, "r", "p", "<e xmlns=\"urn:tesmo:test\"></e>", "t", a) == nullptr)
                 return std::string();
             return WriteGroup(&g, ZelCncpNotifyS0Encode, ZelCncpNotifyS0Destruct);
         },
         "<rsrc>r</rsrc><pkg>p</pkg><evt><e xmlns=\"urn:tesmo:test\"></e></evt><et>t</et>"},
    };
}

TEST(CncpManagementGroups, GroupsBuiltFromTheirRequiredMembers)
{
    // With the default allocator each case has to give its full text. This run comes first because
    // the next one takes an empty text for a refused construction and would not notice a case that
    // fails every time.
    for (const GroupCase &c : GroupCases())
        EXPECT_EQ(c.build(ZelAllocatorGetDefault()), c.expected) << c.what;
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        for (const GroupCase &c : GroupCases()) {
            const std::string text = c.build(ledger);
            // A case either fails as a whole or gives the complete text; a group that was built
            // although a member was missing would be caught here.
            if (!text.empty()) {
                EXPECT_EQ(text, c.expected) << c.what;
            }
        }
    });
    // A floor on the rounds, so that the test cannot pass with refusals that hardly reach the
    // constructors.
    EXPECT_GT(rounds, 10u);
}

TEST(CncpManagementRefusal, ConstructorsAndSettersLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelCncpConferenceCreate create;
        // A failed constructor must leave the reference empty, and the value then needs no
        // destruct. Nothing else has been built yet, so the round can end here.
        if (ZelCncpConferenceCreateConstruct(&create, "n", ledger) == nullptr) {
            EXPECT_EQ(create.sp.ref, nullptr);
            return;
        }
        ZelCncpConferenceCreate copy;
        // The copy shares its content with the original, so a setter on it has to part the two
        // first. That gives a refusal one more place to strike.
        ZelCncpConferenceCreateConstructCopy(&copy, &create);
        const std::string before = Write(ZelCncpConferenceCreateEncode, &create, "cCreate", kCncpNs, true);
        ZelVector_ZelCncpUser users;
        ZelVector_ZelCncpUserConstruct(&users, ledger);
        // If the user cannot be pushed, the setters are skipped, but the destructs below still run
        // because the vector and both commands exist.
        if (PushUser(&users, "c", "r", "u")) {
            const std::function<bool(ZelCncpConferenceCreate *)> setters[] = {
                [](ZelCncpConferenceCreate *x) { return ZelCncpConferenceCreateSetId(x, "id") != nullptr; },
                [&users](ZelCncpConferenceCreate *x) { return ZelCncpConferenceCreateSetUser(x, &users) != nullptr; },
            };
            for (const auto &set : setters) {
                // Read again before each setter, since both work on the same copy: when the id was
                // set, the users are added to a command that already has one.
                const std::string was = Write(ZelCncpConferenceCreateEncode, &copy, "cCreate", kCncpNs, true);
                if (!set(&copy)) {
                    // A refused setter must leave the copy as it was, with neither half of the
                    // change visible.
                    EXPECT_EQ(Write(ZelCncpConferenceCreateEncode, &copy, "cCreate", kCncpNs, true), was);
                }
                // Checked after success and failure alike: whatever happened to the copy, the
                // original must still write its first text.
                EXPECT_EQ(Write(ZelCncpConferenceCreateEncode, &create, "cCreate", kCncpNs, true), before);
            }
        }
        ZelVector_ZelCncpUserDestruct(&users);
        ZelCncpConferenceCreateDestruct(&copy);
        ZelCncpConferenceCreateDestruct(&create);

        // From here to the add command, the values are simply built and released. The destruct
        // belongs to the successful case, as a failed constructor leaves nothing to release.
        ZelCncpConferenceModify modify;
        if (ZelCncpConferenceModifyConstruct(&modify, "i", "n", ledger) != nullptr)
            ZelCncpConferenceModifyDestruct(&modify);
        ZelCncpConferenceDestroy destroy;
        if (ZelCncpConferenceDestroyConstruct(&destroy, "i", ledger) != nullptr)
            ZelCncpConferenceDestroyDestruct(&destroy);
        ZelCncpAddUsers add;
        if (ZelCncpAddUsersConstruct(&add, ledger) != nullptr) ZelCncpAddUsersDestruct(&add);

        ZelCncpMeshInfo from;
        // The values built earlier in the round are released by now, so returning here leaves
        // nothing open.
        if (ZelCncpMeshInfoConstruct(&from, "c", "n", ledger) == nullptr) {
            EXPECT_EQ(from.sp.ref, nullptr);
            return;
        }
        ZelCncpMesh mesh;
        // One end point serves as both source and destination, so a built mesh raises its count
        // from 1 to 3.
        if (ZelCncpMeshConstruct(&mesh, &from, &from, "m", ledger) != nullptr) {
            EXPECT_EQ(ZelSharedPtrGetUseCount(&from.sp), 3);
            ZelCncpMesh shared;
            ZelCncpMeshConstructCopy(&shared, &mesh);
            const std::string was = Write(ZelCncpMeshEncode, &mesh, "me", kCncpNs, true);
            // The mesh is shared when the foreign element is set, so the unsharing may be refused
            // as well as the setting. In either case the shared copy keeps its old text, and the
            // original must keep it even when the setting succeeds.
            if (!SetAny(&shared, ZelCncpMeshUnshare_, MeshContent, ZelCncpMeshS0SetAny,
                        {"<x xmlns=\"urn:tesmo:test\"></x>"})) {
                EXPECT_EQ(Write(ZelCncpMeshEncode, &shared, "me", kCncpNs, true), was);
            }
            EXPECT_EQ(Write(ZelCncpMeshEncode, &mesh, "me", kCncpNs, true), was);
            ZelCncpMeshDestruct(&shared);
            ZelCncpMeshDestruct(&mesh);
        } else {
            // A constructor that failed after taking one or both uses of the end point must have
            // given them back, which leaves the local one.
            EXPECT_EQ(ZelSharedPtrGetUseCount(&from.sp), 1);
        }
        ZelCncpUnmesh unmesh;
        if (ZelCncpUnmeshConstructDefault(&unmesh, ledger) != nullptr) ZelCncpUnmeshDestruct(&unmesh);
        ZelCncpMeshInfoDestruct(&from);
    });
    // The floor is higher than for the groups, since one round here goes through many more
    // constructors and setters.
    EXPECT_GT(rounds, 20u);
}

} // namespace
} // namespace cncp_management_test
