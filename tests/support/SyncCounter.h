/*
 * A wrapper sits between SQLite and the file system that was its default. After install(),
 * SQLite's opens through the default reach open(), which opens the wrapped file in the same memory
 * block and hands SQLite the method table from forwarding(). A sync adds one to a shared map on
 * its way through that table, and syncsEndingWith() sums the map. A database opened before
 * install() is not counted.
 */
#pragma once

// Counts the syncs SQLite asks of every file it opens: installed as the default file system of
// SQLite, it hands every call on to the one it replaced, and counts each file's xSync calls by
// path. A durable commit in WAL mode is one sync of the database's "-wal" file; one that is not
// durable is none.

#include <sqlite3.h>

#include <map>
#include <string>

namespace station::test {

class SyncCounter
{
public:
    // Installs the counting file system once, as SQLite's default for the files opened after it.
    static void install()
    {
        static bool installed = false;
        // A second run would find this wrapper as the default and make it its own target, so
        // open() would call itself without end.
        if (installed)
            return;
        installed = true;
        sqlite3_initialize();
        sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
        // Static because SQLite keeps the pointer it is given at registration. The copy starts
        // with the real one's entries, and only those set below differ.
        static sqlite3_vfs vfs = *real;
        vfs.zName = "sync-counting";
        vfs.pAppData = real;
        // SQLite allocates this many bytes per open file: ours first, the real file's right
        // behind. With 8-byte pointers File takes 24, so a real size of 120 gives 144.
        vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
        vfs.xOpen = &open;
        sqlite3_vfs_register(&vfs, 1);
    }

    // The syncs of the files whose path ends with the suffix, since the counter was installed.
    static int syncsEndingWith(const std::string &suffix)
    {
        int n = 0;
        for (const auto &[path, count] : counts()) {
            // The size check keeps the subtraction from wrapping below zero. For "/tmp/a.db-wal"
            // and "-wal" the comparison starts at 13 - 4 = 9.
            if (path.size() >= suffix.size() &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
                n += count;
        }
        return n;
    }

private:
    // base must stay the first member: SQLite holds a pointer to it, which the methods cast back
    // to File.
    struct File
    {
        sqlite3_file base;
        sqlite3_file *real;
        std::string *path;
    };

    // Entries outlive their files, so closing and reopening a path goes on from its old count.
    static std::map<std::string, int> &counts()
    {
        static std::map<std::string, int> s_counts;
        return s_counts;
    }
    static sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real; }

    static int open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags,
                    int *outFlags)
    {
        auto *own = reinterpret_cast<File *>(file);
        own->base.pMethods = nullptr;
        own->real = reinterpret_cast<sqlite3_file *>(own + 1);
        own->path = nullptr;
        auto *realVfs = static_cast<sqlite3_vfs *>(vfs->pAppData);
        // The real open gets its own VFS, not the copy, whose pAppData has been replaced.
        const int rc = realVfs->xOpen(realVfs, name, own->real, flags, outFlags);
        // SQLite calls xClose whenever pMethods is set, even after a failed open, so ours is set
        // exactly when the real one is.
        if (own->real->pMethods == nullptr)
            return rc;
        static sqlite3_io_methods methods = forwarding(own->real->pMethods);
        // A temporary file comes with a null name, which std::string cannot take. xClose frees
        // this string.
        own->path = new std::string(name ? name : "");
        own->base.pMethods = &methods;
        return rc;
    }

    static sqlite3_io_methods forwarding(const sqlite3_io_methods *r)
    {
        sqlite3_io_methods m{};
        // SQLite looks at the version before it uses the shared-memory methods WAL needs, so the
        // real one is passed on.
        m.iVersion = r->iVersion;
        m.xClose = [](sqlite3_file *f) {
            auto *own = reinterpret_cast<File *>(f);
            const int rc = own->real->pMethods->xClose(own->real);
            delete own->path;
            own->path = nullptr;
            return rc;
        };
        m.xRead = [](sqlite3_file *f, void *p, int n, sqlite3_int64 at) {
            return real(f)->pMethods->xRead(real(f), p, n, at);
        };
        m.xWrite = [](sqlite3_file *f, const void *p, int n, sqlite3_int64 at) {
            return real(f)->pMethods->xWrite(real(f), p, n, at);
        };
        m.xTruncate = [](sqlite3_file *f, sqlite3_int64 size) {
            return real(f)->pMethods->xTruncate(real(f), size);
        };
        m.xSync = [](sqlite3_file *f, int flags) {
            // Counted before the real call, so a sync that fails counts too.
            ++counts()[*reinterpret_cast<File *>(f)->path];
            return real(f)->pMethods->xSync(real(f), flags);
        };
        m.xFileSize = [](sqlite3_file *f, sqlite3_int64 *size) {
            return real(f)->pMethods->xFileSize(real(f), size);
        };
        m.xLock = [](sqlite3_file *f, int level) {
            return real(f)->pMethods->xLock(real(f), level);
        };
        m.xUnlock = [](sqlite3_file *f, int level) {
            return real(f)->pMethods->xUnlock(real(f), level);
        };
        m.xCheckReservedLock = [](sqlite3_file *f, int *out) {
            return real(f)->pMethods->xCheckReservedLock(real(f), out);
        };
        m.xFileControl = [](sqlite3_file *f, int op, void *arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        };
        m.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file *f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        m.xShmMap = [](sqlite3_file *f, int region, int size, int extend, void volatile **out) {
            return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
        };
        m.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) {
            return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
        };
        m.xShmBarrier = [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); };
        m.xShmUnmap = [](sqlite3_file *f, int deleteFlag) {
            return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
        };
        m.xFetch = [](sqlite3_file *f, sqlite3_int64 at, int n, void **out) {
            return real(f)->pMethods->xFetch(real(f), at, n, out);
        };
        m.xUnfetch = [](sqlite3_file *f, sqlite3_int64 at, void *p) {
            return real(f)->pMethods->xUnfetch(real(f), at, p);
        };
        return m;
    }
};

} // namespace station::test
