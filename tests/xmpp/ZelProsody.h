// An XMPP server for tests: Debian's prosody on free loopback ports, its configuration, data and
// certificate in a ZelTempDir, stopped by its pid when the object goes away. Client connections
// require STARTTLS over a self-signed certificate made with `openssl req` for the host
// "localhost" (and the MUC service "conference.localhost", with muc_unique and the test module
// mod_test_muc_identity.lua, which gives it the multimedia conference identity, and ping, so that
// a room member's keep-alive pings to the service are answered as a production server does), the user
// directory "vjud.localhost" (which finds every user with a vCard), a component "ping.localhost" that shows only the ping feature and answers pings
// (mod_test_ping_only.lua), and the guest host "guest.localhost", whose users log in
// anonymously); a component port
// takes the component "component.localhost" with a secret; the websocket module serves
// /xmpp-websocket on the HTTP port and, as "wss", on the HTTPS port (the same certificate).
// The key and certificate are made once per test program and copied to each server; users are
// written into the server's store as `prosodyctl register` would write them (a name the server
// would change is registered by `prosodyctl` itself). With a token namespace, the test module
// tests/fixtures/xmpp/prosody-modules/mod_zel_token.lua answers the token query in it. Messages
// to an account without a session wait in the server's offline store (a module it always loads) and reach the account's next session once it is available.
//
// Two clients talk to it:
//  - XmppClient: tests/xmpp/xmpp_client.py under zeltest::PeerProcess (standard library: socket
//    and ssl with the certificate pinned); it logs in, sends texts our writers produced and hands
//    back what it receives, element by element;
//  - RunSlixmpp: tests/xmpp/slixmpp_client.py, a script over python3-slixmpp, a client no one
//    here wrote, run to its end with a bound.
// Every wait is bounded.
#ifndef ZEL_TESTS_XMPP_PROSODY_H
#define ZEL_TESTS_XMPP_PROSODY_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Utils/ZelBase64.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

#ifndef ZEL_XMPP_PEERS
#error "ZEL_XMPP_PEERS names the folder of the XMPP test peers (tests/xmpp)"
#endif
#ifndef ZEL_XMPP_FIXTURES
#error "ZEL_XMPP_FIXTURES names the folder of the XMPP fixtures (tests/fixtures/xmpp)"
#endif

namespace zeltest {

class Prosody {
public:
    static constexpr const char *kHost = "localhost";
    static constexpr const char *kMuc = "conference.localhost";
    static constexpr const char *kComponent = "component.localhost";
    static constexpr const char *kComponentSecret = "component-secret";
    // A host whose users log in as guests (SASL ANONYMOUS).
    static constexpr const char *kGuestHost = "guest.localhost";
    // The user directory (Debian's prosody-modules' vjud).
    static constexpr const char *kVjud = "vjud.localhost";
    // A component whose disco#info shows a plain identity and the ping feature alone
    // (mod_test_ping_only.lua).
    static constexpr const char *kPingOnly = "ping.localhost";

