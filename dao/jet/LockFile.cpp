#include "LockFile.h"

#include "FileIo.h"
#include "RangeLock.h"
#include "dao/DaoTypes.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace store::jet {

namespace {

// Jet keeps every lock of its own below 4 GiB of the database file; this
// program keeps its own above.
constexpr std::uint64_t kJetDatabaseLocks = std::uint64_t{1} << 32;
// Our own sessions also hold this byte of the lock file, + their slot, far
// past anything Jet locks there: it tells them from Access's sessions.
constexpr std::uint64_t kOurSessionMark = std::uint64_t{1} << 40;

CString Quoted(const CString& path) {
    return "\"" + path + "\"";
}

CString NameIn(const char* field) {
    std::size_t n = 0;
    while (n < kLockNameSize && field[n] != '\0')
        ++n;
    CString name(field, n);
    while (!name.empty() && (name.back() == ' ' || static_cast<unsigned char>(name.back()) < 0x20))
        name.pop_back();
    // Control bytes would garble the message that shows the name.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return name;
}

std::string Native(const CString& path) {
    return cp1251::ToUtf8(path);
}

bool SameFile(int fd, const std::string& native) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::stat(native.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

std::string ReadAll(int fd) {
    std::string bytes(kLockSlotSize * kLockSlots, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

bool WriteAll(int fd, const std::string& bytes, off_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = 0; // said as a write that stopped short
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Whether any lock but those on the bytes `skip` (sorted) is held on the
// file.
ProbeResult ProbeAllBut(int fd, const std::vector<std::uint64_t>& skip) {
    std::uint64_t from = 0;
    for (std::uint64_t byte : skip) {
        if (byte > from) {
            const ProbeResult r = ProbeRange(fd, from, byte - from, LockKind::Exclusive);
            if (r != ProbeResult::Free)
                return r;
        }
        from = byte + 1;
    }
    return ProbeRange(fd, from, 0, LockKind::Exclusive);
}

// Who is in the lock file open as `fd`, leaving out slot `ours` (whose
// lock is ours, and so never seen through `fd` anyway), and this program's
// live sessions too when `sessions` says so.
void Survey(int fd, int ours, DatabaseUsers& users, OurSessions sessions = OurSessions::Count) {
    std::vector<LockFileEntry> others;
    for (auto& e : ParseLockFile(ReadAll(fd)))
        if (e.slot != ours)
            others.push_back(std::move(e));
    bool visible = ShowsOtherMachinesLocks(fd);
    // Our sessions' entries go, and the locks they hold are not taken for
    // anyone's below; where locks do not show, nothing tells them apart.
    std::vector<std::uint64_t> oursHeld;
    if (visible && sessions == OurSessions::LeaveOut) {
        std::vector<LockFileEntry> notOurs;
        for (auto& e : others) {
            const std::uint64_t mark = kOurSessionMark + static_cast<std::uint64_t>(e.slot);
            const ProbeResult r = ProbeRange(fd, mark, 1, LockKind::Exclusive);
            if (r == ProbeResult::Unknown) {
                visible = false;
                break;
            }
            if (r == ProbeResult::Held) {
                oursHeld.push_back(kLockSlotByte + static_cast<std::uint64_t>(e.slot));
                oursHeld.push_back(mark);
            } else {
                notOurs.push_back(std::move(e));
            }
        }
        if (visible)
            others = std::move(notOurs);
        std::sort(oursHeld.begin(), oursHeld.end());
    }
    std::vector<LockFileEntry> live;
    for (std::size_t i = 0; visible && i < others.size(); ++i) {
        const ProbeResult r = ProbeRange(fd, kLockSlotByte + static_cast<std::uint64_t>(others[i].slot), 1,
                                         LockKind::Exclusive);
        if (r == ProbeResult::Unknown)
            visible = false;
        else if (r == ProbeResult::Held)
            live.push_back(others[i]);
    }
    if (visible && live.empty()) {
        const ProbeResult r = ProbeAllBut(fd, oursHeld);
        if (r == ProbeResult::Unknown)
            visible = false;
        else if (r == ProbeResult::Held && others.empty())
            users.unnamed = true;
        else if (r == ProbeResult::Held)
            live = others;
    }
    if (!visible) {
        users.locksHidden = true;
        live = others;
    }
    users.live.insert(users.live.end(), live.begin(), live.end());
}

void SurveyDatabaseLocks(int databaseFd, DatabaseUsers& users) {
    if (databaseFd < 0 || users.Any())
        return;
    if (ProbeRange(databaseFd, 0, kJetDatabaseLocks, LockKind::Exclusive) == ProbeResult::Held)
        users.unnamed = true;
}

[[noreturn]] void Refuse(const DatabaseUsers& users) {
    throw CDaoException(daoerr::kFileInUse, InUseMessage(users));
}

// `cause` says why, so that a read-only folder, a full disk and a folder
// standing where the file should be are told apart.
[[noreturn]] void CannotMake(const CString& path, const CString& cause) {
    throw CDaoException(daoerr::kCannotOpen, cp1251::Rus("Не удается создать файл блокировки Access ") +
                                                 Quoted(path) + " (" + cause +
                                                 cp1251::Rus("); без него запись в базу данных невозможна."));
}

// Every name in the database's folder that is its lock file's, whatever
// the letter case; the exact name first.
std::vector<CString> LockFileNames(const CString& databasePath) {
    const std::size_t slash = databasePath.rfind('/');
    const CString folder = slash == CString::npos ? CString(".") : databasePath.substr(0, slash + 1);
    const CString name = slash == CString::npos ? databasePath : databasePath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const CString wanted = (dot == CString::npos ? name : name.substr(0, dot)) + ".ldb";
    const CString prefix = slash == CString::npos ? CString() : folder;
    std::vector<CString> found;
    if (DIR* dir = ::opendir(Native(folder).c_str())) {
        const CString upper = cp1251::ToUpper(wanted);
        while (const dirent* e = ::readdir(dir)) {
            const std::size_t length = std::strlen(e->d_name);
            // Only names that could be it are decoded.
            if (length < wanted.size() || length > wanted.size() * 2)
                continue;
            const CString candidate = cp1251::FromUtf8(e->d_name);
            if (candidate == wanted)
                found.insert(found.begin(), prefix + candidate);
            else if (cp1251::ToUpper(candidate) == upper)
                found.push_back(prefix + candidate);
        }
        ::closedir(dir);
    }
    if (found.empty())
        found.push_back(prefix + wanted);
    return found;
}

} // namespace

std::vector<LockFileEntry> ParseLockFile(std::string_view bytes) {
    std::vector<LockFileEntry> out;
    for (std::size_t at = 0; at < bytes.size() && at / kLockSlotSize < static_cast<std::size_t>(kLockSlots);
         at += kLockSlotSize) {
        char slot[kLockSlotSize] = {};
        std::memcpy(slot, bytes.data() + at, std::min(kLockSlotSize, bytes.size() - at));
        LockFileEntry e;
        e.slot = static_cast<int>(at / kLockSlotSize);
        e.computer = NameIn(slot);
        e.user = NameIn(slot + kLockNameSize);
        if (!e.computer.empty() || !e.user.empty())
            out.push_back(std::move(e));
    }
    return out;
}

std::string FormatLockFileSlot(const CString& computer, const CString& user) {
    std::string slot(kLockSlotSize, '\0');
    std::memcpy(slot.data(), computer.data(), std::min(computer.size(), kLockNameSize - 1));
    std::memcpy(slot.data() + kLockNameSize, user.data(), std::min(user.size(), kLockNameSize - 1));
    return slot;
}

CString LockFilePath(const CString& databasePath) {
    return LockFileNames(databasePath).front();
}

CString InUseMessage(const DatabaseUsers& users) {
    using cp1251::Rus;
    CString who;
    for (const auto& e : users.live) {
        if (!who.empty())
            who += ", ";
        who += e.computer.empty() ? CString("?") : e.computer;
        if (!e.user.empty())
            who += " (" + e.user + ")";
    }
    CString text = who.empty()
                       ? Rus("База открыта в Access на другом рабочем месте; закройте ее и повторите.")
                       : Rus("База открыта в Access: ") + who + Rus("; закройте ее и повторите.");
    if (users.locksHidden)
        text += Rus(" Файловая система не показывает, кто из них работает сейчас: если Access закрыт "
                    "везде, удалите файл ") +
                Quoted(users.lockFile) + ".";
    return text;
}

DatabaseUsers SurveyDatabaseUsers(const CString& databasePath, int databaseFd, OurSessions sessions) {
    DatabaseUsers users;
    const std::vector<CString> names = LockFileNames(databasePath);
    users.lockFile = names.front();
    for (const CString& path : names) {
        const int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // An unreadable lock file hides who is in: someone may be.
            if (errno != ENOENT)
                users.unnamed = true;
            continue;
        }
        Survey(fd, -1, users, sessions);
        ::close(fd);
    }
    SurveyDatabaseLocks(databaseFd, users);
    return users;
}

SessionName SessionName::OfThisProcess() {
    SessionName name;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        std::string h(host);
        if (const auto dot = h.find('.'); dot != std::string::npos && dot > 0)
            h.resize(dot);
        name.computer = cp1251::FromUtf8(h);
    }
    if (name.computer.empty())
        name.computer = "LINUX";
    std::string login;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        login = found->pw_name;
    if (login.empty())
        if (const char* env = std::getenv("USER"))
            login = env;
    if (login.empty())
        login = std::to_string(::geteuid());
    name.user = cp1251::FromUtf8(login);
    return name;
}

LockFileSession::LockFileSession(const CString& databasePath, int databaseFd, const SessionName& name)
    : m_databaseFd(databaseFd) {
    // The last session of another program may be deleting the file while
    // we open it; we then find its whole range locked, or the name gone,
    // and start again. Those waits are short: deleting takes microseconds.
    for (int attempt = 0;; ++attempt) {
        const std::vector<CString> names = LockFileNames(databasePath);
        // Any other spelling of the lock file is only looked at.
        DatabaseUsers elsewhere;
        for (std::size_t i = 1; i < names.size(); ++i) {
            const int other = ::open(Native(names[i]).c_str(), O_RDONLY | O_CLOEXEC);
            if (other >= 0) {
                Survey(other, -1, elsewhere);
                ::close(other);
                elsewhere.lockFile = names[i];
            }
        }
        if (elsewhere.Any())
            Refuse(elsewhere);

        m_path = names.front();
        const std::string native = Native(m_path);
        m_created = false;
        m_fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            m_created = true;
        else if (errno == EEXIST)
            m_fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // A lock file we may not write: if no one is in, it is a stale
            // one of another user's, and goes when the folder lets it.
            const int error = errno;
            const DatabaseUsers users = SurveyDatabaseUsers(databasePath, databaseFd);
            if (users.Any())
                Refuse(users);
            if (attempt < 3 && ::access(native.c_str(), F_OK) == 0 && ::unlink(native.c_str()) == 0)
                continue;
            CannotMake(m_path, SystemErrorText(error));
        }
        if (m_fd < 0) {
            if (errno == ENOENT && attempt < 200)
                continue; // deleted between the two opens
            CannotMake(m_path, errno == EISDIR ? cp1251::Rus("на его месте папка") : SystemErrorText(errno));
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const CString cause = S_ISDIR(st.st_mode) ? cp1251::Rus("на его месте папка")
                                                      : cp1251::Rus("на его месте не обычный файл");
            ::close(m_fd);
            m_fd = -1;
            CannotMake(m_path, cause);
        }

        m_slot = -1;
        m_locked = true;
        bool deleting = false;
        for (int i = 0; i < kLockSlots && m_slot < 0; ++i) {
            const LockResult r =
                TryLockRange(m_fd, kLockSlotByte + static_cast<std::uint64_t>(i), 1, LockKind::Exclusive);
            if (r == LockResult::Locked) {
                m_slot = i;
            } else if (r == LockResult::Unavailable) {
                m_locked = false;
                break;
            }
        }
        if (!m_locked) {
            // No locks on this file system: the first free slot; every
            // entry there counts as live below.
            m_slot = 0;
            for (const auto& e : ParseLockFile(ReadAll(m_fd)))
                if (e.slot == m_slot)
                    ++m_slot;
            if (m_slot >= kLockSlots)
                m_slot = -1;
        } else if (m_slot < 0) {
            HeldRange held;
            deleting = ProbeRange(m_fd, 0, 0, LockKind::Exclusive, &held) == ProbeResult::Held &&
                       held.start == 0 && held.length == 0;
        }
        const bool replaced = m_slot >= 0 && !SameFile(m_fd, native);
        if (m_slot < 0 || replaced) {
            ::close(m_fd);
            m_fd = -1;
            if (attempt < 200 && (deleting || replaced)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            DatabaseUsers full = SurveyDatabaseUsers(databasePath, databaseFd);
            full.unnamed = full.live.empty();
            Refuse(full);
        }

        // The names in the slot we locked are stale, unless locks do not
        // show here, when holding it proves nothing.
        const DatabaseUsers users = UsersBeside(ShowsOtherMachinesLocks(m_fd) ? m_slot : -1);
        if (users.Any()) {
            Leave();
            Refuse(users);
        }
        if (!WriteAll(m_fd, FormatLockFileSlot(name.computer, name.user),
                      static_cast<off_t>(m_slot) * static_cast<off_t>(kLockSlotSize))) {
            const int error = errno;
            Leave();
            CannotMake(m_path, SystemErrorText(error));
        }
        m_joined = true;
        if (m_locked)
            static_cast<void>(TryLockRange(m_fd, kOurSessionMark + static_cast<std::uint64_t>(m_slot), 1,
                                           LockKind::Exclusive));
        return;
    }
}

LockFileSession::~LockFileSession() {
    Leave();
}

DatabaseUsers LockFileSession::Others() const {
    return UsersBeside(m_slot);
}

DatabaseUsers LockFileSession::UsersBeside(int skip) const {
    DatabaseUsers users;
    users.lockFile = m_path;
    if (m_locked) {
        Survey(m_fd, skip, users);
    } else {
        users.locksHidden = true;
        for (const auto& e : ParseLockFile(ReadAll(m_fd)))
            if (e.slot != skip)
                users.live.push_back(e);
    }
    SurveyDatabaseLocks(m_databaseFd, users);
    return users;
}

void LockFileSession::Leave() noexcept {
    if (m_fd < 0)
        return;
    const std::string native = Native(m_path);
    bool othersNamed = false;
    for (const auto& e : ParseLockFile(ReadAll(m_fd)))
        if (e.slot != m_slot)
            othersNamed = true;
    // The whole file can be ours only when no one else holds any lock on
    // it; holding it so, no one joins while the file goes.
    const bool alone = !m_locked || TryLockRange(m_fd, 0, 0, LockKind::Exclusive) == LockResult::Locked;
    // Entries of others count where locks cannot say they are stale.
    const bool othersIn = othersNamed && (!m_locked || !ShowsOtherMachinesLocks(m_fd));
    if (m_joined) {
        // As Jet does: the last one out deletes the file, anyone else
        // takes their entry away.
        if (alone && !othersIn && SameFile(m_fd, native))
            ::unlink(native.c_str());
        else
            WriteAll(m_fd, std::string(kLockSlotSize, '\0'),
                     static_cast<off_t>(m_slot) * static_cast<off_t>(kLockSlotSize));
    } else if (m_created && alone && !othersNamed && SameFile(m_fd, native)) {
        // A refusal leaves things as they were: a file we made goes again.
        ::unlink(native.c_str());
    }
    m_joined = false;
    ::close(m_fd);
    m_fd = -1;
}

} // namespace store::jet
