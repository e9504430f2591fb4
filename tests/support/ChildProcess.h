#pragma once
// Runs a piece of a test in a child process (another program on the same
// files, as far as locks go) and hands back what it said.
#include <exception>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline std::string InChildProcess(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child process";
    if (child == 0) {
        ::close(out[0]);
        std::string said;
        // Nothing may leave the child but its answer: an escaping exception
        // would run the rest of the tests a second time in it.
        try {
            said = body();
        } catch (const std::exception& e) {
            said = std::string("threw: ") + e.what();
        } catch (...) {
            said = "threw";
        }
        std::size_t done = 0;
        while (done < said.size()) {
            const ssize_t n = ::write(out[1], said.data() + done, said.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[1024];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return "the child process died";
    return said;
}
