#include "tests/support/ScratchDir.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Random names tried before giving up.
constexpr int kNameAttempts = 100;

} // namespace

std::filesystem::path scratchPath(const std::string& path) {
    // On Windows a narrow name would be taken in the ANSI code page, where the
    // programs take UTF-8; bytes that are not UTF-8 keep that narrow meaning.
    try {
        return fs::u8path(path);
    } catch (const std::exception&) {
        return fs::path(path);
    }
}

ScratchDir::ScratchDir(const std::string& parent) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : fs::path(parent);
    // A random name made here alone (create_directory says whether it made
    // it), as mkdtemp would, on every system.
    std::random_device random;
    for (int attempt = 0; !ec && attempt < kNameAttempts; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "orvik-test-%08x", static_cast<unsigned>(random()));
        const fs::path dir = base / name;
        if (fs::create_directory(dir, ec) && !ec) {
            fs::permissions(dir, fs::perms::owner_all, ec);
            // Forward slashes on every system, as the tests join names with "/".
            dir_ = dir.generic_string();
            return;
        }
        ec.clear();
    }
    throw std::runtime_error("ScratchDir: cannot make a folder in " + base.string());
}

ScratchDir::~ScratchDir() {
    // Tests take rights away (a file of mode 000); without them back the tree
    // could not be listed and emptied. Each entry is made listable before the
    // walk descends into it; links are left alone.
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir_, ec);
}

std::string ScratchDir::write(const std::string& name,
                              const std::vector<unsigned char>& bytes) const {
    const std::string p = path(name);
    std::ofstream out(scratchPath(p), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("ScratchDir: cannot write " + p);
    return p;
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
        out.push_back(entry.path().filename().u8string());
    std::sort(out.begin(), out.end());
    return out;
}
