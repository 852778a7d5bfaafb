#include "cli/file_args.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/paths.h"

namespace tolvane::cli {

namespace {

namespace fs = std::filesystem;

// The code point that starts at `text[at]`, and moves `at` past it. A byte
// that starts no valid sequence stands for itself, so that a name in
// another encoding still matches character by character.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xe  ? 3
                               : (lead >> 3) == 0x1e ? 4
                                                     : 0;
    if (length <= 1 || at + length > text.size()) {
        ++at;
        return lead;
    }
    char32_t cp = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80) {
            ++at;
            return lead;
        }
        cp = (cp << 6) | (next & 0x3f);
    }
    at += length;
    return cp;
}

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) out.push_back(nextCodePoint(text, at));
    return out;
}

char32_t foldAscii(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

bool isSeparator(char c, bool wildcards) {
    // Where the program expands wildcards (Windows), both slashes separate.
    return c == '/' || (wildcards && c == '\\');
}

bool hasWildcard(std::string_view component) {
    return component.find_first_of("*?") != std::string_view::npos;
}

bool isAviName(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view ext = name.substr(name.size() - 4);
    return ext[0] == '.' && (ext[1] | 0x20) == 'a' && (ext[2] | 0x20) == 'v' && (ext[3] | 0x20) == 'i';
}

// `dir` and `name` joined as the user would type them: with the system's
// separator, unless `dir` ends in one already.
std::string joined(const std::string& dir, const std::string& name, bool wildcards) {
    if (dir.empty()) return name;
    if (isSeparator(dir.back(), wildcards)) return dir + name;
    return dir + static_cast<char>(fs::path::preferred_separator) + name;
}

struct Entry {
    std::string name;  // UTF-8
    bool folder;       // a folder of its own, not a link to one
};

// The entries of a folder, in name order (the order of the UTF-8 bytes,
// which is the order of the code points: the same on every system).
std::vector<Entry> entriesOf(const std::string& dir) {
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(pathFromUtf8(dir.empty() ? "." : dir), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        const bool folder = it->is_directory(kind) && !it->is_symlink(kind);
        entries.push_back({utf8FromPath(it->path().filename()), folder});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// The AVI files of a folder, then those of its subfolders (recursive only),
// each in name order. Links to folders are not followed: a link back up
// would never end.
void collectFolder(const std::string& dir, bool recursive, bool wildcards, std::vector<FileArgument>& out) {
    const std::vector<Entry> entries = entriesOf(dir);
    for (const Entry& e : entries) {
        if (e.folder || !isAviName(e.name)) continue;
        std::error_code ec;
        const std::string path = joined(dir, e.name, wildcards);
        if (fs::is_directory(pathFromUtf8(path), ec)) continue;  // a link to a folder
        out.push_back({path, false});
    }
    if (!recursive) return;
    for (const Entry& e : entries)
        if (e.folder) collectFolder(joined(dir, e.name, wildcards), recursive, wildcards, out);
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    const std::u32string p = codePoints(pattern);
    const std::u32string n = codePoints(name);
    // Greedy with one point to return to: the last `*` and where its run
    // ended. Linear in practice, and never exponential.
    std::size_t pi = 0, ni = 0;
    std::size_t star = std::u32string::npos, resume = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            resume = ni;
        } else if (pi < p.size() && (p[pi] == U'?' || foldAscii(p[pi]) == foldAscii(n[ni]))) {
            ++pi;
            ++ni;
        } else if (star != std::u32string::npos) {
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

std::vector<FileArgument> expandFileArguments(const std::vector<std::string>& args,
                                              const ExpandOptions& options) {
    std::vector<FileArgument> out;
    for (const std::string& arg : args) {
        // The last component: behind the last separator (or a drive's colon, "C:*.avi").
        std::size_t cut = arg.size();
        while (cut > 0 && !isSeparator(arg[cut - 1], options.wildcards)) --cut;
        if (options.wildcards && cut == 0 && arg.size() > 2 && arg[1] == ':') cut = 2;
        const std::string dir = arg.substr(0, cut);
        const std::string last = arg.substr(cut);

        if (options.wildcards && hasWildcard(last)) {
            const std::size_t before = out.size();
            // A pattern names files; the folders it matches are left alone.
            for (const Entry& e : entriesOf(dir)) {
                if (e.folder || !wildcardMatch(last, e.name)) continue;
                std::error_code ec;
                const std::string path = dir + e.name;
                if (fs::is_directory(pathFromUtf8(path), ec)) continue;
                out.push_back({path, false});
            }
            if (out.size() == before) out.push_back({arg, true});
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(pathFromUtf8(arg), ec)) {
            const std::size_t before = out.size();
            collectFolder(arg, options.recursive, options.wildcards, out);
            if (out.size() > before) continue;
        }
        out.push_back({arg, false});
    }
    return out;
}

}  // namespace tolvane::cli
