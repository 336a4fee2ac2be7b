// The window as a user sees it under the theme and scale this run was started
// with (see the looks table in CMakeLists.txt): a screenshot of the screen,
// every label and enabled button read from its pixels.

#include "tests/window/GuiTestSupport.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <tuple>

namespace {

// What WCAG asks of text against its background.
constexpr double kReadableContrast = 4.5;

// A colour as the screenshot has it.
struct Rgb {
    unsigned char r, g, b;
    bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

// WCAG's relative luminance of an sRGB colour.
double luminance(Rgb c) {
    const auto channel = [](unsigned char v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The screen's pixels, in the screen's own (device) pixels.
class Screenshot {
public:
    Screenshot() {
        GdkWindow* root = gdk_get_default_root_window();
        scale_ = gdk_window_get_scale_factor(root);
        pixels_ = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                             gdk_window_get_height(root));
    }
    ~Screenshot() {
        if (pixels_)
            g_object_unref(pixels_);
    }
    Screenshot(const Screenshot&) = delete;
    Screenshot& operator=(const Screenshot&) = delete;

    bool ok() const { return pixels_ != nullptr; }
    int scale() const { return scale_; }
    bool save(const std::string& path) const {
        return gdk_pixbuf_save(pixels_, path.c_str(), "png", nullptr, nullptr);
    }
    // The pixels of `r`, a rectangle on the screen in the toolkit's pixels.
    std::vector<Rgb> within(const wxRect& r) const {
        std::vector<Rgb> out;
        const int w = gdk_pixbuf_get_width(pixels_), h = gdk_pixbuf_get_height(pixels_);
        const int stride = gdk_pixbuf_get_rowstride(pixels_);
        const int channels = gdk_pixbuf_get_n_channels(pixels_);
        const guchar* data = gdk_pixbuf_read_pixels(pixels_);
        for (int y = std::max(0, r.y * scale_); y < std::min(h, r.GetBottom() * scale_); ++y)
            for (int x = std::max(0, r.x * scale_); x < std::min(w, r.GetRight() * scale_); ++x) {
                const guchar* p = data + y * stride + x * channels;
                out.push_back(Rgb{p[0], p[1], p[2]});
            }
        return out;
    }

private:
    GdkPixbuf* pixels_ = nullptr;
    int scale_ = 1;
};

// The contrast of a control's text: its background is the colour most of
// its pixels have; its text, the pixel farthest from that. 1 when it shows
// nothing but one colour.
double textContrast(const std::vector<Rgb>& pixels) {
    std::map<Rgb, std::size_t> counts;
    for (const Rgb& p : pixels)
        ++counts[p];
    if (counts.empty())
        return 1;
    const Rgb background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    double best = 1;
    for (const auto& c : counts)
        best = std::max(best, contrast(background, c.first));
    return best;
}

std::string env(const char* name, const char* otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? v : otherwise;
}

// Saves the screenshot as look-NAME in ORVIK_SCREENSHOT_DIR (the looks
// table sets it); returns its path, "" when there is no folder to save in.
std::string saveShot(const Screenshot& shot, const std::string& name) {
    const std::string folder = env("ORVIK_SCREENSHOT_DIR", "");
    if (folder.empty())
        return "";
    const std::string path = folder + "/look-" + name;
    EXPECT_TRUE(shot.save(path)) << path;
    return path;
}

// Runs the toolkit until the window has been drawn and the theme's fades
// (200 ms) are over.
void letItDraw() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < until) {
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class Looks : public ::testing::Test {
protected:
    void SetUp() override { fakemidi::reset(); }
    PromptStub prompt;
    ScratchDir dir;
};

TEST_F(Looks, EveryLabelAndEnabledButtonReadsAndEveryControlFitsTheFrame) {
    const std::string look = env("ORVIK_LOOK", "default");
    Window w = makeWindow({"Orvik Synth:Orvik Synth"});
    ASSERT_TRUE(choosePort(*w, 0));
    browse(*w, prompt, dir.write("fw.ofw", makeContainer("Orvik firmware 2.1", {0xF0, 1, 0xF7})));
    ASSERT_TRUE(w->btnSend->IsEnabled());
    w.get()->Raise();
    letItDraw();

    const Screenshot shot;
    ASSERT_TRUE(shot.ok());
    const std::string path = saveShot(shot, look + ".png");
    std::printf("look %s: scale %d, frame %dx%d, screenshot %s\n", look.c_str(), shot.scale(),
                w.get()->GetSize().x, w.get()->GetSize().y, path.c_str());

    struct Shown {
        const char* what;
        wxWindow* control;
        // Inset from its edges, in logical pixels: a button's rounded
        // corners show the frame behind them.
        int inset;
    };
    const Shown shown[] = {{"MIDI OUT PORT:", w->lblMidiOutPort, 0},
                           {"Select the file to load:", w->lblSelectFile, 0},
                           {"the status line", w->lblStatus, 0},
                           {"Browse", w->btnOpen, 5},
                           {"SEND MIDI", w->btnSend, 5}};
    const wxRect client(w.get()->GetScreenPosition(), w.get()->GetClientSize());
    for (const Shown& s : shown) {
        const wxRect rect = s.control->GetScreenRect().Deflate(s.inset);
        const double ratio = textContrast(shot.within(rect));
        std::printf("  %-26s %4d,%-4d %3dx%-3d contrast %.1f\n", s.what, rect.x - client.x,
                    rect.y - client.y, rect.width, rect.height, ratio);
        EXPECT_GE(ratio, kReadableContrast) << s.what << " under " << look;
    }

    // Every control inside the frame, none over another, none squashed
    // below the height its text needs.
    std::vector<wxWindow*> controls;
    for (wxWindow* c : w.get()->GetChildren())
        controls.push_back(c);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const wxRect r = controls[i]->GetScreenRect();
        EXPECT_TRUE(client.Contains(r))
            << controls[i]->GetClassInfo()->GetClassName() << " at " << r.x - client.x << ","
            << r.y - client.y << " " << r.width << "x" << r.height << " under " << look;
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(r.Intersects(controls[j]->GetScreenRect()))
                << controls[i]->GetClassInfo()->GetClassName() << " and "
                << controls[j]->GetClassInfo()->GetClassName() << " under " << look;
    }
    for (wxWindow* c : {static_cast<wxWindow*>(w->btnSend), static_cast<wxWindow*>(w->btnOpen)})
        EXPECT_GE(c->GetSize().y, c->GetTextExtent(wxT("SEND MIDI")).y + 4) << look;
}

// Whether GTK shortened any line of the label as it lays it out now.
bool shortened(wxStaticText* label) {
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label->GetHandle()));
    return layout && pango_layout_is_ellipsized(layout);
}

