#include "Crypto/ZelCtrDrbg.h"

#include "Crypto/ZelCrypto.h"
#include "common/ZelCryptoTest.h"
#include "Crypto/ZelCtrDrbgInternal.h"

#include <algorithm>
#include <cstring>
#include <variant>

namespace {

using namespace zel::crypto;
using namespace zel::crypto::test;

const ZelUint8 *Data(const Bytes &b) { return b.empty() ? nullptr : b.data(); }

// A generator in test mode: entropy and nonce come from the test, as in the known-answer test.
struct TestGenerator {
    ZelCtrDrbg g;
    TestGenerator() { Clear(); }
    ~TestGenerator() { ZelCtrDrbgDestruct(&g); }
    void Clear()
    {
        std::memset(&g, 0, sizeof(g));
        g.testMode = 1;
    }
    void Entropy(const Bytes &e)
    {
        g.testEntropy = Data(e);
        g.testEntropyLength = e.size();
    }
    bool Instantiate(const Bytes &entropy, const Bytes &nonce, const Bytes &personalization)
    {
        Entropy(entropy);
        return CtrDrbgInstantiate(Data(personalization), &g, personalization.size(), Data(nonce), nonce.size());
    }
    bool Reseed(const Bytes &entropy, const Bytes &additional)
    {
        Entropy(entropy);
        return CtrDrbgReseed(Data(additional), &g, additional.size());
    }
    Bytes Generate(size_t length, const Bytes &additional, bool priming = false)
    {
        Bytes out(length);
        bool reseedRequired = true;
        EXPECT_TRUE(CtrDrbgGenerate(out.data(), &g, length, Data(additional), additional.size(), &reseedRequired,
                                    priming));
        EXPECT_FALSE(reseedRequired);
        return out;
    }
};

class ZelCtrDrbgTest : public CryptoPathTest {};

INSTANTIATE_TEST_SUITE_P(Paths, ZelCtrDrbgTest,
                         ::testing::Values(CryptoPath::Accelerated, CryptoPath::WithoutShaOrVaes,
                                           CryptoPath::Portable, CryptoPath::AesNiWithTableCounter),
                         PathName);

// Steps of a scenario: a request (length, additional-input length) or a reseed (entropy length,
// additional-input length).
struct Gen {
    size_t length, additional;
};
struct Reseed {
    size_t entropy, additional;
};
struct Scenario {
    const char *name;
    size_t entropy, personalization;
    std::vector<std::variant<Gen, Reseed>> steps;
};

const Scenario kScenarios[] = {
    {"plain", 32, 0, {Gen{32, 0}, Gen{32, 0}}},
    {"shortest entropy, personalised, odd lengths", 16, 32, {Gen{16, 32}, Gen{1, 0}, Gen{17, 1}, Gen{500, 0}}},
    {"largest inputs and reseeds", 125, 100,
     {Gen{64, 0}, Reseed{32, 0}, Gen{64, 0}, Reseed{125, 100}, Gen{33, 7}, Gen{500, 100}}},
    {"priming flow", 125, 0, {Gen{16, 0}, Gen{500, 0}, Gen{500, 0}, Reseed{48, 0}, Gen{15, 0}}},
    {"additional input on every request", 40, 3, {Gen{48, 100}, Gen{48, 64}, Reseed{17, 1}, Gen{48, 16}}},
};

// The generator agrees with OpenSSL's CTR-DRBG (AES-128-CTR, derivation function) fed the same
// entropy, nonce, personalisation and additional inputs, through reseeds, on every AES path.
TEST_P(ZelCtrDrbgTest, AgreesWithOpenSsl)
{
    std::mt19937 rng(1234);
    for (const Scenario &s : kScenarios) {
        SCOPED_TRACE(s.name);
        const Bytes entropy = RandomBytes(rng, s.entropy), nonce = RandomBytes(rng, 8);
        const Bytes personalization = RandomBytes(rng, s.personalization);
        TestGenerator ours;
        OpenSslCtrDrbg reference;
        ASSERT_TRUE(ours.Instantiate(entropy, nonce, personalization));
        ASSERT_TRUE(reference.Instantiate(entropy, nonce, personalization));
        EXPECT_EQ(ours.g.reseedCounter, 1u);
        for (const auto &step : s.steps) {
            if (const Gen *gen = std::get_if<Gen>(&step)) {
                const Bytes additional = RandomBytes(rng, gen->additional);
                ASSERT_EQ(ours.Generate(gen->length, additional), reference.Generate(gen->length, additional));
            } else {
                const Reseed &r = std::get<Reseed>(step);
                const Bytes e = RandomBytes(rng, r.entropy), additional = RandomBytes(rng, r.additional);
                ASSERT_TRUE(ours.Reseed(e, additional));
                ASSERT_TRUE(reference.Reseed(e, additional));
                EXPECT_EQ(ours.g.reseedCounter, 1u);
            }
        }
    }
}

// The self-test's answers are OpenSSL's for the same flow, and the self-test passes.
TEST_P(ZelCtrDrbgTest, KnownAnswersAreOpenSsls)
{
    ASSERT_EQ(CtrDrbgKnownAnswers().size(), 8u);
    auto bytes = [](const ZelUint8 *p, size_t n) { return p != nullptr ? Bytes(p, p + n) : Bytes(); };
    for (const CtrDrbgKnownAnswer &t : CtrDrbgKnownAnswers()) {
        OpenSslCtrDrbg reference;
        ASSERT_TRUE(reference.Instantiate(bytes(t.entropy, 32), bytes(t.nonce, 8), bytes(t.personalization, 32)));
        Bytes out;
        const ZelUint8 *reseed[2] = {t.reseedEntropy1, t.reseedEntropy2};
        const ZelUint8 *additional[2] = {t.additional1, t.additional2};
        for (int i = 0; i < 2; ++i) {
            if (t.predictionResistance) {
                ASSERT_TRUE(reference.Reseed(bytes(reseed[i], 32), bytes(additional[i], 32)));
                out = reference.Generate(32, {});
            } else {
                out = reference.Generate(32, bytes(additional[i], 32));
            }
        }
        EXPECT_EQ(out, bytes(t.expected, 32));
    }
    EXPECT_TRUE(CtrDrbgSelfTest());
}

// The request that finds the reseed interval run out reseeds (no additional input) and
// succeeds, as OpenSSL does with an explicit reseed at that point.
TEST_P(ZelCtrDrbgTest, DueReseedHappensInsideTheRequest)
{
    std::mt19937 rng(99);
    const Bytes entropy = RandomBytes(rng, 125), nonce = RandomBytes(rng, 8), reseed = RandomBytes(rng, 32);
    TestGenerator ours;
    OpenSslCtrDrbg reference;
    ASSERT_TRUE(ours.Instantiate(entropy, nonce, {}));
    ASSERT_TRUE(reference.Instantiate(entropy, nonce, {}));
    ASSERT_EQ(ours.Generate(16, {}, true), reference.Generate(16, {}));

    ours.g.reseedCounter = ZEL_CTR_DRBG_RESEED_INTERVAL; // one request left before the reseed
    Bytes out(40);
    ASSERT_TRUE(ZelCtrDrbgGenerate(&ours.g, out.data(), out.size()));
    EXPECT_EQ(out, reference.Generate(40, {}));
    EXPECT_EQ(ours.g.reseedCounter, ZEL_CTR_DRBG_RESEED_INTERVAL + 1);

    ours.Entropy(reseed);
    ASSERT_TRUE(ZelCtrDrbgGenerate(&ours.g, out.data(), out.size()));
    ASSERT_TRUE(reference.Reseed(reseed, {}));
    EXPECT_EQ(out, reference.Generate(40, {}));
    EXPECT_EQ(ours.g.reseedCounter, 2u);
    EXPECT_EQ(ours.g.testEntropy, nullptr);

    // Due again but no entropy to be had: the reseed fails and ends the generator.
    ours.g.reseedCounter = ZEL_CTR_DRBG_RESEED_INTERVAL + 1;
    EXPECT_FALSE(ZelCtrDrbgGenerate(&ours.g, out.data(), out.size()));
    EXPECT_TRUE(AllZero(&ours.g, sizeof(ours.g)));
}

TEST_P(ZelCtrDrbgTest, DerivationInputIsBounded)
{
    Bytes input(248, 0x5a);
    ZelUint8 out[32];
    EXPECT_TRUE(CtrDrbgDerive(input.data(), 247, out));
    EXPECT_FALSE(CtrDrbgDerive(input.data(), 248, out));
    EXPECT_TRUE(CtrDrbgDerive(nullptr, 0, out));
    EXPECT_FALSE(CtrDrbgDerive(nullptr, 1, out));
}

// Instantiation limits in test mode; a refused instantiation leaves a zeroed record.
TEST_P(ZelCtrDrbgTest, InstantiationLimits)
{
    struct Case {
        size_t entropy, nonce, personalization;
        bool nullPersonalization;
        bool ok;
    } const cases[] = {
        {1, 8, 0, false, true},     {125, 8, 100, false, true}, {32, 0, 0, false, true},
        {0, 8, 0, false, false},    {126, 8, 0, false, false},  {32, 9, 0, false, false},
        {32, 8, 101, false, false}, {32, 8, 5, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.entropy << "/" << c.nonce << "/" << c.personalization);
        const Bytes entropy(c.entropy, 0x11), nonce(c.nonce, 0x22), personalization(c.personalization, 0x33);
        TestGenerator t;
        t.Entropy(entropy);
        const bool ok = CtrDrbgInstantiate(c.nullPersonalization ? nullptr : Data(personalization), &t.g,
                                           personalization.size(), Data(nonce), nonce.size());
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(t.g.instantiated, 1);
            EXPECT_EQ(t.g.testEntropy, nullptr);
        } else {
            EXPECT_TRUE(AllZero(&t.g, sizeof(t.g)));
        }
    }
}

