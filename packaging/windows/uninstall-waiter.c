/* The uninstall.exe of the install folder, so that the uninstall returns
 * only once it is done, however it is started (typed in a console, from
 * Add/Remove Programs, silent or not).
 *
 * NSIS's own uninstaller, installed beside this as uninstall-core.exe,
 * started as it is copies itself to the temporary folder, starts that copy
 * and returns at once. Started in place (_?=) it waits, but cannot remove
 * its own file, nor this one, nor the folder. So this starts it in place,
 * waits for it (its pages show as ever), and when it has ended well removes
 * it, moves itself out of the folder, removes the folder, and ends with the
 * uninstaller's status (1: cancelled, 2: refused, a program runs), or 3010
 * when what is left of it goes only at the next start.
 *
 * A console program, so that a console waits for it and sees its status; a
 * console window of its own (started from Explorer) is let go at once. */
#include <windows.h>
#include <bcrypt.h>
#include <wchar.h>

#define CORE L"uninstall-core.exe"
/* What the uninstaller removes; still there, it did not do its work. */
static const wchar_t *const kPrograms[] = {L"orvik-updater.exe", L"orvik-flash.exe"};

enum { kPathLength = 32768 };
/* The status of an uninstall that Windows completes at the next start
 * (Windows Installer's ERROR_SUCCESS_REBOOT_REQUIRED). */
enum { kDoneAtNextStart = 3010 };

/* ---------------------------------------------------------------------------
 * Helpers */

/* The arguments this was given, without its own path. Cannot fail. */
static const wchar_t *arguments(void)
{
    const wchar_t *p = GetCommandLineW();
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) {
        }
        if (*p) {
            ++p;
        }
    } else {
        while (*p && *p != L' ' && *p != L'\t') {
            ++p;
        }
    }
    while (*p == L' ' || *p == L'\t') {
        ++p;
    }
    return p;
}

/* Whether FOLDER\NAME exists. Cannot fail. */
static BOOL exists_in(const wchar_t *folder, const wchar_t *name)
{
    static wchar_t path[kPathLength];
    _snwprintf(path, kPathLength, L"%ls\\%ls", folder, name);
    path[kPathLength - 1] = 0;
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

/* Whether FOLDER holds nothing. False when it cannot be read. */
static BOOL folder_empty(const wchar_t *folder)
{
    static wchar_t pattern[kPathLength];
    _snwprintf(pattern, kPathLength, L"%ls\\*", folder);
    pattern[kPathLength - 1] = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    BOOL empty = TRUE;
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) {
            empty = FALSE;
        }
    } while (empty && FindNextFileW(find, &found));
    FindClose(find);
    return empty;
}

/* Moves the running program's own file SELF into FOLDER under a new name
 * nobody can have chosen, and writes that name to AWAY. A running program's
 * file can be renamed, not removed, and only within its volume: without
 * MOVEFILE_COPY_ALLOWED a move to another volume fails instead of leaving a
 * copy behind and the file in place, and without MOVEFILE_REPLACE_EXISTING
 * a file that is already there (planted, or a link) is never replaced or
 * followed. False when no name could be had. */
static BOOL move_self(const wchar_t *self, const wchar_t *folder, wchar_t *away)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned char random[16];
        if (BCryptGenRandom(NULL, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            return FALSE;
        }
        wchar_t hex[2 * sizeof random + 1];
        for (size_t i = 0; i < sizeof random; ++i) {
            _snwprintf(hex + 2 * i, 3, L"%02x", random[i]);
        }
        _snwprintf(away, kPathLength, L"%ls\\orvik-uninstall-%ls.tmp", folder, hex);
        away[kPathLength - 1] = 0;
        if (MoveFileExW(self, away, 0)) {
            return TRUE;
        }
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            return FALSE;
        }
    }
    return FALSE;
}

/* ---------------------------------------------------------------------------
 * The uninstall */

