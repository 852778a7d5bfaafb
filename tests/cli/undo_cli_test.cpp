// "tolvane-cli repair --undo" and "tolvane-cli undo": the undo file beside
// each file or in a directory of the user's choice, its path in the JSON,
// and the reasons on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/texts.h"
#include "support/avi_builder.h"
#include "support/cli_process.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using cliproc::runCli;
using nlohmann::json;

// Damage after the second pair, the old index behind: the repair writes
// a new index over the old one and corrects the header.
Bytes damaged(int extra) {
    // The extra bytes only lengthen the third chunk, so damaged(0) and damaged(8) are two
    // different files and the test can tell that each undo gives back its own file.
    AviBuilder b;
    b.stream(StreamSpec{}).stream(audioStream(8000, 0, 1));
    b.chunk("00dc", 120).chunk("01wb", 64).chunk("00dc", 120 + extra);
    b.raw(Bytes(500, 'z'));
    b.chunk("01wb", 64).chunk("00dc", 120);
    b.withIndex();
    return b.build();
}

// True when part occurs anywhere in text, so messages are matched as substrings; an empty part
// always matches.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(UndoCli, RepairWithUndoThenUndoGivesBackEveryFile) {
    TempDir dir;
    const Bytes a = damaged(0), b = damaged(8);
    writeFile(dir / "a.avi", a);
    writeFile(dir / "b.avi", b);

    // --json comes before the command, and the JSON array lists the files in argument order, which
    // is why the loop picks entry 0 or 1 by name.
    const auto repaired = runCli({"--json", "repair", "--undo", "a.avi", "b.avi"}, dir.path());
    ASSERT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    const json doc = json::parse(repaired.out);
    for (const char* name : {"a.avi", "b.avi"}) {
        const json& item = doc.at(name == std::string("a.avi") ? 0 : 1);
        // Without --undo-file the undo file sits beside its file, named after it with
        // ".tolvane-undo" appended.
        const std::string undo = std::string(name) + ".tolvane-undo";
        EXPECT_EQ(item.at("undo"), undo);
        EXPECT_TRUE(fs::exists(dir / undo));
        EXPECT_TRUE(has(item.at("log").dump(), texts::fill(texts::kUndoSaved, {undo})))
            << item.at("log").dump();
    }
    // The repair changed a.avi, so the equality check after undo shows that undo restored it.
    EXPECT_NE(readFile(dir / "a.avi"), a);

    // The text form: one line per file.
    const auto undone = runCli({"undo", "a.avi"}, dir.path());
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_TRUE(has(undone.out, "a.avi: restored from a.avi.tolvane-undo")) << undone.out;
    EXPECT_EQ(readFile(dir / "a.avi"), a);
    // A successful undo also removes the undo file it used.
    EXPECT_FALSE(fs::exists(dir / "a.avi.tolvane-undo"));

    // The JSON form, and a file with nothing to undo any more.
    const auto batch = runCli({"undo", "--json", "b.avi", "a.avi"}, dir.path());
    // Status 1 because a.avi has no undo file any more. b.avi is still restored, so one refusal
    // does not stop the batch.
    EXPECT_EQ(batch.status, 1) << batch.out;
    const json undoDoc = json::parse(batch.out);
    EXPECT_EQ(undoDoc.at(0).at("result"), "restored");
    EXPECT_EQ(undoDoc.at(0).at("undo"), "b.avi.tolvane-undo");
    // fileSize reports the restored size, which here equals the damaged original b.
    EXPECT_EQ(undoDoc.at(0).at("fileSize"), b.size());
    EXPECT_EQ(undoDoc.at(0).at("repairFinished"), true);
    EXPECT_EQ(undoDoc.at(1).at("result"), "refused");
    EXPECT_EQ(undoDoc.at(1).at("reason"), "no-undo-file");
    EXPECT_TRUE(has(batch.err, "tolvane-cli: a.avi: no undo file (a.avi.tolvane-undo)")) << batch.err;
    EXPECT_EQ(readFile(dir / "b.avi"), b);
    // The refusal left a.avi as the first undo restored it.
    EXPECT_EQ(readFile(dir / "a.avi"), a);
}

