// Process entry: the toolkit's standard registration of the application.

#include "app/main.h"

#ifdef _WIN32
wxIMPLEMENT_APP(OrvikUpdater);
#else
#include <wx/strconv.h>

#include <vector>

wxIMPLEMENT_APP_NO_MAIN(OrvikUpdater);

// As wxIMPLEMENT_APP's own, keeping the arguments' bytes first. The toolkit
// would leave out an argument it cannot convert to text, and warn that it
// is ignored: such a file name is loaded from the bytes kept here, so the
// toolkit is given only the others, as it would keep them.
int main(int argc, char** argv) {
    wxDISABLE_DEBUG_SUPPORT();
    rawArguments().assign(argv, argv + argc);
    std::vector<char*> converted;
    for (int i = 0; i < argc; ++i)
        if (wxConvLocal.cMB2WC(argv[i]))
            converted.push_back(argv[i]);
    int count = static_cast<int>(converted.size());
    converted.push_back(nullptr);
    return wxEntry(count, converted.data());
}
#endif
