// The latency test's reflector list: which reflectors are pinged, with which location, and what
// a list that is no JSON or has nothing to ping gives.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "TesmoClient/Internal/TesmoLatencyTestList.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLogCapture.h"

namespace {

using Target = std::tuple<std::string, double, double>;

struct ListRun {
    std::vector<ZelUint32> randoms; // handed out in turn, one per pool with reflectors
    std::size_t next = 0;
    std::vector<Target> targets;
};

ZelUint32 Random(void *data)
{
    auto *run = static_cast<ListRun *>(data);
    return run->randoms.at(run->next++);
}

void OnTarget(const char *fqdn, double latitude, double longitude, void *data)
{
    static_cast<ListRun *>(data)->targets.emplace_back(fqdn, latitude, longitude);
}

bool Parse(const std::string &body, ListRun *run)
{
    return TesmoLatencyTestParseReflectorList(body.data(), body.size(), Random, OnTarget, run, ZelAllocatorGetDefault());
}

class TesmoLatencyTestList : public ::testing::Test {
protected:
    // The log categories are registered by the library's initialisation.
    void SetUp() override { ASSERT_TRUE(TesmoEndpointInitialize()); }
    void TearDown() override { TesmoEndpointUninitialize(); }
};

TEST_F(TesmoLatencyTestList, TwoConsecutiveReflectorsOfAPoolArePingedFromTheRandomStartWrappingToTheFirst)
{
    const std::string five = R"({"pools":[{"name":"eu","location":{"lat":52.5,"lon":-13.25},
        "reflectors":[{"fqdn":"r0"},{"fqdn":"r1"},{"fqdn":"r2"},{"fqdn":"r3"},{"fqdn":"r4"}]}]})";
    struct Row {
        ZelUint32 random;
        std::vector<std::string> pinged;
    };
    for (const Row &row : {Row{0, {"r0", "r1"}}, Row{7, {"r2", "r3"}}, Row{4, {"r4", "r0"}}, Row{0xffffffffu, {"r0", "r1"}}}) {
        SCOPED_TRACE(row.random);
        ListRun run;
        run.randoms = {row.random};
        ASSERT_TRUE(Parse(five, &run));
        ASSERT_EQ(run.targets.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(run.targets[i], Target(row.pinged[i], 52.5, -13.25));
    }
}

TEST_F(TesmoLatencyTestList, EveryPoolIsPingedInOrderAndMissingMembersCountAsAbsent)
{
    ZelLogCapture log;
    ListRun run;
    run.randoms = {0, 1, 0};
    ASSERT_TRUE(Parse(R"({"other":1,"pools":[
        {"name":"a","location":{"lat":1,"lon":2},"reflectors":[{"fqdn":"a0"}]},
        {"name":"empty","reflectors":[]},
        {"name":"b","reflectors":[{"fqdn":"b0"},{"nofqdn":"x"}]},
        {"name":"none"},
        {"location":{"lat":"north"},"reflectors":[{"fqdn":"c0"}],"extra":[1,2]}]})",
                      &run));
    // Pool b starts at its second entry, which has no fqdn, and wraps to b0.
    EXPECT_EQ(run.targets, (std::vector<Target>{{"a0", 1, 2}, {"b0", 0, 0}, {"c0", 0, 0}}));
    EXPECT_EQ(log.Count("TesmoLatencyTestProcessHttpResponse Pool: empty has no reflectors"), 1u);
    EXPECT_EQ(log.Count("TesmoLatencyTestProcessHttpResponse Pool: none has no reflectors"), 1u);
    EXPECT_EQ(log.Count("TesmoLatencyTestProcessHttpResponse Pool: a "), 1u);
}

TEST_F(TesmoLatencyTestList, ABodyThatIsNoJsonIsRefusedAndJsonWithoutPoolsNamesNothing)
{
    for (const std::string &body : std::vector<std::string>{"", "not json", "{\"pools\":[", std::string("{\"pools\":[]}\0{", 15)}) {
        ListRun run;
        EXPECT_FALSE(Parse(body, &run)) << body;
        EXPECT_TRUE(run.targets.empty());
    }
    for (const std::string body : {"{}", "[1,2]", "{\"pools\":{}}", "{\"pools\":[1,\"x\",null]}"}) {
        ListRun run;
        EXPECT_TRUE(Parse(body, &run)) << body;
        EXPECT_TRUE(run.targets.empty()) << body;
    }
}

// A Binding answer of the class given with the mapped addresses given (XOR form when xor).
struct Answer {
    ZelStunMessage msg;
    Answer(ZelUint16 method, ZelUint16 messageClass, const std::vector<std::pair<std::string, bool>> &addresses)
    {
        ZelStunMessage request;
        EXPECT_NE(ZelStunMessageConstruct(&request, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request,
                                          ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_NE(ZelStunMessageConstruct(&msg, method, messageClass, ZelAllocatorGetDefault()), nullptr);
        for (const auto &[text, x] : addresses) {
            ZelSocketAddress sa;
            ZelSocketAddressConstructFromString(&sa, text.c_str());
            ZelStunAttribute a;
            if (x) ZelStunAttributeConstructXorMappedAddress(&a, &sa, &msg.transactionId, ZelAllocatorGetDefault());
            else ZelStunAttributeConstructMappedAddress(&a, &sa, ZelAllocatorGetDefault());
            EXPECT_TRUE(ZelStunMessageAppendAttribute(&msg, &a));
            ZelStunAttributeDestruct(&a);
        }
        ZelStunMessageDestruct(&request);
    }
    ~Answer() { ZelStunMessageDestruct(&msg); }
};

TEST_F(TesmoLatencyTestList, ABindingSuccessAnswerGivesItsMappedAddressAndAnythingElseIsLoggedAndIgnored)
{
    struct Row {
        const char *name;
        ZelUint16 method, messageClass;
        std::vector<std::pair<std::string, bool>> addresses;
        bool success;
        const char *result, *log;
    };
    const Row rows[] = {
        {"xor", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse, {{"198.51.100.7:40000", true}}, true,
         "198.51.100.7:40000", nullptr},
        {"both, the last counts", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse,
         {{"192.0.2.1:1", false}, {"[2001:db8::5]:443", true}}, true, "[2001:db8::5]:443",
         "Received response had multiple mapped addresses"},
        {"no address", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse, {}, false, "", nullptr},
        {"error class", ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_ErrorResponse, {{"192.0.2.1:1", false}}, false, "",
         "Received response not a success response"},
        {"other method", 0x003, ZEL_STUNMESSAGE_CLASS_SuccessResponse, {{"192.0.2.1:1", false}}, false, "",
         "Received response not a binding response"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZelLogCapture log;
        Answer answer(row.method, row.messageClass, row.addresses);
        ZelSocketAddress mapped{};
        ZelString result;
        ZelStringConstructDefault(&result, ZelAllocatorGetDefault());
        EXPECT_EQ(TesmoLatencyTestReadAnswer(&answer.msg, &mapped, &result), row.success);
        EXPECT_STREQ(ZelStringCStr(&result), row.result);
        if (row.log != nullptr) EXPECT_EQ(log.Count(row.log), 1u);
        ZelStringDestruct(&result);
    }
}

} // namespace