    // The users to register, as (name, password); a token namespace loads the token module; a
    // websocket path replaces "/xmpp-websocket". `nagle` false has the server write each stanza at
    // once (a benchmark's server: with Nagle's algorithm, a stanza that follows another to the same
    // client waits for the client's delayed acknowledgement, some 40 ms). `logLevel` is the least
    // level the server logs ("debug" shows the stanzas). A groups file (a name in
    // tests/fixtures/xmpp) loads the shared-groups module: its members find each other in their
    // rosters, subscribed both ways. `plainMuc`: the multi-user chat advertises only the plain
    // text conference identity, as a stock server does (no identity module).
    explicit Prosody(std::vector<std::pair<std::string, std::string>> users = {{"alice", "wonderland"},
                                                                               {"bob", "builder"}},
                     std::string tokenNamespace = "", std::string websocketPath = "", bool nagle = true,
                     std::string logLevel = "info", std::string groupsFile = "", bool plainMuc = false)
        : dir_("prosody"), tokenNamespace_(std::move(tokenNamespace)), websocketPath_(std::move(websocketPath)), nagle_(nagle),
          logLevel_(std::move(logLevel)), groupsFile_(std::move(groupsFile)), plainMuc_(plainMuc)
    {
        if (!PickPorts()) return;
        if (!ShareCertificate(dir_.path()) && !MakeCertificate(dir_.path())) return;
        for (const auto &[user, password] : users) {
            if (StoreAccount(user, password)) continue;
            const ProgramResult r = RunProgram(
                {"prosodyctl", "--config", configPath(), "register", user, kHost, password}, {}, std::chrono::seconds(30));
            if (r.exitCode != 0) return;
        }
        PeerProgram program;
        program.argv = {"prosody", "-F", "--config", configPath()};
        program.outputPath = dir_.Path("prosody.out");
        program.patience = std::chrono::seconds(20);
        // Ready once the server's log says it listens on each of its ports and every port accepts
        // (a port can accept without the server: another program took it, or a connection from
        // that very port number meets itself); between asks, the check waits (bounded) for the
        // server to write to its folder, its log above all, which it does as it activates
        // services. A port the server could not open ends the wait at once: see below.
        watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch_ >= 0) inotify_add_watch(watch_, dir_.path().c_str(), IN_MODIFY | IN_CREATE);
        program.ready = [this](PeerProcess &) {
            const std::string text = log();
            if (text.find("Failed to open server port") != std::string::npos) return true;
            const std::pair<const char *, int> services[] = {{"c2s", c2s_}, {"component", component_}, {"http", http_}, {"https", https_}};
            bool listening = true;
            for (const auto &[name, port] : services)
                listening = listening &&
                            text.find(std::string("Activated service '") + name + "' on [127.0.0.1]:" + std::to_string(port)) != std::string::npos;
            if (listening && Accepts(c2s_) && Accepts(component_) && Accepts(http_) && Accepts(https_)) return true;
            WaitForServerWrites();
            return false;
        };
        // A port found free can be taken by another test's program before the server binds it
        // (an outgoing connection's own port comes from the same range); the server then gives
        // that service up, and the taker may even accept on it, so the ports look ready. It is
        // started again on other ports (a bounded number of times) whenever its log says so.
        for (int attempt = 0; attempt < 5; ++attempt) {
            process_ = std::make_unique<PeerProcess>(program);
            if (log().find("Failed to open server port") == std::string::npos) break;
            process_.reset();
            std::remove(dir_.Path("prosody.log").c_str());
            if (!PickPorts()) return;
        }
    }
    ~Prosody()
    {
        process_.reset();
        if (watch_ >= 0) close(watch_);
    }
    Prosody(const Prosody &) = delete;
    Prosody &operator=(const Prosody &) = delete;

    bool ready() const { return process_ != nullptr && process_->ready(); }
    // The server's process, for a test that pauses it (SIGSTOP) to leave requests unanswered.
    pid_t pid() const { return process_ != nullptr ? process_->pid() : -1; }
    int c2sPort() const { return c2s_; }
    int componentPort() const { return component_; }
    int httpPort() const { return http_; }
    // The HTTPS port (the server's certificate): the websocket as "wss".
    int httpsPort() const { return https_; }
    std::string certPath() const { return dir_.Path("localhost.crt"); }
    std::string keyPath() const { return dir_.Path("localhost.key"); }
    std::string configPath() const { return dir_.Path("prosody.cfg.lua"); }
    // What the server logged, for failure messages.
    std::string log() const { return ZelTempDir::Contents(dir_.Path("prosody.log")); }

private:
    std::string Config() const
    {
        const std::string d = dir_.path();
        return "daemonize = false\n"
               "pidfile = \"" + d + "/prosody.pid\"\n"
               "data_path = \"" + d + "\"\n"
               "certificates = \"" + d + "\"\n"
               "run_as_root = true\n"
               "interfaces = { \"127.0.0.1\" }\n"
               "c2s_ports = { " + std::to_string(c2s_) + " }\n"
               "s2s_ports = { }\n"
               "component_interfaces = { \"127.0.0.1\" }\n"
               "component_ports = { " + std::to_string(component_) + " }\n"
               "http_interfaces = { \"127.0.0.1\" }\n"
               "http_ports = { " + std::to_string(http_) + " }\n"
               "https_interfaces = { \"127.0.0.1\" }\n"
               "https_ports = { " + std::to_string(https_) + " }\n"
               "https_ssl = { certificate = \"" + certPath() + "\"; key = \"" + d + "/localhost.key\" }\n"
               "c2s_require_encryption = true\n"
               "authentication = \"internal_plain\"\n"
               "storage = \"internal\"\n"
               "modules_enabled = { \"roster\"; \"saslauth\"; \"tls\"; \"disco\"; \"ping\"; \"posix\"; \"websocket\"; \"vcard\"" +
               (tokenNamespace_.empty() ? std::string() : "; \"zel_token\"") + (groupsFile_.empty() ? std::string() : "; \"groups\"") +
               " }\n" +
               (groupsFile_.empty() ? std::string() : "groups_file = \"" ZEL_XMPP_FIXTURES "/" + groupsFile_ + "\"\n") +
               "plugin_paths = { \"" ZEL_XMPP_FIXTURES "/prosody-modules\" }\n" +
               (tokenNamespace_.empty() ? std::string() : "zel_token_namespace = \"" + tokenNamespace_ + "\"\n") +
               (nagle_ ? "" : "network_settings = { nagle = false }\n") +
               "modules_disabled = { \"s2s\" }\n"
               "ssl = { certificate = \"" + certPath() + "\"; key = \"" + d + "/localhost.key\" }\n"
               "consider_websocket_secure = true\n" +
               (websocketPath_.empty() ? std::string() : "http_paths = { websocket = \"" + websocketPath_ + "\" }\n") +
               "log = { { levels = { min = \"" + logLevel_ + "\" }; to = \"file\"; filename = \"" + d + "/prosody.log\" } }\n"
               "VirtualHost \"" + std::string(kHost) + "\"\n"
               "Component \"" + std::string(kMuc) + "\" \"muc\"\n"
               "  modules_enabled = { \"muc_unique\"; " + std::string(plainMuc_ ? "" : "\"test_muc_identity\"; ") + "\"ping\" }\n"
               "Component \"" + std::string(kVjud) + "\" \"vjud\"\n"
               "  vjud_mode = \"all\"\n"
               "Component \"" + std::string(kPingOnly) + "\" \"test_ping_only\"\n"
               "Component \"" + std::string(kComponent) + "\"\n"
               "  component_secret = \"" + std::string(kComponentSecret) + "\"\n"
               "VirtualHost \"" + std::string(kGuestHost) + "\"\n"
               "  authentication = \"anonymous\"\n";
    }

