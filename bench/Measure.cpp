// Runs one command as a child process and prints its wall time, the peak
// resident memory the kernel counted for it and the processor time it took
// (user and system), so that our own steps and the peers they are compared
// with (mdb-export, sqlite3) are measured the same way, without GNU time.
// On a shared machine the processor time moves less with the others' load
// than the wall time does.
//
//   bench_measure [-o FILE] [-i FILE] -- COMMAND [ARG...]
//
// -o sends the command's standard output to FILE (else /dev/null), -i reads
// its standard input from FILE. Prints "SECONDS PEAK_KB" on one line and
// exits with the command's status (1 when it could not be run or was
// killed).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string out = "/dev/null", in;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc)
            in = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_measure [-o FILE] [-i FILE] -- COMMAND [ARG...]\n");
            return 2;
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_measure: no command\n");
        return 2;
    }
    char** command = argv + i + 1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_measure: fork");
        return 1;
    }
    if (child == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
            _exit(127);
        close(fd);
        if (!in.empty()) {
            const int ifd = open(in.c_str(), O_RDONLY);
            if (ifd < 0 || dup2(ifd, STDIN_FILENO) < 0)
                _exit(127);
            close(ifd);
        }
        execvp(command[0], command);
        std::fprintf(stderr, "bench_measure: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("bench_measure: wait");
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.3f %ld %.3f\n", seconds, usage.ru_maxrss, cpu);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 1;
}
