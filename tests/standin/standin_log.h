#pragma once

// The record the stand-in program appends to $STANDIN_LOG for every invocation,
// and its reader for the tests. One record:
//
//   program: <personality>
//   cwd: <quoted current directory>
//   stdin-null: yes|no
//   stdin: <quoted standard input>  (only when STANDIN_READ_STDIN is set)
//   cmdline: <quoted raw command line; "" on POSIX>
//   path: <quoted PATH as the program saw it>
//   arg: <quoted argument>        (one line per argument)
//   end
//
// Quoting is veskalpkg::quote, so arguments holding line feeds or quotes stay on
// one line.

#include <string>
#include <string_view>
#include <vector>

namespace veskalpkg::testing {

struct Invocation {
    std::string program;  // nuget, powershell, intunewinapputil, or the lower-cased base name
    std::string cwd;
    std::string cmdline;  // Windows: GetCommandLineW as UTF-8; POSIX: empty
    std::string path;     // the PATH environment variable
    bool stdinNull = false;
    std::string stdinText;  // what it read, when told to read it
    std::vector<std::string> args;
};

std::string formatInvocation(const Invocation& invocation);

// The records of a log's text; a malformed or unfinished record ends the list.
std::vector<Invocation> parseStandinLog(std::string_view text);

// The records of the log file at `path`; no file gives no records.
std::vector<Invocation> readStandinLog(const std::string& path);

// The inverse of veskalpkg::quote; a malformed text yields nothing useful but
// never fails (the log is ours).
std::string unquote(std::string_view quoted);

}  // namespace veskalpkg::testing
