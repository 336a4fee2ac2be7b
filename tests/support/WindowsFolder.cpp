#include "tests/support/WindowsFolder.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

WindowsFolder::WindowsFolder() {
    // The process id keeps the test programs apart, the count one program's
    // folders.
    static unsigned made = 0;
    dir_ =
        fs::temp_directory_path() / ("orvik-windows-test-" + std::to_string(GetCurrentProcessId()) +
                                     "-" + std::to_string(made++));
    fs::create_directories(dir_);
}

WindowsFolder::~WindowsFolder() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::string WindowsFolder::path(const std::string& name) const {
    return (dir_ / fs::u8path(name)).u8string();
}

std::vector<std::string> WindowsFolder::names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
        out.push_back(entry.path().filename().u8string());
    return out;
}

bool putBytes(const std::string& utf8Path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(fs::u8path(utf8Path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

std::vector<unsigned char> getBytes(const std::string& utf8Path) {
    std::ifstream in(fs::u8path(utf8Path), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}
