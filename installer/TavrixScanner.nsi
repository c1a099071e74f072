; Setup of Tavrix! Scanner: installs the program into "%ProgramFiles%\Tavrix Scanner",
; its Start menu entries, its entry among the installed programs and the Explorer verb
; "Scan with Tavrix! Scanner" for files, folders and drives; optionally puts the program
; folder on the system PATH (the components page, or /PATH on the command line). Runs
; interactively or silently (/S, /D=FOLDER).
;
; An update replaces the program files and leaves everything else where it is: the
; databases a user added to Bases and the quarantine folders (TVR.QUAR) are never
; touched, neither by an update nor by the uninstaller.
;
; Exit status: 0 when done; 1 when the user cancelled; 2 when the folder could not be
; written (or another file operation failed).
;
; Built by makensis from the build tree (installer/CMakeLists.txt), which defines
;   VERSION     the product version, three numbers
;   OUTFILE     the setup program to write
;   STAGE       the folder holding the files to ship (stripped binaries, README.txt,
;               Bases), relative to the working folder
;   FILES_NSH   the generated lists of the default base's files
;   ICON        the program's icon

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"
!include "${FILES_NSH}"

!define PRODUCT "Tavrix! Scanner"
!define PUBLISHER "Tavrix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrixScanner"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define VERB "TavrixScan"
!define VERB_TEXT "Scan with Tavrix! Scanner"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"
!define HIPS_FOLDER "HIPS"
!define UNINSTALLER "Uninstall.exe"
!define ERROR_WRITE 2

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Tavrix Scanner"
; An update goes where the installed copy is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright © 2026 Tavrix"
VIAddVersionKey "OriginalFilename" "TavrixScannerSetup-${VERSION}.exe"

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\TavrixLiveScanner.exe"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} was removed"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} was removed from your computer.$\r$\n$\r$\nYour own files were kept: the quarantine folders (TVR.QUAR) with the copies of quarantined files, and the databases you added to $INSTDIR\Bases.$\r$\n$\r$\nClick Finish to close this wizard."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------------------------
; Shared helpers, one copy for the installer and one for the uninstaller.

; Whether a folder can be written: it is created if need be and takes a file. Stack
; in: the folder; out: 1 when it can be written, else 0.
!macro TAVRIX_PROBE_FOLDER PREFIX
Function ${PREFIX}ProbeFolder
    Exch $0
    Push $1
    Push $2
    StrCpy $1 0
    ClearErrors
    CreateDirectory "$0"
    IfErrors done
    FileOpen $2 "$0\~tavrix-setup.tmp" w
    IfErrors done
    FileClose $2
    Delete "$0\~tavrix-setup.tmp"
    StrCpy $1 1
    done:
    StrCpy $0 $1
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro TAVRIX_PROBE_FOLDER ""
!insertmacro TAVRIX_PROBE_FOLDER "un."

; A PATH value without the entry ENTRY (also written with a final backslash) and
; without empty entries. Stack in: ENTRY, then PATH on top; out: the new value, and
; "1" in $R9 when the entry was there.
!macro TAVRIX_PATH_WITHOUT PREFIX
Function ${PREFIX}PathWithout
    Exch $R0 ; path
    Exch
    Exch $R1 ; entry
    Push $R2
    Push $R3
    Push $R4
    StrCpy $R2 ""
    StrCpy $R3 ""
    StrCpy $R9 "0"
    loop:
        StrCpy $R4 $R0 1
        StrCpy $R0 $R0 "" 1
        StrCmp $R4 ";" item
        StrCmp $R4 "" item
        StrCpy $R3 "$R3$R4"
        Goto loop
    item:
        StrCmp $R3 "" next
        StrCmp $R3 $R1 found
        StrCmp $R3 "$R1\" found
        StrCmp $R2 "" 0 +3
        StrCpy $R2 $R3
        Goto next
        StrCpy $R2 "$R2;$R3"
        Goto next
    found:
        StrCpy $R9 "1"
    next:
        StrCpy $R3 ""
        StrCmp $R4 "" 0 loop
    StrCpy $R0 $R2
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
FunctionEnd
!macroend
!insertmacro TAVRIX_PATH_WITHOUT ""
!insertmacro TAVRIX_PATH_WITHOUT "un."

