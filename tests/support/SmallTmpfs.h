#pragma once
// A small tmpfs that only this test process sees: a mount namespace of its
// own is made first, so the mount goes when the process ends, however it
// ends. Needs the right to mount (root, or a container that allows it);
// where that is missing, Mount says why and the test skips.
#include "TempDir.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>

class SmallTmpfs {
public:
    ~SmallTmpfs() {
        if (m_mounted)
            ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    // Mounts a tmpfs of `bytes` on a folder of its own; false and `whyNot`
    // when this process may not.
    bool Mount(std::size_t bytes, std::string& whyNot) {
        static const bool privateNamespace = [] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        if (!privateNamespace) {
            whyNot = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return false;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            whyNot = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return false;
        }
        m_mounted = true;
        return true;
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    bool m_mounted = false;
};
