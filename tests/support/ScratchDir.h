#pragma once
// The tests' one scratch folder.

#include <filesystem>
#include <string>
#include <vector>

// `path` (UTF-8 where it is) as the file system takes it, on every system.
std::filesystem::path scratchPath(const std::string& path);

// A folder of its own, removed with its contents when it goes.
class ScratchDir {
public:
    // Makes it in `parent`, or in the temporary folder when `parent` is empty.
    // Throws std::runtime_error when it cannot be made.
    explicit ScratchDir(const std::string& parent = "");
    // Gives the owner back the rights a test took away, then removes the tree
    // with std::filesystem::remove_all; a failure there is ignored.
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes `bytes` to `name` (made or emptied); returns the full path.
    // Throws std::runtime_error when the file cannot be written.
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const;
    // The names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    std::string dir_;
};
