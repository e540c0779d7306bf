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
/// Writes a whole file readable by its owner only (mode 0600): into a temporary file beside it,
/// flushed to disk, then renamed onto path, so a crash leaves the old file or the new one, never half
/// of one. False (and the old file untouched) when it cannot.
bool writeFilePrivate(const std::string& path, const std::string& data);
/// Reads a whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string& out);

} // namespace mh
