// Starts a test's browser and ends it, with every process the browser started, when the test that owns it
// ends, even when that test was killed outright. The program under test starts its browser detached, so the
// browser would otherwise outlive a killed test for good.
//
// browser_leash [browser arguments…], with QUORVEL_TEST_OWNER (the test's process id) and QUORVEL_TEST_BROWSER
// (the browser program) in the environment. The browser keeps this process's id: the program under test
// notes and signals the id it started.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Returns once process `owner` has ended.
void awaitEnd(pid_t owner)
{
#ifdef SYS_pidfd_open
    const int handle = int(::syscall(SYS_pidfd_open, owner, 0));
    if (handle >= 0) {
        pollfd ended {handle, POLLIN, 0};
        while (::poll(&ended, 1, -1) < 0 && errno == EINTR) { }
        return;
    }
    if (errno == ESRCH)
        return;
#endif
    // A kernel without process handles: look now and then.
    while (::kill(owner, 0) == 0 || errno == EPERM)
        ::usleep(200'000);
}

} // namespace

int main(int argc, char** argv)
{
    const char* ownerText = std::getenv("QUORVEL_TEST_OWNER");
    const char* browser = std::getenv("QUORVEL_TEST_BROWSER");
    char* end = nullptr;
    const long owner = ownerText ? std::strtol(ownerText, &end, 10) : 0;
    if (!ownerText || *end != '\0' || owner <= 1 || !browser || *browser == '\0') {
        std::fputs(
            "browser_leash: QUORVEL_TEST_OWNER and QUORVEL_TEST_BROWSER must name the test and the browser\n", stderr);
        return 2;
    }

    // A group of its own, which every helper of the browser joins; it fails only for a session leader, which
    // leads its own group already.
    ::setpgid(0, 0);
    const pid_t self = ::getpid();
    const pid_t watch = ::fork();
    if (watch < 0) {
        std::perror("browser_leash: fork");
        return 1;
    }
    if (watch == 0) {
        // The browser may end first, by itself or by the test's hand: the watch goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self)
            ::_exit(0);
        awaitEnd(pid_t(owner));
        // The whole group when it is the browser's own, never a group this process merely joined.
        ::kill(::getpgrp() == self ? -self : self, SIGKILL);
        ::_exit(0);
    }

    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    arguments[0] = const_cast<char*>(browser);
    ::execv(browser, arguments.data());
    std::perror("browser_leash: exec");
    return 127;
}