    // A new key and self-signed certificate for the server's names, "localhost.key" and
    // "localhost.crt" in the folder (valid for two days).
    static bool MakeCertificate(const std::string &folder)
    {
        return RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                           "-addext", "subjectAltName=DNS:localhost,DNS:conference.localhost,DNS:guest.localhost", "-keyout",
                           folder + "/localhost.key", "-out", folder + "/localhost.crt"},
                          {}, std::chrono::seconds(30))
                   .exitCode == 0;
    }

    // Copies the test program's server key and certificate into the folder. An RSA key costs more
    // CPU than the rest of a server's start, and no test depends on each server having a key of
    // its own, so a program makes one (beside the program, under a lock that every copy takes)
    // and every server it starts gets a copy; it is made again once it is a day old, so that the
    // copy a test gets is valid for a day at least. False where the program's folder cannot
    // hold it.
    static bool ShareCertificate(const std::string &folder)
    {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return false;
        self[n] = '\0';
        const std::string shared = std::string(self) + ".server-";
        const int lock = open((shared + "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) return false;
        bool ok = flock(lock, LOCK_EX) == 0;
        struct stat made {};
        if (ok && (stat((shared + "localhost.crt").c_str(), &made) != 0 || time(nullptr) - made.st_mtime > 24 * 3600)) {
            ZelTempDir fresh("server-certificate");
            ok = MakeCertificate(fresh.path()) && CopyFile(fresh.Path("localhost.key"), shared + "localhost.key") &&
                 CopyFile(fresh.Path("localhost.crt"), shared + "localhost.crt");
            if (!ok) std::remove((shared + "localhost.crt").c_str());
        }
        ok = ok && CopyFile(shared + "localhost.key", folder + "/localhost.key") &&
             CopyFile(shared + "localhost.crt", folder + "/localhost.crt");
        close(lock);
        return ok;
    }

    static bool CopyFile(const std::string &from, const std::string &to)
    {
        std::ifstream in(from, std::ios::binary);
        if (!in) return false;
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        out.close();
        return bool(out) && chmod(to.c_str(), 0600) == 0;
    }

    // Puts an account into the server's store as `prosodyctl register` would (the internal
    // store's file for the user, its password in plain), without starting the server's Lua
    // for it. Only names that stay as they are when the server prepares them (lower-case
    // letters, digits, '.', '-', '_'); false for the others, which are registered by
    // `prosodyctl`.
    bool StoreAccount(const std::string &user, const std::string &password) const
    {
        if (user.empty()) return false;
        std::string file;
        for (const char c : user) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                file += c;
            else if (c == '.' || c == '-' || c == '_')
                file += Hex(c);
            else
                return false;
        }
        const std::string accounts = dir_.Path(std::string(kHost) + "/accounts");
        if ((mkdir(dir_.Path(kHost).c_str(), 0755) != 0 && errno != EEXIST) || (mkdir(accounts.c_str(), 0755) != 0 && errno != EEXIST))
            return false;
        // A Lua string of the password's bytes, each one not a letter or digit as a decimal escape.
        std::string text = "return {[\"password\"]=\"";
        for (const char c : password) {
            const unsigned char b = static_cast<unsigned char>(c);
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
                text += c;
            } else {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\%03u", b);
                text += escaped;
            }
        }
        text += "\"};\n";
        std::ofstream out(accounts + "/" + file + ".dat", std::ios::trunc);
        out << text;
        out.close();
        return bool(out);
    }

    // The server store's file name for a character that is not a letter or digit.
    static std::string Hex(char c)
    {
        char code[4];
        snprintf(code, sizeof code, "%%%02x", static_cast<unsigned char>(c));
        return code;
    }

    // Chooses free ports and writes the configuration naming them. The four sockets stay bound
    // until all four are chosen, so that no two services are given one port.
    bool PickPorts()
    {
        int sockets[4] = {-1, -1, -1, -1};
        int *ports[4] = {&c2s_, &component_, &http_, &https_};
        bool all = true;
        for (int i = 0; i < 4; ++i) all = (*ports[i] = FreePort(&sockets[i])) != 0 && all;
        for (int s : sockets)
            if (s >= 0) close(s);
        if (!all) return false;
        std::ofstream cfg(configPath());
        cfg << Config();
        return bool(cfg);
    }

    // A free loopback port, its socket left bound in *held (closed by the caller).
    static int FreePort(int *held)
    {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        *held = s;
        if (s < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        return port;
    }

    static bool Accepts(int port)
    {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }

    // Up to 250 ms for the server to write into its folder; the events are drained.
    void WaitForServerWrites() const
    {
        if (watch_ < 0) return;
        pollfd p{watch_, POLLIN, 0};
        if (poll(&p, 1, 250) > 0) {
            char events[4096];
            while (read(watch_, events, sizeof events) > 0) {
            }
        }
    }

    ZelTempDir dir_;
    std::string tokenNamespace_;
    std::string websocketPath_;
    bool nagle_ = true;
    std::string logLevel_; // the least level the server writes to its log ("debug" shows the stanzas)
    std::string groupsFile_;
    bool plainMuc_ = false;
    int c2s_ = 0, component_ = 0, http_ = 0, https_ = 0;
    int watch_ = -1;
    std::unique_ptr<PeerProcess> process_;
};

