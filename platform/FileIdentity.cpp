/*
 * Asks the file system which file a path leads to, either as a device and inode pair or as an
 * absolute name with its links followed.
 */
#include "FileIdentity.h"

#include "Cp1251.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

std::optional<FileIdentity> IdentityOfPath(const CString& path) {
    struct stat st;
    if (path.empty() || ::stat(cp1251::ToUtf8(path).c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::string ResolvedNativePath(const CString& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(cp1251::ToUtf8(path)), ec);
    if (ec)
        return cp1251::ToUtf8(path);
    // The kernel gives up after 40 links in a row; so does this.
    for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++links) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            break;
        // A relative target counts from the link's own folder: /a/l pointing to ../b/x gives
        // /a/../b/x, which the folder step below turns into /b/x.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    return ((ec ? p.parent_path().lexically_normal() : folder) / p.filename()).string();
}
