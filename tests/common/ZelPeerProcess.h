// A real peer for tests, run as a child process and stopped when the object goes away.
//
// Two ways to start one:
//  - PeerProcess(script, args): "/usr/bin/python3 script args..." — the distribution's
//    interpreter, not whatever python3 comes first on PATH (the peers use modules installed as
//    distribution packages, python3-websockets). The peer prints "PORT <n>" once it listens on
//    loopback; later lines are its reports, read with a bounded wait.
//  - PeerProcess(PeerProgram{...}): any program (argv[0] searched on PATH when it has no slash),
//    with a pipe to its standard input, its standard output read as above or written to a file,
//    and a readiness check that is asked again until it answers true or the patience runs out
//    (each ask must bound its own wait; the check gives up at once when the child has exited).
//
// At teardown the child gets SIGTERM and a bounded wait for its exit, then SIGKILL.
#ifndef ZEL_TESTS_PEER_PROCESS_H
#define ZEL_TESTS_PEER_PROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// True when the program can be found (on PATH without a slash).
inline bool ProgramExists(const std::string &program)
{
    return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

class PeerProcess;

struct PeerProgram {
    std::vector<std::string> argv;             // argv[0] is the program
    std::string outputPath;                    // not empty: standard output and error go to this file
    std::function<bool(PeerProcess &)> ready;  // empty: ready once it printed "PORT <n>"
    std::chrono::milliseconds patience = std::chrono::seconds(20);
};

class PeerProcess {
public:
    explicit PeerProcess(const char *script, std::initializer_list<std::string> args = {},
                         std::chrono::milliseconds patience = std::chrono::seconds(20))
    {
        PeerProgram p;
        p.argv = {"/usr/bin/python3", script};
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        p.patience = patience;
        Launch(std::move(p));
    }
    explicit PeerProcess(PeerProgram program) { Launch(std::move(program)); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess()
    {
        CloseInput();
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGTERM);
            if (!WaitExit(std::chrono::seconds(5))) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (fd_ >= 0) close(fd_);
    }
    // 0 when the peer did not start or printed no port.
    int port() const { return port_; }
    // Whether the readiness check answered true in time.
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

    // Waits at most patience for the child to end: its exit code (128 + the signal number when a
    // signal ended it), or -1 when it still runs (the destructor then stops it).
    int Wait(std::chrono::milliseconds patience)
    {
        if (pid_ <= 0) return -1;
        if (!reaped_ && !WaitExit(patience)) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

    // Whether the child still runs (it is reaped once it has exited).
    bool Running()
    {
        if (pid_ <= 0 || reaped_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return !reaped_;
    }

    // Writes to the child's standard input; false when it is closed or the write fails.
    bool Write(const std::string &text)
    {
        if (in_ < 0) return false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(in_, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void CloseInput()
    {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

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
    void Launch(PeerProgram program)
    {
        if (program.argv.empty()) return;
        int out[2] = {-1, -1};
        int in[2] = {-1, -1};
        if (pipe(in) != 0) return;
        const bool toFile = !program.outputPath.empty();
        if (!toFile && pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            if (toFile) {
                const int f = open(program.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (f >= 0) {
                    dup2(f, 1);
                    dup2(f, 2);
                }
            } else {
                dup2(out[1], 1);
            }
            for (int fd : {in[0], in[1], out[0], out[1]}) {
                if (fd > 2) close(fd);
            }
            std::vector<char *> raw;
            for (auto &a : program.argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execvp(raw[0], raw.data());
            _exit(127);
        }
        close(in[0]);
        in_ = in[1];
        if (!toFile) {
            close(out[1]);
            fd_ = out[0];
        }
        if (pid_ < 0) return;
        if (!program.ready) {
            std::string first = ReadLine(program.patience);
            ready_ = std::sscanf(first.c_str(), "PORT %d", &port_) == 1;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + program.patience;
        while (!ready_ && Running() && std::chrono::steady_clock::now() < deadline) ready_ = program.ready(*this);
    }

    // Waits for the child's exit through a process descriptor, at most patience.
    bool WaitExit(std::chrono::milliseconds patience)
    {
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            while (poll(&p, 1, static_cast<int>(patience.count())) < 0 && errno == EINTR) {
            }
            close(pidfd);
        }
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
            return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int in_ = -1;
    int port_ = 0;
    bool ready_ = false;
    bool reaped_ = false;
    int status_ = 0; // as waitpid gave it, once reaped
    std::string pending_;
};

} // namespace zeltest

#endif
