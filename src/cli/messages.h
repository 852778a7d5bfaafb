// The command line's own words: its help, usage errors, the dry run's
// report, the reasons on standard error and the last line of a batch. They
// were written in English first, so the default language shows the English
// (englishByDefault); po/zh_CN.po and po/en.po hold them beside the core's
// texts. "{}" takes a value, as in the log texts.
#pragma once

#include "core/texts.h"

namespace tolvane::cli::msg {

using texts::Text;

// The language of the command line's own words. It can differ from the
// core's (texts::setLanguage): with --json the log stays in the default
// language, while standard error still speaks the user's.
namespace detail {
// An inline variable, so every translation unit shares this one value; it starts at the default
// language, whose words are the English.
inline texts::Language current = texts::Language::Default;
}
// Changes only the command line's own words; the core's language is set apart through
// texts::setLanguage.
inline void setLanguage(texts::Language language) { detail::current = language; }
inline texts::Language language() { return detail::current; }
// Chooses the words at the call, so a Text looked up before setLanguage keeps the earlier
// language's words.
inline const char* tr(const Text& text) { return text.in(language()); }

// Each Text here is a key, the Chinese words, the English words and the englishByDefault flag; the
// two usage blocks list the same forms, indented to their own "用法:" and "usage:" prefixes.
inline constexpr Text kUsage{"cli.kUsage",
    "用法: tolvane-cli [--json] [--recursive] inspect FILE...\n"
    "      tolvane-cli [--json] [--recursive] check FILE...\n"
    "      tolvane-cli [--json] [--recursive] repair [--undo | --undo-file DIR] FILE...\n"
    "      tolvane-cli [--json] [--recursive] repair --output OUT FILE...\n"
    "      tolvane-cli [--json] [--recursive] repair --reference REF --output OUT FILE...\n"
    "      tolvane-cli [--json] [--recursive] check --reference REF FILE...\n"
    "      tolvane-cli [--json] [--recursive] undo [--undo-file DIR] FILE...\n"
    "      tolvane-cli --help | --version\n",
    "usage: tolvane-cli [--json] [--recursive] inspect FILE...\n"
    "       tolvane-cli [--json] [--recursive] check FILE...\n"
    "       tolvane-cli [--json] [--recursive] repair [--undo | --undo-file DIR] FILE...\n"
    "       tolvane-cli [--json] [--recursive] repair --output OUT FILE...\n"
    "       tolvane-cli [--json] [--recursive] repair --reference REF --output OUT FILE...\n"
    "       tolvane-cli [--json] [--recursive] check --reference REF FILE...\n"
    "       tolvane-cli [--json] [--recursive] undo [--undo-file DIR] FILE...\n"
    "       tolvane-cli --help | --version\n",
    true};

// The full help; its exit statuses (0, 1, 2, 129, 130, 143) and option list must be kept in step
// in both languages, since the translation files hold them beside each other.
inline constexpr Text kHelp{"cli.kHelp",
    "就地重建损坏的AVI文件的索引。\n"
    "\n"
    "命令:\n"
    "  inspect FILE...  显示每个文件是否为AVI文件,以及其视频的长度\n"
    "  check FILE...    像修复那样扫描每个文件,报告损坏之处和修复将写入的内容,\n"
    "                   或报告文件完好;文件只被读取\n"
    "  repair FILE...   在每个文件最后一个完好的数据块之后重建其idx1索引,\n"
    "                   并就地更正帧数;已经正确的文件不会被写入\n"
    "                   (\"文件完好,无需修复\")\n"
    "  undo FILE...     将每个文件逐字节恢复为写入其撤销文件的那次修复之前的\n"
    "                   样子,并删除撤销文件\n"
    "\n"
    "选项:\n"
    "  --json           在标准输出上为整个运行打印一个JSON文档\n"
    "  --recursive      作为FILE给出的文件夹:也包括其子文件夹中的AVI文件\n"
    "  --undo           repair:先将要覆盖的内容保存到每个文件旁的\n"
    "                   FILE.tolvane-undo;无法保存时不修复\n"
    "  --undo-file DIR  repair:同上,保存到DIR/FILE.tolvane-undo;\n"
    "                   undo:从那里读取\n"
    "  --output OUT     repair:不改动FILE(只读取它),将修复后的文件写入新文件\n"
    "                   OUT;OUT是已存在的目录时,写入OUT/FILE的文件名(这样可以\n"
    "                   指定多个文件)。新文件名下已有任何东西时拒绝执行;\n"
    "                   失败、被拒绝或被停止的运行不会留下新文件\n"
    "  --reference REF  repair(与--output一起)和check:用于文件头已丢失的FILE\n"
    "                   (被清零、被覆盖,或只是影片数据的片段):用REF的流头和\n"
    "                   格式重建它,REF是同一设备以相同设置录制的完好录像;\n"
    "                   自身文件头可读的FILE保留自己的文件头。\n"
    "                   与FILE的数据块不符的REF会被拒绝\n"
    "  --lang LANG      以zh(中文)或en(英文)显示文字;默认取自TOLVANE_LANG,\n"
    "                   然后是LANGUAGE、LC_ALL、LC_MESSAGES、LANG\n"
    "  --help           显示本帮助并退出\n"
    "  --version        显示版本并退出\n"
    "  --               选项结束(用于以'-'开头的文件名)\n"
    "\n"
    "修复将其临时索引\"~temp.idx\"放在当前目录中(当前目录无法存放时,放在\n"
    "用户的私有目录中)。有多个文件时,最后一行统计已修复、原本完好、失败和\n"
    "被拒绝的文件数。当标准错误是终端且文件大于4 MiB时,标准错误上会显示\n"
    "进度条,其宽度适应终端。Ctrl-C(或SIGTERM、SIGHUP)会停止扫描,文件保持\n"
    "不变。一旦开始写入索引,信号会等到文件写完。\n"
    "\n"
    "撤销文件绝不会覆盖其文件名下已有的任何东西。它在修复第一次写入之前就已\n"
    "在磁盘上,并以修复最后一次写入之后写入的一条记录结束。undo会完整检查它,\n"
    "并在改动任何内容之前检查文件中每个保存的范围是修复留下的样子还是原来的\n"
    "样子(被中断的修复或撤销);它拒绝此后被改动过的文件,并可在中断后再次\n"
    "运行。修复未改动的文件不会有撤销文件。\n"
    "\n"
    "作为FILE给出的文件夹代表直接位于其中的AVI文件(名称以.avi结尾,不分大小\n"
    "写),按名称排序;使用--recursive时,接着以同样方式按名称顺序处理每个子\n"
    "文件夹中的文件(不跟随指向文件夹的链接)。其中没有AVI文件的文件夹按文件\n"
    "夹报告。在Windows上,命令行外壳原样传递'*'和'?',FILE最后一部分中的它们\n"
    "会按名称顺序展开为匹配的文件;没有匹配任何文件的模式按缺失的文件报告\n"
    "(\"没有匹配的文件\")。\n"
    "\n"
    "失败或被拒绝的文件会在标准错误上连同原因一起列出。\n"
    "\n"
    "退出状态: 0 每个文件都已完成(inspect:每个长度都已显示;undo:每个文件\n"
    "都已恢复),1 某个文件失败或被拒绝,2 用法错误,129 被SIGHUP停止,\n"
    "130 被Ctrl-C停止,143 被SIGTERM停止。\n",
    "Rebuilds the index of damaged AVI files in place.\n"
    "\n"
    "Commands:\n"
    "  inspect FILE...  show whether each file is an AVI file and how long its video lasts\n"
    "  check FILE...    scan each file as a repair would and report the damaged spots and\n"
    "                   what a repair would write, or that the file is whole; the\n"
    "                   files are only read\n"
    "  repair FILE...   rebuild each file's idx1 index behind its last good chunk and\n"
    "                   correct the frame counts, in place; a file that is already\n"
    "                   right is not written (\"文件完好,无需修复\")\n"
    "  undo FILE...     put each file back as it was before the repair that wrote\n"
    "                   its undo file, byte for byte, and remove the undo file\n"
    "\n"
    "Options:\n"
    "  --json           print one JSON document for the run on standard output\n"
    "  --recursive      a folder given as FILE: the AVI files in its subfolders too\n"
    "  --undo           repair: first save what it overwrites in FILE.tolvane-undo\n"
    "                   beside each file; no repair where that cannot be saved\n"
    "  --undo-file DIR  repair: the same, in DIR/FILE.tolvane-undo;\n"
    "                   undo: read it there\n"
    "  --output OUT     repair: leave FILE as it is (it is only read) and write the\n"
    "                   repaired file to OUT, a new file; with an existing directory\n"
    "                   OUT, to OUT/FILE's name (so several files can be named).\n"
    "                   Refused if anything is already there under the new name;\n"
    "                   a run that fails, is refused or is stopped leaves no new file\n"
    "  --reference REF  repair (with --output) and check: for a FILE whose header\n"
    "                   is gone (zeroed, overwritten, or a fragment of the movie\n"
    "                   data): rebuild it with the stream headers and formats of\n"
    "                   REF, a good recording of the same device with the same\n"
    "                   settings; a FILE whose own header is readable keeps it.\n"
    "                   A REF that does not fit FILE's chunks is refused\n"
    "  --lang LANG      show the texts in zh (Chinese) or en (English); by default\n"
    "                   from TOLVANE_LANG, then LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               end of options (for file names that start with '-')\n"
    "\n"
    "The repair keeps its temporary index \"~temp.idx\" in the current directory\n"
    "(or, where that directory cannot hold it, in a private directory of the user's).\n"
    "With several files, a last line counts those repaired, already whole, failed\n"
    "and refused. A progress bar appears on standard error when it is a terminal and\n"
    "a file is larger than 4 MiB; it fits the terminal's width. Ctrl-C (or SIGTERM,\n"
    "SIGHUP) stops a scan; the file is then left unchanged. Once the index is being\n"
    "written, the signal waits until the file is complete.\n"
    "\n"
    "An undo file is never written over anything already under its name. It is on\n"
    "the disk before the repair's first write, and ends with a record written after\n"
    "its last. undo checks it whole, and checks that each saved range of the file is\n"
    "as the repair left it or as it was (a repair or an undo cut short), before it\n"
    "changes anything; it refuses a file changed since, and can be run again after\n"
    "an interruption. No undo file is written for a file the repair leaves as it is.\n"
    "\n"
    "A folder given as FILE stands for the AVI files directly inside it (names ending\n"
    "in .avi, in any case), in name order; with --recursive, then those of each\n"
    "subfolder in name order, the same way (links to folders are not followed). A\n"
    "folder with no AVI file in it is reported as a folder. On Windows, where the\n"
    "shell passes them on as typed, '*' and '?' in the last part of a FILE are\n"
    "expanded to the matching files in name order; a pattern that matches no file\n"
    "is reported like a missing file (\"no file matches\").\n"
    "\n"
    "A file that fails or is refused is named on standard error with the reason.\n"
    "\n"
    "Exit status: 0 every file completed (inspect: every length shown; undo: every\n"
    "file put back), 1 some file failed or was refused, 2 usage error, 129 stopped\n"
    "by SIGHUP, 130 stopped by Ctrl-C, 143 stopped by SIGTERM.\n",
    true};

// Usage errors, behind "tolvane-cli: " and followed by the usage lines.
inline constexpr Text kUndoFileNeedsDir{"cli.kUndoFileNeedsDir", "--undo-file 需要一个目录",
                                        "--undo-file needs a directory", true};
// The usage errors below follow "tolvane-cli: " and come before the usage lines, so they carry no
// prefix or final newline.
inline constexpr Text kOutputNeedsPath{"cli.kOutputNeedsPath", "--output 需要一个文件或目录",
                                       "--output needs a file or directory", true};
inline constexpr Text kReferenceNeedsFile{"cli.kReferenceNeedsFile", "--reference 需要一个文件",
                                          "--reference needs a file", true};
// The single "{}" takes the value given after --lang.
inline constexpr Text kLangNeedsValue{"cli.kLangNeedsValue", "--lang 需要 zh 或 en,而不是'{}'",
                                      "--lang needs zh or en, not '{}'", true};
// "{}" takes the argument as typed, which is why it is quoted.
inline constexpr Text kUnknownOption{"cli.kUnknownOption", "未知选项'{}'", "unknown option '{}'", true};
inline constexpr Text kNoCommand{"cli.kNoCommand", "未指定命令", "no command given", true};
inline constexpr Text kUnknownCommand{"cli.kUnknownCommand", "未知命令'{}'", "unknown command '{}'", true};
// "{}" takes the option that was given without repair.
inline constexpr Text kRepairOnly{"cli.kRepairOnly", "{} 只能与 repair 一起使用", "{} goes with repair only", true};
// Given when --undo or --undo-file is combined with --output.
inline constexpr Text kUndoNotForNewFile{"cli.kUndoNotForNewFile",
                                         "--undo/--undo-file 不适用于新文件(--output)",
                                         "--undo/--undo-file do not apply to a new file (--output)", true};
// Given when --reference is used outside check or outside repair with --output.
inline constexpr Text kReferenceGoesWith{"cli.kReferenceGoesWith",
                                         "--reference 只能与 check 一起使用,或与 repair 和 --output 一起使用",
                                         "--reference goes with check, or with repair and --output", true};
// "{}" takes the command that was given with no FILE.
inline constexpr Text kNoFilesGiven{"cli.kNoFilesGiven", "{}: 未指定文件", "{}: no files given", true};
// With one FILE, OUT can be a new file's name; from two on it must be a folder that already
// exists.
inline constexpr Text kOutputMustBeDir{"cli.kOutputMustBeDir",
                                       "--output: 指定多个文件时,OUT 必须是已存在的目录",
                                       "--output: with several files, OUT must be an existing directory", true};

// Standard error, behind "tolvane-cli: FILE: ".
inline constexpr Text kNoMatch{"cli.kNoMatch", "没有匹配的文件", "no file matches", true};
// Follows "tolvane-cli: FILE: " on standard error; "{}" takes one value, shown in parentheses.
inline constexpr Text kUndoPutsBack{"cli.kUndoPutsBack", "'tolvane-cli undo' 可放回已写入的内容({})",
                                    "'tolvane-cli undo' puts back what was written ({})", true};

// undo: a file put back ("{}": the file, the undo file, bytes put back,
// [bytes cut off,] the file's size).
inline constexpr Text kRestored{"cli.kRestored", "{}: 已从{}恢复(放回{}字节,文件共{}字节)",
                                "{}: restored from {} ({} bytes put back; {} bytes)", true};
// Five values, in the order the comment above lists: the file, the undo file, bytes put back,
// bytes cut off, the file's size; kRestored takes the same without the bytes cut off.
inline constexpr Text kRestoredCut{"cli.kRestoredCut",
                                   "{}: 已从{}恢复(放回{}字节,截去修复追加的{}字节,文件共{}字节)",
                                   "{}: restored from {} ({} bytes put back, {} bytes the repair appended cut off; "
                                   "{} bytes)",
                                   true};

// check: the dry run's report, one indented line per damaged spot, then
// what a repair would do, built from a sentence and where the index goes.
inline constexpr Text kCheckDamaged{"cli.kCheckDamaged", "损坏的数据在第{}帧,偏移{}",
                                    "damaged data at frame {}, offset {}", true};
// Two values: entries, then frames.
inline constexpr Text kCheckWhole{"cli.kCheckWhole", "文件完好:修复不会改动任何内容({}个条目,{}帧)",
                                  "the file is whole: a repair would change nothing ({} entries, {} frames)", true};
// Three values, entries, frames and the offset; the "over" or "at end" fragments and the byte
// count below are appended to this sentence.
inline constexpr Text kCheckWouldIndex{"cli.kCheckWouldIndex", "修复将索引{}个条目({}帧),并在偏移{}处写入新索引",
                                       "a repair would index {} entries ({} frames) and write the new index at "
                                       "offset {}",
                                       true};
// The fragments begin with a comma in English and a Chinese comma in Chinese, because they
// continue kCheckWouldIndex instead of standing alone.
inline constexpr Text kCheckOverOldIndex{"cli.kCheckOverOldIndex", ",覆盖旧索引", ", over the old index", true};
inline constexpr Text kCheckOverDamagedTail{"cli.kCheckOverDamagedTail", ",覆盖损坏的尾部",
                                            ", over the damaged tail", true};
inline constexpr Text kCheckOverZeroTail{"cli.kCheckOverZeroTail", ",覆盖填零的尾部",
                                         ", over the zero-filled tail", true};
// The English begins with a space and the Chinese does not, since Chinese runs the parenthesis on
// without one.
inline constexpr Text kCheckToEnd{"cli.kCheckToEnd", "(到文件末尾共{}字节)", " ({} bytes to the end of the file)",
                                  true};
// "{}" takes how many bytes past the file's end the new index would start.
inline constexpr Text kCheckBeyondEnd{"cli.kCheckBeyondEnd", ",超出文件末尾{}字节(最后一个数据块被截断)",
                                      ", {} bytes beyond the end of the file (a cut-off last chunk)", true};
inline constexpr Text kCheckAtEnd{"cli.kCheckAtEnd", ",位于文件末尾", ", at the end of the file", true};
// The check report's word for a scan stopped by a signal.
inline constexpr Text kCheckStopped{"cli.kCheckStopped", "已停止", "stopped", true};
// "{}" takes the reason's words, as reasonText gives them.
inline constexpr Text kCheckWouldFail{"cli.kCheckWouldFail", "修复将失败:{}", "a repair would fail: {}", true};
inline constexpr Text kCheckWouldRefuse{"cli.kCheckWouldRefuse", "修复将被拒绝:{}", "a repair would refuse: {}",
                                        true};

// The last line of a batch.
inline constexpr Text kSummaryRepaired{"cli.kSummaryRepaired", "{}个文件:已修复{},原本完好{},失败{},拒绝{}",
                                       "{} files: {} repaired, {} already whole, {} failed, {} refused", true};
// Used by check in place of kSummaryRepaired, with the same five values in the same order.
inline constexpr Text kSummaryToRepair{"cli.kSummaryToRepair", "{}个文件:需修复{},原本完好{},失败{},拒绝{}",
                                       "{} files: {} to repair, {} already whole, {} failed, {} refused", true};
// Appended to the summary only when some file was stopped.
inline constexpr Text kSummaryStopped{"cli.kSummaryStopped", ",停止{}", ", {} stopped", true};
// Appended only when fewer records were made than files named.
inline constexpr Text kSummaryNotReached{"cli.kSummaryNotReached", ",未处理{}", ", {} not reached", true};

// The progress bar's figures ("{}" takes a time left, "1:05").
inline constexpr Text kProgressLeft{"cli.kProgressLeft", "剩余{}", "{} left", true};

// Every text above, for the tests that hold them against the translations.
inline constexpr const Text* kAll[] = {
    &kUsage,
    &kHelp,
    &kUndoFileNeedsDir,
    &kOutputNeedsPath,
    &kReferenceNeedsFile,
    &kLangNeedsValue,
    &kUnknownOption,
    &kNoCommand,
    &kUnknownCommand,
    &kRepairOnly,
    &kUndoNotForNewFile,
    &kReferenceGoesWith,
    &kNoFilesGiven,
    &kOutputMustBeDir,
    &kNoMatch,
    &kUndoPutsBack,
    &kRestored,
    &kRestoredCut,
    &kCheckDamaged,
    &kCheckWhole,
    &kCheckWouldIndex,
    &kCheckOverOldIndex,
    &kCheckOverDamagedTail,
    &kCheckOverZeroTail,
    &kCheckToEnd,
    &kCheckBeyondEnd,
    &kCheckAtEnd,
    &kCheckStopped,
    &kCheckWouldFail,
    &kCheckWouldRefuse,
    &kSummaryRepaired,
    &kSummaryToRepair,
    &kSummaryStopped,
    &kSummaryNotReached,
    &kProgressLeft,
};

}  // namespace tolvane::cli::msg
