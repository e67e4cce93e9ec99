// Real TLS peers for the TLS transport's tests: certificates made per run with the openssl
// program (a CA, a leaf for "localhost" and 127.0.0.1, a leaf for another name, a chain deeper
// than ten), `openssl s_server` and `s_client` on loopback, and a python3 ssl server that records
// the server name each client sent.
#ifndef ZEL_TESTS_CSTLS_PEERS_H
#define ZEL_TESTS_CSTLS_PEERS_H

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace zeltest {

struct TlsPki {
    std::string caPem, caKey;       // the authority
    std::string leafPem, leafKey;   // DNS:localhost, IP:127.0.0.1, IP:::1
    std::string wrongPem, wrongKey; // DNS:wrong.example only
    std::string chainPem, chainKey; // leaf + eleven intermediates, all below caPem
    bool ok = false;
};

inline bool RunOpenssl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {}, std::chrono::seconds(60)).exitCode == 0;
}

// A key and a certificate signed by issuer (self-signed when issuer is empty).
inline bool MakeCertificate(const ZelTempDir &dir, const std::string &name, const std::string &subject,
                            const std::string &extensions, const std::string &issuer, const std::string &issuerKey)
{
    const std::string key = dir.Path(name + ".key"), pem = dir.Path(name + ".pem");
    const std::string ext = dir.Path(name + ".ext"), csr = dir.Path(name + ".csr");
    std::ofstream(ext) << extensions << "\n";
    if (!RunOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out",
                     csr, "-subj", subject}))
        return false;
    if (issuer.empty())
        return RunOpenssl({"x509", "-req", "-in", csr, "-signkey", key, "-out", pem, "-days", "2", "-extfile", ext});
    return RunOpenssl({"x509", "-req", "-in", csr, "-CA", issuer, "-CAkey", issuerKey, "-CAcreateserial", "-out", pem, "-days",
                       "2", "-extfile", ext});
}

inline std::string ReadFile(const std::string &path) { return ZelTempDir::Contents(path); }

inline TlsPki MakeTlsPki(const ZelTempDir &dir, bool withLongChain = false)
{
    TlsPki pki;
    const std::string ca = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";
    if (!MakeCertificate(dir, "ca", "/CN=Test Authority", ca, "", "")) return pki;
    pki.caPem = dir.Path("ca.pem");
    pki.caKey = dir.Path("ca.key");
    if (!MakeCertificate(dir, "leaf", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", pki.caPem, pki.caKey))
        return pki;
    pki.leafPem = dir.Path("leaf.pem");
    pki.leafKey = dir.Path("leaf.key");
    if (!MakeCertificate(dir, "wrong", "/CN=localhost", "subjectAltName=DNS:wrong.example", pki.caPem, pki.caKey)) return pki;
    pki.wrongPem = dir.Path("wrong.pem");
    pki.wrongKey = dir.Path("wrong.key");
    if (withLongChain) {
        std::string issuer = pki.caPem, issuerKey = pki.caKey;
        std::vector<std::string> intermediates;
        for (int i = 1; i <= 11; ++i) {
            const std::string name = "int" + std::to_string(i);
            if (!MakeCertificate(dir, name, "/CN=Intermediate " + std::to_string(i), ca, issuer, issuerKey)) return pki;
            issuer = dir.Path(name + ".pem");
            issuerKey = dir.Path(name + ".key");
            intermediates.push_back(issuer);
        }
        if (!MakeCertificate(dir, "deep", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", issuer, issuerKey))
            return pki;
        std::string bundle = ReadFile(dir.Path("deep.pem"));
        for (auto it = intermediates.rbegin(); it != intermediates.rend(); ++it) bundle += ReadFile(*it);
        pki.chainPem = dir.Path("chain.pem");
        std::ofstream(pki.chainPem) << bundle;
        pki.chainKey = dir.Path("deep.key");
    }
    pki.ok = true;
    return pki;
}

// `openssl s_server` on a free loopback port: *port gets it once the server printed its ACCEPT
// line. Its standard input stays open for the test (what it writes goes to the client), and what
// the client sent comes out of its standard output.
// With a config path, the server reads that OpenSSL configuration instead of the system's.
inline std::unique_ptr<PeerProcess> StartSServer(std::vector<std::string> args, int *port, const std::string &config = "")
{
    PeerProgram program;
    if (!config.empty()) program.argv = {"env", "OPENSSL_CONF=" + config};
    for (const char *a : {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-ign_eof"}) program.argv.push_back(a);
    program.argv.insert(program.argv.end(), args.begin(), args.end());
    program.discardErrors = true;
    *port = 0;
    program.ready = [port](PeerProcess &p) {
        const std::optional<std::string> line = p.ReadUntil("ACCEPT", std::chrono::seconds(10));
        return line.has_value() && std::sscanf(line->c_str(), "ACCEPT 127.0.0.1:%d", port) == 1;
    };
    return std::make_unique<PeerProcess>(std::move(program));
}

// `openssl s_client` towards a loopback port; its standard input goes to the server ("R" on a
// line of its own renegotiates).
inline std::unique_ptr<PeerProcess> StartSClient(int port, std::vector<std::string> args)
{
    PeerProgram program;
    program.argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
    program.argv.insert(program.argv.end(), args.begin(), args.end());
    program.discardErrors = true;
    program.ready = [](PeerProcess &) { return true; };
    return std::make_unique<PeerProcess>(std::move(program));
}

} // namespace zeltest

#endif
