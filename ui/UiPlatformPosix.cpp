#include "ui/UiPlatform.h"

#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/strconv.h>

#include <gtk/gtk.h>

#include <string>

// ---------------------------------------------------------------------------
// Implementation

const wxMBConv& fileNameConversion() {
    return *wxConvFileName;
}

void markRunning() {}

long portListStyle() {
    return wxCB_SIMPLE;
}

bool portBoxShowsOwnText() {
    return true;
}

double textScale() {
    // The resolution GTK gives Pango, the font scale included; -1 when unset.
    constexpr double kBaseResolution = 96.0;
    GdkScreen* screen = gdk_screen_get_default();
    const double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
    return resolution > 0 ? resolution / kBaseResolution : 1.0;
}

void nameForScreenReaders(wxWindow* control, wxStaticText* label) {
    // The labels' relations are wxGTK's: it gives each label the next
    // control that takes the focus as its mnemonic widget (the port box's
    // entry, the file field), and would set them again over any of ours.
    // The names are left to us.
    GtkWidget* widget = control ? control->GetHandle() : nullptr;
    if (!widget || !label)
        return;
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (!accessible)
        return;
    const std::string name = label->GetLabel().utf8_string();
    const char* now = atk_object_get_name(accessible);
    // Set only when it changes: each change is an event on the bus.
    if (!now || name != now)
        atk_object_set_name(accessible, name.c_str());
}

void endQuestion(wxMessageDialog& dialog, int answer) {
    // The native box exists only while its ShowModal runs gtk_dialog_run.
    GtkWidget* widget = dialog.GetHandle();
    if (!widget || !GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget))
        return;
    // The response first: hiding the box before it would end the run
    // without one.
    gtk_dialog_response(GTK_DIALOG(widget),
                        answer == wxID_YES ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
    // Gone from the screen now, not only once the run returns: a box the
    // window shows next (a failure's) comes first.
    gtk_widget_hide(widget);
}
