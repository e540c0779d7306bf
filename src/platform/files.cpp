#include "platform/files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <SDL.h>

namespace mh
{

namespace fs = std::filesystem;

bool makeDirs(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

std::string defaultDocumentsDir()
{
    std::string dir;
    if (char* pref = SDL_GetPrefPath("pimtuk", "mirrorhop"))
    {
        dir = pref;
        SDL_free(pref);
    }
    else
    {
        dir = (fs::temp_directory_path() / "mirrorhop-data").string();
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    makeDirs(dir);
    return dir;
}

std::string defaultResourceDir(const char* argv0)
{
    std::error_code ec;
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec)
        exe = fs::absolute(argv0 ? argv0 : ".", ec);
    return (exe.parent_path() / "assets").string();
}

std::string defaultTempDir()
{
    std::string dir = (fs::temp_directory_path() / "mirrorhop").string();
    makeDirs(dir);
    return dir;
}

bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

} // namespace mh