// A peer script of the tests: its process, what it printed instead of saying it is ready, and
// its departure ("QUIT", waited for a bounded time) when the test is done with it.
class ScriptedPeer {
public:
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    bool ready() const { return process_ != nullptr && process_->ready(); }
    const std::string &failure() const { return failure_; }

protected:
    ScriptedPeer() = default;
    ~ScriptedPeer()
    {
        if (process_ != nullptr && process_->ready()) {
            process_->Write("QUIT\n");
            process_->Wait(std::chrono::seconds(5));
        }
    }

    std::unique_ptr<PeerProcess> process_;
    std::string failure_;
};

// The standard-library client, logged in and bound; Send writes a text as it is, Receive hands
// back the next element the server sent that holds the marker (the others are kept, in order).
class XmppClient : public ScriptedPeer {
public:
    XmppClient(const Prosody &server, const std::string &user, const std::string &password,
               const std::string &resource = "test")
    {
        PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/xmpp_client.py", std::to_string(server.c2sPort()),
                        server.certPath(), user + "@" + Prosody::kHost, password, resource};
        program.patience = std::chrono::seconds(20);
        program.ready = [this](PeerProcess &p) {
            const std::string line = p.ReadLine(std::chrono::seconds(20));
            if (line.rfind("READY ", 0) == 0) {
                jid_ = line.substr(6);
                return true;
            }
            if (!line.empty()) failure_ += line + "\n";
            return false;
        };
        process_ = std::make_unique<PeerProcess>(program);
    }
    const std::string &jid() const { return jid_; }

    bool Send(const std::string &xml)
    {
        std::string line(ZEL_BASE64_ENCODED_SIZE(xml.size()), '\0');
        line.resize(ZelBase64Encode(xml.data(), xml.size(), line.data(), false));
        return process_->Write("SEND " + line + "\n");
    }

    std::optional<std::string> Receive(const std::string &marker,
                                       std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->find(marker) != std::string::npos) {
                std::string found = std::move(*it);
                kept_.erase(it);
                return found;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const std::string line = process_->ReadLine(left);
            if (line.rfind("RECV ", 0) != 0) {
                if (!line.empty()) failure_ += line + "\n";
                if (!process_->Running()) break;
                continue;
            }
            const std::string text = line.substr(5);
            std::string element(ZEL_BASE64_DECODED_SIZE(text.size()), '\0');
            ZelSizeT n = 0;
            if (!ZelBase64Decode(text.c_str(), element.data(), &n)) continue;
            element.resize(n);
            if (element.find(marker) != std::string::npos) return element;
            kept_.push_back(std::move(element));
        }
        return std::nullopt;
    }