TEST(UndoCli, UndoFilesInADirectoryOfTheirOwn) {
    TempDir dir;
    const Bytes a = damaged(0);
    writeFile(dir / "a.avi", a);
    fs::create_directory(dir / "undos");

    // The directory follows --undo-file as a separate argument here and as --undo-file=undos
    // further down; both forms are accepted.
    const auto repaired = runCli({"repair", "--undo-file", "undos", "a.avi"}, dir.path());
    ASSERT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    EXPECT_TRUE(fs::exists(dir / "undos" / "a.avi.tolvane-undo"));
    EXPECT_FALSE(fs::exists(dir / "a.avi.tolvane-undo"));

    // Not beside the file: undo is told where.
    const auto nowhere = runCli({"undo", "a.avi"}, dir.path());
    // A plain undo looks only beside the file, so it refuses with status 1 and a.avi stays
    // repaired.
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(readFile(dir / "a.avi"), a);
    const auto undone = runCli({"undo", "--undo-file=undos", "a.avi"}, dir.path());
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(readFile(dir / "a.avi"), a);
    EXPECT_FALSE(fs::exists(dir / "undos" / "a.avi.tolvane-undo"));
}

TEST(UndoCli, RefusalsSayWhyAndChangeNothing) {
    TempDir dir;
    const Bytes a = damaged(0);
    writeFile(dir / "a.avi", a);

    // An undo file already there (an earlier repair's): no repair.
    writeFile(dir / "a.avi.tolvane-undo", Bytes{'o', 'l', 'd'});
    // The three-byte file blocks the repair, the JSON gives a null undo path, and both files stay
    // unchanged.
    const auto exists = runCli({"--json", "repair", "--undo", "a.avi"}, dir.path());
    EXPECT_EQ(exists.status, 1);
    const json item = json::parse(exists.out).at(0);
    EXPECT_EQ(item.at("result"), "refused");
    EXPECT_EQ(item.at("reason"), "undo-file-exists");
    EXPECT_TRUE(item.at("undo").is_null());
    EXPECT_TRUE(has(exists.err, "a.avi: something is already there under the undo file's name"))
        << exists.err;
    EXPECT_EQ(readFile(dir / "a.avi"), a);
    EXPECT_EQ(readFile(dir / "a.avi.tolvane-undo"), (Bytes{'o', 'l', 'd'}));

    // That file is no undo file.
    const auto notUndo = runCli({"undo", "a.avi"}, dir.path());
    // The same three bytes, now offered to undo, are rejected as not being an undo file.
    EXPECT_EQ(notUndo.status, 1);
    EXPECT_TRUE(has(notUndo.err, "a.avi: the undo file is not an undo file")) << notUndo.err;
    EXPECT_EQ(readFile(dir / "a.avi"), a);

    // A file changed after its repair.
    fs::remove(dir / "a.avi.tolvane-undo");
    // With the blocking file gone, a fresh repair with --undo succeeds and writes a real undo
    // file.
    ASSERT_EQ(runCli({"repair", "--undo", "a.avi"}, dir.path()).status, 0);
    Bytes changed = readFile(dir / "a.avi");
    // Appending one byte makes a.avi differ from what the repair wrote, so undo refuses and keeps
    // both the changed file and its undo file.
    changed.push_back(0);
    writeFile(dir / "a.avi", changed);
    const auto refused = runCli({"undo", "a.avi"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(has(refused.err, "a.avi: the file was changed after the repair; nothing changed"))
        << refused.err;
    EXPECT_EQ(readFile(dir / "a.avi"), changed);
    EXPECT_TRUE(fs::exists(dir / "a.avi.tolvane-undo"));
}

TEST(UndoCli, UndoOptionsGoWithRepairAndUndoOnly) {
    TempDir dir;
    writeFile(dir / "a.avi", damaged(0));
    // Each list is a usage error: an undo option on check or inspect, --undo on undo, --undo-file
    // with no value at the end, or an empty value after the equals sign.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"check", "--undo", "a.avi"},
             {"inspect", "--undo-file", ".", "a.avi"},
             {"undo", "--undo", "a.avi"},
             {"repair", "a.avi", "--undo-file"},
             {"repair", "--undo-file=", "a.avi"},
         }) {
        const auto r = runCli(args, dir.path());
        // Usage errors exit with 2, unlike the per-file refusals above, which exit with 1.
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.err;
        EXPECT_TRUE(has(r.err, "usage:")) << r.err;
    }
    // damaged(0) is built again for comparison; none of the rejected runs changed the file or
    // created an undo file.
    EXPECT_EQ(readFile(dir / "a.avi"), damaged(0));
    EXPECT_FALSE(fs::exists(dir / "a.avi.tolvane-undo"));
}

}  // namespace
}  // namespace tolvane::test
