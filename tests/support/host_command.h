#pragma once

#include <string>

namespace corvane::testing {

// Runs `command` with the host's /bin/sh and answers what it wrote to its standard output.
// Under Wine the Windows test programs reach the Linux host's programs the same way: Wine starts
// a Unix program named by its Z: path (its output comes back through a file, since a Wine pipe
// cannot carry a Unix process's output).
std::string host_command_output(const std::string& command);

}  // namespace corvane::testing