!macro TAVRIX_ANNOUNCE_ENVIRONMENT
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

; The verb for one kind of item (*, Directory, Drive). The quoted %1 of a drive ends in
; a backslash before the quote ("D:\"): the program reads quotes as grouping only.
!macro TAVRIX_WRITE_VERB CLASS
    WriteRegStr HKCR "${CLASS}\shell\${VERB}" "" "${VERB_TEXT}"
    WriteRegStr HKCR "${CLASS}\shell\${VERB}" "Icon" "$INSTDIR\TavrixLiveScanner.exe,0"
    WriteRegStr HKCR "${CLASS}\shell\${VERB}" "MultiSelectModel" "Player"
    WriteRegStr HKCR "${CLASS}\shell\${VERB}\command" "" '"$INSTDIR\TavrixLiveScanner.exe" "%1"'
!macroend

; ---------------------------------------------------------------------------------
; Installer

Section "${PRODUCT}" SecProgram
    SectionIn RO
    ; Nothing is written unless every folder of the program takes files.
    ${ForEach} $1 0 2 + 1
        ${Select} $1
        ${Case} 0
            StrCpy $2 "$INSTDIR"
        ${Case} 1
            StrCpy $2 "$INSTDIR\Bases"
        ${Default}
            StrCpy $2 "$INSTDIR\${HIPS_FOLDER}"
        ${EndSelect}
        Push $2
        Call ProbeFolder
        Pop $0
        ${If} $0 != 1
            MessageBox MB_ICONSTOP|MB_OK "The folder $2 cannot be written. Choose another folder, or run Setup as an administrator." /SD IDOK
            SetErrorLevel ${ERROR_WRITE}
            Abort "The folder $2 cannot be written."
        ${EndIf}
    ${Next}

    SetOverwrite on
    SetOutPath "$INSTDIR"
    File "${STAGE}/TavrixLiveScanner.exe"
    File "${STAGE}/tavrix-scan.exe"
    File "${STAGE}/README.txt"
    ; Only the program's own files in Bases: other databases there stay as they are.
    SetOutPath "$INSTDIR\Bases"
    File "${STAGE}/Bases/Quorin.DLL"
    !insertmacro TAVRIX_INSTALL_BASE_FILES
    SetOutPath "$INSTDIR\${HIPS_FOLDER}"
    File "${STAGE}/hrules.dll"
    File "${STAGE}/hips-host.exe"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    SetShellVarContext all
    CreateDirectory "${MENU_FOLDER}"
    CreateShortcut "${MENU_FOLDER}\${PRODUCT}.lnk" "$INSTDIR\TavrixLiveScanner.exe" \
        "" "$INSTDIR\TavrixLiveScanner.exe" 0 SW_SHOWNORMAL "" "Scan files, folders and drives"
    CreateShortcut "${MENU_FOLDER}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\${UNINSTALLER}"

    !insertmacro TAVRIX_WRITE_VERB "*"
    !insertmacro TAVRIX_WRITE_VERB "Directory"
    !insertmacro TAVRIX_WRITE_VERB "Drive"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TavrixLiveScanner.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; Kilobytes of the program's own files.
    SectionGetSize ${SecProgram} $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    ${If} ${Errors}
        SetErrorLevel ${ERROR_WRITE}
        Abort "Setup could not complete the installation."
    ${EndIf}
SectionEnd

Section /o "Program folder on the system PATH" SecPath
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    ; A value longer than Setup's strings is left alone rather than cut short.
    StrLen $1 $0
    StrLen $2 $INSTDIR
    IntOp $1 $1 + $2
    ${If} $1 >= ${NSIS_MAX_STRLEN}
        DetailPrint "The system PATH is too long to be changed here; add $INSTDIR to it by hand."
        Return
    ${EndIf}
    Push $INSTDIR
    Push $0
    Call PathWithout
    Pop $0
    ${If} $0 == ""
        StrCpy $0 "$INSTDIR"
    ${Else}
        StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
    ClearErrors
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0"
    ${IfNot} ${Errors}
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
        !insertmacro TAVRIX_ANNOUNCE_ENVIRONMENT
    ${EndIf}
SectionEnd

; The folder named by /D= on the command line, or "" ($0); $5 is 1 when it came in
; quotes ("/D=C:\Program Files\X", as callers that quote every argument write it),
; which Setup itself does not read. Setup replaces a folder it finds unusable (a path
; through a file, a missing drive) with the installed or the default one; a silent
; install must not go anywhere but where it was told.
Function RequestedFolder
    ; Setup takes /D= out of $CMDLINE; the process's own command line still holds it.
    System::Call 'kernel32::GetCommandLineW() t .r4'
    StrCpy $0 ""
    StrCpy $5 0
    StrLen $1 $4
    StrCpy $2 0
    ${DoWhile} $2 < $1
        StrCpy $3 $4 4 $2
        ${If} $3 S== " /D="
        ${OrIf} $3 S== '"/D='
            IntOp $2 $2 + 4
            StrCpy $0 $4 "" $2
            ${If} $3 S== '"/D='
                StrCpy $5 1
                StrCpy $0 $0 -1
            ${EndIf}
            ${Break}
        ${EndIf}
        IntOp $2 $2 + 1
    ${Loop}
FunctionEnd

Function .onInit
    Call RequestedFolder
    ${If} $5 == 1
        StrCpy $INSTDIR $0
    ${ElseIf} ${Silent}
    ${AndIf} $0 != ""
    ${AndIf} $0 != $INSTDIR
    ${AndIf} $0 != "$INSTDIR\"
        MessageBox MB_ICONSTOP|MB_OK "The folder $0 cannot be written." /SD IDOK
        SetErrorLevel ${ERROR_WRITE}
        Quit
    ${EndIf}
    ; /PATH asks for the folder on the PATH; an update keeps the choice made when the
    ; program was installed.
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/PATH" $2
    StrCpy $2 0
    IfErrors +2
    StrCpy $2 1
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $0 == 1
    ${OrIf} $2 == 1
        !insertmacro SelectSection ${SecPath}
    ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------
; Uninstaller

Function un.onInit
    Push $INSTDIR
    Call un.ProbeFolder
    Pop $0
    ${If} $0 != 1
        MessageBox MB_ICONSTOP|MB_OK "The folder $INSTDIR cannot be written: ${PRODUCT} cannot be removed from it." /SD IDOK
        SetErrorLevel ${ERROR_WRITE}
        Quit
    ${EndIf}
FunctionEnd

Section "Uninstall"
    ; What Setup put there, by name; folders only when nothing else is left in them.
    ; When a program file cannot be removed, everything else stays as it was.
    ClearErrors
    Delete "$INSTDIR\TavrixLiveScanner.exe"
    Delete "$INSTDIR\tavrix-scan.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\Bases\Quorin.DLL"
    !insertmacro TAVRIX_DELETE_BASE_FILES
    Delete "$INSTDIR\${HIPS_FOLDER}\hrules.dll"
    Delete "$INSTDIR\${HIPS_FOLDER}\hips-host.exe"
    ${If} ${Errors}
        SetErrorLevel ${ERROR_WRITE}
        Abort "Some program files could not be removed; ${PRODUCT} stays installed."
    ${EndIf}

    DeleteRegKey HKCR "*\shell\${VERB}"
    DeleteRegKey HKCR "Directory\shell\${VERB}"
    DeleteRegKey HKCR "Drive\shell\${VERB}"

    SetShellVarContext all
    Delete "${MENU_FOLDER}\${PRODUCT}.lnk"
    Delete "${MENU_FOLDER}\Uninstall ${PRODUCT}.lnk"
    RMDir "${MENU_FOLDER}"

    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $0 == 1
        ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
        Push $INSTDIR
        Push $1
        Call un.PathWithout
        Pop $1
        ${If} $R9 == 1
            WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
            !insertmacro TAVRIX_ANNOUNCE_ENVIRONMENT
        ${EndIf}
    ${EndIf}

    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR\${HIPS_FOLDER}"
    RMDir "$INSTDIR\Bases"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DetailPrint "Kept: the quarantine folders (TVR.QUAR) and the databases added to $INSTDIR\Bases."
SectionEnd
