// Directories that refuse new files, a disk that fills up, and who the
// tests run as: what a repair meets away from a roomy, writable folder.
#pragma once

#include <filesystem>
#include <string>

namespace tolvane::test {

// The tests run with root's rights (which ignore file permissions).
bool runsAsRoot();

// A new directory at `path` in which no file can be created: mode 0555, or,
// for root, who writes there anyway, a read-only tmpfs mounted on it (where
// the system allows the test to mount). Put back on destruction.
class ReadOnlyDirectory {
public:
    explicit ReadOnlyDirectory(const std::filesystem::path& path);
    ~ReadOnlyDirectory();
    ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
    ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

    // Empty if the directory refuses new files; otherwise why it could not
    // be made so (the test is then skipped).
    const std::string& unavailable() const { return unavailable_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string unavailable_;
};

// A disk of 256 KiB mounted at `path` (a tmpfs; Linux, where the test may
// mount), so that a write can really run out of room. fill() takes what is
// left of it. Unmounted on destruction.
class TinyDisk {
public:
    explicit TinyDisk(const std::filesystem::path& path);
    ~TinyDisk();
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    // Empty if the disk is there; otherwise why not (the test is then skipped).
    const std::string& unavailable() const { return unavailable_; }
    const std::filesystem::path& path() const { return path_; }
    // Writes a filler file until the disk is full; false if it could not
    // be created.
    bool fill() const;

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string unavailable_;
};

}  // namespace tolvane::test