TEST_P(ZelCtrDrbgTest, RefusedReseedsAndRequests)
{
    const Bytes entropy(32, 1), nonce(8, 2);
    TestGenerator t;
    // Nothing works on an uninstantiated generator.
    ZelUint8 out[16];
    EXPECT_FALSE(t.Reseed(entropy, {}));
    EXPECT_FALSE(ZelCtrDrbgGenerate(&t.g, out, sizeof(out)));

    ASSERT_TRUE(t.Instantiate(entropy, nonce, {}));
    t.Entropy(entropy);
    ZelCtrDrbg before;
    std::memcpy(&before, &t.g, sizeof(before));
    // Refused at once, nothing changes (the entropy stays unused): too much additional input,
    // too long a request.
    const Bytes additional(101, 3);
    EXPECT_FALSE(CtrDrbgReseed(additional.data(), &t.g, additional.size()));
    Bytes big(501);
    EXPECT_FALSE(ZelCtrDrbgGenerate(&t.g, big.data(), big.size()));
    EXPECT_EQ(std::memcmp(&before, &t.g, sizeof(before)), 0);
    // Priming needs 16 bytes right after seeding.
    bool reseedRequired = false;
    EXPECT_FALSE(CtrDrbgGenerate(big.data(), &t.g, 32, nullptr, 0, &reseedRequired, true));

    // A reseed without entropy fails and ends the generator.
    ASSERT_TRUE(t.Instantiate(entropy, nonce, {}));
    t.g.testEntropy = nullptr;
    EXPECT_FALSE(CtrDrbgReseed(nullptr, &t.g, 0));
    EXPECT_TRUE(AllZero(&t.g, sizeof(t.g)));
}

