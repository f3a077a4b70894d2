; The packaged installer of Tavo. Switches:
;   /S            no interface
;   /P            passive: only the progress page, no questions (updates)
;   /CurrentUser  install for this user, no administrator rights
;   /AllUsers     install for everyone; needs administrator rights
;                 Without either, an existing install for everyone is
;                 updated in place, otherwise it is for this user.
;   /NS           no desktop shortcut
;   /R            start Tavo, as the user, after a successful install
; A running Tavo is asked to close, and waited for (at most 15 s), before
; its files are replaced.
; Exit codes: 0 installed, 2 canceled or (silent or passive) Tavo could not
; be closed, 32 Tavo could not be closed (with its own interface, where 2 is
; only the user's Cancel), 1223 administrator rights were declined.
; Build: makensis -DVERSION=… -DPRODUCT=… -DPUBLISHER=… -DPROGRAM=<Tavo.exe> -DOUTFILE=<setup.exe> tavo.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!ifndef PRODUCT
  !error "build with -DPRODUCT=<the product's display name>"
!endif
!ifndef PUBLISHER
  !error "build with -DPUBLISHER=<the maker>"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavo"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; Elevation is asked for by whoever starts an all-users install.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

Var AllUsers
Var NoShortcut
Var Passive
Var Relaunch
Var Replacing

!define MUI_CUSTOMFUNCTION_ABORT on_user_abort
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_when_passive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_when_passive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_when_passive
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tavo.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  StrCpy $AllUsers 0
  StrCpy $NoShortcut 0
  StrCpy $Passive 0
  StrCpy $Relaunch 0
  StrCpy $Replacing 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/R" $R1
  ${IfNot} ${Errors}
    StrCpy $Relaunch 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${Else}
    ClearErrors
    ${GetOptions} $R0 "/CurrentUser" $R1
    ${If} ${Errors}
      ; No scope given (an update): an install for everyone is updated in
      ; place rather than joined by a second one for this user.
      SetRegView 64
      ReadRegStr $R3 HKLM "${UNINSTALL_KEY}" "DisplayName"
      SetRegView default
      ${If} $R3 == "${PRODUCT}"
        StrCpy $AllUsers 1
        UserInfo::GetAccountType
        Pop $R2
        ${If} $R2 != "Admin"
          ; Again with the rights it needs; that run does the work.
          ClearErrors
          ExecShellWait "runas" "$EXEPATH" "/AllUsers $R0"
          ${If} ${Errors}
            SetErrorLevel 1223
          ${EndIf}
          ; Declined, or ended without installing this version: Tavo, which
          ; closed for the update, is not left closed when it asked to run
          ; again afterwards.
          SetRegView 64
          ReadRegStr $R4 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
          ReadRegStr $R5 HKLM "${UNINSTALL_KEY}" "InstallLocation"
          SetRegView default
          ${If} $R4 != "${VERSION}"
          ${AndIf} $Relaunch == 1
            StrCpy $R6 $R5 1
            ${If} $R6 == '"'
              StrCpy $R5 $R5 "" 1
            ${EndIf}
            StrCpy $R6 $R5 "" -1
            ${If} $R6 == '"'
              StrCpy $R5 $R5 -1
            ${EndIf}
            Exec '"$R5\Tavo.exe"'
          ${EndIf}
          Quit
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/NS" $R1
  ${IfNot} ${Errors}
    StrCpy $NoShortcut 1
  ${EndIf}
  ${If} $AllUsers == 1
    UserInfo::GetAccountType
    Pop $R2
    ${If} $R2 != "Admin"
      SetErrorLevel 1223
      Abort
    ${EndIf}
    SetShellVarContext all
    StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
  ${Else}
    SetShellVarContext current
    StrCpy $INSTDIR "$LOCALAPPDATA\${PRODUCT}"
  ${EndIf}
FunctionEnd

Function on_user_abort
  ; Leaving after the files could not be replaced is that failure, not a Cancel.
  ${If} $Replacing != 1
    SetErrorLevel 2
  ${EndIf}
FunctionEnd

Function skip_when_passive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Asks a running Tavo to close and waits until its program file is free,
; at most 15 s; after that the copy below fails and the install ends with 2.
Function close_running_tavo
  IfFileExists "$INSTDIR\Tavo.exe" 0 free
  StrCpy $R5 0
  wait:
    ClearErrors
    FileOpen $R6 "$INSTDIR\Tavo.exe" a
    ${IfNot} ${Errors}
      FileClose $R6
      Goto free
    ${EndIf}
    ${If} $R5 == 0
      nsExec::Exec '"$SYSDIR\taskkill.exe" /IM Tavo.exe'
      Pop $R6
    ${EndIf}
    IntOp $R5 $R5 + 1
    ${If} $R5 >= 150
      Goto free
    ${EndIf}
    Sleep 100
    Goto wait
  free:
FunctionEnd

Function .onInstSuccess
  ${If} $Relaunch == 1
    ${If} $AllUsers == 1
      ; Started by the desktop, so that Tavo runs as the user and not with
      ; this installer's administrator rights.
      Exec '"$WINDIR\explorer.exe" "$INSTDIR\Tavo.exe"'
    ${Else}
      Exec '"$INSTDIR\Tavo.exe"'
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Tavo"
  Call close_running_tavo
  SetOutPath "$INSTDIR"
  ; Tavo.exe in use means the running program was not closed. With our own
  ; interface 2 stays the user's Cancel, so that failure is told apart, also
  ; when the user ends it from the file error's own question.
  ${If} ${Silent}
  ${OrIf} $Passive == 1
    StrCpy $R7 2
  ${Else}
    StrCpy $R7 32
  ${EndIf}
  SetErrorLevel $R7
  StrCpy $Replacing 1
  ClearErrors
  File "/oname=Tavo.exe" "${PROGRAM}"
  ${If} ${Errors}
    Abort
  ${EndIf}
  StrCpy $Replacing 0
  SetErrorLevel 0
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} $AllUsers == 1
    SetRegView 64
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" '"$INSTDIR"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tavo.exe"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  ${Else}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" '"$INSTDIR"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tavo.exe"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Tavo.exe"
  ${If} $NoShortcut == 0
    CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\Tavo.exe"
  ${EndIf}
SectionEnd

Function un.onInit
  ; The entry that names this folder tells which install this is.
  SetRegView 64
  ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R1 == '"$INSTDIR"'
    SetShellVarContext all
    StrCpy $AllUsers 1
  ${Else}
    SetRegView default
    SetShellVarContext current
    StrCpy $AllUsers 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\Tavo.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ${If} $AllUsers == 1
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Else}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
