// The file layer's system calls on Windows; see avi/file_native.h. Names
// are UTF-16 (std::filesystem::path holds them so on Windows), and every
// call is the "W" one: a Chinese file name reaches the system unchanged.

// (windows.h first: the other system headers need its definitions.)
// clang-format off
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include "avi/file_native.h"

namespace tolvane::avi {

namespace {

HANDLE handleOf(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
NativeFile fileOf(HANDLE h) { return reinterpret_cast<NativeFile>(h); }

std::optional<FileStatus> statusOfHandle(HANDLE h, DWORD* links = nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return std::nullopt;
    FileStatus s;
    s.device = info.dwVolumeSerialNumber;
    s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // In 100-nanosecond units since 1601; only ever compared with another such value.
    const std::uint64_t written = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                  info.ftLastWriteTime.dwLowDateTime;
    s.modified = static_cast<std::int64_t>(written * 100);
    s.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
                GetFileType(h) == FILE_TYPE_DISK;
    if (links) *links = info.nNumberOfLinks;
    return s;
}

OpenError openErrorFrom(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return OpenError::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return OpenError::NoPermission;
        default:
            return OpenError::Other;
    }
}

// What the attributes of `path` (links followed) say before it is opened:
// a directory is no movie, and a file marked read-only must not be opened
// for writing. The system lets a privileged user (and Wine running as root)
// write a read-only file anyway; a repair in place must respect the mark.
OpenError checkAttributes(DWORD attributes, OpenMode mode) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OpenError::Directory;
    if (mode == OpenMode::ReadWrite && (attributes & FILE_ATTRIBUTE_READONLY)) return OpenError::NoPermission;
    return OpenError::None;
}

// Opens an existing file for the file layer: checks the attributes before
// the open and again on the handle (the name may have changed hands in
// between), and takes only files on a disk (not a console, a pipe, a port
// such as "COM1", which the system opens under any extension). Sharing as
// on POSIX: other programs may go on reading, writing, renaming; the repair
// notices a change by the file's status.
HANDLE openExisting(const std::filesystem::path& path, OpenMode mode, OpenError* why) {
    auto fail = [why](OpenError error, HANDLE h = INVALID_HANDLE_VALUE) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (why) *why = error;
        return INVALID_HANDLE_VALUE;
    };
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(openErrorFrom(GetLastError()));
    if (const OpenError refused = checkAttributes(attributes, mode); refused != OpenError::None)
        return fail(refused);
    const DWORD access = GENERIC_READ | (mode == OpenMode::ReadWrite ? GENERIC_WRITE : 0);
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(openErrorFrom(GetLastError()));
    if (GetFileType(h) != FILE_TYPE_DISK) return fail(OpenError::NotRegular, h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return fail(OpenError::Other, h);
    if (const OpenError refused = checkAttributes(info.dwFileAttributes, mode); refused != OpenError::None)
        return fail(refused, h);
    return h;
}
// The security identifiers in the process's token: the user, and the owner
// it gives the files it creates (for an elevated administrator, the
// Administrators group rather than the user).
std::vector<std::vector<std::uint8_t>> ownSids() {
    std::vector<std::vector<std::uint8_t>> sids;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        std::vector<std::uint8_t> info(size);
        if (size == 0 || !GetTokenInformation(token, kind, info.data(), size, &size)) continue;
        PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
        if (!IsValidSid(sid)) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(sid);
        sids.emplace_back(bytes, bytes + GetLengthSid(sid));
    }
    CloseHandle(token);
    return sids;
}

// Whether the file belongs to someone else. A file system without owners
// (FAT32 and exFAT, as on a camera's card) has no one else's files.
bool ownedByAnother(PSID owner) {
    if (!owner || !IsValidSid(owner)) return false;
    for (auto& sid : ownSids())
        if (EqualSid(owner, sid.data())) return false;
    return true;
}

bool handleOwnedByAnother(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    const bool another = ownedByAnother(owner);
    LocalFree(descriptor);
    return another;
}

bool nameOwnedByAnother(const std::filesystem::path& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool another = ownedByAnother(owner);
    LocalFree(descriptor);
    return another;
}

std::optional<std::uint64_t> currentSize(HANDLE h) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace

namespace native {

// A handle opened without FILE_FLAG_OVERLAPPED reads synchronously at the
// offset the OVERLAPPED gives.
std::int64_t readAt(NativeFile file, void* dst, std::size_t n, std::uint64_t at) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (ReadFile(handleOf(file), dst, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &got, &where))
        return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::int64_t writeAt(NativeFile file, const void* src, std::size_t n, std::uint64_t at) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD put = 0;
    if (WriteFile(handleOf(file), src, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &put, &where))
        return put;
    return -1;
}

// Windows copies a range by positioned reads and writes: the system offers
// no call that copies a range of one file into another at an offset.
std::int64_t copyRange(NativeFile in, std::uint64_t from, NativeFile out, std::uint64_t at, std::uint64_t n) {
    return copyRangeByHand(in, from, out, at, n);
}

bool syncFile(NativeFile file) { return FlushFileBuffers(handleOf(file)) != 0; }
bool truncateFile(NativeFile file, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &end, sizeof end) != 0;
}
bool closeFile(NativeFile file) { return CloseHandle(handleOf(file)) != 0; }
std::optional<FileStatus> statusOf(NativeFile file) { return statusOfHandle(handleOf(file)); }

std::int64_t readBlock(NativeFile file, ReadAhead&, void* dst, std::size_t want, std::uint64_t at,
                       std::uint64_t) {
    // The system's cache manager reads ahead of a file read this way.
    return readAt(file, dst, want, at);
}

