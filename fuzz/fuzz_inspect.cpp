// The inspection over arbitrary bytes: it must end, never read out of bounds,
// never write the file, and show a length only for a usable video header.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "inspect/inspect.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::scratchDir() / "input.avi";
    fuzz::writeBytes(path, data, size);

    fuzz::QuietWindow window;
    window.vscale = 0;
    window.vrate = 0;
    const inspect::Outcome outcome = inspect::run(window, path);

    if (outcome == inspect::Outcome::Shown) {
        if (window.vrate == 0) fuzz::finding("a length was shown for a video rate of zero");
        if (window.format != "AVI文件") fuzz::finding("shown without the AVI label");
        // H:M:S, three decimal numbers.
        int colons = 0;
        for (char c : window.length) {
            if (c == ':') ++colons;
            else if (!std::isdigit(static_cast<unsigned char>(c))) fuzz::finding("length label is not H:M:S");
        }
        if (colons != 2) fuzz::finding("length label is not H:M:S");
    } else if (window.vrate != 0 || window.vscale != 0) {
        fuzz::finding("video fields set without a shown length");
    }
    const auto after = fuzz::readRange(path, 0, size + 1);
    if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
        fuzz::finding("the inspection changed the file");
    return 0;
}
