#include "ui/UiPlatform.h"

#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/strconv.h>

#include <gtk/gtk.h>

#include <cstring>

// ---------------------------------------------------------------------------
// Implementation

const wxMBConv& fileNameConversion() {
    return *wxConvFileName;
}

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
    GtkWidget* widget = control ? control->GetHandle() : nullptr;
    GtkWidget* text = label ? label->GetHandle() : nullptr;
    if (!widget || !text)
        return;
    // The label's relation: a screen reader that follows it names the
    // control by the label.
    if (GTK_IS_LABEL(text) && gtk_label_get_mnemonic_widget(GTK_LABEL(text)) != widget)
        gtk_label_set_mnemonic_widget(GTK_LABEL(text), widget);
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (!accessible)
        return;
    const wxScopedCharBuffer name = label->GetLabel().utf8_str();
    const char* now = atk_object_get_name(accessible);
    // Set only when it changes: each change is an event on the bus.
    if (!now || std::strcmp(now, name.data()) != 0)
        atk_object_set_name(accessible, name.data());
}

void endQuestion(wxMessageDialog& dialog, int answer) {
    // The native box exists only while its ShowModal runs gtk_dialog_run.
    GtkWidget* widget = dialog.GetHandle();
    if (!widget || !GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget))
        return;
    // The response first: hiding the box before it would end the run
    // without one.
    gtk_dialog_response(GTK_DIALOG(widget), answer == wxID_YES ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
    // Gone from the screen now, not only once the run returns: a box the
    // window shows next (a failure's) comes first.
    gtk_widget_hide(widget);
}
