; The Windows installer of Orvik Updater. make-installer.sh makes it and
; defines VERSION (of the project), VERSION4 (the same in four parts), STAGE
; (a folder holding the two programs, uninstall-waiter.exe, the icon,
; licences/*.txt, all of them in notices.txt, and the pictures wizard.bmp and
; header.bmp), RUNNING_MARK
; (the name of the mark the programs hold while they run) and OUTFILE (the
; installer's path).
;
; It shows the licence notices, installs both programs into Program Files, a
; Start-menu entry for everyone, the notices and an uninstaller that
; Add/Remove Programs lists, and offers to start the program at the end. It
; refuses to replace a program that runs. /S installs or uninstalls without
; a window; uninstall.exe, however started, returns once everything is
; removed.

; ---------------------------------------------------------------------------
; The installer itself

; A 64-bit installer for 64-bit programs: it sees the real Program Files and
; the 64-bit registry, and runs where no 32-bit Windows layer is present.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Orvik Updater"
!define PUBLISHER "The Orvik Updater authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The folder of the programs' port locks (PortLock::folder): in the local
; application data of the user who ran them (else in the temporary folder),
; or, in a build that shares the locks between users, in ProgramData.
!define LOCK_FOLDER "orvik-updater"
; NSIS's uninstaller alone would return at once: it starts a copy of itself
; in the temporary folder. So uninstall.exe is a program of ours
; (uninstall-waiter.c) that runs it, installed beside it under this name, in
; place and waits for it, then removes it, itself and the folder.
!define UNINSTALL_CORE "uninstall-core.exe"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"

; ---------------------------------------------------------------------------
; Pages

!define MUI_ICON "${STAGE}/orvik-updater.ico"
!define MUI_UNICON "${STAGE}/orvik-updater.ico"
; The program's own pictures (make_bitmaps.py) instead of the stock ones.
!define MUI_WELCOMEFINISHPAGE_BITMAP "${STAGE}/wizard.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${STAGE}/wizard.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${STAGE}/header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "${STAGE}/header.bmp"
!define MUI_ABORTWARNING

; Notices to read, not terms to accept: Next goes on.
!define MUI_PAGE_HEADER_TEXT "Licence notices"
!define MUI_PAGE_HEADER_SUBTEXT "The notices of ${PRODUCT} and of the parts built into it."
!define MUI_LICENSEPAGE_TEXT_TOP "Press Page Down to see the rest of the notices."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "These notices are also installed, in the licences folder."
!insertmacro MUI_PAGE_LICENSE "${STAGE}/notices.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\orvik-updater.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks until no program of ours runs (the mark is gone), or the person
; cancels; silent, it cancels at once. Sets $0 to "cancel" when cancelled,
; else "".
!macro REFUSE_WHILE_RUNNING prefix
Function ${prefix}RefuseWhileRunning
    StrCpy $0 ""
    ${Do}
        ; SYNCHRONIZE is all it takes to open; null when no program holds it.
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MARK}") p .r1'
        ${If} $1 P= 0
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r1)'
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close it, then press Retry." /SD IDCANCEL IDRETRY retry
        StrCpy $0 "cancel"
        ${Break}
        retry:
    ${Loop}
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

; The shortcut and the uninstall entry are everyone's, and in the 64-bit
; registry, where Add/Remove Programs looks for a 64-bit program.
Function .onInit
    SetShellVarContext all
    SetRegView 64
    Call RefuseWhileRunning
    ${If} $0 == "cancel"
        SetErrorLevel 2
        Quit
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
    Call un.RefuseWhileRunning
    ${If} $0 == "cancel"
        SetErrorLevel 2
        Quit
    ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------
; Installing

Section "Install"
    ; The program may have been started while the pages were up.
    Call RefuseWhileRunning
    ${If} $0 == "cancel"
        SetErrorLevel 2
        Abort "${PRODUCT} is running: nothing was installed."
    ${EndIf}
    SetOutPath "$INSTDIR"
    File "${STAGE}/orvik-updater.exe"
    File "${STAGE}/orvik-flash.exe"
    SetOutPath "$INSTDIR\licences"
    File "${STAGE}/licences/*.txt"
    SetOutPath "$INSTDIR"

    File "/oname=uninstall.exe" "${STAGE}/uninstall-waiter.exe"
    WriteUninstaller "$INSTDIR\${UNINSTALL_CORE}"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\orvik-updater.exe" "" "$INSTDIR\orvik-updater.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvik-updater.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; ---------------------------------------------------------------------------
; Uninstalling: only what the installer put there, by name, so that a folder
; the user chose keeps whatever else it holds.

Section "Uninstall"
    Delete "${SHORTCUT}"
    Delete "$INSTDIR\orvik-updater.exe"
    Delete "$INSTDIR\orvik-flash.exe"
    Delete "$INSTDIR\licences\*.txt"
    RMDir "$INSTDIR\licences"
    ; Run in place by uninstall.exe, these three fail, and uninstall.exe
    ; removes them once this has ended; run from a copy of its own (started
    ; as uninstall-core.exe), they go now.
    Delete "$INSTDIR\uninstall.exe"
    Delete "$INSTDIR\${UNINSTALL_CORE}"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"

    ; Only the programs write to the port locks' folder, so it goes whole:
    ; the machine's, and the one of the user who uninstalls.
    RMDir /r "$APPDATA\${LOCK_FOLDER}"
    SetShellVarContext current
    RMDir /r "$LOCALAPPDATA\${LOCK_FOLDER}"
    RMDir /r "$TEMP\${LOCK_FOLDER}"
    SetShellVarContext all
SectionEnd
