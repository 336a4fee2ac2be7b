#pragma once
// Another program's write in the middle of readFirmwareFile's read, made
// through the loader's seam rather than by timing.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "firmware/core/FirmwareFile.h"

// What the write does to the file.
enum class FileChange {
    None,    // nothing: the file is read as it is
    Grow,    // one byte more at its end
    Shrink,  // its last byte cut off
    Rewrite, // every byte replaced, the size kept
};

// When it happens.
enum class ReadMoment {
    BeforeRead, // after the loader took the size and times, before any byte is read
    AfterRead,  // after the bytes are read, before the size and times are taken again
};

// While it lives, every readFirmwareFile changes its file once, at one moment.
class ChangeWhileRead : public ReadSeam {
public:
    ChangeWhileRead(FileChange change, ReadMoment moment) : change_(change), moment_(moment) {
        setReadSeam(this);
    }
    ~ChangeWhileRead() override { setReadSeam(nullptr); }
    ChangeWhileRead(const ChangeWhileRead&) = delete;
    ChangeWhileRead& operator=(const ChangeWhileRead&) = delete;

    void beforeRead(const char* path) override {
        if (moment_ == ReadMoment::BeforeRead)
            apply(path);
    }
    void afterRead(const char* path) override {
        if (moment_ == ReadMoment::AfterRead)
            apply(path);
    }
    // How many files it changed.
    int changes() const { return changes_; }

private:
    // Changes the file at `path` (UTF-8) through the standard library, which
    // both systems share; a file it cannot change is left as it is, uncounted.
    void apply(const char* path) {
        if (change_ == FileChange::None)
            return;
        const std::filesystem::path file = std::filesystem::u8path(path);
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (error)
            return;
        bool done = false;
        switch (change_) {
        case FileChange::None:
            break;
        case FileChange::Grow: {
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out.put(static_cast<char>(0xF7));
            done = static_cast<bool>(out.flush());
            break;
        }
        case FileChange::Shrink:
            if (size > 0) {
                std::filesystem::resize_file(file, size - 1, error);
                done = !error;
            }
            break;
        case FileChange::Rewrite: {
            std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
            std::vector<char> bytes{std::istreambuf_iterator<char>(io),
                                    std::istreambuf_iterator<char>()};
            done = bytes.size() == size;
            for (char& b : bytes)
                b = static_cast<char>(b ^ 0x01);
            io.clear();
            io.seekp(0);
            done =
                done && io.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush();
            break;
        }
        }
        changes_ += done ? 1 : 0;
    }

    FileChange change_;
    ReadMoment moment_;
    int changes_ = 0;
};
