#include "tests/support/ScratchDir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& parent) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : fs::path(parent);
    std::string tmpl = (base / "orvik-test-XXXXXX").string();
    if (ec || !mkdtemp(&tmpl[0]))
        throw std::runtime_error("ScratchDir: cannot make a folder in " + base.string());
    dir_ = tmpl;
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
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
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
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}
