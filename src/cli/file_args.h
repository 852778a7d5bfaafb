// The files a command line names. A folder means the AVI files directly
// inside it (with --recursive, in its subfolders too), in name order; and
// where the shell hands wildcards over as typed (cmd.exe on Windows), a `*`
// or `?` in the last component of a name is expanded here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::cli {

// One name to work on, in UTF-8.
struct FileArgument {
    std::string path;
    // A pattern that matched no file: it is worked on as the name it is,
    // which the system does not find, and reported as matching nothing.
    bool unmatched = false;
};

struct ExpandOptions {
    bool wildcards = false;  // expand `*` and `?` in the last component
    bool recursive = false;  // a folder: its subfolders' AVI files too
};

// The names `args` stand for, in the order given. A folder holding no AVI
// file stays as it is (the run then says that it is a folder).
std::vector<FileArgument> expandFileArguments(const std::vector<std::string>& args,
                                              const ExpandOptions& options);

// Whether `name` (one component, UTF-8) fits `pattern`: `*` stands for any
// run of characters, `?` for exactly one character (not one byte), the rest
// for itself, with ASCII letters in either case (as Windows compares names).
bool wildcardMatch(std::string_view pattern, std::string_view name);

// Whether the program expands wildcards itself: on Windows, whose shells
// pass `*.avi` on as typed. On POSIX the shell has expanded them, and a `*`
// still in an argument is part of a file's name.
bool expandsWildcardsItself();

}  // namespace tolvane::cli