// Two equal output blocks in a row fail the request and end the generator.
TEST_P(ZelCtrDrbgTest, ContinuousTestEndsTheGenerator)
{
    const Bytes entropy(32, 7), nonce(8, 8);
    TestGenerator a, b;
    ASSERT_TRUE(a.Instantiate(entropy, nonce, {}));
    ASSERT_TRUE(b.Instantiate(entropy, nonce, {}));
    const Bytes first = a.Generate(16, {});
    std::memcpy(b.g.previousBlock, first.data(), 16); // b's next block repeats it
    ZelUint8 out[16];
    EXPECT_FALSE(ZelCtrDrbgGenerate(&b.g, out, sizeof(out)));
    EXPECT_TRUE(AllZero(&b.g, sizeof(b.g)));
    EXPECT_TRUE(AllZero(out, sizeof(out)));
    EXPECT_FALSE(ZelCtrDrbgGenerate(&b.g, out, sizeof(out)));
    // The priming request is exempt: its block is only remembered.
    TestGenerator c;
    ASSERT_TRUE(c.Instantiate(entropy, nonce, {}));
    std::memcpy(c.g.previousBlock, first.data(), 16);
    EXPECT_EQ(c.Generate(16, {}, true), first);
}

// Generators seeded by the system: the crypto module supplies the device and the nonces.
class ZelCtrDrbgSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelCryptoInitialize()); }
    void TearDown() override { ZelCryptoUninitialize(); }
};

