// Texts longer than their control: shown shortened in the middle, whole in a
// tooltip, in a window that keeps its size.

#include "tests/window/GuiTestSupport.h"

#include <wx/tooltip.h>

#include "ui/UiPlatform.h"

namespace {

// A name of the kind JACK gives a USB instrument: client, then port.
const std::string kLongName =
    "Orvik Stand-in Instrument:Orvik Stand-in Instrument MIDI 1 (update mode)";
// A header field filled to its last byte but one.
const std::string kLongHeader(63, 'H');

class WholeTexts : public ::testing::Test {
protected:
    void SetUp() override { fakemidi::reset(); }
    // Lets the window bring its controls up to date, as it does before drawing.
    static void settle(MainWindow& w) { w.UpdateWindowUI(wxUPDATE_UI_RECURSE); }
    PromptStub prompt;
    ScratchDir dir;
};

struct PortNameCase {
    const char* name;
    std::string port;
    bool cut;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const PortNameCase& c, std::ostream* os) {
    *os << c.name;
}

class ChosenPort : public WholeTexts, public ::testing::WithParamInterface<PortNameCase> {};

TEST_P(ChosenPort, IsShownWholeOrShortenedInTheMiddleWithTheWholeAsTooltip) {
    const PortNameCase& c = GetParam();
    Window w = makeWindow({"Short", c.port});
    ASSERT_TRUE(choosePort(*w, 1));
    settle(*w);
    const std::string entry = "2) " + c.port;
    EXPECT_EQ(w->cmbMIDIOUT->GetString(1).utf8_string(), entry) << "the list shows it whole";
    const std::string shown = w->cmbMIDIOUT->GetValue().utf8_string();
    if (c.cut && !portBoxShowsOwnText()) {
        // Clipped by the box itself, whole in the tooltip.
        EXPECT_EQ(shown, entry);
        EXPECT_EQ(w->cmbMIDIOUT->GetToolTipText().utf8_string(), entry);
    } else if (c.cut) {
        EXPECT_EQ(w->cmbMIDIOUT->GetToolTipText().utf8_string(), entry);
        EXPECT_LT(shown.size(), entry.size());
        const std::size_t dots = shown.find("...");
        ASSERT_NE(dots, std::string::npos) << shown;
        // Both ends are kept: the number and client, and the port's own name.
        EXPECT_EQ(entry.compare(0, dots, shown, 0, dots), 0) << shown;
        const std::string tail = shown.substr(dots + 3);
        EXPECT_FALSE(tail.empty());
        EXPECT_EQ(entry.compare(entry.size() - tail.size(), tail.size(), tail), 0) << shown;
    } else {
        EXPECT_EQ(shown, entry);
        EXPECT_TRUE(w->cmbMIDIOUT->GetToolTipText().empty());
    }
    EXPECT_EQ(w->selectedPort, 1);
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port " + c.port + " Ready.");
    EXPECT_EQ(w->cmbMIDIOUT->GetSize().x, 300);
    EXPECT_EQ(w.get()->GetSize(), wxSize(500, 320));

    // Choosing the short one shows it as it is, with no tooltip.
    ASSERT_TRUE(choosePort(*w, 0));
    settle(*w);
    EXPECT_EQ(w->cmbMIDIOUT->GetValue().utf8_string(), "1) Short");
    EXPECT_TRUE(w->cmbMIDIOUT->GetToolTipText().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, ChosenPort,
                         ::testing::Values(PortNameCase{"Fits", "Synth:in", false},
                                           PortNameCase{"TooLong", kLongName, true}),
                         [](const ::testing::TestParamInfo<PortNameCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WholeTexts, ALongHeaderOnTheStatusLineIsShortenedWithTheWholeAsTooltip) {
    Window w = makeWindow({"Synth"});
    const Bytes plain{0xF0, 0x01, 0xF7};
    browse(*w, prompt, dir.write("fw.ofw", makeContainer(kLongHeader, plain)));
    settle(*w);
    const std::string status = "File: " + kLongHeader + ". Size: 3 bytes.";
    EXPECT_EQ(labelOf(w->lblStatus), status) << "the label keeps its whole text";
    EXPECT_EQ(w->lblStatus->GetToolTipText().utf8_string(), status);
    EXPECT_TRUE(w->lblStatus->HasFlag(wxST_ELLIPSIZE_MIDDLE));
    EXPECT_LE(w->lblStatus->GetRect().GetRight(), w.get()->GetClientSize().x);
    EXPECT_EQ(w.get()->GetSize(), wxSize(500, 320));

    // A text that fits has no tooltip.
    ASSERT_TRUE(choosePort(*w, 0));
    settle(*w);
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port Synth Ready.");
    EXPECT_TRUE(w->lblStatus->GetToolTipText().empty());
}

} // namespace