private:
    std::string jid_;
    std::deque<std::string> kept_;
};

// The raw component of tests/xmpp/family_peer.py, connected to the server's component port as
// Prosody::kComponent and handshaken with the digest Python computed (hashlib) of the stream id
// and the secret. Send writes a text as it is; Next hands back the next element the server sent
// to the component. Every wait is bounded.
class ComponentPeer : public ScriptedPeer {
public:
    explicit ComponentPeer(const Prosody &server)
    {
        PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/family_peer.py", "component", std::to_string(server.componentPort()),
                        Prosody::kComponent, Prosody::kComponentSecret};
        program.ready = [this](PeerProcess &p) {
            const std::string first = p.ReadLine(std::chrono::seconds(10));
            const std::string second = p.ReadLine(std::chrono::seconds(10));
            if (first.rfind("ID ", 0) != 0 || second.rfind("SHA1 ", 0) != 0) return false;
            sha1_ = second.substr(5);
            return true;
        };
        process_ = std::make_unique<PeerProcess>(program);
        if (!process_->ready()) return;
        const std::string answer = Exchange("<handshake xmlns='jabber:component:accept'>" + sha1_ + "</handshake>");
        accepted_ = answer.rfind("<handshake", 0) == 0;
    }

    // Connected, and the server accepted the handshake.
    bool ready() const { return accepted_; }
    bool Send(const std::string &text) { return process_->Write("PUSH " + Base64(text) + "\n"); }
    std::string Next()
    {
        if (!process_->Write("WAIT\n")) return {};
        return Received();
    }
    // Sends a text and hands back the next element the server sent.
    std::string Exchange(const std::string &text)
    {
        if (!process_->Write("SEND " + Base64(text) + "\n")) return {};
        return Received();
    }

    static std::string Base64(const std::string &text)
    {
        std::string out(ZEL_BASE64_ENCODED_SIZE(text.size()), '\0');
        out.resize(ZelBase64Encode(text.data(), text.size(), out.data(), false));
        return out;
    }

private:
    std::string Received()
    {
        const auto line = process_->ReadUntil("RECV ", std::chrono::seconds(10));
        if (!line) return {};
        const std::string text = line->substr(5);
        std::string out(ZEL_BASE64_DECODED_SIZE(text.size()), '\0');
        ZelSizeT n = 0;
        if (!ZelBase64Decode(text.c_str(), out.data(), &n)) return {};
        out.resize(n);
        return out;
    }

    std::string sha1_;
    bool accepted_ = false;
};

// tests/xmpp/slixmpp_client.py kept running: ready once it printed "READY <full jid>"; its
// further lines read with a bounded wait.
class SlixmppClient {
public:
    SlixmppClient(const Prosody &server, const std::string &user, const std::string &password,
                  const std::vector<std::string> &command)
    {
        PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/slixmpp_client.py", std::to_string(server.c2sPort()),
                        server.certPath(), user + "@" + Prosody::kHost, password};
        program.argv.insert(program.argv.end(), command.begin(), command.end());
        program.patience = std::chrono::seconds(20);
        program.ready = [this](PeerProcess &p) {
            const std::string line = p.ReadLine(std::chrono::seconds(20));
            if (line.rfind("READY ", 0) == 0) {
                jid_ = line.substr(6);
                return true;
            }
            if (!line.empty()) failure_ += line + "\n";
            return false;
        };
        process_ = std::make_unique<PeerProcess>(program);
    }

    bool ready() const { return process_ != nullptr && process_->ready(); }
    const std::string &jid() const { return jid_; }
    const std::string &failure() const { return failure_; }
    // The next line that starts with the prefix, within the patience.
    std::optional<std::string> ReadUntil(const std::string &prefix,
                                         std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        return process_->ReadUntil(prefix, patience);
    }