TEST_F(ZelCtrDrbgSystemTest, ConstructGenerateDestruct)
{
    ZelCtrDrbg a, b;
    const ZelUint8 personalization[] = "device 17";
    const uint64_t nonce = CtrDrbgNonceCounter();
    ASSERT_EQ(ZelCtrDrbgConstruct(&a, nullptr, 0), &a);
    ASSERT_EQ(ZelCtrDrbgConstruct(&b, personalization, sizeof(personalization)), &b);
    EXPECT_EQ(CtrDrbgNonceCounter(), nonce + 2); // every instantiation takes its own nonce
    EXPECT_EQ(a.reseedCounter, 2u);              // seeding and the priming request
    EXPECT_EQ(a.instantiated, 1);
    EXPECT_EQ(a.testMode, 0);

    Bytes x(500), y(500);
    ASSERT_TRUE(ZelCtrDrbgGenerate(&a, x.data(), x.size()));
    ASSERT_TRUE(ZelCtrDrbgGenerate(&b, y.data(), y.size()));
    EXPECT_NE(x, y);
    EXPECT_EQ(a.reseedCounter, 3u);
    ASSERT_TRUE(ZelCtrDrbgGenerate(&a, y.data(), 0));

    ZelCtrDrbg before;
    std::memcpy(&before, &a, sizeof(before));
    Bytes big(501);
    EXPECT_FALSE(ZelCtrDrbgGenerate(&a, big.data(), big.size()));
    EXPECT_EQ(std::memcmp(&before, &a, sizeof(a)), 0);

    ZelCtrDrbgDestruct(&a);
    ZelCtrDrbgDestruct(&b);
    EXPECT_TRUE(AllZero(&a, sizeof(a)));
    EXPECT_FALSE(ZelCtrDrbgGenerate(&a, x.data(), 16));
}

TEST_F(ZelCtrDrbgSystemTest, RefusedConstructionLeavesAZeroedRecord)
{
    ZelCtrDrbg g;
    const Bytes personalization(101, 'p');
    std::memset(&g, 0xa5, sizeof(g));
    EXPECT_EQ(ZelCtrDrbgConstruct(&g, personalization.data(), personalization.size()), nullptr);
    EXPECT_TRUE(AllZero(&g, sizeof(g)));
    EXPECT_EQ(ZelCtrDrbgConstruct(&g, personalization.data(), 100), &g);
    ZelCtrDrbgDestruct(&g);

    // The nonce counter at its end: no nonce, and the counter stays.
    const uint64_t saved = CtrDrbgNonceCounter();
    CtrDrbgSetNonceCounter(UINT64_MAX);
    EXPECT_EQ(ZelCtrDrbgConstruct(&g, nullptr, 0), nullptr);
    EXPECT_EQ(CtrDrbgNonceCounter(), UINT64_MAX);
    EXPECT_TRUE(AllZero(&g, sizeof(g)));
    CtrDrbgSetNonceCounter(saved);

    // Without the entropy device nothing can be seeded.
    ZelRandomCloseDevice();
    ZelUint8 buffer[125];
    EXPECT_EQ(CtrDrbgGetEntropy(buffer, sizeof(buffer)), 0u);
    EXPECT_TRUE(AllZero(buffer, sizeof(buffer)));
    EXPECT_EQ(ZelCtrDrbgConstruct(&g, nullptr, 0), nullptr);
    EXPECT_TRUE(AllZero(&g, sizeof(g)));
    ASSERT_TRUE(ZelRandomOpenDevice());
    EXPECT_EQ(CtrDrbgGetEntropy(buffer, 16), 0u); // too short to hold clocks and device bytes
    EXPECT_EQ(CtrDrbgGetEntropy(buffer, sizeof(buffer)), sizeof(buffer));
    EXPECT_EQ(ZelCtrDrbgConstruct(&g, nullptr, 0), &g);
    ZelCtrDrbgDestruct(&g);
}

} // namespace
