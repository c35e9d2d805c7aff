// Starting outside programs from an argument vector (posix_spawnp); no shell.
#pragma once
#include <string>
#include <vector>

namespace rt {

// Starts argv[0] (searched on PATH) with the arguments argv. With wait, returns the program's exit
// status (-1 when it could not be started, 128+signal when killed); without, returns 0 once started
// (-1 when it could not be) and leaves it running.
int spawn(const std::vector<std::string>& argv, bool wait = true);

} // namespace rt
