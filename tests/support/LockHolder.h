#pragma once
// A child process that holds byte-range locks on a file until it is let
// go: another program on the file, as Access through a file server or a
// second copy of ours would be. Its locks are the classic per-process
// ones, which is what a file server maps its clients' locks onto.
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct LockedRange {
    std::uint64_t start = 0;
    std::uint64_t length = 1;
    bool exclusive = true;
};

class LockHolder {
public:
    LockHolder(const std::string& path, std::vector<LockedRange> ranges) {
        int ready[2], release[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            int fd = ::open(path.c_str(), O_RDWR);
            if (fd < 0)
                fd = ::open(path.c_str(), O_RDONLY);
            char ok = fd >= 0 ? 1 : 0;
            for (const auto& r : ranges) {
                struct flock fl {};
                fl.l_type = r.exclusive ? F_WRLCK : F_RDLCK;
                fl.l_whence = SEEK_SET;
                fl.l_start = static_cast<off_t>(r.start);
                fl.l_len = static_cast<off_t>(r.length);
                if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0)
                    ok = 0;
            }
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            char c = 0;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 0;
        m_ok = m_child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether every lock was taken.
    bool ok() const { return m_ok; }
    void Release() {
        if (m_child <= 0)
            return;
        ::close(m_release);
        ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_ok = false;
};
