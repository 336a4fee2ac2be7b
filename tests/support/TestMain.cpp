// Starts the real application object for the window tests.

#include <gtest/gtest.h>

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include "app/main.h"
#include "tests/support/WindowTestSupport.h"

wxIMPLEMENT_APP_NO_MAIN(OrvikUpdater);

namespace {

// Toolkit asserts fail the running test instead of opening a dialog.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wx assert in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
        << msg.utf8_str().data();
}

// A box that no test expects would be shown for real and hang the run:
// fail and dismiss it instead. wxTEST_DIALOG's hooks come before this one.
class UnexpectedDialogs : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dlg) override {
        if (RealDialogs::allowed())
            return wxID_NONE;
        wxString text = dlg->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dlg))
            text = box->GetMessage();
        ADD_FAILURE() << "unexpected modal dialog: " << text.utf8_str().data();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    const PrivateLockFolder locks;

    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "gui_tests: cannot start the toolkit (no display?)\n");
        return 2;
    }
    wxSetAssertHandler(failOnAssert);
    UnexpectedDialogs unexpected;
    unexpected.Register();

    // Start-up as the program does it; the binary's set-up makes sure there
    // is a port, so there is no box to answer.
    prepareStartup();
    if (!wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "gui_tests: OnInit failed\n");
        return 2;
    }
    // The tests make their own windows.
    for (wxWindow* w : wxTopLevelWindows)
        w->Destroy();
    wxTheApp->ProcessIdle();

    const int rc = RUN_ALL_TESTS();
    finishRun();

    unexpected.Unregister();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
