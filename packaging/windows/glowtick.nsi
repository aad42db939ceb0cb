; SPDX-License-Identifier: MIT
; The Windows installer: Glowtick for one user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Glowtick, with a Start-menu shortcut "Glowtick", an "Apps & features"
; entry and, when asked for, the nightly sync (glowtick-sync --schedule COMn). Built with NSIS
; by scripts/windows.sh from the zip's folder; wixl, Debian's MSI compiler, writes no dialogs, so
; an MSI from it could not offer the nightly sync's page.
;
; makensis defines, all given by scripts/windows.sh:
;   VERSION    the program's version (the project's, 1.0)
;   PUBLISHER  who distributes it, as the Debian package's maintainer names them
;   HOMEPAGE   the project's homepage, or empty
;   PAYLOAD    the folder of the zip: the programs, DLLs, plugins, licences, README
;   FILES      an include with the payload's File lines, UNFILES with its Delete and RMDir lines
;   SIZE_KB    the payload's size, for the entry's "size"
;   ICON       the program's icon (resources/glowtick.ico), for the installer and uninstaller
;   OUTFILE    where the installer goes
;
; Silent use: glowtick-VERSION-windows-x86_64-setup.exe /S [/SCHEDULE=COM3] [/D=folder];
; uninstall.exe /S. An installer finding an earlier install of its own runs that install's
; uninstaller first (keeping the nightly tasks, whose program path stays the same), then installs
; into the same folder: one entry, no stale files. The clocks' histories in
; %LOCALAPPDATA%\glowtick are the user's and stay.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Glowtick"
; Where glowtick-sync --schedule notes each port it scheduled (sync/schedule_windows.cpp).
!define SCHEDULED_KEY "Software\Glowtick\NightlySync"

Name "Glowtick"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Glowtick"
BrandingText "Glowtick ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey ProductName "Glowtick"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey FileDescription "Glowtick ${VERSION} setup"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey LegalCopyright "MIT licence"

Var nightlyPort   ; COMn to schedule, empty for none
Var previous      ; the folder of an earlier install, empty for none
Var checkbox
Var portBox

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Glowtick.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Glowtick"
!insertmacro MUI_PAGE_DIRECTORY
Page custom NightlyPage NightlyPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetShellVarContext current
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/SCHEDULE=" $nightlyPort
    ${If} ${Errors}
        StrCpy $nightlyPort ""
    ${EndIf}
    ReadRegStr $previous HKCU "${UNINST_KEY}" "InstallLocation"
    ${If} $previous != ""
    ${AndIf} ${FileExists} "$previous\uninstall.exe"
        ; An upgrade stays where the earlier version is; its nightly tasks stay as they are.
        StrCpy $INSTDIR $previous
    ${Else}
        StrCpy $previous ""
    ${EndIf}
FunctionEnd

Function NightlyPage
    !insertmacro MUI_HEADER_TEXT "The nightly sync" "Glowtick can set the clock by itself."
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 36u "glowtick-sync sets the clock every day at 03:30 and 2 minutes after you log on, and as soon as it can when the computer was off at 03:30. It runs as you, only while you are logged on; glowtick-sync --unschedule COMn, or uninstalling Glowtick, removes it again."
    Pop $0
    ${NSD_CreateCheckbox} 0 44u 100% 12u "Set the clock every night"
    Pop $checkbox
    ${NSD_CreateLabel} 12u 62u 90u 12u "The clock's COM port:"
    Pop $0
    ${NSD_CreateComboBox} 104u 60u 60u 80u ""
    Pop $portBox
    ${NSD_CB_AddString} $portBox "COM1"
    ${NSD_CB_AddString} $portBox "COM2"
    ${NSD_CB_AddString} $portBox "COM3"
    ${NSD_CB_AddString} $portBox "COM4"
    ${NSD_CB_AddString} $portBox "COM5"
    ${NSD_CB_AddString} $portBox "COM6"
    ${NSD_CB_AddString} $portBox "COM7"
    ${NSD_CB_AddString} $portBox "COM8"
    ${NSD_CB_AddString} $portBox "COM9"
    ; Ticked when asked for on the command line or already scheduled (by an earlier install, or
    ; by glowtick-sync --schedule), with that port.
    StrCpy $0 $nightlyPort
    ${If} $0 == ""
        EnumRegValue $0 HKCU "${SCHEDULED_KEY}" 0
    ${EndIf}
    ${If} $0 != ""
        ${NSD_Check} $checkbox
        ${NSD_SetText} $portBox $0
    ${Else}
        ${NSD_SetText} $portBox "COM3"
    ${EndIf}
    ${NSD_CreateLabel} 0 82u 100% 24u "Device Manager shows the clock's port under $\"Ports (COM && LPT)$\", for example $\"USB Serial Port (COM3)$\"."
    Pop $0
    nsDialogs::Show
FunctionEnd

Function NightlyPageLeave
    ${NSD_GetState} $checkbox $0
    ${If} $0 == ${BST_CHECKED}
        ${NSD_GetText} $portBox $nightlyPort
    ${Else}
        StrCpy $nightlyPort ""
    ${EndIf}
FunctionEnd

Section "Glowtick"
    SetShellVarContext current
    ${If} $previous != ""
        DetailPrint "Removing the earlier version from $previous"
        ; _? keeps the uninstaller where it is, so that the wait is for its end.
        ExecWait '"$previous\uninstall.exe" /S /UPGRADE _?=$previous' $0
        Delete "$previous\uninstall.exe"
    ${EndIf}
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\Glowtick.lnk" "$INSTDIR\Glowtick.exe" "" "$INSTDIR\Glowtick.exe" 0 \
        SW_SHOWNORMAL "" "Sets a nixie clock on a serial line to the computer's time"

    WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Glowtick"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\Glowtick.exe,0"
    WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    !if "${HOMEPAGE}" != ""
        WriteRegStr HKCU "${UNINST_KEY}" "URLInfoAbout" "${HOMEPAGE}"
    !endif
    WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1

    ${If} $nightlyPort != ""
        DetailPrint "Scheduling the nightly sync: glowtick-sync --schedule $nightlyPort"
        nsExec::ExecToLog '"$INSTDIR\glowtick-sync.exe" --schedule $nightlyPort'
        Pop $0
        ${If} $0 != 0
            MessageBox MB_ICONEXCLAMATION|MB_OK "The nightly sync could not be scheduled (glowtick-sync --schedule $nightlyPort ended with $0; the details say why). Glowtick itself is installed." /SD IDOK
        ${EndIf}
    ${EndIf}
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/UPGRADE" $2
    ${If} ${Errors}
        ; A real uninstall takes every nightly task along, the installer's and those made with
        ; glowtick-sync --schedule (each noted under SCHEDULED_KEY by the port); an upgrade
        ; leaves them to the new files, at the same path.
        ${Do}
            EnumRegValue $0 HKCU "${SCHEDULED_KEY}" 0
            ${If} $0 == ""
                ${Break}
            ${EndIf}
            ${If} ${FileExists} "$INSTDIR\glowtick-sync.exe"
                nsExec::ExecToLog '"$INSTDIR\glowtick-sync.exe" --unschedule $0'
                Pop $1
            ${EndIf}
            ; Gone whatever the answer, so that the loop ends.
            DeleteRegValue HKCU "${SCHEDULED_KEY}" $0
        ${Loop}
        DeleteRegKey /ifempty HKCU "${SCHEDULED_KEY}"
        DeleteRegKey /ifempty HKCU "Software\Glowtick"
    ${EndIf}
    Delete "$SMPROGRAMS\Glowtick.lnk"
    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
