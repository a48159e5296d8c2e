// The thinning command behind zerbilo-thin's main: options in, exit status
// out. Messages go to standard error, and only here.
#pragma once

namespace zerbilo::cli {

enum Exit : int { kExitOk = 0, kExitFile = 1, kExitUsage = 2 };

int Run(int argc, char** argv);

}  // namespace zerbilo::cli