std::int64_t tellStream(std::FILE* stream) { return _ftelli64(stream); }
bool seekStream(std::FILE* stream, std::int64_t offset, int whence) {
    return _fseeki64(stream, offset, whence) == 0;
}
bool syncStream(std::FILE* stream) { return _commit(_fileno(stream)) == 0; }
bool truncateStream(std::FILE* stream, std::uint64_t size) {
    return _chsize_s(_fileno(stream), static_cast<long long>(size)) == 0;
}
std::optional<FileStatus> statusOfStream(std::FILE* stream) {
    return statusOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

std::unique_ptr<File> openFast(const std::filesystem::path& path, OpenMode mode, OpenError* why) {
    HANDLE h = openExisting(path, mode, why);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const auto size = currentSize(h);
    if (!size) {
        CloseHandle(h);
        if (why) *why = OpenError::Other;
        return nullptr;
    }
    return makeBlockFile(fileOf(h), *size);
}

std::unique_ptr<File> openStdio(const std::filesystem::path& path, OpenMode mode, OpenError* why) {
    // The same checks as the fast implementation, then a stream over the handle.
    HANDLE h = openExisting(path, mode, why);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(h), mode == OpenMode::Read ? _O_RDONLY : _O_RDWR);
    if (fd < 0) {
        CloseHandle(h);
        if (why) *why = OpenError::Other;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode == OpenMode::Read ? "rb" : "rb+");
    if (!f) {
        _close(fd);
        if (why) *why = OpenError::Other;
        return nullptr;
    }
    return makeStdioFile(f);
}

// Creates or reuses a temporary file; see FileSystem::createLocked.
std::unique_ptr<File> createLocked(const std::filesystem::path& path, const FileStatus* notThis,
                                   TempError* why) {
    auto fail = [why](TempError error, HANDLE h = INVALID_HANDLE_VALUE) -> std::unique_ptr<File> {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (why) *why = error;
        return nullptr;
    };
    // The open is the lock: read and write access for us, while others may
    // only read the file, or delete or rename it (so that a run that holds
    // it never keeps a user from cleaning up). A second run's open for
    // writing fails with a sharing violation before it could truncate
    // anything, and every check below is made with the lock held.
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction found
    // under the name as itself: what it points to is never created, opened
    // or truncated.
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            // Held open for writing: by another run, or it is the movie,
            // which this run holds open for writing itself.
            const auto held = statusOfPath(path);
            if (notThis && held && held->sameFileAs(*notThis)) return fail(TempError::SameFile);
            return fail(TempError::Locked);
        }
        // Refused although the directory may be fine: what is there? (The
        // attributes are the name's own; a link is not followed.)
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(TempError::Symlink);
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(TempError::NotRegular);
            if (error == ERROR_ACCESS_DENIED && nameOwnedByAnother(path)) return fail(TempError::OtherOwner);
        }
        return fail(TempError::Unwritable);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return fail(TempError::Unwritable, h);
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(TempError::Symlink, h);
    DWORD links = 0;
    const auto st = statusOfHandle(h, &links);
    if (!st) return fail(TempError::Unwritable, h);
    if (!st->regular) return fail(TempError::NotRegular, h);
    // Someone else's file, even where we could write it (as an
    // administrator): its owner can change it under us, and its bytes are
    // not ours to destroy.
    if (handleOwnedByAnother(h)) return fail(TempError::OtherOwner, h);
    if (notThis && st->sameFileAs(*notThis)) return fail(TempError::SameFile, h);
    // Another name for the file makes its bytes someone else's too.
    if (links != 1) return fail(TempError::HardLinked, h);
    // Truncated only now, under the lock and after every check.
    FILE_END_OF_FILE_INFO end{};
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end))
        return fail(TempError::Unwritable, h);
    return makeBlockFile(fileOf(h), 0);
}
std::unique_ptr<File> createNew(const std::filesystem::path& path, CreateError* why) {
    // CREATE_NEW fails on anything under the name; a link is not followed.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (why)
            *why = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateError::Exists
                                                                               : CreateError::Unwritable;
        return nullptr;
    }
    return makeBlockFile(fileOf(h), 0);
}

std::unique_ptr<File> openOwn(const std::filesystem::path& path, OpenError* why) {
    // A user's files are kept apart by the folder's rights on Windows;
    // a link is refused.
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        if (why) *why = OpenError::NotOwn;
        return nullptr;
    }
    return openStdio(path, OpenMode::Read, why);
}

bool syncDirectoryOf(const std::filesystem::path&) {
    // NTFS journals its directories: a created or removed name is
    // durable once the file's own data is flushed.
    return true;
}

std::optional<FileStatus> statusOfPath(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto st = statusOfHandle(h);
    CloseHandle(h);
    return st;
}

std::optional<std::filesystem::path> makePrivateDirectory(const std::filesystem::path& root) {
    // The user's temporary folder is the user's own; a random name that
    // did not exist is ours.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "tolvane-%08x", static_cast<unsigned>(random()));
        std::error_code ec;
        const auto dir = root / name;
        if (std::filesystem::create_directory(dir, ec)) return dir;
        if (ec && ec != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;
}

// The temporary folder (TEMP, under the user's profile) is the user's own.
std::optional<std::filesystem::path> userRuntimeDirectory() { return std::nullopt; }

// Windows copies through the file layer's own files: CopyFileEx would
// follow a link under the new name, which must never be followed.
std::unique_ptr<File> createCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const CopyProgress& progress, CopyError* why, OpenError* openWhy,
                                 FileSystem& portable) {
    return portable.FileSystem::createCopy(from, to, progress, why, openWhy);
}

}  // namespace native

}  // namespace tolvane::avi
