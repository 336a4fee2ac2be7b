// Loaded with LD_PRELOAD into every program of the ThreadSanitizer step: JACK's
// ring buffer copies, done without ThreadSanitizer looking.
//
// RtMidi's JACK backend hands each message to JACK's process thread through
// a jack_ringbuffer_t. libjack is not built with ThreadSanitizer, and the ring
// buffer orders its writer and its reader with memory barriers, which
// ThreadSanitizer cannot see: every copy into and out of it would be reported
// as a race. Suppressing those reports is not enough, because a report is
// symbolized before it is matched against the suppressions, which takes a
// few hundred milliseconds the first time; in JACK's process thread that is
// an xrun, and the server drops the MIDI of that cycle: a test sees a message
// lost that the program sent. So these three functions run with
// ThreadSanitizer's checks off in the calling thread, and nothing else does:
// a race on the program's own data, in its own JACK callbacks included, is
// still reported.
//
// Built without ThreadSanitizer, since it is loaded into the step's other
// programs too (the JACK server, the shells): where ThreadSanitizer's
// annotations are absent, each function only calls libjack's.

#include <dlfcn.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstddef>

// ---------------------------------------------------------------------------
// Helpers

extern "C" {
// ThreadSanitizer's runtime defines these; elsewhere they stay null.
void AnnotateIgnoreReadsBegin(const char* file, int line) __attribute__((weak));
void AnnotateIgnoreReadsEnd(const char* file, int line) __attribute__((weak));
void AnnotateIgnoreWritesBegin(const char* file, int line) __attribute__((weak));
void AnnotateIgnoreWritesEnd(const char* file, int line) __attribute__((weak));
}

namespace {

using ReadFunction = decltype(&jack_ringbuffer_read);
using WriteFunction = decltype(&jack_ringbuffer_write);

// libjack's own function `name`, found once; null where no library of the
// process defines it.
template <typename Function>
Function next(std::atomic<Function>& cache, const char* name) {
    Function f = cache.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_release);
    }
    return f;
}

// ThreadSanitizer ignores this thread's reads and writes while one lives.
class Unchecked {
public:
    Unchecked() {
        if (AnnotateIgnoreReadsBegin != nullptr && AnnotateIgnoreWritesBegin != nullptr) {
            AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
            AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
        }
    }
    ~Unchecked() {
        if (AnnotateIgnoreWritesEnd != nullptr && AnnotateIgnoreReadsEnd != nullptr) {
            AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
            AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        }
    }
    Unchecked(const Unchecked&) = delete;
    Unchecked& operator=(const Unchecked&) = delete;
};

std::atomic<ReadFunction> realRead{nullptr};
std::atomic<ReadFunction> realPeek{nullptr};
std::atomic<WriteFunction> realWrite{nullptr};

} // namespace

// ---------------------------------------------------------------------------
// Implementation: the same names and signatures as libjack's, which this
// library, loaded first, stands in for.

extern "C" std::size_t jack_ringbuffer_read(jack_ringbuffer_t* rb, char* dest, std::size_t cnt) {
    const Unchecked unchecked;
    return next(realRead, "jack_ringbuffer_read")(rb, dest, cnt);
}

extern "C" std::size_t jack_ringbuffer_peek(jack_ringbuffer_t* rb, char* dest, std::size_t cnt) {
    const Unchecked unchecked;
    return next(realPeek, "jack_ringbuffer_peek")(rb, dest, cnt);
}

extern "C" std::size_t jack_ringbuffer_write(jack_ringbuffer_t* rb, const char* src,
                                             std::size_t cnt) {
    const Unchecked unchecked;
    return next(realWrite, "jack_ringbuffer_write")(rb, src, cnt);
}
