/*
 * Sets up the standard streams, then runs the command line.
 */
#include "cli/cli.h"
#include "cli/output.h"

int main(int argc, char** argv) {
    tolvane::cli::setUpStandardStreams();
    return tolvane::cli::run(tolvane::cli::arguments(argc, argv));
}
