// A real peer for tests, run as a child process: "/usr/bin/python3 script args...". The
// distribution's interpreter, not whatever python3 comes first on PATH: the peers use modules
// installed as distribution packages (python3-websockets). The peer prints "PORT <n>" once it
// listens on loopback; later lines are its reports, read with a bounded wait. The child is
// terminated and reaped when the object goes away.
#ifndef ZEL_TESTS_PEER_PROCESS_H
#define ZEL_TESTS_PEER_PROCESS_H

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zeltest {

// True when the distribution's interpreter runs and imports the module; an empty name asks for
// the interpreter alone. For telling a missing peer package from a peer that broke.
inline bool PythonHasModule(const std::string &module)
{
    const std::string code = module.empty() ? "pass" : "import " + module;
    return std::system(("/usr/bin/python3 -c '" + code + "' >/dev/null 2>&1").c_str()) == 0;
}

class PeerProcess {
public:
    explicit PeerProcess(const char *script, std::initializer_list<std::string> args = {},
                         std::chrono::milliseconds patience = std::chrono::seconds(20))
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> argv{"python3", script};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char *> raw;
            for (auto &a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv("/usr/bin/python3", raw.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        if (pid_ < 0) return;
        std::string first = ReadLine(patience);
        std::sscanf(first.c_str(), "PORT %d", &port_);
    }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // 0 when the peer did not start.
    int port() const { return port_; }

    // The next line the peer printed, without its newline; empty when none came in time or the
    // peer closed its output.
    std::string ReadLine(std::chrono::milliseconds patience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            if (fd_ < 0) return {};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                close(fd_);
                fd_ = -1;
                continue;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Reads lines until one starts with prefix, all within patience; the lines passed over go to
    // skipped. That line, or nothing when none came in time.
    std::optional<std::string> ReadUntil(const std::string &prefix, std::chrono::milliseconds patience,
                                         std::vector<std::string> *skipped = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            std::string line = ReadLine(left);
            if (line.empty()) return std::nullopt;
            if (line.rfind(prefix, 0) == 0) return line;
            if (skipped != nullptr) skipped->push_back(std::move(line));
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::string pending_;
};

} // namespace zeltest

#endif
