/*
 * Checks what a process reports, and how it ends, when SIGSEGV reaches the installed handler. Each
 * scenario runs in a forked child, because the signal usually kills it and because signal actions
 * and the once-only report flag belong to the whole process. Handlers and the report callback
 * write markers into a pipe, and the parent compares the collected text, which also fixes the
 * order of events, with the child's exit status.
 */
#include "Utils/ZelSignalHandler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A signal handler gets no argument of the test's choosing, so the child's end of the pipe is kept
// in a global.
int g_pipe = -1;

void WriteAll(const char *s)
{
    // This runs inside signal handlers, where write may be called but buffered output may not.
    ssize_t n = write(g_pipe, s, std::strlen(s));
    (void)n;
}

void Report(const char *text)
{
    WriteAll("[report:");
    WriteAll(text);
    WriteAll("]");
}

void EarlierHandler(int) { WriteAll("[earlier]"); }

struct ChildResult {
    int status;
    std::string output;
};

// Runs `body` in a forked child whose pipe output and end are returned.
template <typename Body>
ChildResult RunInChild(Body body)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The child starts with a copy of the parent's state. The parent never installs the handler,
    // so each child still has its one report to give.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_pipe = fds[1];
        body();
        // Leaves without running the test framework's exit handlers a second time in the child.
        _exit(0);
    }
    // While the parent held a write end open, the read loop below would never see the end of the
    // output.
    close(fds[1]);
    ChildResult r{0, {}};
    char buf[256];
    // The pipe is drained before the wait; a child blocked on a full pipe could otherwise never
    // finish.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    EXPECT_EQ(waitpid(pid, &r.status, 0), pid);
    return r;
}

TEST(ZelSignalHandler, ReportsOnceAndTheProcessStillDiesOfTheSignal)
{
    const ChildResult r = RunInChild([] {
        signal(SIGSEGV, SIG_DFL); // the sanitizer's own handler is not what this test is about
        if (!ZelSignalHandlerInstall(Report)) _exit(3);
        raise(SIGSEGV);
        _exit(4); // not reached: the signal ends the process
    });
    // The exit codes used in the body count as normal exits, so a failed installation or a
    // survived signal is caught here.
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_EQ(r.output, "[report:stack trace is not available]");
}

TEST(ZelSignalHandler, HandsTheSignalOnToTheEarlierActionAndNeverReportsTwice)
{
    const ChildResult r = RunInChild([] {
        signal(SIGSEGV, EarlierHandler);
        if (!ZelSignalHandlerInstall(Report)) _exit(3);
        raise(SIGSEGV); // report, then the earlier handler
        // The first signal put the earlier action back, so the handler has to be installed again
        // to see the second one. Installing does not renew the spent report.
        if (!ZelSignalHandlerInstall(Report)) _exit(3);
        raise(SIGSEGV); // no second report; the earlier handler again
        WriteAll("[alive]");
        // The earlier handler returns and would let the child live on, so the default action is
        // set to end it.
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_EQ(r.output, "[report:stack trace is not available][earlier][earlier][alive]");
}

TEST(ZelSignalHandler, AFaultOnAnotherThreadAfterTheReportIsNotReportedAgain)
{
    const ChildResult r = RunInChild([] {
        signal(SIGSEGV, EarlierHandler);
        if (!ZelSignalHandlerInstall(Report)) _exit(3);
        // raise signals the calling thread, so the handler runs on this one. The join fixes the
        // order of the two signals.
        std::thread first([] { raise(SIGSEGV); });
        first.join();
        // Without this the second thread would reach the earlier handler directly and prove
        // nothing about the report.
        if (!ZelSignalHandlerInstall(Report)) _exit(3);
        std::thread second([] { raise(SIGSEGV); });
        second.join();
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_EQ(r.output, "[report:stack trace is not available][earlier][earlier]");
}

// A virtual machine's handler, installed first, mends faults of its own making: a write to a
// page it keeps inaccessible until the first touch.
char *g_vmPage = nullptr;

void VmHandler(int, siginfo_t *info, void *)
{
    char *at = static_cast<char *>(info->si_addr);
    // Only a fault inside the page is mended. Once the page is writable, returning runs the
    // faulting write again and it succeeds.
    if (g_vmPage != nullptr && at >= g_vmPage && at < g_vmPage + getpagesize()) {
        WriteAll("[vm mended]");
        mprotect(g_vmPage, static_cast<size_t>(getpagesize()), PROT_READ | PROT_WRITE);
        return;
    }
    WriteAll("[vm crash]");
    signal(SIGSEGV, SIG_DFL);
    // The signal is blocked while this handler runs, so the default action takes effect when it
    // returns.
    raise(SIGSEGV);
}

TEST(ZelSignalHandler, AVirtualMachinesOwnFaultsReachItsHandlerAndTheCodeGoesOn)
{
    const ChildResult r = RunInChild([] {
        // The page starts without any access, so the first write to it faults.
        g_vmPage = static_cast<char *>(mmap(nullptr, static_cast<size_t>(getpagesize()), PROT_NONE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (g_vmPage == MAP_FAILED) _exit(5);
        struct sigaction vm = {};
        vm.sa_sigaction = VmHandler;
        sigemptyset(&vm.sa_mask);
        vm.sa_flags = SA_SIGINFO;
        // This must come before the installation, which keeps the action it finds in place.
        sigaction(SIGSEGV, &vm, nullptr);
        if (!ZelSignalHandlerInstall(Report)) _exit(3);
        *static_cast<volatile char *>(g_vmPage) = 42; // the VM's own fault: mended, no report
        // Reading 42 back shows that the interrupted write was repeated and took effect.
        if (g_vmPage[0] == 42) WriteAll("[resumed]");
        // A raised signal carries no positive si_code, so it goes to the report first. The VM's
        // handler is then put back and gets the signal again, this time with no address in its
        // page.
        raise(SIGSEGV); // sent, not a fault: reported, then the VM's handler ends the process
    });
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_EQ(r.output, "[vm mended][resumed][report:stack trace is not available][vm crash]");
}

TEST(ZelSignalHandler, WithoutCallbackTheSignalStillEndsTheProcess)
{
    const ChildResult r = RunInChild([] {
        signal(SIGSEGV, SIG_DFL);
        // With a null callback the report is skipped, and the handler goes straight on to the
        // default action kept from before.
        if (!ZelSignalHandlerInstall(nullptr)) _exit(3);
        raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_EQ(r.output, "");
}

} // namespace