private:
    std::unique_ptr<PeerProcess> process_;
    std::string jid_;
    std::string failure_;
};

// An element cut out of a client stream, stating the namespace it inherited from the stream, so
// that it reads on its own.
inline std::string WithStreamNamespace(std::string element, const char *ns = "jabber:client")
{
    const size_t startEnd = element.find('>');
    if (element.substr(0, startEnd).find(" xmlns=") == std::string::npos)
        element.insert(element.find_first_of(" >/"), std::string(" xmlns='") + ns + "'");
    return element;
}

// The room service of tests/xmpp/family_peer.py ("service" mode), a component of the server as
// Prosody::kComponent that answers the system's own room extensions in the namespaces under
// the namespace base given; ready once the server took its handshake. Its lines (what it
// handled, the disco#info answers it got) are read with a bounded wait.
class RoomServicePeer : public ScriptedPeer {
public:
    // `reflector`, when given, is the media router its conferences name.
    RoomServicePeer(const Prosody &server, const std::string &namespaceBase, const std::string &reflector = {})
    {
        PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/family_peer.py", "service", std::to_string(server.componentPort()),
                        Prosody::kComponent, Prosody::kComponentSecret, namespaceBase};
        if (!reflector.empty()) program.argv.push_back(reflector);
        program.ready = [this](PeerProcess &p) {
            const std::string line = p.ReadLine(std::chrono::seconds(10));
            if (line == "READY") return true;
            if (!line.empty()) failure_ += line + "\n";
            return false;
        };
        process_ = std::make_unique<PeerProcess>(program);
    }
    // The next line that starts with the prefix.
    std::optional<std::string> ReadUntil(const std::string &prefix, std::chrono::milliseconds patience = std::chrono::seconds(10),
                                         std::vector<std::string> *skipped = nullptr)
    {
        return process_->ReadUntil(prefix, patience, skipped);
    }
    // Tells the client that its occupant was removed from the room; true once sent.
    bool Kick(const std::string &occupantJid, const std::string &clientJid)
    {
        return process_->Write("KICK " + occupantJid + " " + clientJid + "\n") && ReadUntil("KICKED ").has_value();
    }
    // A groupchat message of the occupant to the client; realJid and stamp empty for none.
    bool Say(const std::string &occupantJid, const std::string &clientJid, const std::string &realJid, const std::string &stamp,
             const std::string &text)
    {
        return process_->Write("SAY " + occupantJid + " " + clientJid + " " + (realJid.empty() ? "-" : realJid) + " " +
                               (stamp.empty() ? "-" : stamp) + " " + text + "\n") &&
               ReadUntil("SAID ").has_value();
    }
};

// slixmpp as an occupant of a room (slixmpp_client.py's "occupant" command) for as long as the
// object lives: ready once it is logged in; Joined waits for its entry, Do sends it a command
// line, ReadUntil reads its lines with a bounded wait.
class SlixmppOccupant : public ScriptedPeer {
public:
    SlixmppOccupant(const Prosody &server, const std::string &jid, const std::string &password, const std::string &room,
                    const std::string &nick)
    {
        PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/slixmpp_client.py", std::to_string(server.c2sPort()), server.certPath(), jid,
                        password, "occupant", room, nick};
        program.ready = [this](PeerProcess &p) {
            const std::string line = p.ReadLine(std::chrono::seconds(10));
            if (line.rfind("READY ", 0) == 0) return true;
            if (!line.empty()) failure_ += line + "\n";
            return false;
        };
        process_ = std::make_unique<PeerProcess>(program);
    }
    bool Joined() { return ReadUntil("JOINED").has_value(); }
    bool Do(const std::string &command) { return process_->Write(command + "\n"); }
    std::optional<std::string> ReadUntil(const std::string &prefix, std::chrono::milliseconds patience = std::chrono::seconds(10),
                                         std::vector<std::string> *skipped = nullptr)
    {
        return process_->ReadUntil(prefix, patience, skipped);
    }
};

// Runs tests/xmpp/slixmpp_client.py with the server's address and certificate and the given
// command and arguments; its printed lines are the result.
inline ProgramResult RunSlixmpp(const Prosody &server, const std::vector<std::string> &args,
                                const std::string &input = {})
{
    std::vector<std::string> argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/slixmpp_client.py",
                                     std::to_string(server.c2sPort()), server.certPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, input, std::chrono::seconds(30));
}

} // namespace zeltest

#endif
