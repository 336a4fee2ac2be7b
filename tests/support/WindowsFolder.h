#pragma once
// A scratch folder for the tests of what only Windows can get wrong: UTF-8
// paths with the system's own separators, as the programs carry them.

#include <filesystem>
#include <string>
#include <vector>

// A folder of the test's own under the temporary folder, removed with its
// files. Unlike ScratchDir, its paths keep the native backslashes.
class WindowsFolder {
public:
    // Throws std::filesystem::filesystem_error when it cannot be made.
    WindowsFolder();
    // Removes the tree; a failure there is ignored.
    ~WindowsFolder();
    WindowsFolder(const WindowsFolder&) = delete;
    WindowsFolder& operator=(const WindowsFolder&) = delete;

    // The UTF-8 path of `name` (itself UTF-8). Cannot fail.
    std::string path(const std::string& name) const;
    // The names in the folder, as UTF-8, in the order the system lists them.
    // Throws std::filesystem::filesystem_error when it cannot be listed.
    std::vector<std::string> names() const;

private:
    std::filesystem::path dir_;
};

// Writes `bytes` to the file at UTF-8 `utf8Path` (made or emptied) through
// the C++ library's own wide paths, in binary; false when it cannot.
bool putBytes(const std::string& utf8Path, const std::vector<unsigned char>& bytes);
// The bytes of the file at UTF-8 `utf8Path`, read in binary; none when it
// cannot be read.
std::vector<unsigned char> getBytes(const std::string& utf8Path);
