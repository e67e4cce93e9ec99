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
// RunProgram(argv, input, patience) runs a program to its end: the input goes to its standard
// input while its standard output is collected, so neither side blocks the other whatever their
// sizes, and a program that has not finished within the patience is killed.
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
#include <thread>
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

struct ProgramResult {
    int exitCode = -1; // -1: it could not start, a signal ended it or it ran out of time
    std::string out;   // its standard output
};

struct PeerProgram {
    std::vector<std::string> argv;             // argv[0] is the program
    std::string outputPath;                    // not empty: standard output and error go to this file
    bool discardErrors = false;                // standard error to /dev/null (when not to the file)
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
        // A child that has exited or stopped reading must fail the write, not end the test with
        // SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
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

    // Writes input to the child's standard input, then closes it, while collecting its standard
    // output to the end (with what was read but not yet returned as lines), then waits for its
    // exit: all within patience. When the time runs out first the child is killed, and the exit
    // code is -1. With the output to a file only the input and the exit are awaited.
    ProgramResult Finish(const std::string &input, std::chrono::milliseconds patience)
    {
        ProgramResult result;
        result.out = std::move(pending_);
        pending_.clear();
        if (pid_ <= 0) {
            CloseInput();
            return result;
        }
        const auto deadline = std::chrono::steady_clock::now() + patience;
        const auto left = [&] {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            return ms.count() > 0 ? ms : std::chrono::milliseconds(0);
        };
        const bool piped = fd_ >= 0;
        std::size_t written = 0;
        if (input.empty()) {
            CloseInput();
        } else if (in_ >= 0) {
            // A child that stops reading must fail the write, not end the test with SIGPIPE.
            signal(SIGPIPE, SIG_IGN);
            fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
        }
        char buffer[65536];
        while ((piped ? fd_ : in_) >= 0 && left().count() > 0) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {in_, POLLOUT, 0}}; // negative descriptors are skipped
            if (poll(fds, 2, static_cast<int>(left().count())) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (in_ >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t n = write(in_, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) CloseInput();
            }
            if (fd_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    result.out.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    close(fd_);
                    fd_ = -1;
                }
            }
        }
        CloseInput();
        const bool outOfTime = (piped && fd_ >= 0) || Wait(left()) == -1;
        if (outOfTime) {
            kill(pid_, SIGKILL);
            WaitExit(std::chrono::seconds(5));
            return result;
        }
        if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
        return result;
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
        // Close-on-exec, so that no other child started meanwhile holds these pipes open (a
        // child would then never see the end of its input); dup2 clears the flag on 0, 1 and 2.
        int out[2] = {-1, -1};
        int in[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0) return;
        const bool toFile = !program.outputPath.empty();
        if (!toFile && pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        // Everything the child needs is made before the fork: between fork and exec the child of
        // a process with other threads may only make async-signal-safe calls (an allocation
        // there can wait forever for a lock that another thread of the parent held at the fork).
        std::vector<char *> raw;
        for (auto &a : program.argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            if (toFile) {
                const int f = open(program.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (f >= 0) {
                    dup2(f, 1);
                    dup2(f, 2);
                }
            } else {
                dup2(out[1], 1);
                if (program.discardErrors) {
                    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
                    if (null >= 0) dup2(null, 2);
                }
            }
            for (int fd : {in[0], in[1], out[0], out[1]}) {
                if (fd > 2) close(fd);
            }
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
        } else {
            // Without process descriptors (an older kernel, or a process under Valgrind, which
            // does not pass the call on) the exit is polled for, within the same patience.
            const auto deadline = std::chrono::steady_clock::now() + patience;
            for (;;) {
                const pid_t ended = waitpid(pid_, &status_, WNOHANG);
                if (ended == pid_) {
                    reaped_ = true;
                    return true;
                }
                if (ended < 0 || std::chrono::steady_clock::now() >= deadline) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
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

// Runs argv (argv[0] searched on PATH when it has no slash) to its end: input to its standard
// input, its standard output collected, its standard error discarded, killed when it has not
// finished within patience. The default only guards against a hung program, below the test
// runner's own limit: a starved machine slows the encoders and decoders run here many times over.
inline ProgramResult RunProgram(std::vector<std::string> argv, const std::string &input = {},
                                std::chrono::milliseconds patience = std::chrono::seconds(240))
{
    PeerProgram program;
    program.argv = std::move(argv);
    program.discardErrors = true;
    program.ready = [](PeerProcess &) { return true; }; // nothing to wait for before the input
    program.patience = patience;
    PeerProcess child(std::move(program));
    return child.Finish(input, patience);
}

} // namespace zeltest

#endif
