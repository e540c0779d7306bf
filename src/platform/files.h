#pragma once
// Where files live: the documents folder (writable, per user), the resource folder (the assets
// installed beside the executable) and the temporary folder.

#include <string>

namespace mh
{

/// The per-user writable folder (created when missing).
std::string defaultDocumentsDir();
/// The assets folder beside the executable.
std::string defaultResourceDir(const char* argv0);
/// A temporary folder of the game's own (created when missing).
std::string defaultTempDir();
/// Creates a folder and its parents; false when it cannot.
bool makeDirs(const std::string& path);
/// Reads a whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string& out);

} // namespace mh
