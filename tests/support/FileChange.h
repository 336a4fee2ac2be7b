#pragma once
// Another program's write in the middle of readFirmwareFile's read, made
// through the loader's seam rather than by timing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    void apply(const char* path) {
        if (change_ == FileChange::None)
            return;
        const int fd = open(path, O_RDWR | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        bool done = false;
        switch (change_) {
        case FileChange::None:
            break;
        case FileChange::Grow: {
            const unsigned char b = 0xF7;
            done = pwrite(fd, &b, 1, st.st_size) == 1;
            break;
        }
        case FileChange::Shrink:
            done = st.st_size > 0 && ftruncate(fd, st.st_size - 1) == 0;
            break;
        case FileChange::Rewrite: {
            std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
            done = pread(fd, bytes.data(), bytes.size(), 0) == st.st_size;
            for (unsigned char& b : bytes)
                b = static_cast<unsigned char>(b ^ 0x01);
            done = done && pwrite(fd, bytes.data(), bytes.size(), 0) == st.st_size;
            break;
        }
        }
        close(fd);
        changes_ += done ? 1 : 0;
    }

    FileChange change_;
    ReadMoment moment_;
    int changes_ = 0;
};