int wmain(void)
{
    static wchar_t self[kPathLength], folder[kPathLength], parent[kPathLength], core[kPathLength],
        command[2 * kPathLength], away[kPathLength];

    /* Alone in a console, that console is this program's own (started
     * from Explorer): its window goes; NSIS's pages are the window. */
    DWORD attached[2];
    if (GetConsoleProcessList(attached, 2) == 1) {
        FreeConsole();
    }

    DWORD length = GetModuleFileNameW(NULL, self, kPathLength);
    if (length == 0 || length >= kPathLength) {
        return 1;
    }
    wcscpy(folder, self);
    wchar_t *slash = wcsrchr(folder, L'\\');
    if (!slash) {
        return 1;
    }
    *slash = 0;
    wcscpy(parent, folder);
    slash = wcsrchr(parent, L'\\');
    /* "C:" for a folder in the root of C: names the root once joined. */
    BOOL has_parent = slash != NULL && slash != parent ? TRUE : FALSE;
    if (has_parent) {
        *slash = 0;
    }
    _snwprintf(core, kPathLength, L"%ls\\%ls", folder, CORE);
    core[kPathLength - 1] = 0;
    /* _?= must come last, and takes the rest of the line as the folder. */
    _snwprintf(command, 2 * kPathLength, L"\"%ls\" %ls _?=%ls", core, arguments(), folder);
    command[2 * kPathLength - 1] = 0;

    /* A current folder inside the install folder would keep it from being
     * removed: ours and the uninstaller's are elsewhere. */
    static wchar_t system[MAX_PATH + 1];
    UINT system_length = GetSystemDirectoryW(system, MAX_PATH + 1);
    const wchar_t *elsewhere = system_length > 0 && system_length <= MAX_PATH ? system : NULL;
    if (elsewhere) {
        SetCurrentDirectoryW(elsewhere);
    }

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(core, command, NULL, NULL, FALSE, 0, NULL, elsewhere, &startup, &process)) {
        return 1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    if (!GetExitCodeProcess(process.hProcess, &status)) {
        status = 1;
    }
    CloseHandle(process.hProcess);
    if (status != 0) {
        return (int)status;
    }

    /* A program still there could not be removed (it was started again):
     * both uninstallers stay, so that the uninstall can be run again. */
    for (size_t i = 0; i < sizeof kPrograms / sizeof kPrograms[0]; ++i) {
        if (exists_in(folder, kPrograms[i])) {
            return 1;
        }
    }
    /* Its process has ended; Windows may release its file a moment after.
     * What cannot go now goes at the next start, in the order asked, so
     * the folder last. */
    BOOL at_next_start = FALSE;
    for (int attempt = 0; !DeleteFileW(core) && GetLastError() != ERROR_FILE_NOT_FOUND; ++attempt) {
        if (attempt == 50) {
            MoveFileExW(core, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
            at_next_start = TRUE;
            break;
        }
        Sleep(100);
    }

    /* This program's own file goes to the folder that holds the install
     * folder, which is on the same volume unless the install folder is a
     * volume of its own, and, in Program Files, can be written to by
     * administrators only, so that nobody can plant a link at the name that
     * is removed at the next start. (The temporary folder is the user's to
     * write to, and often on another volume.) Once moved, it can be removed
     * only when this has ended, so Windows removes it at the next start,
     * unless the system lets it go at once. Should it not move, it stays in
     * the folder until the next start, and so does the folder. */
    if (has_parent && move_self(self, parent, away)) {
        if (!DeleteFileW(away)) {
            MoveFileExW(away, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    } else {
        MoveFileExW(self, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        at_next_start = TRUE;
    }

    /* The folder stays when it holds someone else's files (the folder may
     * be the user's choice). Else it goes now, or, when something of ours
     * is left in it or holds it (a console's current folder), at the next
     * start, which the status says as Windows Installer's would. */
    if (!RemoveDirectoryW(folder) && (at_next_start || folder_empty(folder))) {
        MoveFileExW(folder, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        return kDoneAtNextStart;
    }
    return 0;
}
