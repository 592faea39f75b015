#pragma once
// Path helpers. A path is read with both "/" and "\" as separators (documents written on
// Windows name their sources "cams\cam1.avi"); paths the program builds or opens use "/".

#include <string>

// The prefix of path up to and including its last separator of either kind; empty when it
// has none.
std::string ExtractDir(const std::string& path);
// The native form of a path that will be opened or shown: every "/" and "\" becomes "/".
std::string ToBackslashes(const std::string& path);
// Every "/" and "\" becomes "/" (paths handed to the rule engine).
std::string ToSlashes(const std::string& path);