TEST_F(Looks, AFailureOnTheStatusLineIsShortenedOnlyWhereItDoesNotFit) {
    const std::string look = env("ORVIK_LOOK", "default");
    // The name JACK gives a USB instrument, and a count as large as a payload's.
    Window w = makeWindow({"Orvik Synth:Orvik Synth", "B"});
    ASSERT_TRUE(choosePort(*w, 0));
    Bytes big(16379, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    Bytes payload;
    for (int i = 0; i < 100; ++i)
        payload.insert(payload.end(), big.begin(), big.end());
    browse(*w, prompt, dir.write("fw.syx", payload));
    ASSERT_TRUE(click(w->btnSend));
    fakemidi::setPorts({"B"});
    wxTEST_DIALOG(tick(*w), wxExpectModal<wxMessageDialog>(wxID_OK));
    const std::string status = labelOf(w->lblStatus);
    EXPECT_EQ(status, "ERROR: The MIDI port is gone: Orvik Synth:Orvik Synth.\nSent 0 of "
                      "1637900 bytes. The update is not complete.");
    letItDraw();
    EXPECT_FALSE(shortened(w->lblStatus)) << status << " under " << look;
    const Screenshot shot;
    ASSERT_TRUE(shot.ok());
    saveShot(shot, look + "-failed.png");

    // A name too long for the line is shortened on its line alone.
    w.reset();
    w = makeWindow({std::string(200, 'N'), "B"});
    ASSERT_TRUE(choosePort(*w, 0));
    browse(*w, prompt, dir.path("fw.syx"));
    ASSERT_TRUE(click(w->btnSend));
    fakemidi::setPorts({"B"});
    wxTEST_DIALOG(tick(*w), wxExpectModal<wxMessageDialog>(wxID_OK));
    letItDraw();
    EXPECT_TRUE(shortened(w->lblStatus));
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(w->lblStatus->GetHandle()));
    ASSERT_EQ(pango_layout_get_line_count(layout), 2);
    PangoLayoutLine* second = pango_layout_get_line_readonly(layout, 1);
    const std::string text = pango_layout_get_text(layout);
    EXPECT_EQ(text.substr(static_cast<std::size_t>(second->start_index),
                          static_cast<std::size_t>(second->length)),
              "Sent 0 of 1637900 bytes. The update is not complete.");
    PangoRectangle ink, logicalRect;
    pango_layout_line_get_pixel_extents(second, &ink, &logicalRect);
    EXPECT_LE(logicalRect.width, w->lblStatus->GetClientSize().x) << "the counts' line fits";
}

} // namespace
