; The Windows installer of Vellumix, built by scripts/package-windows with Debian's makensis:
;   makensis -DVERSION=1.0.0 -DDIST=<dist folder> -DFILES=<files.nsh> -DOUTFILE=<setup.exe> vellumix.nsi
; Per user, without elevation: the program goes to %LOCALAPPDATA%\Programs\Vellumix, with a Start-menu entry
; and an entry in the user's list of installed programs. The uninstaller removes exactly the files the
; installer put there; the preferences under %APPDATA% and the sync folders are the user's and stay.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"

!define PRODUCT "Vellumix"
!define PUBLISHER "app.vellumix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellumix"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vellumix"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.1"
VIAddVersionKey /LANG=1031 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1031 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1031 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "LegalCopyright" "Copyright © 2025 app.vellumix. Alle Rechte vorbehalten."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Vellumix.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Vellumix starten"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Vellumix"
  ; The file list comes from the dist folder (scripts/package-windows writes it).
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\Uninstall Vellumix.exe"

  CreateShortcut "$SMPROGRAMS\Vellumix.lnk" "$INSTDIR\Vellumix.exe" "" "$INSTDIR\Vellumix.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\Vellumix.exe$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\Uninstall Vellumix.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\Uninstall Vellumix.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  !include "${UNFILES}"
  Delete "$INSTDIR\Uninstall Vellumix.exe"
  ; Folders that are empty now; a folder holding something else is left.
  !include "${UNDIRS}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Vellumix.lnk"
  ; Starting at login would point at a program that is gone; the switch is the program's, not the user's data.
  DeleteRegValue HKCU "${RUN_KEY}" "Vellumix"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
