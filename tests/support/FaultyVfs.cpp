/*
 * Puts a layer between SQLite and its default VFS that can make writes, truncates and syncs fail.
 * Open lays a wrapper before the real file in the memory SQLite provides, and the functions in
 * kMethods find the real file and the owning FaultyVfs through it. Write, Truncate and Sync ask
 * the owner's Next for a result first; most other calls are simply forwarded. The constructor
 * makes the layer the default and the destructor puts the former one back. Connections opened
 * through it must be closed before it is destroyed, as their files point to it.
 */
#include "FaultyVfs.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace faults {

namespace {

// The wrapped file: ours first, the real VFS's file right after it.
struct File {
    // Must stay the first member: SQLite holds a pointer to this part, and the helpers below cast
    // it back to File.
    sqlite3_file base;
    FaultyVfs* owner;
    // Points just past this struct, into the same block of memory, so it is never freed on its
    // own.
    sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->real;
}
FaultyVfs& Owner(sqlite3_file* f) {
    return *reinterpret_cast<File*>(f)->owner;
}

int Close(sqlite3_file* f) {
    sqlite3_file* real = Real(f);
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int Read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 at) {
    return Real(f)->pMethods->xRead(Real(f), buf, amount, at);
}
int Write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 at) {
    FaultyVfs& owner = Owner(f);
    const int rc = owner.Next(FaultyVfs::Op::Write, SQLITE_IOERR_WRITE);
    if (rc == SQLITE_OK)
        return Real(f)->pMethods->xWrite(Real(f), buf, amount, at);
    // A torn write of 4096 bytes puts the first 2048 in the file. The result of this half is
    // dropped because the caller gets the error either way.
    if (owner.TearNow() && amount > 1)
        Real(f)->pMethods->xWrite(Real(f), buf, amount / 2, at);
    return rc;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    const int rc = Owner(f).Next(FaultyVfs::Op::Truncate, SQLITE_IOERR_TRUNCATE);
    return rc == SQLITE_OK ? Real(f)->pMethods->xTruncate(Real(f), size) : rc;
}
int Sync(sqlite3_file* f, int) {
    // The answer from Next is the whole result; the real file's xSync is not called.
    return Owner(f).Next(FaultyVfs::Op::Sync, SQLITE_IOERR_FSYNC);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xLock(Real(f), level);
}
int Unlock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xUnlock(Real(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int DeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    sqlite3_file* r = Real(f);
    // kMethods declares version 3, so SQLite may ask for shared memory even if the real file's
    // methods are older and lack these members. The version is therefore checked at each such
    // call.
    return r->pMethods->iVersion >= 2 ? r->pMethods->xShmMap(r, page, size, extend, out) : SQLITE_IOERR;
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    sqlite3_file* r = Real(f);
    return r->pMethods->iVersion >= 2 ? r->pMethods->xShmLock(r, offset, n, flags) : SQLITE_IOERR;
}
void ShmBarrier(sqlite3_file* f) {
    sqlite3_file* r = Real(f);
    if (r->pMethods->iVersion >= 2)
        r->pMethods->xShmBarrier(r);
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    sqlite3_file* r = Real(f);
    // With older methods nothing can have been mapped, so there is nothing to undo and the answer
    // is success.
    return r->pMethods->iVersion >= 2 ? r->pMethods->xShmUnmap(r, deleteFlag) : SQLITE_OK;
}
int Fetch(sqlite3_file* f, sqlite3_int64 at, int amount, void** out) {
    // No memory-mapped reads: every read goes through xRead.
    *out = nullptr;
    // Success with a null pointer tells SQLite that no mapping is available, and it falls back to
    // xRead.
    return SQLITE_OK;
}
int Unfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

// The initialisers are positional and must keep the order of the members of sqlite3_io_methods.
// Version 3 is the one that includes xFetch and xUnfetch.
const sqlite3_io_methods kMethods = {3,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     Fetch,
                                     Unfetch};

FaultyVfs& Of(sqlite3_vfs* vfs) {
    return *static_cast<FaultyVfs*>(vfs->pAppData);
}
// Forwarded calls pass this pointer as their first argument too, since the real VFS expects its
// own structure and not the wrapper's.
sqlite3_vfs* Inner(sqlite3_vfs* vfs) {
    return Of(vfs).Inner();
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->owner = &Of(vfs);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    // Cleared first, so that after a failed open it shows whether the real VFS set any methods.
    file->real->pMethods = nullptr;
    const int rc = Inner(vfs)->xOpen(Inner(vfs), name, file->real, flags, outFlags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open. Copying the real
    // file's state means the real close runs exactly when it is due.
    file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
    return rc;
}
// Deletions are neither logged nor failed, as Op has no kind for them.
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return Inner(vfs)->xDelete(Inner(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return Inner(vfs)->xAccess(Inner(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
    return Inner(vfs)->xFullPathname(Inner(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    return Inner(vfs)->xDlOpen(Inner(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int n, char* out) {
    Inner(vfs)->xDlError(Inner(vfs), n, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return Inner(vfs)->xDlSym(Inner(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
    Inner(vfs)->xDlClose(Inner(vfs), handle);
}
int Randomness(sqlite3_vfs* vfs, int n, char* out) {
    return Inner(vfs)->xRandomness(Inner(vfs), n, out);
}
int Sleep(sqlite3_vfs* vfs, int micro) {
    return Inner(vfs)->xSleep(Inner(vfs), micro);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
    return Inner(vfs)->xCurrentTime(Inner(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int n, char* out) {
    // This member may be null in a VFS, and 0 is then the answer.
    return Inner(vfs)->xGetLastError ? Inner(vfs)->xGetLastError(Inner(vfs), n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return Inner(vfs)->xCurrentTimeInt64(Inner(vfs), out);
}

} // namespace

FaultyVfs::FaultyVfs() {
    // Found before ours is registered, otherwise the layer would wrap itself.
    m_real = sqlite3_vfs_find(nullptr);
    // xCurrentTimeInt64, forwarded above, exists only from version 2 on. Throwing here leaves
    // nothing registered to undo.
    if (!m_real || m_real->iVersion < 2)
        throw std::runtime_error("no default SQLite VFS to wrap");
    m_vfs.iVersion = 2;
    // SQLite allocates this many bytes for each file it opens: room for the wrapper and, right
    // after it, the real VFS's own file.
    m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_real->szOsFile;
    m_vfs.mxPathname = m_real->mxPathname;
    m_vfs.zName = "velmarin-faulty";
    m_vfs.pAppData = this;
    m_vfs.xOpen = Open;
    m_vfs.xDelete = Delete;
    m_vfs.xAccess = Access;
    m_vfs.xFullPathname = FullPathname;
    m_vfs.xDlOpen = DlOpen;
    m_vfs.xDlError = DlError;
    m_vfs.xDlSym = DlSym;
    m_vfs.xDlClose = DlClose;
    m_vfs.xRandomness = Randomness;
    m_vfs.xSleep = Sleep;
    m_vfs.xCurrentTime = CurrentTime;
    m_vfs.xGetLastError = GetLastError;
    m_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&m_vfs, 1);
}

FaultyVfs::~FaultyVfs() {
    sqlite3_vfs_unregister(&m_vfs);
    // Registering a VFS that is already known only moves it, here back to the default place.
    sqlite3_vfs_register(m_real, 1);
}

std::size_t FaultyVfs::Seen(const std::vector<Op>& kinds) const {
    return static_cast<std::size_t>(std::count_if(m_log.begin(), m_log.end(), [&](Op op) {
        return std::find(kinds.begin(), kinds.end(), op) != kinds.end();
    }));
}

// Each call is logged, but only the kinds given to FailAt advance m_seen. After FailAt({Write,
// Sync}, 3), the calls write, sync, truncate, write fail at the second write.
int FaultyVfs::Next(Op op, int errorCode) {
    m_log.push_back(op);
    // Cleared on every call, so TearNow speaks only of the latest operation.
    m_tear = false;
    if (m_gone)
        return errorCode;
    // The count reaches 1 at the first match, so a m_failAt of 0 never fires.
    if (std::find(m_kinds.begin(), m_kinds.end(), op) == m_kinds.end() || ++m_seen != m_failAt)
        return SQLITE_OK;
    m_fired = true;
    switch (m_failure) {
    case Failure::Full:
        // Only a write can report a full disk; the other kinds give their own I/O error.
        return op == Op::Write ? SQLITE_FULL : errorCode;
    case Failure::Torn:
        m_tear = true;
        return errorCode;
    case Failure::DiskGone:
        m_gone = true;
        return errorCode;
    default:
        return errorCode;
    }
}

} // namespace faults
