/*
 * Sets up directories a repair cannot write into or that run out of room. Ordinary users get a
 * directory with mode 0555; on Linux, root gets a read-only tmpfs, and any user a 256 KiB one.
 * Where neither is possible, the object records why in unavailable_ and leaves a plain directory.
 */
#include "support/hostile_dirs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#if defined(__linux__)
#include <sys/mount.h>
#endif
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tolvane::test {

namespace fs = std::filesystem;

bool runsAsRoot() {
#if defined(_WIN32)
    return false;
#else
    // Checks the effective user, since that is the one whose file permissions are bypassed.
    return ::geteuid() == 0;
#endif
}

ReadOnlyDirectory::ReadOnlyDirectory(const fs::path& path) : path_(path) {
    fs::create_directories(path_);
#if defined(_WIN32)
    // The read-only attribute of a folder does not keep files out of it;
    // only an access list does, and Wine does not enforce those.
    unavailable_ = "no folder that refuses new files on Windows (that takes an access list)";
    return;
#endif
    // Mode 0555 keeps an ordinary user out, but root writes there anyway, hence the mount below.
    if (!runsAsRoot()) {
        fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        return;
    }
#if defined(__linux__)
    // If mounting fails, for example without the right to mount, the directory stays writable and
    // errno's text is recorded.
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0) {
        mounted_ = true;
        return;
    }
    unavailable_ = std::string("cannot mount a read-only tmpfs here: ") + std::strerror(errno);
#else
    unavailable_ = "no read-only directory for root here";
#endif
}

ReadOnlyDirectory::~ReadOnlyDirectory() {
#if defined(__linux__)
    // MNT_DETACH unmounts lazily, so a file still open on the mount does not make the unmount
    // fail.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
    std::error_code ec;
    // Gives the owner write access again so the directory can be removed afterwards; the
    // error_code overload keeps a failure from throwing out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
}

TinyDisk::TinyDisk(const fs::path& path) : path_(path) {
    fs::create_directories(path_);
#if defined(__linux__)
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256k") == 0) {
        mounted_ = true;
        return;
    }
    unavailable_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "); full-disk test not run";
#else
    unavailable_ = "no small disk to fill here; full-disk test not run";
#endif
}

TinyDisk::~TinyDisk() {
#if defined(__linux__)
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
}

bool TinyDisk::fill() const {
    std::FILE* filler = std::fopen((path_ / "filler").string().c_str(), "wb");
    if (!filler) return false;
    const std::vector<char> block(4096, 'F');
    // Writes 4096-byte blocks until fwrite reports a short write, which on the 256 KiB tmpfs means
    // the disk is full.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
    return true;
}

}  // namespace tolvane::test
