// orvik-startup-bench: time from exec to the main window's MapNotify, for the
// updater and for a minimal wxWidgets frame built with the same toolkit,
// alternating, with a private JACK server that has one port (the test
// receiver's), so that the updater finds a port and shows no alert.
//
// Usage: tests/private-shm.sh tests/with-xvfb.sh orvik-startup-bench [RUNS [UPDATER...]]
//        (default 15 runs of each program, at least 10; each UPDATER, another
//        build of the updater, is timed alongside, to compare builds in one run)
//
// The benchmark keeps its own connection to the X server for the whole run:
// an X server resets itself when its last client leaves, and the next client
// would wait for that reset, which a desktop never does.
// It listens on the root window for SubstructureNotify: with no
// window manager, a top-level window's MapNotify reaches it when the X server
// maps the window, which is when the program has asked for it to be shown.
// The clock starts just before the program is spawned (posix_spawn: vfork and
// exec) and stops when that MapNotify is read; the window is told from others
// by its title. The program is then ended with SIGTERM and waited for.
//
// Besides the updater and the minimal frame, three steps in between are timed
// the same way, to tell where the difference goes: the minimal frame linked
// with the updater's MIDI layer (its libraries loaded, unused); the same
// creating the MIDI output object and listing the ports before showing the
// frame, as the updater's window does; and the updater's own window built on
// the MIDI test double, which loads no MIDI library and asks no MIDI service:
// what the window's controls alone cost.

// Before Xlib, whose macro None would break the names of its enumeration.
#include "tests/support/Child.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/bench/BenchSupport.h"
#include "tests/jack/JackRig.h"

namespace {

// The updater's start-up against the same window built on the MIDI test
// double, which asks no MIDI service, at most.
constexpr double kGoal = 1.5;

struct Program {
    const char* label;
    std::vector<std::string> argv;
    const char* title; // of the window to wait for
    std::vector<double> ms;
};

// The window's title, or "" when it has none (yet).
std::string titleOf(Display* dpy, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(dpy, w, &name) && name)
        out = name;
    if (name)
        XFree(name);
    return out;
}

// Reads events until a top-level window titled `title` is mapped; returns the
// time it was read (nowSeconds), or a negative number after `timeout` seconds.
double waitForMap(Display* dpy, const char* title, double timeout) {
    const double deadline = nowSeconds() + timeout;
    const int fd = ConnectionNumber(dpy);
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != MapNotify)
                continue;
            const double t = nowSeconds();
            if (titleOf(dpy, ev.xmap.window) == title)
                return t;
        }
        const double left = deadline - nowSeconds();
        if (left <= 0)
            return -1;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv;
        tv.tv_sec = static_cast<long>(left);
        tv.tv_usec = static_cast<long>((left - static_cast<double>(tv.tv_sec)) * 1e6);
        select(fd + 1, &set, nullptr, nullptr, &tv);
    }
}

void drain(Display* dpy) {
    XSync(dpy, False);
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
}

// One start of `p`: milliseconds from spawn to its window's MapNotify.
double startOnce(Display* dpy, const Program& p) {
    drain(dpy);
    ChildStart start;
    start.argv = p.argv;
    const double t0 = nowSeconds();
    const pid_t pid = spawnChild(start);

    const double t1 = waitForMap(dpy, p.title, 20);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (t1 < 0)
        throw std::runtime_error(std::string(p.label) + ": no window titled \"" + p.title +
                                 "\" was mapped within 20 s");
    // Let the X and JACK servers forget the program before the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return (t1 - t0) * 1e3;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
        if (runs < 10) {
            std::fprintf(stderr,
                         "Usage: orvik-startup-bench [RUNS [UPDATER...]]   (RUNS at least 10)\n");
            return 2;
        }
        const std::string machine = machineLine();
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy)
            throw std::runtime_error("no X display (run under tests/with-xvfb.sh)");
        XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);

        // The private server and its one port; the programs inherit its name.
        JackRig rig;

        std::vector<Program> programs = {
            {"updater", {ORVIK_UPDATER_PATH}, "Orvik Updater v.1.0", {}},
            {"minimal frame", {ORVIK_MINIMAL_FRAME_PATH}, "Orvik minimal frame", {}},
            {"minimal frame + MIDI libraries",
             {ORVIK_MINIMAL_FRAME_MIDI_PATH},
             "Orvik minimal frame",
             {}},
            {"minimal frame + MIDI object and ports",
             {ORVIK_MINIMAL_FRAME_PORTS_PATH},
             "Orvik minimal frame",
             {}},
            {"updater's window, no MIDI", {ORVIK_WINDOW_NO_MIDI_PATH}, "Orvik Updater v.1.0", {}},
        };
        for (int a = 2; a < argc; ++a)
            programs.push_back({argv[a], {argv[a]}, "Orvik Updater v.1.0", {}});

        // One start of each first, not kept: libraries and fonts into the caches.
        for (const Program& p : programs)
            startOnce(dpy, p);
        for (int r = 0; r < runs; ++r)
            for (std::size_t k = 0; k < programs.size(); ++k) {
                // The order turns from round to round.
                Program& p = programs[(k + static_cast<std::size_t>(r)) % programs.size()];
                p.ms.push_back(startOnce(dpy, p));
            }
        XCloseDisplay(dpy);

        std::printf("orvik-startup-bench: exec to MapNotify, %d runs each, alternating, under "
                    "Xvfb, private JACK server with one port; %s\n\n",
                    runs, machine.c_str());
        std::printf("ms, median (min-max)\n");
        for (const Program& p : programs)
            std::printf("  %-40s %s\n", p.label, formatSpread(spreadOf(p.ms), 1).c_str());

        // Of the rounds' own pairs, which ran close together.
        const auto roundByRound = [&](std::size_t over) {
            std::vector<double> ratio;
            for (std::size_t r = 0; r < static_cast<std::size_t>(runs); ++r)
                ratio.push_back(programs[0].ms[r] / programs[over].ms[r]);
            return formatSpread(spreadOf(ratio), 3);
        };
        const double updater = spreadOf(programs[0].ms).median;
        const double frame = spreadOf(programs[1].ms).median;
        const double libs = spreadOf(programs[2].ms).median;
        const double midi = spreadOf(programs[3].ms).median;
        const double window = spreadOf(programs[4].ms).median;
        // The goal: what MIDI adds to the window costs at most half the window.
        std::printf("\nupdater / its window with no MIDI: %.3f (medians); run by run %s; goal "
                    "%.1f: %s\n",
                    updater / window, roundByRound(4).c_str(), kGoal,
                    updater / window <= kGoal ? "met" : "NOT met");
        std::printf("updater / minimal frame: %.3f (medians); run by run %s\n", updater / frame,
                    roundByRound(1).c_str());
        std::printf("updater's window with no MIDI / minimal frame: %.3f (medians)\n",
                    window / frame);
        std::printf("\nsteps (differences of medians):\n");
        std::printf("  %-50s %+6.1f ms\n", "MIDI libraries loaded (RtMidi, JACK, ALSA)",
                    libs - frame);
        std::printf("  %-50s %+6.1f ms\n", "MIDI object made and ports listed, in turn",
                    midi - libs);
        std::printf("  %-50s %+6.1f ms\n", "the window's controls, no MIDI", window - frame);
        std::printf("  %-50s %+6.1f ms\n", "updater over frame + MIDI libraries", updater - libs);
        std::printf("    (its controls, banner, icons and fonts, a fuller Show;\n"
                    "    the MIDI object made meanwhile, on a thread of its own)\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvik-startup-bench: %s\n", e.what());
        return 1;
    }
}
